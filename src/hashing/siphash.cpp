/*
 * Computes SipHash with any number of compression and finalisation rounds, either as a streaming
 * hasher or through the one-shot siphash13 helpers. Bytes passed to write are collected into
 * little-endian 64-bit words. Each full word is mixed into the four-word state, either by compress
 * or by the inlined bulk loop, and leftover bytes wait in tail_. finish folds the total length and
 * the tail into a copy of the state, so writes may continue afterwards.
 */
#include "hashing/siphash.h"

#include <bit>
#include <cstring>

namespace om {
namespace {

// One SipRound, the fixed add-rotate-xor network over the four state words; compress and finish
// run it c_ or d_ times.
inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

// Reads 8 bytes as little-endian on any host, so the digest does not depend on byte order; memcpy
// also accepts unaligned input.
inline uint64_t load_le64(const uint8_t* p) {
  if constexpr (std::endian::native == std::endian::little) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  } else {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
  }
}

}  // namespace

SipHasher::SipHasher(uint64_t k0, uint64_t k1, int c_rounds, int d_rounds)
    : v0_(k0 ^ 0x736f6d6570736575ull),
      v1_(k1 ^ 0x646f72616e646f6dull),
      v2_(k0 ^ 0x6c7967656e657261ull),
      v3_(k1 ^ 0x7465646279746573ull),
      c_(c_rounds),
      d_(d_rounds) {}

void SipHasher::compress(uint64_t m) {
  v3_ ^= m;
  for (int i = 0; i < c_; ++i) sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher::write(std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t n = data.size();
  length_ += n;
  // Complete a pending partial word first.
  while (ntail_ != 0 && n != 0) {
    tail_ |= uint64_t{*p++} << (8 * ntail_);
    --n;
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  // The bulk of the bytes: the state stays in registers across the words.
  if (n >= 8) {
    // Working on local copies lets the compiler keep the state in registers; the members are
    // written back once after the loop.
    uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    for (; n >= 8; n -= 8, p += 8) {
      const uint64_t m = load_le64(p);
      v3 ^= m;
      for (int i = 0; i < c_; ++i) sip_round(v0, v1, v2, v3);
      v0 ^= m;
    }
    v0_ = v0;
    v1_ = v1;
    v2_ = v2;
    v3_ = v3;
  }
  // Fewer than 8 bytes remain here, so ntail_ stays below 8.
  for (; n != 0; --n) tail_ |= uint64_t{*p++} << (8 * ntail_++);
}

void SipHasher::write_u64_le(uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  write(std::span<const uint8_t>(b, 8));
}

uint64_t SipHasher::finish() const {
  uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  // Only the low 8 bits of the length survive the shift, landing in the top byte of the last word
  // as SipHash defines. For example, 11 bytes written give (11 << 56) | the 3 pending tail bytes.
  uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  for (int i = 0; i < c_; ++i) sip_round(v0, v1, v2, v3);
  v0 ^= b;
  // Marks the start of the finalisation rounds, as SipHash specifies.
  v2 ^= 0xFF;
  for (int i = 0; i < d_; ++i) sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

uint64_t siphash13(std::span<const uint8_t> data, uint64_t k0, uint64_t k1) {
  SipHasher h(k0, k1, 1, 3);
  h.write(data);
  return h.finish();
}

uint64_t siphash13(std::string_view data, uint64_t k0, uint64_t k1) {
  return siphash13(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size()), k0, k1);
}

}  // namespace om
