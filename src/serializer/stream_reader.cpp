#include "serializer/stream_reader.h"

#include <algorithm>
#include <utility>

#include "core/interrupt.h"

namespace om::pb {
namespace {

// Bytes read between two looks at Ctrl-C: a millisecond or so of the cheapest reading.
constexpr uint64_t kPollBytes = uint64_t{1} << 20;

// Bytes a valid sequence led by `b` has in all, 0 for a byte that cannot lead one.
size_t sequence_length(uint8_t b) {
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

}  // namespace

ByteView StoreSource::next() {
  if (at_ >= end_) return {};
  ByteView v = store_.view_at(at_);
  if (v.size() > end_ - at_) v = v.first(static_cast<size_t>(end_ - at_));
  at_ += v.size();
  return v;
}

ByteView ZstdSource::next() {
  if (!head_.empty()) return std::exchange(head_, ByteView{});
  const ByteView piece = reader_.peek();
  reader_.consume(piece.size());
  return piece;
}

ByteView ReaderSource::next() {
  if (left_ == 0 || !outer_.has_remaining()) return {};
  const ByteView piece = outer_.contiguous(left_);
  outer_.advance(piece.size());
  left_ -= piece.size();
  return piece;
}

std::optional<IoError> ReaderSource::fault() const { return outer_.io_fault(); }

bool Utf8Stream::feed(ByteView piece) {
  size_t i = 0;
  // Finish a sequence cut by the previous piece: it is checked whole once complete.
  while (pending_ != 0 && i < piece.size()) {
    carry_[pending_++] = piece[i++];
    if ((carry_[pending_ - 1] & 0xC0) != 0x80) return false;  // no completion makes it valid
    if (pending_ == sequence_length(carry_[0])) {
      if (!is_valid_utf8(carry_, pending_)) return false;
      pending_ = 0;
    }
  }
  if (i == piece.size()) return true;
  // The rest up to a last sequence that the piece cuts off is checked in one go; the cut one is
  // carried (its lead byte is valid, or the scan would not have stopped at it).
  size_t end = piece.size();
  for (size_t back = 1; back <= 3 && back <= piece.size() - i; ++back) {
    const uint8_t b = piece[piece.size() - back];
    if ((b & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    if (sequence_length(b) > back) end = piece.size() - back;
    break;
  }
  if (!is_valid_utf8(piece.data() + i, end - i)) return false;
  for (size_t k = end; k < piece.size(); ++k) carry_[pending_++] = piece[k];
  return true;
}

StreamReader::StreamReader(ByteSource& source, std::optional<uint64_t> known_length)
    : source_(source), length_(known_length), deferred_(!known_length) {}

void StreamReader::end_capture() {
  Capture& c = captures_.back();
  c.store->append(c.from, static_cast<size_t>(p_ - c.from));
  captures_.pop_back();
}

bool StreamReader::refill() {
  if (source_ended_ || interrupted_) return false;
  for (Capture& c : captures_) {
    c.store->append(c.from, static_cast<size_t>(e_ - c.from));
  }
  pos_ += static_cast<uint64_t>(e_ - piece_begin_);
  piece_begin_ = p_ = e_ = nullptr;
  for (Capture& c : captures_) c.from = nullptr;
  if (since_poll_ >= kPollBytes) {
    since_poll_ = 0;
    if (!check_interrupt()) {
      interrupted_ = true;
      return false;
    }
  }
  const ByteView piece = source_.next();
  if (piece.empty()) {
    source_ended_ = true;
    if (!length_) length_ = pos_;
    if (std::optional<IoError> f = source_.fault()) io_fault_ = std::move(f);
    return false;
  }
  piece_begin_ = p_ = piece.data();
  e_ = piece.data() + piece.size();
  for (Capture& c : captures_) c.from = p_;
  since_poll_ += piece.size();
  return true;
}

bool StreamReader::ended_cleanly() {
  if (has_remaining()) return false;
  return !io_fault_ && !interrupted_;
}

void StreamReader::settle() {
  if (interrupted_) return;
  // Drain the rest: its length, and a fault of the compressed layer, which wins.
  while (!source_ended_) {
    p_ = e_;
    if (!refill()) break;
  }
  if (interrupted_ || io_fault_ || !length_) return;
  for (const Claim& c : claims_) {
    if (c.end > *length_) {
      error_.description.assign(kBufferUnderflow);
      error_.stack.clear();
      push_from_budget_ = c.budget;
      return;
    }
  }
}

bool StreamReader::fail(std::string_view description) {
  error_.description.assign(description);
  if (deferred_) settle();
  return false;
}

bool StreamReader::fail(std::string description) {
  error_.description = std::move(description);
  if (deferred_) settle();
  return false;
}

bool StreamReader::adopt_failure(const StreamReader& inner) {
  if (inner.interrupted_) {
    interrupted_ = true;
    return false;
  }
  error_ = inner.error_;
  if (deferred_) settle();
  return false;
}

bool StreamReader::fixed32(uint32_t& out) {
  if (length_ && *length_ - position() < 4) return fail(kBufferUnderflow);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (!next_byte(b)) return fail(kBufferUnderflow);
    v |= uint32_t{b} << (8 * i);
  }
  out = v;
  return true;
}

bool StreamReader::fixed64(uint64_t& out) {
  if (e_ - p_ >= 8 && (!length_ || *length_ - position() >= 8)) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{p_[i]} << (8 * i);
    p_ += 8;
    out = v;
    return true;
  }
  if (length_ && *length_ - position() < 8) return fail(kBufferUnderflow);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) {
    uint8_t b;
    if (!next_byte(b)) return fail(kBufferUnderflow);
    v |= uint64_t{b} << (8 * i);
  }
  out = v;
  return true;
}

bool StreamReader::length(size_t& out, int budget) {
  uint64_t len;
  if (!varint(len)) return false;
  const uint64_t at = position();
  if (length_) {
    if (len > *length_ - at) return fail(kBufferUnderflow);
  } else {
    // Runs already read to their end can no longer be the one that reaches too far.
    while (!claims_.empty() && claims_.back().end <= at) claims_.pop_back();
    const uint64_t end = len > UINT64_MAX - at ? UINT64_MAX : at + len;
    claims_.push_back(Claim{end, budget});
  }
  if (len > SIZE_MAX) return fail(kBufferUnderflow);
  out = static_cast<size_t>(len);
  return true;
}

bool StreamReader::skip_field_slow(WireType wt, uint32_t number, int budget) {
  if (budget <= 0) return fail(kRecursionLimitReached);
  switch (wt) {
    case WireType::Varint: {
      uint64_t ignored;
      return varint(ignored);
    }
    case WireType::ThirtyTwoBit: {
      uint32_t ignored;
      return fixed32(ignored);
    }
    case WireType::SixtyFourBit: {
      uint64_t ignored;
      return fixed64(ignored);
    }
    case WireType::LengthDelimited: {
      size_t len;
      if (!length(len, budget)) return false;
      return skip(len);
    }
    case WireType::StartGroup:
      return rules::skip_group(*this, number, budget);
    case WireType::EndGroup:
      return fail(kUnexpectedEndGroup);
  }
  return true;
}

OrvaneModelError stream_failure(const StreamReader& r) {
  if (r.interrupted()) return OrvaneModelError(ErrorKind::Interrupted);
  return decoding_error_from_protobuf(r.error());
}

}  // namespace om::pb
