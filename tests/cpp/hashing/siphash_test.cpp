/*
 * Checks the SipHasher streaming hasher and the siphash13 one-shot helper against fixed digests.
 * The digests cover SipHash-2-4 reference outputs, SipHash-1-3 under a zero key, and one-shot
 * versus split writes. A SipHasher takes two key words and two round counts, is fed by write or
 * write_u64_le, and is read once with finish.
 */
#include "hashing/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace om {
namespace {

// Returns the n bytes 0, 1, ..., n-1; the tests use n of at most 64, so the cast never wraps.
std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i);
  return out;
}

// The reference SipHash-2-4 vectors (key 00..0f, message 00..n-1), as little-endian words.
// They check the round function and the padding that SipHash-1-3 shares.
TEST(SipHash, ReferenceVectorsOf24) {
  constexpr uint64_t k0 = 0x0706050403020100ull, k1 = 0x0f0e0d0c0b0a0908ull;
  const uint64_t expected[] = {
      0x726fdb47dd0e0e31ull, 0x74f839c593dc67fdull, 0x0d6c8009d9a94f5aull, 0x85676696d7fb7e2dull,
      0xcf2794e0277187b7ull, 0x18765564cd99a68dull, 0xcbc9466e58fee3ceull, 0xab0200f58b01d137ull,
      0x93f5f5799a932462ull, 0x9e0082df0ba9e4b0ull, 0x7a5dbbc594ddb9f3ull, 0xf4b32f46226bada7ull,
      0x751e8fbc860ee5fbull, 0x14ea5627c0843d90ull, 0xf723ca908e7af2eeull, 0xa129ca6149be45e5ull,
  };
  // Lengths 0..15 reach an empty message and every tail length 0..7, both with and without one
  // full 8-byte block before it.
  for (size_t n = 0; n < std::size(expected); ++n) {
    SCOPED_TRACE(n);
    auto msg = counting_bytes(n);
    // The last two arguments are the round counts, 2 and 4 here; siphash13 is compared against a
    // hasher built with 1 and 3.
    SipHasher h(k0, k1, 2, 4);
    h.write(msg);
    EXPECT_EQ(h.finish(), expected[n]);
  }
}

// SipHash-1-3 under the all-zero key; the values are CPython's bytes hashes with a zero hash
// seed (CPython hashes bytes with SipHash-1-3).
TEST(SipHash, OneThreeWithZeroKey) {
  struct Case {
    std::string data;
    uint64_t digest;
  };
  const Case cases[] = {
      {"a", 0x407448d2b89b1813ull},
      {"abc", 0xc03bc3a0042630f2ull},
      {std::string("x\xff", 2), 0x735b2f4734cda621ull},
      {"hello world, this is longer than eight", 0x2bc50b2c0cdcbbb0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    EXPECT_EQ(siphash13(c.data), c.digest);
  }
  auto c15 = counting_bytes(15), c64 = counting_bytes(64);
  EXPECT_EQ(siphash13(c15), 0xf30eb725bb91c9eaull);
  EXPECT_EQ(siphash13(c64), 0x75e05fd5bbc870c6ull);
}

TEST(SipHash, StreamingSplitsDoNotMatter) {
  auto msg = counting_bytes(64);
  uint64_t whole = siphash13(msg);
  // Stepping a by 3 and b by 5 lands splits on and off 8-byte boundaries, including empty first,
  // middle or last pieces.
  for (size_t a = 0; a <= msg.size(); a += 3) {
    for (size_t b = a; b <= msg.size(); b += 5) {
      SipHasher h(0, 0, 1, 3);
      h.write(std::span<const uint8_t>(msg.data(), a));
      h.write(std::span<const uint8_t>(msg.data() + a, b - a));
      h.write(std::span<const uint8_t>(msg.data() + b, msg.size() - b));
      ASSERT_EQ(h.finish(), whole) << a << " " << b;
    }
  }
  SipHasher h(0, 0, 1, 3);
  // Matching the hash of bytes 00..07 shows that write_u64_le feeds the word low byte first.
  h.write_u64_le(0x0706050403020100ull);
  EXPECT_EQ(h.finish(), siphash13(counting_bytes(8)));
}

}  // namespace
}  // namespace om
