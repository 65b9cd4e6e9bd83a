// Helpers shared by the serializer tests.
#pragma once

#include <cstdint>
#include <string_view>

#include "serializer/wire.h"

namespace om::testing {

// Bytes from hex text; blanks between bytes are skipped ("08 01" → {0x08, 0x01}).
inline pb::Bytes hex(std::string_view text) {
  pb::Bytes out;
  auto nib = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<uint8_t>(nib(text[i]) * 16 + nib(text[i + 1])));
    i += 2;
  }
  return out;
}

// A seeded xorshift64 stream: the same cases on every run.
class XorShift {
 public:
  explicit XorShift(uint64_t seed) : state_(seed) {}
  uint64_t operator()() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }

 private:
  uint64_t state_;
};

}  // namespace om::testing
