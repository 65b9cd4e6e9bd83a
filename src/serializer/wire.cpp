/*
 * Holds the out-of-line parts of the wire format shared by encoding and decoding. The Writer's
 * length checks treat any mismatch with the precomputed length as an internal failure. Reader
 * methods record a description through fail and return false, so each caller only adds its own
 * stack entry. Slow key and varint paths go through the rules templates, so the stream reader
 * fails with the same texts.
 */
#include "serializer/wire.h"

namespace om::pb {

std::string_view wire_type_name(WireType wt) {
  switch (wt) {
    case WireType::Varint:
      return "Varint";
    case WireType::SixtyFourBit:
      return "SixtyFourBit";
    case WireType::LengthDelimited:
      return "LengthDelimited";
    case WireType::StartGroup:
      return "StartGroup";
    case WireType::EndGroup:
      return "EndGroup";
    case WireType::ThirtyTwoBit:
      return "ThirtyTwoBit";
  }
  // Only a WireType value outside the six enumerators gets here; key_of and one_byte_key refuse
  // types above 5 before casting.
  internal_failure("wire type out of range");
}

Bytes Writer::finish() && {
  // Finishing short means the computed length was too large; the tail of the buffer would stay
  // zero.
  if (pos_ != buf_.size()) internal_failure("encoded message is shorter than its computed length");
  return std::move(buf_);
}

void Writer::overflow() { internal_failure("encoded message exceeds its computed length"); }

std::string DecodeError::text() const {
  std::string out = "failed to decode Protobuf message: ";
  // Entries are innermost first, so the text runs outward from the failing field: Inner.a:
  // Outer.b: then the description.
  for (const auto& [message, field] : stack) {
    out.append(message);
    out += '.';
    out.append(field);
    out += ": ";
  }
  out += description;
  return out;
}

namespace rules {

bool key_of(uint64_t k, uint32_t& number, WireType& wt, std::string& failure) {
  // A key holds at most a 32-bit value, so field numbers stay below 2^29. For example, k =
  // 0x100000000 fails with its decimal value.
  if (k > 0xFFFFFFFFull) {
    failure = "invalid key value: " + std::to_string(k);
    return false;
  }
  const uint64_t type = k & 7;
  if (type > 5) {
    failure = "invalid wire type value: " + std::to_string(type);
    return false;
  }
  const uint32_t tag = static_cast<uint32_t>(k) >> 3;
  // Keys 0 to 7 give tag 0 and are refused even with a valid type; for example, k = 2.
  if (tag == 0) {
    failure = kInvalidTagZero;
    return false;
  }
  number = tag;
  wt = static_cast<WireType>(type);
  return true;
}

std::string wire_type_mismatch(WireType expected, WireType actual) {
  std::string text = "invalid wire type: ";
  text.append(wire_type_name(actual));
  text += " (expected ";
  text.append(wire_type_name(expected));
  text += ')';
  return text;
}

}  // namespace rules

OrvaneModelError decoding_error_from_protobuf(const DecodeError& err) {
  return OrvaneModelError(ErrorKind::Decoding, err.text());
}

bool Reader::fail(std::string_view description) {
  error_.description.assign(description);
  return false;
}

bool Reader::fail(std::string description) {
  error_.description = std::move(description);
  return false;
}

bool Reader::varint_slow(uint64_t& out) { return rules::varint(*this, out); }

bool Reader::key_slow(uint32_t& number, WireType& wt) { return rules::key(*this, number, wt); }

bool Reader::fixed32(uint32_t& out) {
  if (remaining() < 4) return fail(kBufferUnderflow);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{p_[i]} << (8 * i);
  p_ += 4;
  out = v;
  return true;
}

bool Reader::fixed64(uint64_t& out) {
  if (remaining() < 8) return fail(kBufferUnderflow);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{p_[i]} << (8 * i);
  p_ += 8;
  out = v;
  return true;
}

bool Reader::length(size_t& out) {
  uint64_t len;
  if (!varint(len)) return false;
  // len is compared before the narrowing cast, so an oversized prefix fails as underflow instead
  // of wrapping.
  if (len > remaining()) return fail(kBufferUnderflow);
  out = static_cast<size_t>(len);
  return true;
}

bool Reader::skip_field_slow(WireType wt, uint32_t number, int budget) {
  if (budget <= 0) return fail(kRecursionLimitReached);
  // len stays 0 for varints and groups, which consume their own bytes. The bounds check below then
  // steps over fixed or delimited payloads.
  uint64_t len = 0;
  switch (wt) {
    case WireType::Varint: {
      uint64_t ignored;
      if (!varint(ignored)) return false;
      break;
    }
    case WireType::ThirtyTwoBit:
      len = 4;
      break;
    case WireType::SixtyFourBit:
      len = 8;
      break;
    case WireType::LengthDelimited:
      // The raw prefix is read, not length(), so an overrun here fails at the shared check below
      // with buffer underflow.
      if (!varint(len)) return false;
      break;
    case WireType::StartGroup:
      if (!rules::skip_group(*this, number, budget)) return false;
      break;
    case WireType::EndGroup:
      return fail(kUnexpectedEndGroup);
  }
  if (len > remaining()) return fail(kBufferUnderflow);
  p_ += len;
  return true;
}

bool is_valid_utf8(const uint8_t* s, size_t n) {
  size_t i = 0;
  while (i < n) {
    // ASCII runs, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t chunk;
      // memcpy reads the eight bytes without alignment or aliasing concerns. Any byte with its top
      // bit set ends the fast path.
      std::memcpy(&chunk, s + i, 8);
      if ((chunk & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    if (i >= n) break;
    uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t need;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0)
        lo = 0xA0;  // overlong
      else if (b == 0xED)
        hi = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0)
        lo = 0x90;  // overlong
      else if (b == 0xF4)
        hi = 0x8F;  // above U+10FFFF
    } else {
      // 0x80 to 0xC1 (continuations and overlong two-byte leads) and 0xF5 and above never lead a
      // sequence.
      return false;
    }
    // The whole sequence must fit. For example, a three-byte lead as the last byte gives n - i - 1
    // = 0 < 2.
    if (n - i - 1 < need) return false;
    // Only the second byte has a narrowed range; later bytes just need the 10xxxxxx pattern.
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (size_t k = 2; k <= need; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
    }
    i += need + 1;
  }
  return true;
}

}  // namespace om::pb
