/*
 * Wraps an object message in its two envelopes and removes them again, with the zstd helpers they
 * use. Whole-buffer encoding nests SerCompressed inside SerVersioned through pb::encode; the
 * streamed path computes the same envelope bytes by hand, through length functions and head
 * writers, so a message can be written straight into memory of its exact final length. Decoding
 * peels SerVersioned, then SerCompressed, falling back to the legacy marker or to the plain
 * payload when a layer does not parse. The view variants avoid copies and keep decompressed bytes
 * in a realloc-grown MallocBytes.
 */
#include "serializer/envelope.h"

#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "serializer/zstd_reader.h"

namespace om {
namespace {

// Output is drained through a stack buffer of this size, so each compressStream2 call emits at
// most 32 KiB.
constexpr size_t kCompressOutChunk = 32 * 1024;

struct CCtxFree {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

IoError zstd_error(size_t code) { return IoError::with_message(ZSTD_getErrorName(code)); }

}  // namespace

IoResult<pb::Bytes> zstd_compress(std::span<const uint8_t> data, int32_t level) {
  std::unique_ptr<ZSTD_CCtx, CCtxFree> cctx(ZSTD_createCCtx());
  // A context that cannot be created is treated as out of memory.
  if (!cctx) throw std::bad_alloc();
  // Only the level is set: no checksum, no pledged size, an empty dictionary.
  size_t rc = ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_compressionLevel, level);
  if (ZSTD_isError(rc)) return zstd_error(rc);
  rc = ZSTD_CCtx_loadDictionary(cctx.get(), nullptr, 0);
  if (ZSTD_isError(rc)) return zstd_error(rc);

  pb::Bytes out;
  uint8_t chunk[kCompressOutChunk];
  ZSTD_inBuffer in{data.data(), data.size(), 0};
  // The whole input first, then the end of the stream; each call drains through `chunk`.
  while (in.pos < in.size) {
    ZSTD_outBuffer ob{chunk, sizeof chunk, 0};
    rc = ZSTD_compressStream2(cctx.get(), &ob, &in, ZSTD_e_continue);
    if (ZSTD_isError(rc)) return zstd_error(rc);
    out.insert(out.end(), chunk, chunk + ob.pos);
  }
  for (;;) {
    ZSTD_outBuffer ob{chunk, sizeof chunk, 0};
    ZSTD_inBuffer none{nullptr, 0, 0};
    rc = ZSTD_compressStream2(cctx.get(), &ob, &none, ZSTD_e_end);
    if (ZSTD_isError(rc)) return zstd_error(rc);
    out.insert(out.end(), chunk, chunk + ob.pos);
    // A zero return means the frame is fully flushed; otherwise the context still holds output and
    // another call with empty input is needed.
    if (rc == 0) break;
  }
  return out;
}

IoResult<pb::Bytes> zstd_decompress(std::span<const uint8_t> data) {
  pb::Bytes out;
  // The output grows with what the frames really hold, never from a size the input claims.
  std::optional<IoError> failed = ZstdReader(data).drain(
      [&](pb::ByteView piece) { out.insert(out.end(), piece.begin(), piece.end()); });
  if (failed) return *failed;
  return out;
}

void MallocBytes::append(const uint8_t* p, size_t n) {
  // An empty append touches nothing, so a still-empty object never calls realloc or memcpy on a
  // null block.
  if (n == 0) return;
  // When full, grow to the larger of the needed size and 1.5 times the capacity plus 4096: a first
  // append of 100 bytes reserves 4096, and a full 8192-byte block needing 10 more grows to 16384.
  if (capacity_ - size_ < n) {
    // Grown in place where the allocator can (large blocks are remapped, not copied), so the
    // peak stays near the final size.
    size_t want = std::max(size_ + n, capacity_ + capacity_ / 2 + 4096);
    void* grown = std::realloc(data_.get(), want);
    // On failure realloc leaves the old block in place, still owned by data_.
    if (grown == nullptr) throw std::bad_alloc();
    // The old pointer is released without freeing, since realloc has already freed or reused that
    // block, and only then is the new one taken over.
    data_.release();
    data_.reset(static_cast<uint8_t*>(grown));
    capacity_ = want;
  }
  std::memcpy(data_.get() + size_, p, n);
  size_ += n;
}

IoResult<MallocBytes> zstd_decompress_grown(std::span<const uint8_t> data) {
  MallocBytes out;
  std::optional<IoError> failed =
      ZstdReader(data).drain([&](pb::ByteView piece) { out.append(piece.data(), piece.size()); });
  if (failed) return *failed;
  return out;
}

Result<pb::Bytes> compress_envelope(pb::Bytes message, bool compress,
                                    std::optional<int32_t> level) {
  SerCompressed env;
  if (compress) {
    auto frame = zstd_compress(message, level.value_or(kDefaultCompressionLevel));
    if (!frame) return fail(compression_error_from_io(frame.error()));
    // The plain message is freed before the envelope is encoded, so it and the frame do not both
    // sit beside the encoded output.
    pb::Bytes().swap(message);
    env.compressed = true;
    env.data = std::move(frame).value();
  } else {
    // Uncompressed, the flag keeps its default false.
    env.data = std::move(message);
  }
  return pb::encode(env);
}

pb::Bytes write_versioned(pb::Bytes payload, uint32_t version) {
  SerVersioned env;
  env.version = version;
  env.data = std::move(payload);
  return pb::encode(env);
}

VersionedPayload read_versioned(std::span<const uint8_t> input) {
  SerVersioned env;
  pb::DecodeError ignored;
  // A parse failure means no envelope: the input is copied whole and marked legacy.
  if (!pb::merge(env, input, ignored)) {
    return VersionedPayload{pb::Bytes(input.begin(), input.end()), kLegacyVersion};
  }
  if (env.version >= kLegacyVersion) internal_failure("unkown version");
  return VersionedPayload{std::move(env.data), env.version};
}

IoResult<VersionedPayload> read_compressed(VersionedPayload in) {
  SerCompressed env;
  pb::DecodeError ignored;
  // An unparsable payload passes unchanged, its version kept.
  if (!pb::merge(env, in.payload, ignored)) return in;
  // The outer payload is freed before decompressing; its data is already held in env.
  pb::Bytes().swap(in.payload);
  if (!env.compressed) return VersionedPayload{std::move(env.data), in.version};
  auto plain = zstd_decompress(env.data);
  if (!plain) return plain.error();
  return VersionedPayload{std::move(plain).value(), in.version};
}

Result<pb::Bytes> encode_enveloped(pb::Bytes message, uint32_t version, bool compress,
                                   std::optional<int32_t> level) {
  OM_ASSIGN_OR_RETURN(pb::Bytes inner, compress_envelope(std::move(message), compress, level));
  return write_versioned(std::move(inner), version);
}

IoResult<VersionedPayload> decode_enveloped(std::span<const uint8_t> input) {
  return read_compressed(read_versioned(input));
}

namespace {

// Version 0 is the field default and is not written; another version takes key 0x08 and its
// varint, so version 1 takes 2 bytes.
size_t version_len(uint32_t version) { return version == 0 ? 0 : 1 + pb::varint_len(version); }

void write_version(ByteSink& sink, uint32_t version) {
  if (version == 0) return;
  sink.byte(0x08);
  sink.varint(version);
}

// SerCompressed without the flag: data only, left out when empty.
size_t plain_inner_len(size_t message_len) {
  // An empty message leaves the data field out, so the inner envelope is empty.
  return message_len == 0 ? 0 : 1 + pb::varint_len(message_len) + message_len;
}

// 3 counts the flag field (key 0x08 and value 1) and the data key 0x12; a 200-byte frame gives 3 +
// 2 + 200 = 205.
size_t compressed_inner_len(size_t frame_len) { return 3 + pb::varint_len(frame_len) + frame_len; }

}  // namespace

size_t plain_enveloped_len(size_t message_len, uint32_t version) {
  const size_t inner = plain_inner_len(message_len);
  // A 100-byte message at version 0 has an inner envelope of 1 + 1 + 100 = 102 bytes and a whole
  // of 1 + 1 + 102 = 104; version 1 adds 2.
  return version_len(version) + (inner == 0 ? 0 : 1 + pb::varint_len(inner) + inner);
}

void write_plain_envelope_head(ByteSink& sink, size_t message_len, uint32_t version) {
  write_version(sink, version);
  const size_t inner = plain_inner_len(message_len);
  if (inner == 0) return;
  sink.delimited_head(0x12, inner);
  // Both heads end here; the message bytes follow from the caller's writer.
  sink.delimited_head(0x12, message_len);
}

size_t compressed_enveloped_len(size_t frame_len, uint32_t version) {
  const size_t inner = compressed_inner_len(frame_len);
  // The outer data field is always written, since the inner envelope is at least 3 bytes.
  return version_len(version) + 1 + pb::varint_len(inner) + inner;
}

void write_compressed_envelope_head(ByteSink& sink, size_t frame_len, uint32_t version) {
  write_version(sink, version);
  sink.delimited_head(0x12, compressed_inner_len(frame_len));
  // The compressed flag: field 1 set to true.
  sink.byte(0x08);
  sink.byte(0x01);
  sink.delimited_head(0x12, frame_len);
}

namespace {

using SerVersionedView = SerVersionedOf<pb::ByteView>;
using SerCompressedView = SerCompressedOf<pb::ByteView>;

}  // namespace

Envelopes peel_envelopes(pb::ByteView input) {
  Envelopes out;
  SerVersionedView versioned;
  pb::DecodeError ignored;
  // The same fallbacks as read_versioned and read_compressed, but body stays a view into the
  // input.
  if (!pb::merge(versioned, input, ignored)) {
    out.body = input;
    out.version = kLegacyVersion;
  } else {
    if (versioned.version >= kLegacyVersion) internal_failure("unkown version");
    out.body = versioned.data;
    out.version = versioned.version;
  }
  SerCompressedView compressed;
  // A body that is not SerCompressed is the plain message itself.
  if (!pb::merge(compressed, out.body, ignored)) return out;
  out.body = compressed.data;
  out.compressed = compressed.compressed;
  return out;
}

IoResult<EnvelopedView> decode_enveloped_view(pb::ByteView input) {
  const Envelopes envelopes = peel_envelopes(input);
  EnvelopedView out;
  out.version = envelopes.version;
  if (!envelopes.compressed) {
    out.message = envelopes.body;
    return out;
  }
  auto plain = zstd_decompress_grown(envelopes.body);
  if (!plain) return plain.error();
  // `message` is taken after `owned` is moved into `out`, so it points at the block `out` holds;
  // moving `out` later keeps that heap block in place.
  out.owned = std::move(plain).value();
  out.message = out.owned.view();
  return out;
}

Result<bool> write_enveloped_stream(size_t message_len, const std::function<void(ByteSink&)>& write,
                                    uint32_t version, bool compress, std::optional<int32_t> level,
                                    const std::function<uint8_t*(size_t)>& alloc) {
  // Plain: the total follows from message_len alone, so the message is written straight into its
  // final memory and finish checks every byte was filled.
  if (!compress) {
    const size_t total = plain_enveloped_len(message_len, version);
    uint8_t* dest = alloc(total);
    if (dest == nullptr) return false;
    MemorySink sink(dest, total);
    write_plain_envelope_head(sink, message_len, version);
    write(sink);
    sink.finish();
    return true;
  }
  // Compressed: the envelope head carries the frame length, so the whole frame is built first; the
  // sink is destroyed when this lambda returns, before the output is allocated.
  IoResult<pb::Bytes> frame = [&] {
    ZstdSink zstd(level.value_or(kDefaultCompressionLevel));
    write(zstd);
    return zstd.finish();
  }();
  if (!frame) return fail(compression_error_from_io(frame.error()));
  const pb::Bytes compressed = std::move(frame).value();
  const size_t total = compressed_enveloped_len(compressed.size(), version);
  uint8_t* dest = alloc(total);
  if (dest == nullptr) return false;
  MemorySink sink(dest, total);
  write_compressed_envelope_head(sink, compressed.size(), version);
  // The frame is copied once into the final memory, right after the head.
  sink.put(compressed.data(), compressed.size());
  sink.finish();
  return true;
}

}  // namespace om
