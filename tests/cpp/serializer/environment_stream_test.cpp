// The environment message read as it streams, and the passes its decode reads the lists in:
// whatever the message, the streamed decode gives what the whole-buffer decode gives, and both
// give what a reading that makes every variable in one pass gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "environment_test_util.h"
#include "serializer/environment_message.h"
#include "serializer/stream_message.h"
#include "stream_test_util.h"

namespace om {
namespace {

using pb::Bytes;
using testing::hex;
using testing::ok;

// ---- a reading in one pass ----------------------------------------------------------------
//
// Every variable is made first, in message order, and checked afterwards: the order of the
// refusals that the decode, which checks before it copies a name, must keep.

[[noreturn]] void ref_malformed(const std::string& what) {
  // Structural faults are thrown rather than returned, with the message named first.
  internal_failure("malformed SerEnvironment: " + what);
}

// Only a list shorter than its index list is a fault. Longer lists are read as far as needed and
// the rest is ignored.
void ref_parallel(size_t have, size_t need, const std::string& list, const std::string& of) {
  if (have < need) ref_malformed(list + " has fewer entries than " + of);
}

// Keeps an index beside its finished variable, so the entries can be sorted by index before
// insertion.
struct RefEntry {
  uint32_t idx;
  Variable var;
};

// The type's default bounds, used for every variable whose kind carries no bound lists.
Bounds ref_default(Vtype vtype) { return ok(resolve_bounds(std::nullopt, vtype)); }

// The name list is checked before any entry is made. Then one unpartnered variable per index is
// appended, in message order.
void ref_plain(std::vector<RefEntry>& t, Vtype vtype, const std::vector<uint32_t>& indices,
               const std::vector<std::string>& names, const std::string& field) {
  ref_parallel(names.size(), indices.size(), field + "_names", field);
  for (size_t k = 0; k < indices.size(); ++k) {
    t.push_back({indices[k], Variable{ref_default(vtype), names[k], std::nullopt, vtype}});
  }
}

void ref_bounded(std::vector<RefEntry>& t, Vtype vtype, const std::vector<uint32_t>& indices,
                 const std::vector<std::string>& names, const std::vector<uint8_t>& has_lower,
                 const std::vector<uint8_t>& has_upper, const std::vector<double>& lower,
                 const std::vector<double>& upper, const std::string& p) {
  // All three parallel lists are checked before any variable is made, so a short list is refused
  // ahead of any bound fault.
  ref_parallel(names.size(), indices.size(), p + "_names", p);
  ref_parallel(has_lower.size(), indices.size(), p + "_bounds_has_lower", p);
  ref_parallel(has_upper.size(), indices.size(), p + "_bounds_has_upper", p);
  // Values are consumed only for set flags, so lower[nl] belongs to the nl-th flagged variable.
  // Flags {0, 1, 1} with values {a, b} give the second variable a and the third b. A side without
  // a flag stays unbounded until resolve_bounds turns it into final bounds.
  size_t nl = 0, nu = 0;
  for (size_t k = 0; k < indices.size(); ++k) {
    LazyBounds given{Bound::unbounded(), Bound::unbounded()};
    if (has_lower[k] != 0) {
      if (nl >= lower.size()) ref_malformed(p + "_bounds_lower has fewer values than flags");
      given.lower = Bound::number(lower[nl++]);
    }
    if (has_upper[k] != 0) {
      if (nu >= upper.size()) ref_malformed(p + "_bounds_upper has fewer values than flags");
      given.upper = Bound::number(upper[nu++]);
    }
    Result<Bounds> b = resolve_bounds(given, vtype);
    // A bound the type refuses, such as 0.5 for an integer, throws and names the variable.
    if (!b) internal_failure("bounds of SerEnvironment variable " + names[k], b.error());
    t.push_back({indices[k], Variable{*b, names[k], std::nullopt, vtype}});
  }
}

// Reads the spin, integer and real lists shared by both versions. They come after the binaries, so
// their faults arrive in the same order.
void ref_rest(std::vector<RefEntry>& t, const SerEnvironmentCommon& m) {
  ref_plain(t, Vtype::Spin, m.spin, m.spin_names, "spin");
  ref_bounded(t, Vtype::Integer, m.integer, m.integer_names, m.integer_bounds_has_lower,
              m.integer_bounds_has_upper, m.integer_bounds_lower, m.integer_bounds_upper,
              "integer");
  ref_bounded(t, Vtype::Real, m.real, m.real_names, m.real_bounds_has_lower,
              m.real_bounds_has_upper, m.real_bounds_lower, m.real_bounds_upper, "real");
}

Result<Environment> ref_build(std::vector<RefEntry> t, std::optional<uint32_t> next,
                              size_t ghosts) {
  // Sorting lets the far-index check look only at the last entry. It also makes repeated indices
  // neighbours, so the lowest repeat is the one reported.
  std::sort(t.begin(), t.end(), [](const RefEntry& a, const RefEntry& b) { return a.idx < b.idx; });
  // Computed in 64 bits from the counts. Worked: three entries and two ghosts give 4 × 5 + 1024 =
  // 1044.
  const uint64_t limit = 4 * (uint64_t{t.size()} + ghosts) + 1024;
  auto beyond = [&](const std::string& what, uint32_t v) {
    return fail(ErrorKind::Decoding, what + " " + std::to_string(v) + " lies far beyond the " +
                                         std::to_string(t.size()) + " variables and " +
                                         std::to_string(ghosts) + " ghost entries of the message");
  };
  // The refusals come in a fixed order: a far variable index, a far next index, a repeated index,
  // a next index not above the highest, and then whatever insert_record refuses, such as a
  // repeated name.
  if (!t.empty() && t.back().idx >= limit) return beyond("variable index", t.back().idx);
  // A next index equal to the limit passes; only a value above it is refused.
  if (next && *next > limit) return beyond("next index", *next);
  for (size_t k = 1; k < t.size(); ++k) {
    if (t[k].idx == t[k - 1].idx) {
      return fail(ErrorKind::Decoding, "duplicate variable index " + std::to_string(t[k].idx));
    }
  }
  // The next index must lie strictly above the highest index: with a highest index of 5, 6 is the
  // least value accepted.
  if (next && !t.empty() && *next <= t.back().idx) {
    return fail(ErrorKind::Decoding, "next index " + std::to_string(*next) +
                                         " is not above the highest variable index " +
                                         std::to_string(t.back().idx));
  }
  Environment env;
  // Refusals from insert_record, such as a repeated name, surface in ascending index order.
  for (RefEntry& e : t) OM_TRY(env.insert_record(VarIdx(e.idx), std::move(e.var)));
  // Without a next index, the environment keeps the one its insertions left.
  if (next) env.set_next_index(*next);
  return env;
}

// Every variable is made and inserted before any partner is linked. Links are then made in
// inverted_binary order, and the first inverted variable without a binary partner stops the
// decode.
Result<Environment> reference_v0(pb::ByteView data) {
  OM_ASSIGN_OR_RETURN(SerEnvironment m, pb::decode<SerEnvironment>(data));
  std::vector<RefEntry> t;
  ref_plain(t, Vtype::Binary, m.binary, m.binary_names, "binary");
  ref_plain(t, Vtype::InvertedBinary, m.inverted_binary, m.inverted_binary_names,
            "inverted_binary");
  ref_rest(t, m);
  OM_ASSIGN_OR_RETURN(Environment env, ref_build(std::move(t), std::nullopt, m.ghosts.size()));
  for (uint32_t idx : m.inverted_binary) {
    // The index is present, because ref_build either inserted every entry or failed.
    Variable* inv = *env.variable_by_index_mut(VarIdx(idx));
    const std::string name = inv->name;
    // Starts as a failure, so a name without a leading ~ leaves partner null and is refused below.
    Result<VarIdx> partner_idx = fail(ErrorKind::VariableNotExisting);
    Variable* partner = nullptr;
    if (!name.empty() && name[0] == '~') {
      partner_idx = env.name_index_lookup(std::string_view(name).substr(1));
      if (partner_idx) partner = *env.variable_by_index_mut(*partner_idx);
    }
    // A partner that is already linked also counts as missing. This happens when an earlier
    // inverted name stripped to the same binary.
    if (partner == nullptr || partner->vtype != Vtype::Binary || partner->inverted) {
      return fail(ErrorKind::Decoding,
                  "inverted binary variable " + name + " has no binary partner");
    }
    partner->inverted = VarIdx(idx);
    inv->inverted = *partner_idx;
  }
  return env;
}

Result<Environment> reference_v1(pb::ByteView data) {
  OM_ASSIGN_OR_RETURN(SerEnvironmentV1 m, pb::decode<SerEnvironmentV1>(data));
  ref_parallel(m.binary_names.size(), m.binary.size(), "binary_names", "binary");
  // Flags are optional. When present they must cover every binary, and more set flags than
  // inverted_binary entries is a fault; spare entries are ignored.
  if (!m.binary_is_inverted.empty()) {
    ref_parallel(m.binary_is_inverted.size(), m.binary.size(), "binary_is_inverted", "binary");
    size_t partners = 0;
    for (size_t k = 0; k < m.binary.size(); ++k) partners += m.binary_is_inverted[k] != 0;
    if (partners > m.inverted_binary.size()) {
      ref_malformed("binary_is_inverted flags more partners than inverted_binary holds");
    }
  }
  std::vector<RefEntry> t;
  // Partners are taken from inverted_binary in order, one per set flag. Flags {0, 1, 1} with {5,
  // 4, 9} give b the partner 5 and c the partner 4, and 9 goes unused.
  size_t next_partner = 0;
  for (size_t k = 0; k < m.binary.size(); ++k) {
    const std::string& name = m.binary_names[k];
    t.push_back(
        {m.binary[k], Variable{ref_default(Vtype::Binary), name, std::nullopt, Vtype::Binary}});
    if (m.binary_is_inverted.empty() || m.binary_is_inverted[k] == 0) continue;
    const size_t pos = t.size() - 1;
    const uint32_t inv = m.inverted_binary[next_partner++];
    // The partner is named ~ plus the binary's name and points back at the binary. The binary is
    // pointed at the partner through its saved position.
    t.push_back({inv, Variable{ref_default(Vtype::InvertedBinary), "~" + name, VarIdx(m.binary[k]),
                               Vtype::InvertedBinary}});
    t[pos].var.inverted = VarIdx(inv);
  }
  ref_rest(t, m);
  // Version 1 passes no ghosts, so its limit counts only variables, partners included.
  return ref_build(std::move(t), m.next_idx, 0);
}

// ---- comparing decodes --------------------------------------------------------------------

// Everything a decoded environment holds but its identifier: variables in ascending index order
// with bounds and partners, and the next index.
Bytes canonical(const Environment& env) {
  // The next index is appended, so decodes that differ only there still compare unequal.
  const std::string out =
      testing::describe_environment(env) + "next " + std::to_string(env.next_index());
  return Bytes(out.begin(), out.end());
}

Result<Environment> whole(pb::ByteView m, bool v1) {
  return v1 ? decode_environment_v1(m) : decode_environment_v0(m);
}

// The whole-buffer decode agrees with the one-pass reading, and the streamed decode with both.
void expect_agrees(const Bytes& message, bool v1) {
  const std::function<Bytes(const Environment&)> canon = canonical;
  // Whatever outcome the one-pass reading has, the whole-buffer decode must have the same one.
  const testing::Decoded expected = testing::decoded_of<Environment>(
      [&] { return v1 ? reference_v1(message) : reference_v0(message); }, canon);
  const testing::Decoded got =
      testing::decoded_of<Environment>([&] { return whole(message, v1); }, canon);
  testing::expect_same(expected, got, "against the one-pass reading");
  // The streamed decode is then held to the whole-buffer decode on the same bytes.
  testing::expect_stream_agrees<Environment>(
      message, [&](pb::ByteView m) { return whole(m, v1); },
      [&](pb::StreamReader& r) { return v1 ? decode_environment_v1(r) : decode_environment_v0(r); },
      canon);
}

// Messages with every part of both versions, refusals of each kind among them.
std::vector<Bytes> base_messages() {
  std::vector<Bytes> out;
  // The worked example: a binary and an integer with bounds.
  out.push_back(hex(
      "10 02 1A 01 00 2A 01 01 3A 01 78 4A 01 79 5A 01 01 62 01 01 6A 08 00 00 00 00 00 00 00 00"
      "72 08 00 00 00 00 00 00 24 40 98 01 02"));
  out.push_back(hex("98 01 01"));
  {
    // Every kind, a partner pair, ghosts and a gap.
    Environment env;
    const VarIdx b = ok(env.add_variable("b", Vtype::Binary, std::nullopt));
    (void)ok(env.add_variable("gone", Vtype::Binary, std::nullopt));
    (void)ok(env.add_variable("s", Vtype::Spin, std::nullopt));
    (void)ok(env.add_variable("i", Vtype::Integer, LazyBounds{Bound::number(-2), std::nullopt}));
    (void)ok(
        env.add_variable("r", Vtype::Real, LazyBounds{Bound::unbounded(), Bound::number(2.5)}));
    (void)ok(
        env.add_variable("j", Vtype::Integer, LazyBounds{Bound::unbounded(), Bound::unbounded()}));
    (void)ok(env.invert_binary(b));
    // Removing index 1 leaves a gap, and a ghost, between b and the rest.
    EXPECT_TRUE(env.remove_variable(VarIdx(1)));
    out.push_back(encode_ser_environment(build_ser_environment(env)));
  }
  {
    SerEnvironmentV1 m;
    // Partners go to 5 and 4, out of index order, and the third entry, 9, is spare. Indices run
    // from 0 to 6, and next_idx 11 lies above them.
    m.varcount = 5;
    m.binary = {0, 1, 2};
    m.binary_names = {"a", "b", "c"};
    m.binary_is_inverted = {0, 1, 1};
    m.inverted_binary = {5, 4, 9};
    m.spin = {3};
    m.spin_names = {"s"};
    m.real = {6};
    m.real_names = {"r"};
    m.real_bounds_has_lower = {1};
    m.real_bounds_has_upper = {1};
    m.real_bounds_lower = {-1.5};
    m.real_bounds_upper = {0.0};
    m.next_idx = 11;
    out.push_back(pb::encode(m));
  }
  {
    // Refused late: the same name twice, a repeated index, an integer bound that is not whole.
    SerEnvironmentV1 m;
    // Despite the repeated index and name, the one-pass reading throws first on the bound 0.5.
    // Bounds are resolved while variables are made, which happens before any index or name check.
    m.binary = {2, 0, 2};
    m.binary_names = {"x", "y", "x"};
    m.integer = {7};
    m.integer_names = {"i"};
    m.integer_bounds_has_lower = {1};
    m.integer_bounds_has_upper = {0};
    m.integer_bounds_lower = {0.5};
    out.push_back(pb::encode(m));
  }
  {
    // Names of multi-byte text.
    SerEnvironment m;
    // Multi-byte UTF-8 names must come through the streamed reads intact.
    m.spin = {1, 0};
    m.spin_names = {"s\xc3\xa9", "\xe2\x82\xac"};
    out.push_back(encode_ser_environment(m));
  }
  // Unpacked indices, flags and counts in runs, among unknown fields and packed runs (the
  // streamed decode reads such runs in a loop of its own).
  out.push_back(
      hex("08 07 10 04 18 00 18 02 3A 01 61 3A 01 62 28 01 28 05 4A 01 69 4A 01 6A 58 01 58 00 "
          "60 00 60 00 6A 08 00 00 00 00 00 00 F0 3F 30 03 52 01 72 78 00 78 09 80 01 00 10 7F "
          "20 06 42 01 73 18 04 3A 01 63 60 00 08 00"));
  // A partnerless inverted variable, and fields no version knows among known ones.
  out.push_back(hex("AA 01 01 00 B2 01 02 7E 7A F8 07 05 1A 01 01 3A 01 7A 0B 08 01 0C"));
  return out;
}

// Each base is read under both versions: untouched, under every damage byte_by_byte yields, and
// under 300 seeded mutations.
TEST(StreamedEnvironment, AgreesWithTheWholeMessageOnEveryDamage) {
  testing::XorShift next(0xE7E7);
  for (const Bytes& base : base_messages()) {
    for (bool v1 : {false, true}) {
      SCOPED_TRACE(v1 ? "version 1" : "version 0");
      expect_agrees(base, v1);
      for (const Bytes& damaged : testing::byte_by_byte(base)) expect_agrees(damaged, v1);
      for (int k = 0; k < 300; ++k) expect_agrees(testing::mutate(base, next), v1);
    }
  }
}

// Random lists over few indices and names, so that every refusal and every order of refusals
// comes up: the passes that check before they copy must refuse what the one-pass reading
// refuses, with its text.
TEST(StreamedEnvironment, RefusalsComeInTheOrderOfAOnePassReading) {
  testing::XorShift next(0xBADC0DE);
  // Parallel lists mostly as long as their index list, now and then one short.
  auto around = [&](size_t n) {
    // One time in twelve a list is one short, which must throw, though it never goes below zero.
    // Otherwise a quarter of the lists are one long, which must be ignored.
    if (next() % 12 == 0) return n == 0 ? size_t{0} : n - 1;
    return n + static_cast<size_t>(next() % 4 == 0);
  };
  auto indices = [&](size_t n) {
    std::vector<uint32_t> out;
    // A third of the lists draw from only six indices, so repeated indices come up often.
    const uint64_t range = next() % 3 == 0 ? 6 : 40;
    for (size_t k = 0; k < n; ++k) out.push_back(static_cast<uint32_t>(next() % range));
    return out;
  };
  size_t serial = 0;
  auto names = [&](size_t n) {
    // The shared pool repeats names, includes names that collide with made partner names, and
    // includes the empty name.
    static const char* pool[] = {"a", "b", "~a", "~b", "c", ""};
    std::vector<std::string> out;
    const bool shared = next() % 3 == 0;
    for (size_t k = 0; k < n; ++k) {
      out.push_back(shared ? pool[next() % 6] : "v" + std::to_string(serial++));
    }
    return out;
  };
  auto flags = [&](size_t n) {
    std::vector<uint8_t> out;
    for (size_t k = 0; k < n; ++k) out.push_back(static_cast<uint8_t>(next() % 2));
    return out;
  };
  auto values = [&](const std::vector<uint8_t>& flags) {
    std::vector<double> out;
    size_t n = 0;
    for (uint8_t f : flags) n += f;
    n = around(n);
    // Now and then a value an integer cannot take.
    for (size_t k = 0; k < n; ++k) out.push_back(next() % 16 == 0 ? 0.5 : double(next() % 5));
    return out;
  };
  auto len = [&] { return static_cast<size_t>(next() % 5); };
  for (int round = 0; round < 1500; ++round) {
    SCOPED_TRACE(round);
    SerEnvironment v0;
    v0.binary = indices(len());
    v0.binary_names = names(around(v0.binary.size()));
    v0.inverted_binary = indices(len() / 2);
    v0.inverted_binary_names.clear();
    for (size_t k = 0; k < around(v0.inverted_binary.size()); ++k) {
      // Mostly the name of a binary with "~" in front.
      const bool partnered = !v0.binary_names.empty() && next() % 4 != 0;
      // ~z never finds a partner, because no generated binary name is z.
      v0.inverted_binary_names.push_back(
          partnered ? "~" + v0.binary_names[next() % v0.binary_names.size()] : "~z");
    }
    v0.spin = indices(len());
    v0.spin_names = names(around(v0.spin.size()));
    v0.integer = indices(len());
    v0.integer_names = names(around(v0.integer.size()));
    v0.integer_bounds_has_lower = flags(around(v0.integer.size()));
    v0.integer_bounds_has_upper = flags(around(v0.integer.size()));
    v0.integer_bounds_lower = values(v0.integer_bounds_has_lower);
    v0.integer_bounds_upper = values(v0.integer_bounds_has_upper);
    v0.real = indices(len());
    v0.real_names = names(around(v0.real.size()));
    v0.real_bounds_has_lower = flags(around(v0.real.size()));
    v0.real_bounds_has_upper = flags(around(v0.real.size()));
    v0.real_bounds_lower = values(v0.real_bounds_has_lower);
    v0.real_bounds_upper = values(v0.real_bounds_has_upper);
    if (next() % 10 == 0) {
      // 1100 lies under the limit only when variables and ghosts number at least 20: with 19 the
      // limit is 4 × 19 + 1024 = 1100, so it is refused; with 20 the limit is 4 × 20 + 1024 =
      // 1104, so it is not.
      v0.binary.push_back(1100);  // beyond the limit unless ghosts pay for it
      v0.binary_names.push_back("far");
    }
    if (next() % 4 == 0) v0.ghosts = indices(len() * 8);
    expect_agrees(encode_ser_environment(v0), false);

    SerEnvironmentV1 v1;
    // The shared lists are copied, so version 1 sees the same spin, integer and real lists and the
    // same named binaries.
    static_cast<SerEnvironmentCommon&>(v1) = v0;
    // A third of the rounds give no flags at all, so no partners are made whatever inverted_binary
    // holds.
    v1.binary_is_inverted = flags(next() % 3 == 0 ? 0 : around(v1.binary.size()));
    size_t flagged = 0;
    for (uint8_t f : v1.binary_is_inverted) flagged += f;
    // inverted_binary is about as long as the number of set flags. Sometimes it is one short,
    // which must throw.
    v1.inverted_binary = indices(around(flagged));
    if (next() % 2 == 0) {
      // Mostly 0 to 47, around the indices in use. One time in six it is 1020 higher, up to 1067,
      // which crosses the limit of 1024 plus four per variable.
      v1.next_idx = static_cast<uint32_t>(next() % 48 + (next() % 6 == 0) * 1020);
    }
    expect_agrees(pb::encode(v1), true);
  }
}

// Indices spread over a range far wider than the variables are many: the repeated index is found
// by sorting instead of a bit per index, and is the same lowest one.
TEST(StreamedEnvironment, SparseIndicesAreCheckedLikeDenseOnes) {
  const struct {
    std::vector<uint32_t> binary;
    const char* text;  // nullptr: accepted
  } cases[] = {
      {{150000, 3, 150000, 3}, "duplicate variable index 3"},
      {{150000, 7, 120000, 150000}, "duplicate variable index 150000"},
      {{150000, 0, 140000}, nullptr},
  };
  for (const auto& c : cases) {
    // The first index is the same in every case, so the second one identifies the case.
    SCOPED_TRACE(c.binary[1]);
    SerEnvironment m;
    m.binary = c.binary;
    for (size_t k = 0; k < c.binary.size(); ++k) m.binary_names.push_back("b" + std::to_string(k));
    // 40000 ghosts lift the limit to 4 × (3 + 40000) + 1024 = 161036 for three variables, and to
    // 161040 for four, so 150000 stays in range.
    for (uint32_t g = 1; g <= 40000; ++g) m.ghosts.push_back(g);
    const Bytes message = encode_ser_environment(m);
    expect_agrees(message, false);
    auto r = decode_environment_v0(message);
    if (c.text == nullptr) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      // The lowest repeated index is the one named: 3 comes before 150000 in the first case.
      EXPECT_EQ(r.error().message(), c.text);
    }
  }
}

TEST(StreamedEnvironment, EncodedInputsDecodeAlikeThroughEveryPath) {
  for (const Bytes& message : base_messages()) {
    for (uint32_t version : {kVersion0, kVersion1}) {
      // Compressed and versioned frames, so both envelopes lie between the bytes and each decode.
      const Bytes framed = write_versioned(ok(compress_envelope(Bytes(message), true, 3)), version);
      // The bare decode under the framing's version gives the expected outcome.
      const testing::Decoded expected = testing::decoded_of<Environment>(
          [&] { return decode_environment(message, version); }, canonical);
      // Forced onto the stream path: nothing is read whole.
      const testing::Decoded streamed = testing::decoded_of<Environment>(
          [&]() -> Result<Environment> {
            StreamTuningScope narrow(StreamTuning{0, 0, 0, 16});
            auto r = pb::decode_enveloped_stream<Environment>(
                framed, [&](pb::ByteView m, uint32_t v) { return decode_environment(m, v); },
                [&](pb::StreamReader& in, uint32_t v) {
                  return v == kVersion1 ? decode_environment_v1(in) : decode_environment_v0(in);
                });
            // An outer failure comes from the envelopes, not from the decode. These frames are
            // sound, so it gets its own text and fails the comparison.
            if (!r) return fail(ErrorKind::Decoding, "a fault of a sound frame");
            return std::move(r).value();
          },
          canonical);
      testing::expect_same(expected, streamed, "streamed, version " + std::to_string(version));
      const testing::Decoded entry = testing::decoded_of<Environment>(
          [&]() -> Result<Environment> {
            // The public entry reads both envelopes itself and must reach the same outcome as the
            // bare decode.
            auto r = decode_environment_enveloped(framed);
            if (!r) return fail(ErrorKind::Decoding, "a fault of a sound frame");
            return std::move(r).value();
          },
          canonical);
      testing::expect_same(expected, entry, "entry, version " + std::to_string(version));
    }
  }
}

}  // namespace
}  // namespace om
