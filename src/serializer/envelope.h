// The envelopes around every encoded object: SerCompressed holds the object message plain or as
// one zstd frame, SerVersioned around it records the message version. There is no magic number:
// input that does not parse as an envelope is passed on whole as the payload.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "error/error.h"
#include "serializer/byte_sink.h"
#include "serializer/io_error.h"
#include "serializer/message.h"

namespace om {

// The bytes fields of these messages are of type B: pb::Bytes (owned, as writers build them) or
// pb::ByteView (views into the input, as readers take them without a copy).
template <class B>
struct SerVersionedOf {
  static constexpr std::string_view kName = "SerVersioned";
  uint32_t version = 0;
  B data;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "version", pb::uint32, m.version);
    f(2, "data", pb::bytes, m.data);
  }
};

template <class B>
struct SerCompressedOf {
  static constexpr std::string_view kName = "SerCompressed";
  bool compressed = false;
  B data;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "compressed", pb::boolean, m.compressed);
    f(2, "data", pb::bytes, m.data);
  }
};
using SerVersioned = SerVersionedOf<pb::Bytes>;
using SerCompressed = SerCompressedOf<pb::Bytes>;

// Version markers: what writers use, and what read_versioned gives to input without an envelope.
inline constexpr uint32_t kVersion0 = 0;
inline constexpr uint32_t kVersion1 = 1;
inline constexpr uint32_t kLegacyVersion = 2;
inline constexpr int32_t kDefaultCompressionLevel = 3;

struct VersionedPayload {
  pb::Bytes payload;
  uint32_t version = 0;
};

// The SerCompressed bytes around `message` (taken over and freed): plain, or one zstd frame at
// `level` (3 when absent; zstd clamps out-of-range levels and takes 0 as its default). Fails only
// with the Compression kind (zstd's failure text). Cost: one pass of zstd plus one copy.
Result<pb::Bytes> compress_envelope(pb::Bytes message, bool compress, std::optional<int32_t> level);

// The SerVersioned bytes around `payload` (taken over and freed). Cannot fail.
pb::Bytes write_versioned(pb::Bytes payload, uint32_t version);

// Removes the version envelope. Input that does not parse as SerVersioned is copied whole with
// the marker kLegacyVersion. A version of 2 or more is an internal failure ("unkown version").
VersionedPayload read_versioned(std::span<const uint8_t> input);

// Removes the compression envelope; a payload that does not parse as SerCompressed passes
// unchanged. Decompression failures ("incomplete frame", or zstd's error name) are I/O errors.
// The version passes through.
IoResult<VersionedPayload> read_compressed(VersionedPayload in);

// Bytes in one malloc'd block, grown by realloc (no copy where the allocator remaps).
class MallocBytes {
 public:
  void append(const uint8_t* p, size_t n);
  pb::ByteView view() const { return {data_.get(), size_}; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<uint8_t, Free> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};
IoResult<MallocBytes> zstd_decompress_grown(std::span<const uint8_t> data);

// Both envelopes read without copying or decompressing: the message itself, or (`compressed`)
// the zstd frames that hold it. The same markers and refusals as decode_enveloped.
struct Envelopes {
  pb::ByteView body;
  bool compressed = false;
  uint32_t version = 0;
};
Envelopes peel_envelopes(pb::ByteView input);

// Both envelopes removed without copying: the message is a view into the input, or into
// `owned` when it was decompressed. Same markers, failures and refusals as decode_enveloped.
struct EnvelopedView {
  pb::ByteView message;
  uint32_t version = 0;
  MallocBytes owned;
};
IoResult<EnvelopedView> decode_enveloped_view(pb::ByteView input);

// Both envelopes, in the order every encode uses.
Result<pb::Bytes> encode_enveloped(pb::Bytes message, uint32_t version, bool compress,
                                   std::optional<int32_t> level);
// Both envelopes removed: the object message and its version marker.
IoResult<VersionedPayload> decode_enveloped(std::span<const uint8_t> input);

// The envelopes around a message that is written elsewhere (streamed): the bytes before the
// message (plain) or before the zstd frame (compressed), and the whole length. The same bytes
// as encode_enveloped gives.
size_t plain_enveloped_len(size_t message_len, uint32_t version);
void write_plain_envelope_head(ByteSink& sink, size_t message_len, uint32_t version);
size_t compressed_enveloped_len(size_t frame_len, uint32_t version);
void write_compressed_envelope_head(ByteSink& sink, size_t frame_len, uint32_t version);
// A streamed message inside both envelopes: `write` puts the message's `message_len` bytes into
// the sink it is given (the plain envelope's bytes, or a zstd stream whose frame then goes into
// the compressed envelope); the whole goes into the `total` bytes `alloc(total)` gives. False
// when `alloc` gives none (its failure is the caller's to report); the compression error when
// zstd fails.
Result<bool> write_enveloped_stream(size_t message_len, const std::function<void(ByteSink&)>& write,
                                    uint32_t version, bool compress, std::optional<int32_t> level,
                                    const std::function<uint8_t*(size_t)>& alloc);

// One zstd frame of `data` at `level`, streamed through a 32 KiB output buffer.
IoResult<pb::Bytes> zstd_compress(std::span<const uint8_t> data, int32_t level);
// Every frame of `data`, outputs joined; a frame cut short (or no frame) is "incomplete frame".
IoResult<pb::Bytes> zstd_decompress(std::span<const uint8_t> data);

}  // namespace om
