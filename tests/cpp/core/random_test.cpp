// The seedable generator: ChaCha's block function against the published ChaCha20 block test
// vector (RFC 8439, section 2.3.2: the same function at 20 rounds), the PCG32 seed expansion
// against values worked out from the PCG reference output function, and the draws.
#include "core/random.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>

namespace om {
namespace {

// The comparison is of whole 16-word arrays, so a single wrong or misplaced word fails the test.
TEST(ChaCha, BlockFunctionMatchesTheChaCha20TestVector) {
  const std::array<uint32_t, 16> input = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,
                                          0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                                          0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                                          0x00000001, 0x09000000, 0x4a000000, 0x00000000};
  const std::array<uint32_t, 16> expected = {0xe4e7f110, 0x15593bd1, 0x1fdd0f50, 0xc47120a3,
                                             0xc7f4d1c7, 0x0368c033, 0x9aaa2204, 0x4e6cd4c3,
                                             0x466482d2, 0x09aa9f07, 0x05d7c214, 0xa2028bd9,
                                             0xd19c12b5, 0xb94e16de, 0xe883d0cb, 0x4e3c50a2};
  EXPECT_EQ(chacha_block(input, 20), expected);
  // Fewer rounds give another block: the generator's 12 rounds are not ChaCha20's.
  EXPECT_NE(chacha_block(input, 12), expected);
}

TEST(ChaCha, GeneratorStreamIsTheTwelveRoundBlockOfKeyAndCounter) {
  std::array<uint8_t, 32> key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  ChaCha12 rng(key);
  // The first four words and words 4 to 11 match the input of the test above; with key[i] = i,
  // words 4 to 11 are the key bytes 0 to 31 packed four per word, lowest byte first. Words 12 to
  // 15 start at zero.
  std::array<uint32_t, 16> state = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574,
                                    0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                                    0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c,
                                    0,          0,          0,          0};
  for (uint32_t block = 0; block < 3; ++block) {
    SCOPED_TRACE(block);
    // Word 12 acts as the block counter. Each block gives sixteen next_u32 draws in word order, so
    // three blocks check 48 draws and each step from one block to the next.
    state[12] = block;
    const auto expected = chacha_block(state, 12);
    for (uint32_t w : expected) EXPECT_EQ(rng.next_u32(), w);
  }
}

// pcg32_expand_seed yields the 32 key bytes that ChaCha12 takes; they are compared as eight words.
TEST(Pcg32, SeedExpansion) {
  struct Case {
    uint64_t seed;
    std::array<uint32_t, 8> words;
  };
  const Case cases[] = {
      {0,
       {0xf973f2ec, 0x45cdb581, 0x7346f087, 0xad6cad06, 0xe3a3d0d0, 0x67e71733, 0x72ea9bf2,
        0xfe7d8ad7}},
      {1,
       {0x721dd8ea, 0x4e10265d, 0xf83b9c89, 0x2e78ce42, 0xda03d3ba, 0xc2d29799, 0xac560212,
        0x1bfb6673}},
      {42,
       {0x7ba18fa4, 0x0a3d3258, 0xcca1b8ea, 0xb8140169, 0x75c88c2b, 0x54f7b418, 0xa16e448d,
        0xf220dfe4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto key = pcg32_expand_seed(c.seed);
    for (size_t i = 0; i < 8; ++i) {
      // Packs bytes 4i to 4i+3 with the lowest byte first, e.g. bytes 0x01, 0x02, 0x03, 0x04 give
      // 0x04030201.
      const uint32_t w = uint32_t{key[4 * i]} | (uint32_t{key[4 * i + 1]} << 8) |
                         (uint32_t{key[4 * i + 2]} << 16) | (uint32_t{key[4 * i + 3]} << 24);
      EXPECT_EQ(w, c.words[i]);
    }
  }
}

TEST(ChaCha, DrawsStayInTheirRanges) {
  ChaCha12 rng = ChaCha12::from_seed(7);
  struct Range {
    int64_t low, high;
  };
  // The ranges are a single value, a small span around zero, a wide span from zero, the full int64
  // span (whose width, 2^64, fits no 64-bit count), and the two lowest values.
  const Range ranges[] = {{3, 3},
                          {-2, 2},
                          {0, 9223372036854774784},
                          {INT64_MIN, INT64_MAX},
                          {INT64_MIN, INT64_MIN + 1}};
  for (const Range& r : ranges) {
    SCOPED_TRACE(r.low);
    std::set<int64_t> seen;
    for (int i = 0; i < 2000; ++i) {
      const int64_t v = rng.uniform_i64(r.low, r.high);
      ASSERT_GE(v, r.low);
      ASSERT_LE(v, r.high);
      seen.insert(v);
    }
    // Only the five-value range has its coverage checked: 2000 draws must hit each of -2 to 2.
    if (r.low == -2) {
      EXPECT_EQ(seen.size(), 5u);  // every value of a small range
    }
  }
  for (int i = 0; i < 2000; ++i) {
    const double v = rng.uniform_f64(-1.5, 2.5);
    ASSERT_GE(v, -1.5);
    ASSERT_LE(v, 2.5);
  }
  // A range of one value must return that value exactly.
  EXPECT_EQ(rng.uniform_f64(4.0, 4.0), 4.0);
}

TEST(ChaCha, SameSeedSameStream) {
  ChaCha12 a = ChaCha12::from_seed(123);
  ChaCha12 b = ChaCha12::from_seed(123);
  ChaCha12 c = ChaCha12::from_seed(124);
  bool differs = false;
  for (int i = 0; i < 100; ++i) {
    const uint64_t x = a.next_u64();
    EXPECT_EQ(x, b.next_u64());
    // A different seed only has to differ in one of the 100 draws; equal seeds must agree on all
    // of them.
    differs = differs || x != c.next_u64();
  }
  EXPECT_TRUE(differs);
}

}  // namespace
}  // namespace om
