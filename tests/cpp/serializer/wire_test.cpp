// The message codec: exact bytes written, reading rules, and every decoding failure text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "serializer/message.h"
#include "serializer_test_util.h"

namespace om {
namespace {

using pb::Bytes;

// Sub-message used by Msg fields 6 and 14. Its fields visitor hands the callback each field's
// number, name, kind and member, one call per field in number order.
struct Inner {
  static constexpr std::string_view kName = "Inner";
  double a = 0.0;
  std::vector<uint32_t> list;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "a", pb::float64, m.a);
    f(2, "list", pb::uint32, m.list);
  }
  bool operator==(const Inner&) const = default;
};

// Covers each field kind the codec writes: plain scalars, an optional, repeated scalars, repeated
// strings, and single and repeated sub-messages. Field 16 is the first number whose key needs two
// varint bytes: 16 << 3 | 2 = 130, written as 82 01.
struct Msg {
  static constexpr std::string_view kName = "Msg";
  uint32_t u = 0;
  double d = 0.0;
  std::string s;
  std::vector<uint32_t> r;
  std::vector<double> rd;
  std::optional<Inner> inner;
  int32_t i32 = 0;
  bool flag = false;
  std::vector<std::string> names;
  std::optional<uint32_t> opt;
  int64_t s64 = 0;
  uint32_t f32 = 0;
  Bytes raw;
  std::vector<Inner> inners;
  std::vector<int64_t> r64;
  std::vector<uint8_t> bools;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "u", pb::uint32, m.u);
    f(2, "d", pb::float64, m.d);
    f(3, "s", pb::string, m.s);
    f(4, "r", pb::uint32, m.r);
    f(5, "rd", pb::float64, m.rd);
    f(6, "inner", pb::message, m.inner);
    f(7, "i32", pb::int32, m.i32);
    f(8, "flag", pb::boolean, m.flag);
    f(9, "names", pb::string, m.names);
    f(10, "opt", pb::uint32, m.opt);
    f(11, "s64", pb::sint64, m.s64);
    f(12, "f32", pb::fixed32, m.f32);
    f(13, "raw", pb::bytes, m.raw);
    f(14, "inners", pb::message, m.inners);
    f(15, "r64", pb::int64, m.r64);
    f(16, "bools", pb::boolean, m.bools);
  }
  bool operator==(const Msg&) const = default;
};

// A message that nests itself, for the nesting budget.
struct Node {
  static constexpr std::string_view kName = "Node";
  std::vector<Node> children;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "children", pb::message, m.children);
  }
};

using testing::hex;

// Returns the failure text of decoding data as Msg. A successful decode returns the marker
// "<decoded>", so a case that should have failed shows up as a plain string mismatch instead of
// reading an error that does not exist.
std::string decode_failure(const Bytes& data) {
  auto r = pb::decode<Msg>(data);
  if (r) return "<decoded>";
  EXPECT_EQ(r.error().kind(), ErrorKind::Decoding);
  return r.error().message();
}

TEST(WireWrite, ExactBytesOfEveryFieldKind) {
  Msg m;
  m.u = 300;
  m.d = 1.5;
  m.s = "hi";
  m.r = {1, 128};
  m.rd = {2.0};
  m.inner = Inner{0.0, {7}};
  m.i32 = -1;
  m.flag = true;
  m.names = {"", "z"};
  m.opt = 0;
  m.s64 = -2;
  m.f32 = 0x01020304;
  m.raw = {0xFF};
  m.inners = {Inner{}, Inner{}};
  m.r64 = {-1};
  m.bools = {1, 0};
  // Each key is field << 3 | wire type, so 08 is field 1 varint and 11 is field 2 sixty-four bit.
  // 300 splits into the seven-bit groups 0101100 and 10, written low first with the continuation
  // bit set on all but the last: AC 02. The double and the fixed32 are little-endian, and -2 under
  // zigzag becomes 3.
  Bytes expected =
      hex("08 AC 02"                             // u = 300
          "11 00 00 00 00 00 00 F8 3F"           // d = 1.5
          "1A 02 68 69"                          // s
          "22 03 01 80 01"                       // r packed
          "2A 08 00 00 00 00 00 00 00 40"        // rd packed
          "32 03 12 01 07"                       // inner: a omitted, list [7]
          "38 FF FF FF FF FF FF FF FF FF 01"     // i32 = -1 in ten bytes
          "40 01"                                // flag
          "4A 00 4A 01 7A"                       // names, the empty one included
          "50 00"                                // opt present with 0
          "58 03"                                // s64 = -2 zigzagged
          "65 04 03 02 01"                       // f32
          "6A 01 FF"                             // raw
          "72 00 72 00"                          // two empty inners
          "7A 0A FF FF FF FF FF FF FF FF FF 01"  // r64 packed [-1]
          "82 01 02 01 00");                     // bools packed, two-byte key
  Bytes got = pb::encode(m);
  EXPECT_EQ(got, expected);
  // encoded_len must count exactly the bytes that encode writes, and decoding those bytes must
  // give back an equal Msg.
  EXPECT_EQ(pb::encoded_len(m), expected.size());
  auto back = pb::decode<Msg>(got);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, m);
}

TEST(WireWrite, DefaultsAreLeftOut) {
  EXPECT_TRUE(pb::encode(Msg{}).empty());
  Msg m;
  m.d = -0.0;  // compares equal to 0.0
  EXPECT_TRUE(pb::encode(m).empty());
  // NaN is not equal to 0.0, so it counts as set and is written as key 11 plus eight bytes, nine
  // in all.
  m.d = std::numeric_limits<double>::quiet_NaN();
  Bytes nan = pb::encode(m);
  ASSERT_EQ(nan.size(), 9u);
  EXPECT_EQ(nan[0], 0x11);
  m.d = 0.0;
  m.inner = Inner{};  // present: written even when empty
  // Key 32 is field 6 length-delimited, followed by a zero length.
  EXPECT_EQ(pb::encode(m), hex("32 00"));
}

TEST(WireRead, RulesForRepeatedAndSingularFields) {
  struct Case {
    const char* bytes;
    Msg expected;
  };
  // Field 4 arrives as 20 01 (one unpacked value), 22 02 02 03 (a packed run) and 20 04. Both
  // forms are accepted and append in order, giving 1 2 3 4.
  Msg packed_mix;
  packed_mix.r = {1, 2, 3, 4};
  // u arrives as 1 then 2, and s as a then b; the later value of a singular field replaces the
  // earlier one.
  Msg last_wins;
  last_wins.u = 2;
  last_wins.s = "b";
  Msg low_bits;
  low_bits.u = 5;  // 2^32 + 5 keeps its low 32 bits
  // 38 FF FF FF FF 0F is the five-byte varint 0xFFFFFFFF, which the int32 field reads as -1.
  low_bits.i32 = -1;
  // 40 02 carries the bool varint 2, and any non-zero value reads as true.
  Msg any_nonzero;
  any_nonzero.flag = true;
  Msg merged;
  // The first inner carries a = 1.0 and list [1], the second only list [2]. a survives and the two
  // lists append.
  merged.inner = Inner{1.0, {1, 2}};
  Msg doubles;
  // 29 is one unpacked double and 2A 08 a packed run of one; both land in rd.
  doubles.rd = {1.0, 2.0};
  // The skipped fields use numbers 99 and 100, whose keys take two bytes (99 << 3 = 792, written
  // 98 06). The 08 01 inside field 99's group is not applied to u, because everything up to the
  // matching end-group key is dropped.
  const Case cases[] = {
      {"20 01 22 02 02 03 20 04", packed_mix},
      {"08 01 1A 01 61 08 02 1A 01 62", last_wins},
      {"08 85 80 80 80 10 38 FF FF FF FF 0F", low_bits},
      {"40 02", any_nonzero},
      // The second occurrence of a sub-message merges into the first.
      {"32 0B 09 00 00 00 00 00 00 F0 3F 10 01 32 02 10 02", merged},
      {"29 00 00 00 00 00 00 F0 3F 2A 08 00 00 00 00 00 00 00 40", doubles},
      // Unknown fields of every wire type, a nested group included, are skipped.
      {"98 06 05 99 06 01 02 03 04 05 06 07 08 9A 06 02 AA BB 9D 06 01 02 03 04"
       "9B 06 08 01 A3 06 0A 00 A4 06 9C 06 20 01 22 02 02 03 20 04",
       packed_mix},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto r = pb::decode<Msg>(hex(c.bytes));
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.expected);
  }
}

// Errors found before a field is known carry no Type.field prefix. 80 80 80 80 10 is 2^32, larger
// than a key may be. 0E and 0F hold wire types 6 and 7, and both 00 and 02 00 name field 0. In the
// varint cases, nine FF bytes followed by 02 need more than 64 bits, and nine FF bytes followed by
// 81 00 run to eleven bytes.
TEST(WireRead, FailureTexts) {
  struct Case {
    const char* bytes;
    const char* text;  // after "failed to decode Protobuf message: "
  };
  // Keys from A8 06 upward belong to unknown fields 101 and 102, so running short while skipping
  // them gives no prefix. AC 06 ends a group that was never started. AB 06 B4 06 closes field
  // 101's group with field 102's end key. AB 06 alone finds no next key. In 22 01 80 01 the varint
  // needs two bytes but the run holds one. Inside a sub-message the inner Type.field comes first
  // in the text.
  const Case cases[] = {
      // varints
      {"08", "Msg.u: invalid varint"},
      {"08 80", "Msg.u: invalid varint"},
      {"08 FF FF FF FF FF FF FF FF FF 02", "Msg.u: invalid varint"},
      {"08 FF FF FF FF FF FF FF FF FF 81 00", "Msg.u: invalid varint"},
      {"80", "invalid varint"},
      // keys: no stack entry
      {"80 80 80 80 10", "invalid key value: 4294967296"},
      {"0E", "invalid wire type value: 6"},
      {"0F", "invalid wire type value: 7"},
      {"00", "invalid tag value: 0"},
      {"02 00", "invalid tag value: 0"},
      // wire type of a known field
      {"09", "Msg.u: invalid wire type: SixtyFourBit (expected Varint)"},
      {"0B", "Msg.u: invalid wire type: StartGroup (expected Varint)"},
      {"0C", "Msg.u: invalid wire type: EndGroup (expected Varint)"},
      {"10 00", "Msg.d: invalid wire type: Varint (expected SixtyFourBit)"},
      {"1D 00 00 00 00", "Msg.s: invalid wire type: ThirtyTwoBit (expected LengthDelimited)"},
      {"21 00 00 00 00 00 00 00 00", "Msg.r: invalid wire type: SixtyFourBit (expected Varint)"},
      {"2D 00 00 00 00", "Msg.rd: invalid wire type: ThirtyTwoBit (expected SixtyFourBit)"},
      {"30 00", "Msg.inner: invalid wire type: Varint (expected LengthDelimited)"},
      {"48 00", "Msg.names: invalid wire type: Varint (expected LengthDelimited)"},
      // running past the end
      {"11 00 00 00 00 00 00 00", "Msg.d: buffer underflow"},
      {"1A 05 61 62", "Msg.s: buffer underflow"},
      {"22 05 01", "Msg.r: buffer underflow"},
      {"2A 04 00 00 00 00", "Msg.rd: buffer underflow"},
      {"65 01 02", "Msg.f32: buffer underflow"},
      {"32 05 08", "Msg.inner: buffer underflow"},
      {"A9 06 00 00 00", "buffer underflow"},
      {"AA 06 05 00", "buffer underflow"},
      {"AD 06 00", "buffer underflow"},
      // an element running past its run
      {"22 01 80 01", "Msg.r: delimited length exceeded"},
      {"2A 04 00 00 00 00 00 00 00 00", "Msg.rd: delimited length exceeded"},
      {"32 01 10 05", "Msg.inner: delimited length exceeded"},
      // groups
      {"AC 06", "unexpected end group tag"},
      {"AB 06 B4 06", "unexpected end group tag"},
      {"AB 06", "invalid varint"},
      // strings
      {"1A 01 FF", "Msg.s: invalid string value: data is not UTF-8 encoded"},
      {"1A 02 C0 80", "Msg.s: invalid string value: data is not UTF-8 encoded"},
      {"1A 03 ED A0 80", "Msg.s: invalid string value: data is not UTF-8 encoded"},
      {"4A 01 61 4A 04 F4 90 80 80", "Msg.names: invalid string value: data is not UTF-8 encoded"},
      // bytes are not checked, a failure inside a sub-message names both levels
      {"32 02 09 00", "Inner.a: Msg.inner: buffer underflow"},
      {"72 01 12", "Inner.list: Msg.inners: invalid varint"},
      {"32 04 12 01 80 01", "Inner.list: Msg.inner: delimited length exceeded"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(decode_failure(hex(c.bytes)),
              std::string("failed to decode Protobuf message: ") + c.text);
  }
  // Bytes fields take FF unchecked, and a valid four-byte UTF-8 sequence passes the string check.
  EXPECT_EQ(decode_failure(hex("6A 01 FF")), "<decoded>");
  EXPECT_EQ(decode_failure(hex("1A 04 F0 9F 98 80")), "<decoded>");
}

// push appends one Type.field level, and display lists the levels in the order they were pushed,
// after "decoding failed: " and the decoding prefix and before the description.
TEST(WireRead, DecodingErrorDisplay) {
  pb::DecodeError err;
  err.description = "invalid varint";
  EXPECT_EQ(pb::decoding_error_from_protobuf(err).display(),
            "decoding failed: failed to decode Protobuf message: invalid varint");
  err.push("Inner", "a");
  err.push("Outer", "b");
  EXPECT_EQ(pb::decoding_error_from_protobuf(err).display(),
            "decoding failed: failed to decode Protobuf message: Inner.a: Outer.b: invalid varint");
}

// Builds depth Node messages, each holding the previous one as field 1 (key 0A) with its length as
// a base-128 varint, low bits first. depth 0 gives no bytes and depth 2 gives 0A 02 0A 00. The
// do-while always writes at least one length byte, so the empty innermost child still gets 00.
Bytes nested_nodes(int depth) {
  Bytes inner;
  for (int i = 0; i < depth; ++i) {
    Bytes outer = {0x0A};
    size_t n = inner.size();
    do {
      // The continuation bit is taken from n before the shift, so 200 is written C8 01.
      outer.push_back(static_cast<uint8_t>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0)));
      n >>= 7;
    } while (n != 0);
    outer.insert(outer.end(), inner.begin(), inner.end());
    inner = std::move(outer);
  }
  return inner;
}

// Writes depth start-group keys for field 3 (3 << 3 | 3 = 1B), an optional varint field 4 in the
// middle, then depth end-group keys (1C) that close them in reverse.
Bytes nested_groups(int depth, bool with_field_inside) {
  Bytes out(static_cast<size_t>(depth), 0x1B);  // start group, field 3 (unknown to Node)
  if (with_field_inside) out.push_back(0x20), out.push_back(0x00);  // a varint field 4
  out.insert(out.end(), static_cast<size_t>(depth), 0x1C);
  return out;
}

TEST(WireRead, NestingBudgetOfOneHundred) {
  auto depth_of = [](const Node& n) {
    int d = 0;
    // Counts the chain of first children; each level of nested_nodes has exactly one child.
    for (const Node* p = &n; !p->children.empty(); p = &p->children[0]) ++d;
    return d;
  };
  auto ok = pb::decode<Node>(nested_nodes(100));
  ASSERT_TRUE(ok);
  EXPECT_EQ(depth_of(*ok), 100);

  // The 101-deep input fails, and its text carries one Node.children prefix for each of the 101
  // levels entered.
  auto deep = pb::decode<Node>(nested_nodes(101));
  ASSERT_FALSE(deep);
  std::string expected = "failed to decode Protobuf message: ";
  for (int i = 0; i < 101; ++i) expected += "Node.children: ";
  EXPECT_EQ(deep.error().message(), expected + "recursion limit reached");

  // Skipped groups take the same budget: the innermost of 100 may be empty, not hold a field.
  EXPECT_TRUE(pb::decode<Node>(nested_groups(100, false)));
  EXPECT_TRUE(pb::decode<Node>(nested_groups(99, true)));
  // 101 empty groups, and 100 groups with a field inside the innermost, must both fail the same
  // way. The text has no field prefix because the groups belong to no known field.
  for (Bytes bad : {nested_groups(101, false), nested_groups(100, true)}) {
    auto r = pb::decode<Node>(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "failed to decode Protobuf message: recursion limit reached");
  }
}

// Two hundred messages from a fixed seed go through encode, encoded_len and decode, and the first
// mismatch stops the loop at that round.
TEST(WireRead, RoundTripsOfSeededMessages) {
  testing::XorShift next(0x9E3779B97F4A7C15ull);
  for (int round = 0; round < 200; ++round) {
    Msg m;
    m.u = static_cast<uint32_t>(next());
    // A signed integer divided by 1e3 gives doubles that have a fractional part and can take
    // either sign.
    m.d = static_cast<double>(static_cast<int64_t>(next())) / 1e3;
    m.i32 = static_cast<int32_t>(next());
    // Shifting by a random 0 to 63 bits spreads the magnitudes, so encodings of many different
    // lengths appear.
    m.s64 = static_cast<int64_t>(next()) >> (next() % 64);
    for (uint64_t n = next() % 20; n > 0; --n) {
      m.r.push_back(static_cast<uint32_t>(next() >> (next() % 64)));
      m.r64.push_back(static_cast<int64_t>(next()));
      m.rd.push_back(static_cast<double>(next() % 1000) - 500.0);
      // Names are zero to three characters long, so empty strings in a repeated field are covered.
      m.names.push_back(std::string(next() % 4, 'n'));
      m.bools.push_back(next() % 2);
    }
    if (next() % 2) m.inner = Inner{1.25, {static_cast<uint32_t>(next())}};
    // When present, opt is 0, 1 or 2, so a present zero must survive the round trip.
    if (next() % 2) m.opt = static_cast<uint32_t>(next() % 3);
    Bytes bytes = pb::encode(m);
    ASSERT_EQ(bytes.size(), pb::encoded_len(m));
    auto back = pb::decode<Msg>(bytes);
    ASSERT_TRUE(back) << back.error().message();
    ASSERT_EQ(*back, m);
  }
}

}  // namespace
}  // namespace om

namespace om {
namespace {

// A plain reference: decode each sequence to its code point and check the ranges afterwards.
bool reference_utf8(const uint8_t* s, size_t n) {
  // Reads the sequence length from the lead byte: below 80 is one byte, 110xxxxx two, 1110xxxx
  // three and 11110xxx four. Anything else, such as a continuation byte or F8 and up, is rejected
  // at once, and so is a sequence cut short by the end of the input.
  size_t i = 0;
  while (i < n) {
    uint8_t b = s[i];
    size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > n) return false;
    // 0x7F >> len keeps only the payload bits of the lead byte: 1F for two bytes, 0F for three and
    // 07 for four.
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    const uint32_t min_cp[] = {0, 0, 0x80, 0x800, 0x10000};
    // A code point below the least value for its length is overlong: C0 80 gives 0, which is under
    // 80. Values above 10FFFF, and values in the surrogate range D800 to DFFF, are refused too.
    if (cp < min_cp[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// pb::is_valid_utf8 must give the same answer as reference_utf8 on every generated input.
TEST(WireRead, Utf8CheckAgreesWithReference) {
  uint8_t buf[12];
  // Every sequence of up to three bytes.
  for (uint32_t v = 0; v < (1u << 24); ++v) {
    buf[0] = static_cast<uint8_t>(v >> 16);
    buf[1] = static_cast<uint8_t>(v >> 8);
    buf[2] = static_cast<uint8_t>(v);
    for (size_t n : {size_t{1}, size_t{2}, size_t{3}}) {
      // The shorter lengths run only when the unused low bytes of v are zero (mask FFFF for one
      // byte, FF for two), so each one- or two-byte input is tried exactly once.
      if (n < 3 && (v & ((1u << (8 * (3 - n))) - 1)) != 0) continue;
      ASSERT_EQ(pb::is_valid_utf8(buf, n), reference_utf8(buf, n)) << std::hex << v << " " << n;
    }
  }
  // Four-byte leads, and ASCII runs before a fault so the eight-byte fast path is crossed.
  testing::XorShift next(88172645463325252ull);
  for (int round = 0; round < 200000; ++round) {
    const uint64_t state = next();
    // Inputs are 4 to 12 bytes long: ASCII bytes first, then a lead byte from F0 to F7, then three
    // bytes with the top bit set, which may or may not be valid continuation bytes.
    size_t n = 4 + state % 9;
    for (size_t k = 0; k < n; ++k) {
      // Each byte takes a slice of the same state, shifted by 5 bits per position, so at most 55
      // bits of the state are used.
      uint8_t r = static_cast<uint8_t>(state >> (5 * k));
      buf[k] = k + 4 < n ? static_cast<uint8_t>(r & 0x7F) : static_cast<uint8_t>(0x80 | r);
      if (k + 4 == n) buf[k] = static_cast<uint8_t>(0xF0 | (r & 0x07));
    }
    ASSERT_EQ(pb::is_valid_utf8(buf, n), reference_utf8(buf, n)) << round;
  }
}

// No input crashes the reader: mutated and cut encodings decode or fail with a text.
TEST(WireRead, MutatedInputNeverCrashes) {
  // The base holds a string, packed runs, nested messages and repeated strings, so mutations reach
  // each kind of reader path.
  Msg m;
  m.u = 7;
  m.s = "text";
  m.r = {1, 300, 70000};
  m.rd = {1.5, -2.0};
  m.inner = Inner{2.0, {3, 4}};
  m.names = {"a", ""};
  m.inners = {Inner{1.0, {}}, Inner{}};
  m.bools = {1, 0, 1};
  const Bytes base = pb::encode(m);
  testing::XorShift next(0x2545F4914F6CDD1Dull);
  for (int round = 0; round < 20000; ++round) {
    Bytes b = base;
    // Each round applies one to four edits: flip a bit, overwrite a byte, or cut the buffer to a
    // length between 1 and its current size. A cut never reaches zero length, so the next modulo
    // by b.size() stays defined.
    for (uint64_t k = next() % 4 + 1; k > 0; --k) {
      switch (next() % 3) {
        case 0:
          b[next() % b.size()] ^= static_cast<uint8_t>(1u << (next() % 8));
          break;
        case 1:
          b[next() % b.size()] = static_cast<uint8_t>(next());
          break;
        default:
          b.resize(next() % b.size() + 1);
      }
    }
    auto r = pb::decode<Msg>(b);
    if (!r) {
      // rfind at position 0 checks that the text starts with the decoding prefix.
      EXPECT_EQ(r.error().message().rfind("failed to decode Protobuf message: ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace om
