// The environment message in both versions.
#include "serializer/environment_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "environment_test_util.h"
#include "serializer/envelope.h"
#include "serializer_test_util.h"

namespace om {
namespace {

using pb::Bytes;

using testing::hex;

// Adds a variable and returns its index. A refusal is recorded as a test failure rather than
// stopping the test.
VarIdx add(Environment& env, std::string_view name, Vtype vtype,
           std::optional<LazyBounds> bounds = std::nullopt) {
  auto r = env.add_variable(name, vtype, bounds);
  if (!r) ADD_FAILURE() << r.error().display();
  return *r;
}

// Bare message bytes with no envelope around them, in the form the version 0 decoder reads.
Bytes encode(const Environment& env) { return encode_ser_environment(build_ser_environment(env)); }

// One line per variable in ascending index order, giving name, type, bounds and partner. The
// identifier is left out, so equal descriptions are what these tests mean by equal environments.
std::string describe(const Environment& env) { return testing::describe_environment(env); }

// Decodes as version 0 unless told otherwise. On failure it records the error and returns a fresh
// empty environment, so later checks fail on content instead of stopping the test.
Environment decode_ok(const Bytes& bytes, uint32_t version = kVersion0) {
  auto r = decode_environment(bytes, version);
  if (!r) {
    ADD_FAILURE() << r.error().display();
    return Environment();
  }
  return std::move(r).value();
}

TEST(EnvironmentMessage, WorkedExampleBytes) {
  Environment env;
  add(env, "x", Vtype::Binary);
  add(env, "y", Vtype::Integer, LazyBounds{Bound::number(0), Bound::number(10)});
  Bytes expected = hex(
      "10 02 1A 01 00 2A 01 01 3A 01 78 4A 01 79 5A 01 01 62 01 01 6A 08 00 00 00 00 00 00 00 00"
      "72 08 00 00 00 00 00 00 24 40 98 01 02");
  EXPECT_EQ(encode(env), expected);
  Environment back = decode_ok(expected);
  EXPECT_EQ(describe(back), describe(env));
  // The identifier is not encoded, so each decode draws a new one. The next index comes back as
  // one above the highest index, which is 1.
  EXPECT_NE(back.id(), env.id());
  EXPECT_EQ(back.next_index(), 2u);
}

TEST(EnvironmentMessage, EmptyEnvironment) {
  Environment env;
  // An empty environment still encodes to three bytes, and an empty buffer also decodes to an
  // empty environment. Two decodes of the same bytes still get distinct identifiers.
  EXPECT_EQ(encode(env), hex("98 01 01"));
  Environment a = decode_ok(hex("98 01 01"));
  Environment b = decode_ok(hex("98 01 01"));
  EXPECT_EQ(a.num_variables(), 0u);
  EXPECT_EQ(a.next_index(), 0u);
  EXPECT_NE(a.id(), b.id());
  EXPECT_EQ(decode_ok({}).num_variables(), 0u);
}

TEST(EnvironmentMessage, GapsAndGhosts) {
  Environment env;
  VarIdx x = add(env, "x", Vtype::Binary);
  VarIdx gone = add(env, "gone", Vtype::Spin);
  add(env, "y", Vtype::Real, LazyBounds{Bound::number(-1.5), Bound::unbounded()});
  ASSERT_TRUE(env.remove_variable(gone));
  // Removing index 1 leaves two variables spread over three indices. variables_len is therefore
  // one above the highest index, and the gap is listed as a ghost.
  SerEnvironment msg = build_ser_environment(env);
  EXPECT_EQ(msg.varcount, 2u);
  EXPECT_EQ(msg.variables_len, 3u);
  EXPECT_EQ(msg.ghosts, std::vector<uint32_t>{1});
  // Bound values are stored only where a flag is set. y has a lower bound and no upper bound, so
  // there is one lower value and no upper values.
  EXPECT_EQ(msg.real_bounds_has_lower, std::vector<uint8_t>{1});
  EXPECT_EQ(msg.real_bounds_has_upper, std::vector<uint8_t>{0});
  EXPECT_EQ(msg.real_bounds_lower, std::vector<double>{-1.5});
  EXPECT_TRUE(msg.real_bounds_upper.empty());
  Environment back = decode_ok(encode_ser_environment(msg));
  EXPECT_EQ(describe(back), "0 x Binary [0.000000, 1.000000]\n2 y Real [-1.500000, inf]\n");
  // The gap survives decoding: the next index stays 3 instead of shrinking to the variable count.
  EXPECT_EQ(back.next_index(), 3u);
  (void)x;

  // Index 0 is never a ghost, also when the first variable sits above it.
  Environment shifted;
  // a, b and c take indices 0 to 2, and d takes index 3. After the first three are removed, only 1
  // and 2 are ghosts.
  for (const char* n : {"a", "b", "c"}) add(shifted, n, Vtype::Binary);
  add(shifted, "d", Vtype::Binary);
  for (uint32_t i = 0; i < 3; ++i) shifted.remove_variable(VarIdx(i));
  EXPECT_EQ(build_ser_environment(shifted).ghosts, (std::vector<uint32_t>{1, 2}));
}

TEST(EnvironmentMessage, RoundTripOfEveryKind) {
  Environment env;
  VarIdx b = add(env, "b", Vtype::Binary);
  add(env, "s", Vtype::Spin);
  add(env, "i", Vtype::Integer, LazyBounds{Bound::unbounded(), Bound::number(-3)});
  add(env, "r", Vtype::Real, LazyBounds{Bound::number(0.25), Bound::number(1e300)});
  add(env, "j", Vtype::Integer);
  add(env, "empty_name_next", Vtype::Real, LazyBounds{Bound::unbounded(), Bound::unbounded()});
  // Inverting b makes a partner named ~b. Adding c afterward checks that indices keep counting
  // past the pair.
  ASSERT_TRUE(env.invert_binary(b));
  add(env, "c", Vtype::Binary);
  Bytes bytes = encode(env);
  Environment back = decode_ok(bytes);
  EXPECT_EQ(describe(back), describe(env));
  EXPECT_EQ(back.next_index(), env.next_index());
  // The partner links point at each other.
  auto inv = back.name_index_lookup("~b");
  ASSERT_TRUE(inv);
  EXPECT_EQ(back.find(*inv)->inverted, b);
  EXPECT_EQ(back.find(b)->inverted, *inv);
  EXPECT_EQ(encode(back), bytes);  // ascending order is also the written order here

  // Through both envelopes, compressed and not, with the marker the envelopes give.
  for (bool compress : {true, false}) {
    // encode_environment adds both envelopes. decode_enveloped hands back the payload with the
    // version the envelope named, and that version picks the decoder.
    auto wrapped = encode_environment(env, compress, 3);
    ASSERT_TRUE(wrapped);
    auto plain = decode_enveloped(*wrapped);
    ASSERT_TRUE(plain);
    EXPECT_EQ(describe(decode_ok(plain.value().payload, plain.value().version)), describe(env));
  }
  // A bare message is unversioned (its field 2 is a varint) and read as version 0.
  VersionedPayload bare = read_versioned(bytes);
  EXPECT_EQ(bare.version, kLegacyVersion);
  EXPECT_EQ(describe(decode_ok(bare.payload, bare.version)), describe(env));
}

// Two binaries: a at index 0 and b at index 1. Only b is flagged, so one partner ~b is made at the
// first inverted_binary entry, 5. next_idx is left unset.
SerEnvironmentV1 v1_example() {
  SerEnvironmentV1 m;
  m.binary = {0, 1};
  m.binary_names = {"a", "b"};
  m.binary_is_inverted = {0, 1};
  m.inverted_binary = {5};
  return m;
}

TEST(EnvironmentMessage, VersionOne) {
  SerEnvironmentV1 m = v1_example();
  Environment env = decode_ok(pb::encode(m), kVersion1);
  EXPECT_EQ(describe(env),
            "0 a Binary [0.000000, 1.000000]\n1 b Binary [0.000000, 1.000000] ~5\n"
            "5 ~b InvertedBinary [0.000000, 1.000000] ~1\n");
  // With next_idx unset, the next index is one above the highest index, partner included: 5 + 1 =
  // 6. A set value of 9 is taken as it is.
  EXPECT_EQ(env.next_index(), 6u);
  m.next_idx = 9;
  EXPECT_EQ(decode_ok(pb::encode(m), kVersion1).next_index(), 9u);

  // Without flags no partner is made, whatever field 21 holds; extra entries are ignored.
  m.binary_is_inverted.clear();
  // With no flags, three inverted entries make nothing, leaving two variables. Flags {1, 0}
  // consume only the first entry, 5, as a's partner, giving three variables.
  m.inverted_binary = {5, 6, 7};
  EXPECT_EQ(decode_ok(pb::encode(m), kVersion1).num_variables(), 2u);
  m.binary_is_inverted = {1, 0};
  EXPECT_EQ(decode_ok(pb::encode(m), kVersion1).num_variables(), 3u);

  // Fields only the other version knows are skipped, whatever their wire type.
  Bytes v0_only = hex("98 01 01 A0 01 05 B0 01 00");  // 19 varint, 20 and 22 as varints
  // Each decoder skips fields that only the other version defines, so neither message is refused.
  EXPECT_TRUE(decode_environment(v0_only, kVersion1));
  Bytes v1_only = hex("B9 01 00 00 00 00 00 00 00 00 C5 01 00 00 00 00");  // 23, 24 fixed
  EXPECT_TRUE(decode_environment(v1_only, kVersion0));
  EXPECT_TRUE(decode_environment(v1_only, kLegacyVersion));
}

TEST(EnvironmentMessage, WireFailuresNameTheField) {
  struct Case {
    const char* bytes;
    uint32_t version;
    const char* text;
  };
  // Wire errors name the message and the field that failed. The last two cases fail before any
  // field number is known, so they carry no field name.
  const Case cases[] = {
      {"1A 05 00", 0, "SerEnvironment.binary: buffer underflow"},
      {"3A 01 FF", 0,
       "SerEnvironment.binary_names: invalid string value: data is not UTF-8 encoded"},
      {"98 01", 0, "SerEnvironment.variables_len: invalid varint"},
      {"99 01", 0,
       "SerEnvironment.variables_len: invalid wire type: SixtyFourBit (expected Varint)"},
      {"6D 00 00 00 00", 1,
       "SerEnvironment.integer_bounds_lower: invalid wire type: ThirtyTwoBit (expected "
       "SixtyFourBit)"},
      {"C0 01 80", 1, "SerEnvironment.next_idx: invalid varint"},
      {"80", 0, "invalid varint"},
      {"07", 0, "invalid wire type value: 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto r = decode_environment(hex(c.bytes), c.version);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              std::string("decoding failed: failed to decode Protobuf message: ") + c.text);
  }
}

TEST(EnvironmentMessage, RepeatsAndStaleNextIndexAreDecodingErrors) {
  struct Case {
    SerEnvironmentV1 msg;
    uint32_t version;
    const char* text;
  };
  std::vector<Case> cases;
  {
    SerEnvironmentV1 m;
    m.binary = {3, 3};
    m.binary_names = {"a", "b"};
    // A version 1 message decoded as version 0 still supplies the shared lists, which is all this
    // case and the next one need.
    cases.push_back({m, 0, "duplicate variable index 3"});
  }
  {
    SerEnvironmentV1 m;
    m.binary = {0};
    m.binary_names = {"a"};
    m.spin = {1};
    m.spin_names = {"a"};
    // Names must be unique across kinds, not only within one list.
    cases.push_back({m, 0, "duplicate variable name a"});
  }
  {
    SerEnvironmentV1 m = v1_example();
    m.inverted_binary = {0};  // the partner's index is taken by a
    cases.push_back({m, 1, "duplicate variable index 0"});
  }
  {
    SerEnvironmentV1 m = v1_example();
    m.binary_names = {"~b", "b"};  // the made partner's name is taken
    cases.push_back({m, 1, "duplicate variable name ~b"});
  }
  // The highest index in v1_example is 5, the partner's. Any next index of 5 or below is refused,
  // and 6 is the least value accepted.
  for (uint32_t next : {5u, 2u, 0u}) {
    SerEnvironmentV1 m = v1_example();
    m.next_idx = next;
    cases.push_back({m, 1, nullptr});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "next index");
    auto r = decode_environment(pb::encode(c.msg), c.version);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Decoding);
    if (c.text) {
      EXPECT_EQ(r.error().message(), c.text);
    } else {
      // rfind at position 0 is a prefix test: only the start of the message is fixed for these
      // cases.
      EXPECT_EQ(r.error().message().rfind("next index ", 0), 0u) << r.error().message();
    }
  }
  // A next index with no variable is taken as it is.
  SerEnvironmentV1 none;
  // With no variables there is no highest index to exceed, so the limit of 1024 is the only bound.
  none.next_idx = 4;
  EXPECT_EQ(decode_ok(pb::encode(none), kVersion1).next_index(), 4u);
}

TEST(EnvironmentMessage, VersionZeroPartnerLinks) {
  // A partner is found by the name without "~".
  SerEnvironment m;
  // Version 0 has no flags. Each inverted variable finds its binary by the name after the leading
  // ~, and the two are linked to each other.
  m.binary = {0};
  m.binary_names = {"x"};
  m.inverted_binary = {1};
  m.inverted_binary_names = {"~x"};
  Environment env = decode_ok(encode_ser_environment(m));
  EXPECT_EQ(describe(env),
            "0 x Binary [0.000000, 1.000000] ~1\n"
            "1 ~x InvertedBinary [0.000000, 1.000000] ~0\n");
  EXPECT_EQ(env.next_index(), 2u);
}

TEST(EnvironmentMessage, VersionZeroInvertedWithoutPartnerIsRefused) {
  // No binary of that name, an inverted one of that name, no leading "~": every later operation
  // would meet an inverted variable it cannot read.
  const struct {
    std::vector<std::string> names;
    const char* text;
  } cases[] = {
      {{"~x", "~y"}, "inverted binary variable ~y has no binary partner"},
      {{"~x", "~~x"}, "inverted binary variable ~~x has no binary partner"},
      {{"~x", "z"}, "inverted binary variable z has no binary partner"},
      {{"~x", ""}, "inverted binary variable  has no binary partner"},
  };
  // Each case pairs ~x with x, then fails on the second inverted name. ~y has no binary y. ~~x
  // strips to ~x, which is inverted rather than binary. z lacks the ~ prefix, and so does the
  // empty name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SerEnvironment m;
    m.binary = {0};
    m.binary_names = {"x"};
    m.inverted_binary = {1, 2};
    m.inverted_binary_names = c.names;
    auto r = decode_environment_v0(encode_ser_environment(m));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Decoding);
    EXPECT_EQ(r.error().message(), c.text);
  }
  // The 13 bytes of a partnerless "~z", envelopes included.
  auto plain = decode_enveloped(hex("120b1209aa010100b201027e7a"));
  ASSERT_TRUE(plain);
  auto r = decode_environment(plain.value().payload, plain.value().version);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "inverted binary variable ~z has no binary partner");
}

TEST(EnvironmentMessage, IndicesFarBeyondTheMessageAreRefused) {
  // An index below 4 × (variables + ghosts) + 1024 is accepted, one at the limit refused; ghosts
  // pay for the gaps an encoding of removed variables leaves.
  auto v0 = [](uint32_t idx, size_t ghosts) {
    SerEnvironment m;
    m.binary = {idx};
    m.binary_names = {"b"};
    // Ghost entries 1 through ghosts; each one raises the limit by four.
    for (size_t g = 0; g < ghosts; ++g) m.ghosts.push_back(static_cast<uint32_t>(g + 1));
    return decode_environment_v0(encode_ser_environment(m));
  };
  auto v1 = [](std::optional<uint32_t> idx, uint32_t next) {
    SerEnvironmentV1 m;
    if (idx) {
      m.binary = {*idx};
      m.binary_names = {"b"};
    }
    m.next_idx = next;
    return decode_environment_v1(pb::encode(m));
  };
  // 1027 and 1427 sit just under their limits. With no variables, a next index of exactly 1024 is
  // accepted.
  EXPECT_TRUE(v0(4 + 1023, 0));
  EXPECT_TRUE(v0(4 * 101 + 1023, 100));
  EXPECT_TRUE(v1(4 + 1023, 4 + 1024));
  EXPECT_TRUE(v1(std::nullopt, 1024));
  const struct {
    Result<Environment> r;
    const char* text;
  } refused[] = {
      {v0(4 + 1024, 0),
       "variable index 1028 lies far beyond the 1 variables and 0 ghost entries of the message"},
      {v0(4 * 101 + 1024, 100),
       "variable index 1428 lies far beyond the 1 variables and 100 ghost entries of the message"},
      {v0(4'000'000'000u, 0),
       "variable index 4000000000 lies far beyond the 1 variables and 0 ghost entries of the "
       "message"},
      {v1(4 + 1024, 5000),
       "variable index 1028 lies far beyond the 1 variables and 0 ghost entries of the message"},
      {v1(0, 4 + 1025),
       "next index 1029 lies far beyond the 1 variables and 0 ghost entries of the message"},
      {v1(std::nullopt, 1025),
       "next index 1025 lies far beyond the 0 variables and 0 ghost entries of the message"},
  };
  // When both an index and the next index are too far, as in v1(1028, 5000), the error names the
  // variable index.
  for (const auto& c : refused) {
    SCOPED_TRACE(c.text);
    ASSERT_FALSE(c.r);
    EXPECT_EQ(c.r.error().kind(), ErrorKind::Decoding);
    EXPECT_EQ(c.r.error().message(), c.text);
  }
  // The 13 bytes announcing index 100,000,000, envelopes included.
  auto plain = decode_enveloped(hex("120b12091a0480c2d72f3a0162"));
  ASSERT_TRUE(plain);
  auto r = decode_environment(plain.value().payload, plain.value().version);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "variable index 100000000 lies far beyond the 1 variables and 0 ghost entries of the "
            "message");
}

TEST(EnvironmentMessage, RemovedVariablesRoundTripThroughTheirGhosts) {
  // 5,000 variables of which only the last is kept: far beyond the limit without its ghosts.
  Environment env;
  for (int k = 0; k < 5000; ++k) add(env, "v" + std::to_string(k), Vtype::Real);
  for (uint32_t k = 0; k + 1 < 5000; ++k) env.remove_variable(VarIdx(k));
  // Only index 4999 survives. Without ghosts its limit would be 4 × 1 + 1024 = 1028. The ghost
  // entries for the removed indices above 0 lift it to 4 × (1 + 4998) + 1024 = 21020.
  Environment back = decode_ok(encode(env));
  EXPECT_EQ(describe(back), describe(env));
  EXPECT_EQ(back.next_index(), 5000u);
}

TEST(EnvironmentMessage, StructuralFaultsAreInternalFailures) {
  std::vector<std::pair<std::string, Bytes>> v0_cases;
  // Builds a valid version 0 message, lets edit break one rule, and keeps the resulting bytes.
  // Each broken rule must throw instead of returning a decoding error.
  auto v0 = [&](std::string what, auto edit) {
    SerEnvironment m;
    m.binary = {0};
    m.binary_names = {"x"};
    m.integer = {1};
    m.integer_names = {"i"};
    m.integer_bounds_has_lower = {1};
    m.integer_bounds_has_upper = {0};
    m.integer_bounds_lower = {2.0};
    edit(m);
    v0_cases.emplace_back(std::move(what), encode_ser_environment(m));
  };
  v0("name list short", [](SerEnvironment& m) { m.binary_names.clear(); });
  // inverted_binary gets an index but no name.
  v0("inverted names short", [](SerEnvironment& m) { m.inverted_binary = {7}; });
  v0("flags short", [](SerEnvironment& m) { m.integer_bounds_has_upper.clear(); });
  v0("values short", [](SerEnvironment& m) { m.integer_bounds_lower.clear(); });
  // 2.5 is refused as an integer bound, and that refusal also throws.
  v0("integer bound not whole", [](SerEnvironment& m) { m.integer_bounds_lower = {2.5}; });
  for (const auto& [what, bytes] : v0_cases) {
    SCOPED_TRACE(what);
    EXPECT_THROW((void)decode_environment(bytes, kVersion0), InternalFailure);
  }
  SerEnvironmentV1 short_flags = v1_example();
  // Two binaries with only one flag, and two set flags against one inverted entry, are both
  // structural faults.
  short_flags.binary_is_inverted = {1};
  EXPECT_THROW((void)decode_environment(pb::encode(short_flags), kVersion1), InternalFailure);
  SerEnvironmentV1 more_flags = v1_example();
  more_flags.binary_is_inverted = {1, 1};
  EXPECT_THROW((void)decode_environment(pb::encode(more_flags), kVersion1), InternalFailure);

  // Extra names, flags and values are ignored.
  SerEnvironment extra;
  extra.integer = {0};
  extra.integer_names = {"i", "j"};
  extra.integer_bounds_has_lower = {0, 1};
  extra.integer_bounds_has_upper = {1, 1};
  extra.integer_bounds_upper = {4, 5, 6};
  // Only the first index's entries are read. has_lower 0 leaves it unbounded below, and has_upper
  // 1 takes the first upper value, 4.
  EXPECT_EQ(describe(decode_ok(encode_ser_environment(extra))), "0 i Integer [inf, 4.000000]\n");
}

TEST(EnvironmentMessage, CapacityHintsBoundNothing) {
  // Huge capacity hints over an empty body decode at once to an empty environment.
  EXPECT_EQ(decode_ok(hex("98 01 FF FF FF FF FF FF FF FF FF 01")).num_variables(), 0u);
  EXPECT_EQ(decode_ok(hex("10 FF FF FF FF 0F"), kVersion1).num_variables(), 0u);
  // A long index run without names reserves nothing for them before it is refused.
  SerEnvironment m;
  m.binary.assign(100000, 0);
  // 100000 indices with no names fail the name-list length check and throw.
  EXPECT_THROW((void)decode_environment(encode_ser_environment(m), kVersion0), InternalFailure);
}

TEST(EnvironmentMessage, SeededRoundTrips) {
  // A fixed seed makes every round repeatable. Each round adds up to 39 variables of random kinds,
  // now and then inverting a binary and removing a variable.
  testing::XorShift next(0x243F6A8885A308D3ull);
  for (int round = 0; round < 30; ++round) {
    Environment env;
    std::vector<VarIdx> binaries;
    int n = static_cast<int>(next() % 40);
    for (int k = 0; k < n; ++k) {
      std::string name = "v" + std::to_string(k);
      switch (next() % 4) {
        case 0:
          binaries.push_back(add(env, name, Vtype::Binary));
          break;
        case 1:
          add(env, name, Vtype::Spin);
          break;
        case 2: {
          LazyBounds lb;
          if (next() % 2) lb.lower = Bound::number(-static_cast<double>(next() % 9));
          if (next() % 2)
            lb.upper =
                next() % 3 ? Bound::number(static_cast<double>(next() % 50)) : Bound::unbounded();
          add(env, name, Vtype::Integer, lb);
          break;
        }
        default:
          add(env, name, Vtype::Real,
              LazyBounds{Bound::number(-0.5 * static_cast<double>(next() % 7)),
                         Bound::unbounded()});
      }
      if (!binaries.empty() && next() % 5 == 0) {
        (void)env.invert_binary(binaries[next() % binaries.size()]);
      }
      // Removal keeps partner pairs whole: only unpartnered variables go.
      VarIdx victim(static_cast<uint32_t>(next() % (k + 1)));
      const Variable* v = env.find(victim);
      if (next() % 6 == 0 && v != nullptr && !v->inverted) env.remove_variable(victim);
    }
    SCOPED_TRACE(round);
    Environment back = decode_ok(encode(env));
    ASSERT_EQ(describe(back), describe(env));
    // A bare version 0 message carries no next index, so the expected value is one above the
    // highest surviving index, or 0 if none survive.
    uint32_t highest_plus_one = 0;
    env.for_each(
        [&](VarIdx i, const Variable&) { highest_plus_one = std::max(highest_plus_one, i.v + 1); });
    EXPECT_EQ(back.next_index(), highest_plus_one);
  }
}

}  // namespace
}  // namespace om

namespace om {
namespace {

// Mutated encodings decode, fail as Decoding, or are refused as internal failures; never more.
TEST(EnvironmentMessage, MutatedInputNeverCrashes) {
  Environment env;
  VarIdx b = add(env, "b", Vtype::Binary);
  add(env, "s", Vtype::Spin);
  add(env, "i", Vtype::Integer, LazyBounds{Bound::number(-2), Bound::number(5)});
  add(env, "r", Vtype::Real, LazyBounds{Bound::unbounded(), Bound::number(2.5)});
  ASSERT_TRUE(env.invert_binary(b));
  auto wrapped = encode_enveloped(encode(env), kVersion0, true, 3);
  ASSERT_TRUE(wrapped);
  // Two bases alternate by round: the bare message, and the same message compressed inside both
  // envelopes.
  const Bytes bases[] = {encode(env), *wrapped};
  testing::XorShift next(0x9E3779B97F4A7C15ull);
  for (int round = 0; round < 20000; ++round) {
    Bytes m = bases[round % 2];
    // One to three damages per round. A quarter truncate to a random length of at least one byte.
    // The rest flip bits with an odd mask, so the byte always changes.
    for (uint64_t k = next() % 3 + 1; k > 0; --k) {
      if (next() % 4 == 0)
        m.resize(next() % m.size() + 1);
      else
        m[next() % m.size()] ^= static_cast<uint8_t>(next() | 1);
    }
    try {
      auto plain = decode_enveloped(m);
      if (!plain) continue;
      // Each payload that gets through the envelopes is decoded both as its own version and as
      // version 1, so both decoders meet the damage.
      for (uint32_t version : {plain.value().version, kVersion1}) {
        auto r = decode_environment(plain.value().payload, version);
        // A returned error must be a decoding error. Thrown internal failures are caught and
        // allowed.
        if (!r) {
          EXPECT_EQ(r.error().kind(), ErrorKind::Decoding);
        }
      }
    } catch (const InternalFailure&) {
    }
  }
}

}  // namespace
}  // namespace om
