// Protocol Buffers wire format: the primitives every message of the binary encodings is written
// and read with. The message layer (message.h) builds on them.
//
// Reading follows one cursor over the whole input; nested runs (packed lists, sub-messages) are
// bounded by comparing the bytes left against the run's end, so an element that overruns its run
// is detected after it was read ("delimited length exceeded") and only the end of the input is a
// hard stop ("buffer underflow").
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"

namespace om::pb {

using Bytes = std::vector<uint8_t>;

enum class WireType : uint8_t {
  Varint = 0,
  SixtyFourBit = 1,
  LengthDelimited = 2,
  StartGroup = 3,
  EndGroup = 4,
  ThirtyTwoBit = 5,
};

// "Varint", "SixtyFourBit", ... as decoding failures name them.
std::string_view wire_type_name(WireType wt);

// Nesting budget of one decode: every sub-message read and every group skipped takes a level.
inline constexpr int kRecursionLimit = 100;

// Descriptions of decoding failures with a fixed text.
inline constexpr std::string_view kInvalidVarint = "invalid varint";
inline constexpr std::string_view kBufferUnderflow = "buffer underflow";
inline constexpr std::string_view kDelimitedLengthExceeded = "delimited length exceeded";
inline constexpr std::string_view kRecursionLimitReached = "recursion limit reached";
inline constexpr std::string_view kUnexpectedEndGroup = "unexpected end group tag";
inline constexpr std::string_view kInvalidTagZero = "invalid tag value: 0";
inline constexpr std::string_view kInvalidUtf8 = "invalid string value: data is not UTF-8 encoded";
// Only a length prefix wider than the address space gives it (never on 64-bit hosts).
inline constexpr std::string_view kLengthDelimiterTooLarge =
    "length delimiter exceeds maximum usize value";

constexpr size_t varint_len(uint64_t v) {
  return (static_cast<size_t>(std::bit_width(v | 1)) + 6) / 7;
}
constexpr size_t key_len(uint32_t number) { return varint_len(uint64_t{number} << 3); }
// Key plus length prefix plus body of a length-delimited field.
constexpr size_t delimited_len(uint32_t number, size_t body) {
  return key_len(number) + varint_len(body) + body;
}

constexpr uint64_t zigzag64(int64_t v) {
  return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63);
}
constexpr int64_t unzigzag64(uint64_t v) {
  return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}
constexpr uint32_t zigzag32(int32_t v) {
  return (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
}
constexpr int32_t unzigzag32(uint32_t v) {
  return static_cast<int32_t>(v >> 1) ^ -static_cast<int32_t>(v & 1);
}

// Writes into a buffer allocated once at the message's exact length. Writing past that length,
// or finishing short of it, means the length computation is wrong: an internal failure.
class Writer {
 public:
  explicit Writer(size_t exact_len) : buf_(exact_len), pos_(0) {}

  void varint(uint64_t v) {
    reserve(varint_len(v));
    while (v >= 0x80) {
      buf_[pos_++] = static_cast<uint8_t>(v | 0x80);
      v >>= 7;
    }
    buf_[pos_++] = static_cast<uint8_t>(v);
  }
  void key(uint32_t number, WireType wt) {
    varint((uint64_t{number} << 3) | static_cast<uint64_t>(wt));
  }
  void fixed32(uint32_t v) {
    reserve(4);
    for (int i = 0; i < 4; ++i) buf_[pos_++] = static_cast<uint8_t>(v >> (8 * i));
  }
  void fixed64(uint64_t v) {
    reserve(8);
    for (int i = 0; i < 8; ++i) buf_[pos_++] = static_cast<uint8_t>(v >> (8 * i));
  }
  void raw(const void* data, size_t n) {
    reserve(n);
    if (n != 0) std::memcpy(buf_.data() + pos_, data, n);
    pos_ += n;
  }
  // A length-delimited field: key, length, bytes.
  void delimited(uint32_t number, const void* data, size_t n) {
    key(number, WireType::LengthDelimited);
    varint(n);
    raw(data, n);
  }

  size_t position() const { return pos_; }
  Bytes finish() &&;

 private:
  void reserve(size_t n) {
    if (buf_.size() - pos_ < n) overflow();
  }
  [[noreturn]] static void overflow();
  Bytes buf_;
  size_t pos_;
};

// One decoding failure: the description and the (message, field) entries it passed on its way
// out, innermost first. The names point at string literals of the message definitions.
struct DecodeError {
  std::string description;
  std::vector<std::pair<std::string_view, std::string_view>> stack;

  void push(std::string_view message, std::string_view field) {
    stack.emplace_back(message, field);
  }
  // "failed to decode Protobuf message: Inner.a: Outer.b: <description>"
  std::string text() const;
};

// The Decoding error kind for a failed message decode.
OrvaneModelError decoding_error_from_protobuf(const DecodeError& err);

// The rules of reading that do not depend on where the bytes come from, shared by the reader of a
// buffer (below) and the reader of a stream (stream_reader.h), so both fail alike.
namespace rules {

// Byte i (from 0) of a varint into `value`: Done once it is the last, Bad past ten bytes or when
// the tenth carries more than the top bit of a 64-bit value.
enum class VarintStep { More, Done, Bad };
inline VarintStep varint_step(uint64_t& value, int i, uint8_t b) {
  if (i > 9 || (i == 9 && b > 1)) return VarintStep::Bad;
  value |= uint64_t{static_cast<uint8_t>(b & 0x7F)} << (7 * i);
  return b < 0x80 ? VarintStep::Done : VarintStep::More;
}

// A key of one byte (field numbers below 16) with a valid wire type, the common case; false for
// any other byte, which the full key reading then judges.
inline bool one_byte_key(uint8_t b, uint32_t& number, WireType& wt) {
  if (b >= 0x80 || b < 8 || (b & 7) > 5) return false;
  number = b >> 3;
  wt = static_cast<WireType>(b & 7);
  return true;
}

// A key's value as field number and wire type, or the failure's description.
bool key_of(uint64_t k, uint32_t& number, WireType& wt, std::string& failure);
std::string wire_type_mismatch(WireType expected, WireType actual);

// A varint read byte by byte from `r.next_byte`, which is false at the end of the input.
template <class R>
bool varint(R& r, uint64_t& out) {
  uint64_t value = 0;
  for (int i = 0;; ++i) {
    uint8_t b;
    if (!r.next_byte(b)) return r.fail(kInvalidVarint);
    switch (varint_step(value, i, b)) {
      case VarintStep::Done:
        out = value;
        return true;
      case VarintStep::Bad:
        return r.fail(kInvalidVarint);
      case VarintStep::More:
        break;
    }
  }
}

template <class R>
bool key(R& r, uint32_t& number, WireType& wt) {
  uint64_t k;
  if (!r.varint(k)) return false;
  std::string failure;
  if (!key_of(k, number, wt, failure)) return r.fail(std::move(failure));
  return true;
}

// Everything of a group up to its end group of the same number; groups inside take one more
// level each.
template <class R>
bool skip_group(R& r, uint32_t number, int budget) {
  for (;;) {
    uint32_t inner_number;
    WireType inner_wt;
    if (!r.key(inner_number, inner_wt)) return false;
    if (inner_wt == WireType::EndGroup) {
      if (inner_number != number) return r.fail(kUnexpectedEndGroup);
      return true;
    }
    if (!r.skip_field(inner_wt, inner_number, budget - 1)) return false;
  }
}

}  // namespace rules

// Read cursor over a byte span. Every reading method returns false after recording the
// failure; the caller returns false in turn (adding its stack entry where it owns one).
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data)
      : begin_(data.data()), p_(data.data()), end_(data.data() + data.size()) {}

  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  uint64_t position() const { return static_cast<uint64_t>(p_ - begin_); }
  bool has_remaining() const { return p_ != end_; }

  bool varint(uint64_t& out) {
    // Fast path for the one-byte case, which is the common one for keys and small numbers.
    if (p_ != end_ && *p_ < 0x80) {
      out = *p_++;
      return true;
    }
    return varint_slow(out);
  }
  // A key: field number (never 0) and a known wire type.
  bool key(uint32_t& number, WireType& wt) {
    if (p_ != end_ && rules::one_byte_key(*p_, number, wt)) {
      ++p_;
      return true;
    }
    return key_slow(number, wt);
  }
  bool fixed32(uint32_t& out);
  bool fixed64(uint64_t& out);
  // A length prefix that must fit in what is left of the input. (The nesting budget of the level
  // reading it matters only to readers that settle lengths later.)
  bool length(size_t& out);
  bool length(size_t& out, int /*budget*/) { return length(out); }
  // The bytes left, not taken.
  const uint8_t* peek() const { return p_; }
  // The next `n` bytes (n already checked against remaining()).
  const uint8_t* take(size_t n) {
    const uint8_t* at = p_;
    p_ += n;
    return at;
  }

  bool check_wire_type(WireType expected, WireType actual) {
    return expected == actual || fail(rules::wire_type_mismatch(expected, actual));
  }
  // Skips one field of a number the message does not know; groups are skipped whole.
  bool skip_field(WireType wt, uint32_t number, int budget) {
    // A one-byte varint: what runs of small unknown fields are made of.
    if (wt == WireType::Varint && budget > 0 && p_ != end_ && *p_ < 0x80) {
      ++p_;
      return true;
    }
    return skip_field_slow(wt, number, budget);
  }

  bool fail(std::string_view description);
  bool fail(std::string description);
  DecodeError& error() { return error_; }
  bool next_byte(uint8_t& out) {
    if (p_ == end_) return false;
    out = *p_++;
    return true;
  }
  // A level's stack entry for a failure on its way out.
  void push(std::string_view message, std::string_view field, int /*budget*/) {
    error_.push(message, field);
  }

 private:
  bool varint_slow(uint64_t& out);
  bool key_slow(uint32_t& number, WireType& wt);
  bool skip_field_slow(WireType wt, uint32_t number, int budget);
  const uint8_t* begin_;
  const uint8_t* p_;
  const uint8_t* end_;
  DecodeError error_;
};

// Strict UTF-8 check (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(const uint8_t* data, size_t n);

}  // namespace om::pb
