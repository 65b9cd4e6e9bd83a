// Declarative messages (message.h) read from a StreamReader into spooled members (spool.h), and
// the decode of an enveloped input that reads a compressed message as it is decompressed.
//
// A message struct meant for streamed reading lists its fields as usual, with members of these
// types in place of containers:
//   - Spool<T> for a repeated scalar (packed or unpacked, as the whole-buffer reader reads it);
//   - LazyBytes for a singular string or bytes field (the last occurrence wins);
//   - RepeatedBytes for a repeated string or bytes field;
//   - MessageBytes<M> / RepeatedMessages<M> for a nested message field, kept as its bytes and
//     checked as M while it is read, so that failures inside it are reported where the
//     whole-buffer reader reports them.
// Scalars stay plain members. Strings are checked for UTF-8 as they stream.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/interrupt.h"
#include "serializer/envelope.h"
#include "serializer/message.h"
#include "serializer/spool.h"
#include "serializer/stream_reader.h"
#include "serializer/zstd_reader.h"

namespace om::pb {
namespace detail {

template <class T>
struct is_stream_member<Spool<T>> : std::true_type {};
template <>
struct is_stream_member<LazyBytes> : std::true_type {};
template <>
struct is_stream_member<RepeatedBytes> : std::true_type {};
template <>
struct is_stream_member<CountedBytes> : std::true_type {};
template <>
struct is_stream_member<Region> : std::true_type {};
template <class F>
struct is_stream_member<EagerRegion<F>> : std::true_type {};
template <class T>
struct is_eager_region : std::false_type {};
template <class F>
struct is_eager_region<EagerRegion<F>> : std::true_type {};
template <class M>
struct is_stream_member<MessageBytes<M>> : std::true_type {};
template <class M>
struct is_stream_member<RepeatedMessages<M>> : std::true_type {};

// Converts the complete elements at the front of `in` (at most up to the run's end) and appends
// them; the bytes it used. An element it cannot see whole is left for the element-by-element
// reader, which reports its faults.
template <Scalar C, class E>
size_t append_complete(ByteView in, Spool<E>& out) {
  constexpr size_t kBatch = 512;
  E batch[kBatch];
  size_t used = 0;
  size_t filled = 0;
  if constexpr (C::wire == WireType::Varint) {
    while (used < in.size()) {
      uint64_t value = 0;
      size_t k = 0;
      bool done = false;
      // Only varints that end inside `in` and within ten bytes, as the reader accepts them.
      for (; k < 10 && used + k < in.size(); ++k) {
        const uint8_t b = in[used + k];
        if (k == 9 && b > 1) break;
        value |= uint64_t{static_cast<uint8_t>(b & 0x7F)} << (7 * k);
        if (b < 0x80) {
          done = true;
          break;
        }
      }
      if (!done) break;
      batch[filled++] = static_cast<E>(C::from_wire(value));
      used += k + 1;
      if (filled == kBatch) {
        out.append(batch, filled);
        filled = 0;
      }
    }
  } else {
    constexpr size_t width = C::wire == WireType::SixtyFourBit ? 8 : 4;
    while (in.size() - used >= width) {
      uint64_t w = 0;
      for (size_t b = 0; b < width; ++b) w |= uint64_t{in[used + b]} << (8 * b);
      batch[filled++] = static_cast<E>(C::from_wire(w));
      used += width;
      if (filled == kBatch) {
        out.append(batch, filled);
        filled = 0;
      }
    }
  }
  if (filled != 0) out.append(batch, filled);
  return used;
}

// The next `n` bytes handed to `sink`, checked for UTF-8 as they come when `utf8`.
template <bool Utf8, class Sink>
bool read_content(StreamReader& r, size_t n, Sink&& sink) {
  Utf8Stream text;
  if (!r.read_bytes(n, [&](ByteView piece) {
        if constexpr (Utf8) {
          if (!text.feed(piece)) return r.fail(kInvalidUtf8);
        }
        sink(piece);
        return true;
      })) {
    return false;
  }
  if constexpr (Utf8) {
    if (!text.finish()) return r.fail(kInvalidUtf8);
  }
  return true;
}

}  // namespace detail

template <class M>
bool read_stream(M& m, StreamReader& r);

namespace detail {

template <class C, class R, class T>
bool merge_stream_member(R& r, WireType wt, T& value, int budget) {
  static_assert(std::is_same_v<R, StreamReader>, "spooled members are read from streams");
  if constexpr (is_spool<T>::value) {
    static_assert(Scalar<C>, "a spool holds a repeated scalar");
    using V = typename C::type;
    using E = typename T::value_type;
    if (wt == WireType::LengthDelimited) {
      size_t n;
      if (!r.length(n, budget)) return false;
      const uint64_t end = r.position() + n;
      while (r.position() < end) {
        const size_t used = append_complete<C>(r.contiguous(end - r.position()), value);
        r.advance(used);
        if (r.position() >= end) break;
        // One element cut by the piece or the run: read as the element-by-element reader does.
        V v{};
        if (!read_scalar<C>(r, v)) return false;
        value.push_back(static_cast<E>(v));
      }
      if (r.position() != end) return r.fail(kDelimitedLengthExceeded);
      return true;
    }
    V v{};
    if (!r.check_wire_type(C::wire, wt) || !read_scalar<C>(r, v)) return false;
    value.push_back(static_cast<E>(v));
    return true;
  } else if constexpr (is_message_bytes<T>::value || is_repeated_messages<T>::value) {
    static_assert(std::is_same_v<C, MessageCodec>);
    if (!r.check_wire_type(WireType::LengthDelimited, wt)) return false;
    if (budget <= 0) return r.fail(kRecursionLimitReached);
    size_t n;
    if (!r.length(n, budget)) return false;
    // Read in place as the whole-buffer reader reads it (an element may run past the message's
    // end before the run's end is checked), its bytes kept as they pass. A repeated occurrence
    // of a singular one merges: its bytes follow the ones before.
    ChunkStore* keep;
    if constexpr (is_message_bytes<T>::value) {
      keep = &value.store_for_append();
    } else {
      keep = &value.content_for_append();
    }
    typename T::message_type scratch{};
    r.begin_capture(*keep);
    const bool ok = merge_run(r, n, [&] { return merge_one(scratch, r, budget - 1); });
    r.end_capture();
    if (!ok) return false;
    if constexpr (is_message_bytes<T>::value) {
      value.mark_present();
    } else {
      value.end_element();
    }
    return true;
  } else if constexpr (std::is_same_v<T, Region> || is_eager_region<T>::value) {
    static_assert(std::is_same_v<C, BytesCodec>);
    if (!r.check_wire_type(WireType::LengthDelimited, wt)) return false;
    size_t n;
    if (!r.length(n, budget)) return false;
    value.start(r.position(), n);
    if (value.cached()) {
      return r.read_bytes(n, [&](ByteView piece) {
        value.append(piece);
        return true;
      });
    }
    if constexpr (is_eager_region<T>::value) {
      value.first = {};
      ReaderSource source(r, n);
      StreamReader inner(source, n);
      value.first_ok = read_stream(value.first, inner);
      value.first_interrupted = inner.interrupted();
      value.first_error = inner.error();
      if (value.first_interrupted) return r.adopt_failure(inner);
      return r.skip(source.left());
    } else {
      return r.skip(n);
    }
  } else {
    static_assert(std::is_same_v<C, StringCodec> || std::is_same_v<C, BytesCodec>);
    constexpr bool utf8 = std::is_same_v<C, StringCodec>;
    if (!r.check_wire_type(WireType::LengthDelimited, wt)) return false;
    size_t n;
    if (!r.length(n, budget)) return false;
    if constexpr (std::is_same_v<T, LazyBytes>) {
      value.start();
      return read_content<utf8>(r, n, [&](ByteView piece) { value.append(piece); });
    } else if constexpr (std::is_same_v<T, CountedBytes>) {
      static_assert(!utf8, "strings are checked, so kept");
      if (!r.skip(n)) return false;
      value.count();
      return true;
    } else {
      static_assert(std::is_same_v<T, RepeatedBytes>);
      if (!read_content<utf8>(r, n, [&](ByteView piece) { value.append(piece); })) return false;
      value.end_element();
      return true;
    }
  }
}

}  // namespace detail

namespace detail {

// The one-byte keys of varint fields that M does not know: such fields are skipped whatever
// else the message holds, so a run of them is passed over in one loop.
template <class M>
const bool* unknown_varint_keys() {
  static const auto table = [] {
    std::array<bool, 256> t{};
    const uint64_t known = known_numbers<M>();
    for (uint32_t number = 1; number < 16; ++number) {
      t[number << 3] = (known >> number & 1) == 0;
    }
    return t;
  }();
  return table.data();
}

}  // namespace detail

// Reads the whole message from the reader into `m`; false when it fails (then stream_failure
// gives the error, unless the reader holds a fault of the compressed layer).
template <class M>
bool read_stream(M& m, StreamReader& r) {
  const bool* skippable = detail::unknown_varint_keys<M>();
  while (r.has_remaining()) {
    r.skip_small_fields(skippable);
    if (!r.has_remaining()) break;
    if (!detail::merge_one(m, r, kRecursionLimit)) return false;
  }
  return r.ended_cleanly();
}

// The decompressed message of a run of zstd frames read again from its start, moving forward only
// (a move back starts over): for a second pass over a message, or for a nested message passed
// over the first time. The frames were read whole once already, so reading them again cannot
// fault.
class Rereader {
 public:
  explicit Rereader(ByteView frames) : frames_(frames) {}
  // Moves to `offset` (at or after the end of what was taken last, or from the start again).
  // False when interrupted.
  bool seek(uint64_t offset);
  // Up to `max` bytes at the position, moving past them; empty at the end.
  ByteView take(uint64_t max);
  bool interrupted() const { return interrupted_; }

 private:
  ByteView frames_;
  std::unique_ptr<ZstdReader> reader_;
  uint64_t at_ = 0;
  bool interrupted_ = false;
};

// [position, position + length) of a Rereader as a source.
class RereadSource final : public ByteSource {
 public:
  RereadSource(Rereader& from, uint64_t length) : from_(from), left_(length) {}
  ByteView next() override {
    if (left_ == 0) return {};
    const ByteView piece = from_.take(left_);
    left_ -= piece.size();
    return piece;
  }

 private:
  Rereader& from_;
  uint64_t left_;
};

// Messages of compressed inputs up to this size (stream_tuning.h) are decompressed whole and read
// by the whole-buffer readers: with the few tens of bytes of struct the worst message byte can
// become, what that costs stays within the decode's margin. Larger ones are read as they stream.
inline const size_t kWholeReadLimit = StreamTuning{}.whole_read;

// Decodes an encoded input (both envelopes) with `whole(message, version)` where the message is
// at hand whole (uncompressed input, or a compressed one within kWholeReadLimit), else with
// `stream(reader, version)` reading it as it is decompressed, under a SpoolScope; a `stream` that
// takes a third argument is given a Rereader of the message for further passes. A fault of the
// compressed layer is the I/O error, whichever way the message was read and whatever the reader
// found before it. Both callables give Result<T>.
template <class T, class Whole, class Stream>
IoResult<Result<T>> decode_enveloped_stream(ByteView input, Whole&& whole, Stream&& stream) {
  const size_t whole_limit = stream_tuning().whole_read;
  const Envelopes envelopes = peel_envelopes(input);
  if (!envelopes.compressed) return Result<T>(whole(envelopes.body, envelopes.version));
  ZstdReader zstd(envelopes.body);
  Bytes head;
  for (ByteView piece = zstd.peek(); !piece.empty(); piece = zstd.peek()) {
    if (head.size() >= whole_limit) break;
    head.insert(head.end(), piece.begin(), piece.end());
    zstd.consume(piece.size());
  }
  if (zstd.peek().empty()) {
    if (std::optional<IoError> fault = zstd.fault()) return *fault;
    return Result<T>(whole(ByteView(head), envelopes.version));
  }
  SpoolScope scope(stream_tuning().plain_budget);
  ZstdSource source(zstd, head);
  StreamReader reader(source, std::nullopt);
  Rereader again(envelopes.body);
  Result<T> out = [&] {
    if constexpr (std::is_invocable_v<Stream, StreamReader&, uint32_t, Rereader&>) {
      return stream(reader, envelopes.version, again);
    } else {
      return stream(reader, envelopes.version);
    }
  }();
  if (again.interrupted()) return Result<T>(fail(ErrorKind::Interrupted));
  if (reader.interrupted()) return Result<T>(fail(ErrorKind::Interrupted));
  if (reader.io_fault()) return *reader.io_fault();
  return out;
}

// A nested message held in a chunk store: read whole (copied out, or in place when one chunk
// holds it) within kWholeReadLimit, else as a stream of known length.
template <class T, class Whole, class Stream>
Result<T> decode_stored(const ChunkStore& store, uint64_t begin, uint64_t end, Whole&& whole,
                        Stream&& stream) {
  const uint64_t n = end - begin;
  if (n <= stream_tuning().whole_read) {
    if (n == 0) return whole(ByteView());
    const ByteView at = store.view_at(begin);
    if (at.size() >= n) return whole(at.first(static_cast<size_t>(n)));
    Bytes copy(static_cast<size_t>(n));
    store.copy_out(begin, copy.size(), copy.data());
    return whole(ByteView(copy));
  }
  StoreSource source(store, begin, end);
  StreamReader reader(source, n);
  Result<T> out = stream(reader);
  if (reader.interrupted()) return fail(ErrorKind::Interrupted);
  return out;
}

}  // namespace om::pb
