/*
 * Produces the seedable random stream. A 64-bit seed becomes a 32-byte key through eight PCG32
 * steps, and the key fills a ChaCha state. refill runs twelve rounds over four consecutive block
 * counters at once, buffering 64 words that next_u32 hands out in order. Every byte-to-word and
 * word-to-byte conversion is written out little-endian, so a seed gives the same stream on any
 * host. The integer and double draws are built on next_u64, and thread_random_key keys a
 * per-thread generator once from the operating system, then serves keys from its stream.
 */
#include "core/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>

namespace om {

namespace {

// Callers pass only 16, 12, 8 and 7, so neither shift amount reaches 32.
constexpr uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void quarter_round(std::array<uint32_t, 16>& x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] ^= x[a];
  x[d] = rotl(x[d], 16);
  x[c] += x[d];
  x[b] ^= x[c];
  x[b] = rotl(x[b], 12);
  x[a] += x[b];
  x[d] ^= x[a];
  x[d] = rotl(x[d], 8);
  x[c] += x[d];
  x[b] ^= x[c];
  x[b] = rotl(x[b], 7);
}

// Assembled from single bytes, so the word is the same whatever the host's byte order.
uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

std::array<uint32_t, 16> chacha_block(const std::array<uint32_t, 16>& input, int rounds) {
  std::array<uint32_t, 16> x = input;
  // Each pass is a double round: four column quarter rounds, then four diagonal ones. Twelve
  // rounds therefore take six passes.
  for (int i = 0; i < rounds; i += 2) {
    quarter_round(x, 0, 4, 8, 12);
    quarter_round(x, 1, 5, 9, 13);
    quarter_round(x, 2, 6, 10, 14);
    quarter_round(x, 3, 7, 11, 15);
    quarter_round(x, 0, 5, 10, 15);
    quarter_round(x, 1, 6, 11, 12);
    quarter_round(x, 2, 7, 8, 13);
    quarter_round(x, 3, 4, 9, 14);
  }
  // The feed-forward adds the untouched input back word by word, wrapping modulo 2^32.
  for (size_t i = 0; i < 16; ++i) x[i] += input[i];
  return x;
}

std::array<uint8_t, 32> pcg32_expand_seed(uint64_t seed) {
  constexpr uint64_t kMul = 6364136223846793005ull;
  constexpr uint64_t kInc = 11634580027462260723ull;
  std::array<uint8_t, 32> key{};
  uint64_t state = seed;
  for (size_t chunk = 0; chunk < 8; ++chunk) {
    // The state moves first, away from a seed of low weight.
    state = state * kMul + kInc;
    // The XSH-RR output xor-shifts the 64-bit state down to 32 bits, then rotates it right by the
    // state's top five bits.
    const auto xorshifted = static_cast<uint32_t>(((state >> 18) ^ state) >> 27);
    const auto rot = static_cast<uint32_t>(state >> 59);
    // The & 31 keeps the left shift below 32 when rot is 0, where a shift by 32 would be
    // undefined.
    const uint32_t out = (xorshifted >> rot) | (xorshifted << ((32 - rot) & 31));
    for (size_t b = 0; b < 4; ++b) key[chunk * 4 + b] = static_cast<uint8_t>(out >> (8 * b));
  }
  return key;
}

ChaCha12::ChaCha12(const std::array<uint8_t, 32>& key) {
  // "expand 32-byte k", the key, a 64-bit block counter (words 12, 13) and stream 0.
  state_ = {0x61707865u, 0x3320646eu, 0x79622d32u, 0x6b206574u};
  for (size_t i = 0; i < 8; ++i) state_[4 + i] = load_le32(key.data() + 4 * i);
  // The counter words 12 and 13 start at 0, and the stream words 14 and 15 stay 0. pos_ starts at
  // kBuffered, so the first next_u32 calls refill.
  state_[12] = state_[13] = state_[14] = state_[15] = 0;
  block_ = {};
}

namespace {

typedef uint32_t u32x4 __attribute__((vector_size(16)));

inline u32x4 rotl4(u32x4 v, int n) { return (v << n) | (v >> (32 - n)); }

inline void quarter_round4(u32x4* x, int a, int b, int c, int d) {
  x[a] += x[b];
  x[d] ^= x[a];
  x[d] = rotl4(x[d], 16);
  x[c] += x[d];
  x[b] ^= x[c];
  x[b] = rotl4(x[b], 12);
  x[a] += x[b];
  x[d] ^= x[a];
  x[d] = rotl4(x[d], 8);
  x[c] += x[d];
  x[b] ^= x[c];
  x[b] = rotl4(x[b], 7);
}

}  // namespace

void ChaCha12::refill() {
  // The block function of chacha_block, four counters at once: lane k is block counter + k.
  u32x4 input[16];
  for (size_t w = 0; w < 16; ++w) input[w] = u32x4{state_[w], state_[w], state_[w], state_[w]};
  // The counter is read and bumped in 64 bits, so a carry out of word 12 reaches word 13. For
  // example, a counter of 0xFFFFFFFF gives lane 1 the words 0 and 1.
  const uint64_t counter = uint64_t{state_[12]} | (uint64_t{state_[13]} << 32);
  for (uint32_t k = 0; k < 4; ++k) {
    const uint64_t c = counter + k;
    input[12][k] = static_cast<uint32_t>(c);
    input[13][k] = static_cast<uint32_t>(c >> 32);
  }
  u32x4 x[16];
  for (size_t w = 0; w < 16; ++w) x[w] = input[w];
  for (int i = 0; i < 12; i += 2) {
    quarter_round4(x, 0, 4, 8, 12);
    quarter_round4(x, 1, 5, 9, 13);
    quarter_round4(x, 2, 6, 10, 14);
    quarter_round4(x, 3, 7, 11, 15);
    quarter_round4(x, 0, 5, 10, 15);
    quarter_round4(x, 1, 6, 11, 12);
    quarter_round4(x, 2, 7, 8, 13);
    quarter_round4(x, 3, 4, 9, 14);
  }
  for (size_t w = 0; w < 16; ++w) {
    const u32x4 out = x[w] + input[w];
    // Lane k is block k, and its 16 words land at block_[16k, 16k+16), so next_u32 reads the four
    // blocks in counter order.
    for (size_t k = 0; k < 4; ++k) block_[k * 16 + w] = out[k];
  }
  // The counter advances by the four blocks just made, so the next refill continues from the fifth
  // counter.
  const uint64_t next = counter + 4;
  state_[12] = static_cast<uint32_t>(next);
  state_[13] = static_cast<uint32_t>(next >> 32);
  pos_ = 0;
}

int64_t ChaCha12::uniform_i64(int64_t low, int64_t high) {
  const uint64_t range = static_cast<uint64_t>(high) - static_cast<uint64_t>(low) + 1;
  // The range wraps to 0 only for low = INT64_MIN and high = INT64_MAX.
  if (range == 0) return static_cast<int64_t>(next_u64());  // the whole 64-bit range
  // Accept the low half of the product only below the largest multiple of `range` that fits
  // (rounded by the leading zeros): every result then has the same number of preimages.
  const uint64_t zone = (range << std::countl_zero(range)) - 1;
  for (;;) {
    // The high half of draw·range lies in [0, range). For low 1 and high 6, range is 6,
    // countl_zero is 61 and zone is 6·2^61 − 1. A draw is kept when its low half is at most zone,
    // and 1 plus the high half, from 1 to 6, is returned.
    const unsigned __int128 product = static_cast<unsigned __int128>(next_u64()) * range;
    if (static_cast<uint64_t>(product) <= zone) {
      return static_cast<int64_t>(static_cast<uint64_t>(low) +
                                  static_cast<uint64_t>(product >> 64));
    }
  }
}

double ChaCha12::uniform_f64(double low, double high) {
  // The shift keeps 53 bits and the divisor is the largest 53-bit value, so unit covers [0, 1]
  // with both ends reachable.
  const double unit = static_cast<double>(next_u64() >> 11) * (1.0 / 9007199254740991.0);
  const double x = low + unit * (high - low);
  // Rounding in low + unit·(high − low) can land just outside the range, so the result is clamped
  // back.
  if (x > high) return high;
  if (x < low) return low;
  return x;
}

OrvaneModelError random_sampling_error_from_uniform(bool non_finite) {
  return OrvaneModelError(ErrorKind::RandomSampling,
                          non_finite
                              ? "Non-finite range in uniform distribution"
                              : "low > high (or equal if exclusive) in uniform distribution");
}

std::array<uint8_t, 32> thread_random_key() {
  // The generator is built once per thread, on that thread's first call.
  thread_local ChaCha12 generator = [] {
    std::array<uint8_t, 32> key{};
    size_t got = 0;
    while (got < key.size()) {
      // getrandom can return fewer bytes than asked or be interrupted. The loop resumes at got
      // until all 32 bytes are filled, retries on EINTR and ends in an internal failure on any
      // other error.
      const ssize_t n = getrandom(key.data() + got, key.size() - got, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        internal_failure(std::string("the OS random source failed: ") + std::strerror(errno));
      }
      got += static_cast<size_t>(n);
    }
    return ChaCha12(key);
  }();
  std::array<uint8_t, 32> out{};
  // Eight words are written little-endian, and each call advances the thread's stream by eight
  // words.
  for (size_t i = 0; i < 8; ++i) {
    const uint32_t w = generator.next_u32();
    for (size_t b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<uint8_t>(w >> (8 * b));
  }
  return out;
}

}  // namespace om
