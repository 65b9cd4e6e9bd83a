// Reading a message as its bytes arrive, piece by piece, with exactly the checks and failure texts
// of the reader over a whole buffer (wire.h). Used where the message comes out of zstd, so that
// it never exists whole in memory: an input is refused as soon as the bytes read decide it, and
// fields of unknown numbers are skipped as they stream by.
//
// The one check that needs the whole input is that a length fits in what is left of it. A nested
// message read from a spool knows its length; the message at the top of a zstd stream learns it
// only when the stream ends. There each length is kept as a claim until its run is read; when a
// read fails (or the stream ends inside a run), the rest of the stream is drained to learn its
// length, and the first claim that reaches past it is the failure the whole-buffer reader would
// have reported when it read that length: "buffer underflow", with the stack of the field that
// made the claim. A zstd fault found while draining wins over any message failure, as it does
// when the stream is decompressed whole before reading.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serializer/io_error.h"
#include "serializer/message.h"
#include "serializer/spool.h"
#include "serializer/zstd_reader.h"

namespace om::pb {

// Bytes in pieces, front to back.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // The next piece (never empty), or empty at the end or on a fault.
  virtual ByteView next() = 0;
  // Once next() has given empty: the fault, if there was one.
  virtual std::optional<IoError> fault() const { return std::nullopt; }
};

class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(ByteView data) : data_(data) {}
  ByteView next() override { return std::exchange(data_, ByteView{}); }

 private:
  ByteView data_;
};

// [begin, end) of a chunk store.
class StoreSource final : public ByteSource {
 public:
  StoreSource(const ChunkStore& store, uint64_t begin, uint64_t end)
      : store_(store), at_(begin), end_(end) {}
  ByteView next() override;

 private:
  const ChunkStore& store_;
  uint64_t at_;
  uint64_t end_;
};

// The output of a run of zstd frames; `head` is what was already taken out of the same reader
// before it was handed over (given first).
class ZstdSource final : public ByteSource {
 public:
  ZstdSource(ZstdReader& reader, ByteView head = {}) : reader_(reader), head_(head) {}
  ByteView next() override;
  std::optional<IoError> fault() const override { return reader_.fault(); }

 private:
  ZstdReader& reader_;
  ByteView head_;
};

class StreamReader;

// The next `length` bytes of another reader, which moves on as they are taken (a nested message
// read by a reader of its own). A fault of the outer reader's source is its fault.
class ReaderSource final : public ByteSource {
 public:
  ReaderSource(StreamReader& outer, uint64_t length) : outer_(outer), left_(length) {}
  ByteView next() override;
  std::optional<IoError> fault() const override;
  uint64_t left() const { return left_; }

 private:
  StreamReader& outer_;
  uint64_t left_;
};

// Incremental UTF-8 check with the rules of is_valid_utf8: feeding the pieces of a string one
// after the other accepts exactly what checking the whole string accepts.
class Utf8Stream {
 public:
  bool feed(ByteView piece);
  bool finish() const { return pending_ == 0; }

 private:
  uint8_t carry_[4] = {};
  size_t pending_ = 0;  // bytes of an unfinished sequence in carry_
};

class StreamReader {
 public:
  // `known_length`: the source holds exactly that many bytes. Without it the length is learnt
  // when the source ends (see the header comment).
  StreamReader(ByteSource& source, std::optional<uint64_t> known_length);

  uint64_t position() const { return pos_ + static_cast<uint64_t>(p_ - piece_begin_); }
  bool has_remaining() {
    if (p_ != e_) return true;
    return refill();
  }

  bool varint(uint64_t& out) {
    if (p_ != e_ && *p_ < 0x80) {
      out = *p_++;
      return true;
    }
    return varint_slow(out);
  }
  bool key(uint32_t& number, WireType& wt) {
    if (p_ != e_ && rules::one_byte_key(*p_, number, wt)) {
      ++p_;
      return true;
    }
    return key_slow(number, wt);
  }
  bool fixed32(uint32_t& out);
  bool fixed64(uint64_t& out);
  // A length prefix; `budget` is the nesting budget of the message level that reads it (for the
  // stack of a failure settled later).
  bool length(size_t& out, int budget);
  bool check_wire_type(WireType expected, WireType actual) {
    return expected == actual || fail(rules::wire_type_mismatch(expected, actual));
  }
  bool skip_field(WireType wt, uint32_t number, int budget) {
    // A one-byte varint: what runs of small unknown fields are made of.
    if (wt == WireType::Varint && budget > 0 && p_ != e_ && *p_ < 0x80) {
      ++p_;
      return true;
    }
    return skip_field_slow(wt, number, budget);
  }
  // The next `n` bytes (a length already read), handed on piece by piece; false when the input
  // ends first.
  template <class Take>
  bool read_bytes(uint64_t n, Take&& take) {
    while (n != 0) {
      if (p_ == e_ && !refill()) return fail(kBufferUnderflow);
      const size_t have = static_cast<size_t>(e_ - p_);
      const size_t step = n < have ? static_cast<size_t>(n) : have;
      if (!take(ByteView(p_, step))) return false;
      p_ += step;
      n -= step;
    }
    return true;
  }
  bool skip(uint64_t n) {
    return read_bytes(n, [](ByteView) { return true; });
  }
  // The bytes available without another refill, at most `n`: for reading a run in place.
  ByteView contiguous(uint64_t n) const {
    const size_t have = static_cast<size_t>(e_ - p_);
    return {p_, n < have ? static_cast<size_t>(n) : have};
  }
  void advance(size_t n) { p_ += n; }
  // Skips fields of a one-byte key that `table` marks and a one-byte varint value, as long as
  // the current piece holds them whole.
  void skip_small_fields(const bool* table) {
    while (e_ - p_ >= 2 && table[p_[0]] && p_[1] < 0x80) p_ += 2;
  }

  // Every byte read from here to end_capture is appended to `store` as well (captures nest).
  void begin_capture(ChunkStore& store) { captures_.push_back(Capture{&store, p_}); }
  void end_capture();

  bool fail(std::string_view description);
  bool fail(std::string description);
  bool next_byte(uint8_t& out) {
    if (p_ == e_ && !refill()) return false;
    out = *p_++;
    return true;
  }
  // The failure of a reader over a nested message this one has just read, taken as its own.
  bool adopt_failure(const StreamReader& inner);
  DecodeError& error() { return error_; }
  const DecodeError& error() const { return error_; }
  // A level's stack entry for a failure on its way out; skipped for the levels below a settled
  // claim, which the whole-buffer reader never entered.
  void push(std::string_view message, std::string_view field, int budget) {
    if (budget >= push_from_budget_) error_.push(message, field);
  }

  // The outcome beyond a DecodeError: a zstd fault met before the message failed or ended
  // (which wins), or an interruption (Ctrl-C).
  const std::optional<IoError>& io_fault() const { return io_fault_; }
  bool interrupted() const { return interrupted_; }
  // After the top level read everything: a fault of the source at its end.
  bool ended_cleanly();

 private:
  struct Claim {
    uint64_t end;
    int budget;
  };
  struct Capture {
    ChunkStore* store;
    const uint8_t* from;  // in the current piece
  };
  bool refill();
  bool varint_slow(uint64_t& out) { return rules::varint(*this, out); }
  bool key_slow(uint32_t& number, WireType& wt) { return rules::key(*this, number, wt); }
  bool skip_field_slow(WireType wt, uint32_t number, int budget);
  void settle();  // the source's end is known: settles the failure against the claims

  ByteSource& source_;
  const uint8_t* piece_begin_ = nullptr;
  const uint8_t* p_ = nullptr;
  const uint8_t* e_ = nullptr;
  uint64_t pos_ = 0;  // bytes before piece_begin_
  std::optional<uint64_t> length_;
  const bool deferred_;  // the length is learnt at the end: lengths are claims until then
  bool source_ended_ = false;
  std::vector<Claim> claims_;
  std::vector<Capture> captures_;
  DecodeError error_;
  int push_from_budget_ = -1;
  std::optional<IoError> io_fault_;
  bool interrupted_ = false;
  uint64_t since_poll_ = 0;
};

// The error of a reader whose message failed: Interrupted, or the Decoding error of the message.
// (A fault of the compressed layer is the caller's: see decode_enveloped_stream.)
OrvaneModelError stream_failure(const StreamReader& r);

}  // namespace om::pb
