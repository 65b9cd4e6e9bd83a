// The seedable generator of random solutions: ChaCha with 12 rounds over a 32-byte key (64-bit
// block counter, stream 0), keyed from a 64-bit seed by the PCG32 expansion, and the draws made
// from its output (booleans, inclusive integer and double ranges). The same seed gives the same
// stream on every machine: words are taken little-endian, nothing depends on the host.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "error/error.h"

namespace om {

// The ChaCha block function: `rounds` rounds (an even number) over the 16-word state, the input
// added back. Exposed for the known-answer tests (20 rounds is ChaCha20's block).
std::array<uint32_t, 16> chacha_block(const std::array<uint32_t, 16>& input, int rounds);

// The 32 key bytes expanded from a 64-bit seed: eight PCG32 steps (state advanced by the LCG
// first, then the XSH-RR output), each output written little-endian.
std::array<uint8_t, 32> pcg32_expand_seed(uint64_t seed);

class ChaCha12 {
 public:
  explicit ChaCha12(const std::array<uint8_t, 32>& key);
  static ChaCha12 from_seed(uint64_t seed) { return ChaCha12(pcg32_expand_seed(seed)); }

  uint32_t next_u32() {
    if (pos_ == kBuffered) refill();
    return block_[pos_++];
  }
  // Two words, the first one low.
  uint64_t next_u64() {
    const uint64_t lo = next_u32();
    return lo | (uint64_t{next_u32()} << 32);
  }
  // The top bit of one word.
  bool next_bool() { return (next_u32() >> 31) != 0; }
  // Uniform over [low, high] (low <= high), unbiased: multiply-and-reject on 64-bit words.
  int64_t uniform_i64(int64_t low, int64_t high);
  // A double in [low, high] for a finite width high - low: 53 random bits scaled onto the
  // closed range, kept inside it against rounding.
  double uniform_f64(double low, double high);

 private:
  // Four consecutive blocks are made at once (one vector lane per block), handed out in order.
  static constexpr size_t kBuffered = 64;
  void refill();
  std::array<uint32_t, 16> state_;
  std::array<uint32_t, kBuffered> block_;
  size_t pos_ = kBuffered;
};

// The RandomSampling error of the two range checks: "Non-finite range in uniform distribution"
// when `non_finite`, else "low > high (or equal if exclusive) in uniform distribution".
OrvaneModelError random_sampling_error_from_uniform(bool non_finite);

// 32 bytes from the calling thread's generator, itself keyed once from the operating system's
// random source: the key of an unseeded generator.
std::array<uint8_t, 32> thread_random_key();

}  // namespace om
