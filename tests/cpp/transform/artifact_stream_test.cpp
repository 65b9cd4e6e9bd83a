// The artifacts of the built-in passes read as they are decompressed: a compressed artifact
// message past the whole-read limit must decode exactly as the same message stored plain, which
// is read whole, whatever the damage.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "../serializer/codec_test_util.h"
#include "serializer/envelope.h"
#include "serializer/stream_message.h"
#include "transform/binary_spin.h"
#include "transform/change_sense.h"
#include "transform/constraint_passes.h"
#include "transform/integer_to_binary.h"

namespace om {
namespace {

using Bytes = std::vector<uint8_t>;

// Joins the byte parts, in order, into one buffer.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Writes a length-delimited field: the key number << 3 | 2 in one byte, so number must stay below
// 16, then the length as a base-128 varint with the low seven bits first (300 gives AC 02), then
// the content.
Bytes field(uint32_t number, const Bytes& content) {
  Bytes out = {static_cast<uint8_t>(number << 3 | 2)};
  size_t n = content.size();
  // Casting n | 0x80 to a byte keeps the low seven bits of n with the continuation bit set.
  while (n >= 0x80) {
    out.push_back(static_cast<uint8_t>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<uint8_t>(n));
  return cat({out, content});
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// An unknown field that puts the message (or a message nested in it) past the whole-read limit.
const Bytes& padding() {
  // Built once: field 15 holding kWholeReadLimit + 1 zero bytes, so any message that starts with
  // it is already over the limit after its first field.
  static const Bytes pad = field(15, Bytes(pb::kWholeReadLimit + 1, 0));
  return pad;
}

// What a decode gave: the value shown, or the error text.
template <class T>
std::string outcome(const TResult<T>& r, const std::function<std::string(const T&)>& show) {
  // Outcomes are compared as text, so agreement covers both the shown value and the exact error
  // wording.
  return r ? "value " + show(*r) : "error " + r.error().text();
}

template <class T>
void expect_agrees(const Bytes& message,
                   const std::function<TResult<T>(std::span<const uint8_t>)>& decode,
                   const std::function<std::string(const T&)>& show) {
  // The same padded message is stored plain and compressed in an envelope; both must decode to the
  // same value or fail with the same error.
  const Bytes padded = cat({padding(), message});
  const Bytes plain = write_versioned(testing::ok(compress_envelope(padded, false, 3)), 0);
  const Bytes packed = write_versioned(testing::ok(compress_envelope(padded, true, 3)), 0);
  EXPECT_EQ(outcome<T>(decode(plain), show), outcome<T>(decode(packed), show));
}

// Every base message, byte by byte damaged and mutated.
template <class T>
void expect_agrees_on_damage(const std::vector<Bytes>& bases,
                             const std::function<TResult<T>(std::span<const uint8_t>)>& decode,
                             const std::function<std::string(const T&)>& show) {
  // A fixed seed makes the mutated inputs the same on every run.
  testing::XorShift next(0xA47);
  for (size_t b = 0; b < bases.size(); ++b) {
    const Bytes& base = bases[b];
    SCOPED_TRACE("base " + std::to_string(b));
    expect_agrees<T>(base, decode, show);
    // Every variant from byte_by_byte is checked, and then 100 random mutations of the base.
    for (const Bytes& damaged : testing::byte_by_byte(base))
      expect_agrees<T>(damaged, decode, show);
    for (int k = 0; k < 100; ++k) expect_agrees<T>(testing::mutate(base, next), decode, show);
  }
}

template <class V>
std::string show_pairs(const std::vector<std::pair<std::string, V>>& pairs,
                       const std::function<std::string(const V&)>& show) {
  std::string out;
  for (const auto& [k, v] : pairs) out += k + "=" + show(v) + ";";
  return out;
}

TEST(StreamedArtifact, ChangeSense) {
  // The bases are field 1 true, an empty message, and field 1 given twice (0 then 5).
  expect_agrees_on_damage<bool>({{0x08, 0x01}, {}, {0x08, 0x00, 0x08, 0x05}},
                                decode_change_sense_artifact,
                                [](const bool& b) { return std::string(b ? "true" : "false"); });
}

TEST(StreamedArtifact, LeToEq) {
  // Three names under field 1: a plain one, an empty one and one ending in a two-byte UTF-8
  // character.
  expect_agrees_on_damage<std::vector<std::string>>(
      {cat({field(1, text("slack_c1")), field(1, {}), field(1, text("s\xc3\xa9"))})},
      decode_le_to_eq_artifact, [](const std::vector<std::string>& names) {
        std::string out;
        for (const std::string& n : names) out += n + ";";
        return out;
      });
}

TEST(StreamedArtifact, BinarySpin) {
  // Fields 1 and 2 list names, with a repeated, and fields 3 and 4 carry vtype texts; the second
  // base gives field 3 twice.
  expect_agrees_on_damage<BinarySpinArtifact>(
      {cat({field(1, text("a")), field(1, text("a")), field(1, text("c")), field(2, text("x")),
            field(2, text("y")), field(3, text("Binary")), field(4, text("Spin"))}),
       cat({field(3, text("Integer")), field(4, text("Spin")), field(3, text("Spin"))})},
      decode_binary_spin_artifact, [](const BinarySpinArtifact& a) {
        return std::string(vtype_text(a.old_vtype)) + ">" + std::string(vtype_text(a.new_vtype)) +
               ":" + show_pairs<std::string>(a.map, [](const std::string& v) { return v; });
      });
}

TEST(StreamedArtifact, IntegerToBinary) {
  // One varmap entry: two names under field 1 and a packed run of 1 and 2 under field 2.
  const Bytes entry = cat({field(1, text("x_b0")), field(1, text("x_b1")), field(2, {1, 2})});
  // Field 4 as a packed run holding one ten-byte varint, the longest a varint can be; the base
  // then adds field 4 again, unpacked, as 20 07.
  const Bytes packed_offsets =
      field(4, {0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  expect_agrees_on_damage<IntegerToBinaryArtifact>(
      {cat({field(1, text("x")),
            field(1, text("y")),
            field(2, entry),
            field(2, {}),
            field(3, field(1, text("x"))),
            field(3, field(1, text("y"))),
            packed_offsets,
            {0x20, 0x07}})},
      decode_integer_to_binary_artifact, [](const IntegerToBinaryArtifact& a) {
        const std::function<std::string(const IntegerToBinaryArtifact::BinaryMap&)> show_map =
            [](const IntegerToBinaryArtifact::BinaryMap& m) {
              return "{" +
                     show_pairs<uint64_t>(m, [](const uint64_t& c) { return std::to_string(c); }) +
                     "}";
            };
        // Shows varmap and offsetmap as key=value; pairs joined by a bar.
        return show_pairs(a.varmap, show_map) + "|" +
               show_pairs<int64_t>(a.offsetmap, [](const int64_t& o) { return std::to_string(o); });
      });
}

// Messages nested in the artifact past the whole-read limit are read as they stream out of the
// spool that holds them.
TEST(StreamedArtifact, LargeNestedMessagesOfIntegerToBinary) {
  // The entry and the key both start with padding, so each nested message is itself past the
  // limit, not only the whole artifact.
  const Bytes entry = cat({padding(), field(1, text("x_b0")), field(2, {3})});
  const Bytes key = cat({padding(), field(1, text("x"))});
  const Bytes message =
      cat({field(1, text("x")), field(2, entry), field(3, key), field(4, {0x09})});
  // Only the compressed form is decoded here.
  const Bytes stored = write_versioned(testing::ok(compress_envelope(message, true, 3)), 0);
  const TResult<IntegerToBinaryArtifact> decoded = decode_integer_to_binary_artifact(stored);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
  const IntegerToBinaryArtifact& a = *decoded;
  ASSERT_EQ(a.varmap.size(), 1u);
  EXPECT_EQ(a.varmap[0].first, "x");
  // The nested entry read from the stream keeps x_b0 paired with 3, and field 4 gives the offset 9
  // for x.
  EXPECT_EQ(a.varmap[0].second, (IntegerToBinaryArtifact::BinaryMap{{"x_b0", 3}}));
  EXPECT_EQ(a.offsetmap, (std::vector<std::pair<std::string, int64_t>>{{"x", 9}}));
}

}  // namespace
}  // namespace om
