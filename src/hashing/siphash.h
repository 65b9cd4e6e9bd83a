// SipHash with a 128-bit key and 64-bit output, for any number of compression (c) and
// finalisation (d) rounds. The model hash and the variable hash use SipHash-1-3; SipHash-2-4 is
// the reference variant its published test vectors are given for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace om {

// Streaming hasher: bytes are fed in any pieces; the digest depends only on their concatenation.
class SipHasher {
 public:
  SipHasher(uint64_t k0, uint64_t k1, int c_rounds, int d_rounds);

  void write(std::span<const uint8_t> data);
  void write(std::string_view text) {
    write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  }
  void write_u8(uint8_t v) { write(std::span<const uint8_t>(&v, 1)); }
  void write_u64_le(uint64_t v);
  // The digest of everything written so far; the hasher stays usable.
  uint64_t finish() const;

 private:
  void compress(uint64_t m);
  uint64_t v0_, v1_, v2_, v3_;
  uint64_t tail_ = 0;    // pending bytes, little-endian
  size_t ntail_ = 0;     // number of pending bytes (< 8)
  uint64_t length_ = 0;  // total bytes written
  int c_, d_;
};

// SipHash-1-3 of `data` under the key (k0, k1). Cost: linear in the length.
uint64_t siphash13(std::span<const uint8_t> data, uint64_t k0 = 0, uint64_t k1 = 0);
uint64_t siphash13(std::string_view data, uint64_t k0 = 0, uint64_t k1 = 0);

}  // namespace om
