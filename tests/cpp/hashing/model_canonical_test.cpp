// The canonical model encoding and the model hash: the published byte vectors and hashes, one
// case per omission rule, and a differential test against a straightforward encoder that builds
// every record whole (nested vectors, dense arrays, sizes taken from the finished bytes) on
// seeded random models.
#include "hashing/model_canonical.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../test_util.h"
#include "hashing/siphash.h"

namespace om {
namespace {

// NaN offsets and coefficients are written rather than dropped, so the omission cases and the
// random biases need a quiet NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Bytes = std::vector<uint8_t>;
using testing::ok;

// Turns hex text into bytes: spaces are skipped, upper and lower case both work, and each pair of
// digits makes one byte. For example "7f 01" gives 0x7F then 0x01. A lone final digit is dropped.
Bytes hex(std::string_view text) {
  Bytes out;
  unsigned v = 0;
  int digits = 0;
  for (char c : text) {
    if (c == ' ') continue;
    v = v * 16 +
        static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                  ? c - '0'
                                  : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    if (++digits == 2) {
      out.push_back(static_cast<uint8_t>(v));
      v = 0;
      digits = 0;
    }
  }
  return out;
}

VarIdx add(const EnvHandle& env, std::string_view name, Vtype vtype,
           std::optional<LazyBounds> bounds = std::nullopt) {
  // ok() fails the test if adding the variable fails. Omitted bounds are passed on as nullopt.
  return ok(env.write()->add_variable(name, vtype, bounds));
}

// ---------------------------------------------------------------------------------------------
// Reference encoder: every record built whole, in the order the fields are described.

void ref_varint(Bytes& out, uint64_t v) {
  // Writes seven bits per byte, lowest group first, with the high bit set on every byte but the
  // last. For 300: the low seven bits are 0x2C, which becomes 0xAC with the flag, and the
  // remaining 2 becomes 0x02.
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}
// A key is the field number times 8 plus the wire type. Field 1 as a varint gives 0x08, and field
// 2 as a length-delimited record gives 0x12.
void ref_key(Bytes& out, uint32_t field, uint32_t wt) { ref_varint(out, field * 8 + wt); }
void ref_double(Bytes& out, double d) {
  uint8_t b[8];
  // Bit patterns are copied as they are, so -0.0 and NaN keep their sign and payload bits.
  std::memcpy(b, &d, 8);  // the test hosts are little-endian
  out.insert(out.end(), b, b + 8);
}
// Always writes the key and the length, even for empty contents; this is how an empty constraint
// left side still appears as an element.
void ref_len(Bytes& out, uint32_t field, const Bytes& contents) {
  ref_key(out, field, 2);
  ref_varint(out, contents.size());
  out.insert(out.end(), contents.begin(), contents.end());
}
void ref_string(Bytes& out, uint32_t field, const std::string& s) {
  ref_len(out, field, Bytes(s.begin(), s.end()));
}
// An empty packed array writes nothing at all, not even its key, so the encoder under test must
// leave such fields out as well.
void ref_packed_varints(Bytes& out, uint32_t field, const std::vector<uint64_t>& values) {
  if (values.empty()) return;
  Bytes contents;
  for (uint64_t v : values) ref_varint(contents, v);
  ref_len(out, field, contents);
}
void ref_packed_doubles(Bytes& out, uint32_t field, const std::vector<double>& values) {
  if (values.empty()) return;
  Bytes contents;
  for (double v : values) ref_double(contents, v);
  ref_len(out, field, contents);
}

// First collects every variable index the expression names: linear terms (zero coefficients
// included), non-empty quadratic rows and their partners, and monomial indices. The sorted set
// fixes both the active flags and the dense length.
Bytes ref_expression(const Expression& e) {
  std::set<uint32_t> vars;
  for (const auto& t : e.linear.biases.terms()) vars.insert(t.idx.v);
  std::vector<uint64_t> rows, partners, lengths;
  std::vector<double> coefficients;
  if (e.quadratic) {
    for (const auto& row : e.quadratic->adj()) {
      // A row without entries is neither listed nor marks its own index active.
      if (row.neighborhood.terms().empty()) continue;
      vars.insert(row.idx.v);
      rows.push_back(row.idx.v);
      lengths.push_back(row.neighborhood.terms().size());
      for (const auto& t : row.neighborhood.terms()) {
        vars.insert(t.idx.v);
        partners.push_back(t.idx.v);
        coefficients.push_back(t.bias);
      }
    }
  }
  std::map<std::vector<uint32_t>, double> monomials;  // lexicographic, a prefix first
  if (e.higher_order) {
    for (const auto& entry : *e.higher_order) {
      std::vector<uint32_t> key;
      for (VarIdx i : parse_higher_order_key(entry.key)) key.push_back(i.v);
      for (uint32_t i : key) vars.insert(i);
      // Ordering keys as vectors puts {0,0,1} before {0,0,1,1}, which gives the prefix-first
      // order; equal keys would overwrite each other.
      monomials[key] = entry.bias;
    }
  }
  // n counts the active variables other than inverted binaries, and dense is the highest active
  // index plus one. An expression naming only an inverted binary at index 2 gets n = 0, so field 1
  // is left out, and dense = 3.
  uint64_t n = 0;
  {
    auto env = e.envidx.read();
    for (uint32_t i : vars) n += env->find(VarIdx(i))->vtype != Vtype::InvertedBinary ? 1 : 0;
  }
  const uint64_t dense = vars.empty() ? 0 : uint64_t{*vars.rbegin()} + 1;
  Bytes out;
  if (n != 0) {
    ref_key(out, 1, 0);
    ref_varint(out, n);
  }
  if (dense != 0) {
    // Field 2 holds one byte per index from 0 to dense-1: 1 for an active index, 0 otherwise.
    Bytes active(dense, 0);
    for (uint32_t i : vars) active[i] = 1;
    ref_len(out, 2, active);
  }
  // Since -0.0 == 0.0, a negative-zero offset is left out like +0.0, while NaN is always written.
  if (e.offset != 0.0 || std::isnan(e.offset)) {
    ref_key(out, 3, 1);
    ref_double(out, e.offset);
  }
  if (dense != 0) {
    // The linear array is dense and indexed by variable index: zeros where there is no term, and
    // each coefficient copied bit for bit, so -0.0 keeps its sign.
    std::vector<double> linear(dense, 0.0);
    for (const auto& t : e.linear.biases.terms()) linear[t.idx.v] = t.bias;
    ref_packed_doubles(out, 4, linear);
  }
  // Field 5 carries dense only when a quadratic part exists and some variable is active; an empty
  // quadratic part in an empty expression writes nothing.
  if (e.quadratic && dense != 0) {
    ref_key(out, 5, 0);
    ref_varint(out, dense);
  }
  // Rows, flattened partners and coefficients, and per-row lengths; each is left out when empty.
  ref_packed_varints(out, 6, rows);
  ref_packed_varints(out, 7, partners);
  ref_packed_doubles(out, 8, coefficients);
  ref_packed_varints(out, 9, lengths);
  // Field 10 holds the monomial count. Coefficients, flattened indices and key lengths follow in
  // map order.
  if (!monomials.empty()) {
    ref_key(out, 10, 0);
    ref_varint(out, monomials.size());
    std::vector<double> mc;
    std::vector<uint64_t> mi, ml;
    for (const auto& [key, bias] : monomials) {
      mc.push_back(bias);
      mi.insert(mi.end(), key.begin(), key.end());
      ml.push_back(key.size());
    }
    ref_packed_doubles(out, 11, mc);
    ref_packed_varints(out, 12, mi);
    ref_packed_varints(out, 13, ml);
  }
  return out;
}

// Each constraint's left side goes in as its own field 1 record. The right sides and comparator
// codes are packed after all of them, then the names as repeated field 4, all in collection order.
Bytes ref_collection(const ConstraintCollection& cc) {
  Bytes out;
  std::vector<double> rhs;
  std::vector<uint64_t> codes;
  for (const auto& entry : cc) {
    ref_len(out, 1, ref_expression(entry.constraint.lhs));
    rhs.push_back(entry.constraint.rhs);
    // The codes are Le 0 and Eq 1; any other comparator is 2.
    codes.push_back(entry.constraint.comparator == Comparator::Le   ? 0
                    : entry.constraint.comparator == Comparator::Eq ? 1
                                                                    : 2);
  }
  ref_packed_doubles(out, 2, rhs);
  ref_packed_varints(out, 3, codes);
  for (const auto& entry : cc) ref_string(out, 4, entry.constraint.name);
  return out;
}

// A variable's position is its rank p among the live indices in sorted order, not its index, so
// removed variables leave no gap. Inverted binaries take a rank and count in the total but get no
// position, name or bounds.
Bytes ref_environment(const EnvHandle& handle) {
  auto env = handle.read();
  std::vector<VarIdx> order = env->indices();
  std::sort(order.begin(), order.end());
  // Binary, Spin, Integer, Real.
  std::vector<uint64_t> positions[4];
  std::vector<std::string> names[4];
  // Bounds are kept only for Integer (slot 0) and Real (slot 1). A flag is stored per variable and
  // a value only when that side is a number, so an unbounded side is a 0 flag with no value.
  std::vector<uint64_t> has_lower[2], has_upper[2];
  std::vector<double> lowers[2], uppers[2];
  for (size_t p = 0; p < order.size(); ++p) {
    const Variable& v = *env->find(order[p]);
    int k = v.vtype == Vtype::Binary    ? 0
            : v.vtype == Vtype::Spin    ? 1
            : v.vtype == Vtype::Integer ? 2
            : v.vtype == Vtype::Real    ? 3
                                        : -1;
    if (k < 0) continue;
    positions[k].push_back(p);
    names[k].push_back(v.name);
    if (k >= 2) {
      has_lower[k - 2].push_back(v.bounds.lower.is_number());
      has_upper[k - 2].push_back(v.bounds.upper.is_number());
      if (v.bounds.lower.is_number()) lowers[k - 2].push_back(v.bounds.lower.value());
      if (v.bounds.upper.is_number()) uppers[k - 2].push_back(v.bounds.upper.value());
    }
  }
  Bytes out;
  if (!order.empty()) {
    // Field 2 is the total number of live variables, inverted binaries included.
    ref_key(out, 2, 0);
    ref_varint(out, order.size());
  }
  // Positions use fields 3 to 6 and names fields 7 to 10 by type. Integer bounds use fields 11 to
  // 14 and Real bounds fields 15 to 18.
  for (uint32_t k = 0; k < 4; ++k) ref_packed_varints(out, 3 + k, positions[k]);
  for (uint32_t k = 0; k < 4; ++k) {
    for (const auto& name : names[k]) ref_string(out, 7 + k, name);
  }
  for (uint32_t k = 0; k < 2; ++k) {
    ref_packed_varints(out, 11 + 4 * k, has_lower[k]);
    ref_packed_varints(out, 12 + 4 * k, has_upper[k]);
    ref_packed_doubles(out, 13 + 4 * k, lowers[k]);
    ref_packed_doubles(out, 14 + 4 * k, uppers[k]);
  }
  return out;
}

Bytes ref_model(const Model& m) {
  Bytes out;
  const Bytes objective = ref_expression(m.objective);
  const Bytes constraints = ref_collection(m.constraints);
  const Bytes environment = ref_environment(m.environment);
  // Empty nested records and an empty name are left out; the sense text is always written.
  if (!objective.empty()) ref_len(out, 1, objective);
  if (!constraints.empty()) ref_len(out, 2, constraints);
  if (!environment.empty()) ref_len(out, 3, environment);
  if (!m.name.empty()) ref_string(out, 4, m.name);
  ref_string(out, 5, std::string(sense_text(m.sense)));
  return out;
}

// The hashed message is the encoding's length as eight little-endian bytes followed by the
// encoding, fed to siphash13 with both keys zero.
uint64_t ref_hash(const Model& m) {
  const Bytes e = ref_model(m);
  Bytes message;
  for (int i = 0; i < 8; ++i)
    message.push_back(static_cast<uint8_t>(uint64_t{e.size()} >> (8 * i)));
  message.insert(message.end(), e.begin(), e.end());
  return siphash13(message, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Published vectors

TEST(ModelCanonical, DefaultModelVector) {
  // With an empty objective, no constraints and no variables, only the name and sense fields
  // remain, and the name is written even though none was given.
  Model m = model_new(std::nullopt, Sense::Min, EnvHandle::make());
  EXPECT_EQ(ok(encode_model_canonical(m)),
            hex("22 07 75 6E 6E 61 6D 65 64 2A 08 4D 69 6E 69 6D 69 7A 65"));
  EXPECT_EQ(ok(model_hash(m)), 11681817232003527292ull);
  // Hashes at or above 2^63 map to their two's-complement value: 11681817232003527292 minus 2^64
  // is -6764926841706024324.
  EXPECT_EQ(hash_slot_value(ok(model_hash(m))), -6764926841706024324ll);
}

TEST(ModelCanonical, SingleBinaryObjectiveVector) {
  EnvHandle env = EnvHandle::make();
  const VarIdx x = add(env, "x", Vtype::Binary);
  Model m = model_new("m", Sense::Max, env);
  linear_add_term(m.objective.linear, x, 1.0);
  EXPECT_EQ(ok(encode_model_canonical(m)),
            hex("0A 0F 08 01 12 01 01 22 08 00 00 00 00 00 00 F0 3F 1A 08 10 01 1A 01 00 3A 01 "
                "78 22 01 6D 2A 08 4D 61 78 69 6D 69 7A 65"));
  const uint64_t h = ok(model_hash(m));
  EXPECT_EQ(h, 754668856053778135ull);
  // A hash below 2^63 keeps its value when read as signed.
  EXPECT_EQ(hash_slot_value(h), 754668856053778135ll);
  // Hashing through a ModelHandle must give the same value as hashing the model itself.
  EXPECT_EQ(ok(model_hash(ModelHandle::make(m))), h);
}

TEST(ModelCanonical, RecordVectors) {
  EnvHandle env = EnvHandle::make();
  const VarIdx x = add(env, "x", Vtype::Binary);
  Expression constant(env);
  constant.offset = 2.5;
  // A constant expression encodes only its offset, as field 3 with an eight-byte value.
  EXPECT_EQ(ok(encode_expression_canonical(constant)), hex("19 00 00 00 00 00 00 04 40"));
  Expression linear(env);
  linear_add_term(linear.linear, x, 1.0);
  EXPECT_EQ(ok(encode_expression_canonical(linear)),
            hex("08 01 12 01 01 22 08 00 00 00 00 00 00 F0 3F"));
  EXPECT_EQ(encode_environment_canonical(env), hex("10 01 1A 01 00 3A 01 78"));
}

TEST(ModelCanonical, WriteVarint) {
  // UINT64_MAX takes ten bytes because its 64 bits fill nine full seven-bit groups plus one bit.
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "00"},      {1, "01"},      {127, "7F"},
      {128, "80 01"}, {300, "AC 02"}, {UINT64_MAX, "FF FF FF FF FF FF FF FF FF 01"}};
  for (const auto& [value, bytes] : cases) {
    SCOPED_TRACE(bytes);
    Bytes out;
    write_varint(value, out);
    EXPECT_EQ(out, hex(bytes));
  }
}

TEST(ModelCanonical, HashSlotNeverMinusOne) {
  // UINT64_MAX read as signed would be -1, and it is mapped to -2, so -1 never comes out;
  // UINT64_MAX-1 is -2 already.
  EXPECT_EQ(hash_slot_value(UINT64_MAX), -2);
  EXPECT_EQ(hash_slot_value(UINT64_MAX - 1), -2);
  EXPECT_EQ(hash_slot_value(0), 0);
  EXPECT_EQ(hash_slot_value(uint64_t{1} << 63), std::numeric_limits<int64_t>::min());
}

// ---------------------------------------------------------------------------------------------
// Omission rules: each case gives the bytes an expression encodes to (b0 a binary of index 0,
// b1 of index 1, nb0 the inverted partner of b0 at index 2).

struct OmissionEnv {
  // Members are initialised in declaration order, which gives b0 index 0, b1 index 1, and the
  // inverted partner nb0 index 2.
  EnvHandle env = EnvHandle::make();
  VarIdx b0 = add(env, "b0", Vtype::Binary);
  VarIdx b1 = add(env, "b1", Vtype::Binary);
  VarIdx nb0 = ok(env.write()->invert_binary(b0));
};

TEST(ModelCanonical, ExpressionOmissionRules) {
  OmissionEnv f;
  // Builds an expression in the shared environment and lets the case's lambda fill it, so each
  // table row holds a finished value.
  const auto expr = [&](auto&& fill) {
    Expression e(f.env);
    fill(e);
    return e;
  };
  struct Case {
    const char* what;
    Expression e;
    const char* bytes;
  };
  const Case cases[] = {
      {"nothing encodes to nothing", expr([](Expression&) {}), ""},
      {"-0.0 offset is left out", expr([](Expression& e) { e.offset = -0.0; }), ""},
      {"NaN offset is written", expr([](Expression& e) { e.offset = kNaN; }),
       "19 00 00 00 00 00 00 F8 7F"},
      {"zero linear coefficient keeps its variable active",
       expr([&](Expression& e) { e.linear.biases.add(f.b1, 0.0); }),
       "08 01 12 02 00 01 22 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"-0.0 linear coefficient keeps its sign bit", expr([&](Expression& e) {
         e.linear.biases.add(f.b0, 1.0);
         e.linear.biases.mutable_terms()[0].bias = -0.0;  // an addition onto 0.0 gives +0.0
       }),
       "08 01 12 01 01 22 08 00 00 00 00 00 00 00 80"},
      {"empty quadratic part without variables writes nothing",
       expr([](Expression& e) { e.quadratic.emplace(); }), ""},
      {"empty quadratic part with variables writes its size", expr([&](Expression& e) {
         e.quadratic.emplace();
         e.quadratic->mutable_adj().push_back(
             TwoVarTerm{f.b1, {}});  // a row without entries adds nothing
         linear_add_term(e.linear, f.b0, 2.0);
       }),
       "08 01 12 01 01 22 08 00 00 00 00 00 00 00 40 28 01"},
      {"a square and a pair", expr([&](Expression& e) {
         e.quadratic.emplace();
         quadratic_entry(*e.quadratic, f.b0, f.b0) = 1.0;
         quadratic_entry(*e.quadratic, f.b1, f.b0) = -1.0;
       }),
       "08 02 12 02 01 01 22 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 28 02 "
       "32 01 00 3A 02 00 01 42 10 00 00 00 00 00 00 F0 3F 00 00 00 00 00 00 F0 BF 4A 01 02"},
      {"inverted binary alone: no count, dense arrays up to its index",
       expr([&](Expression& e) { linear_add_term(e.linear, f.nb0, 1.0); }),
       "12 03 00 00 01 22 18 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
       "F0 3F"},
      {"monomials sorted, a prefix first", expr([&](Expression& e) {
         e.higher_order.emplace();
         const VarIdx long_key[] = {f.b0, f.b0, f.b1, f.b1};
         const VarIdx short_key[] = {f.b0, f.b0, f.b1};
         higher_order_entry(*e.higher_order, long_key) = 2.0;
         higher_order_entry(*e.higher_order, short_key) = 3.0;
       }),
       "08 02 12 02 01 01 22 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 50 02 "
       "5A 10 00 00 00 00 00 00 08 40 00 00 00 00 00 00 00 40 62 07 00 00 01 00 00 01 01 "
       "6A 02 03 04"},
      {"empty higher-order part writes nothing",
       expr([](Expression& e) { e.higher_order.emplace(); }), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes got = ok(encode_expression_canonical(c.e));
    EXPECT_EQ(got, hex(c.bytes));
    // Each case must match both the literal bytes and the reference encoder, which ties the
    // reference to the published bytes.
    EXPECT_EQ(got, ref_expression(c.e));
  }
}

TEST(ModelCanonical, EnvironmentRanksCloseGapsAndSkipInvertedBinaries) {
  EnvHandle env = EnvHandle::make();
  const VarIdx b = add(env, "b", Vtype::Binary);      // 0
  ok(env.write()->invert_binary(b));                  // 1: ~b, counted, nothing written
  const VarIdx gone = add(env, "gone", Vtype::Spin);  // 2: removed below
  add(env, "s", Vtype::Spin);                         // 3 -> position 2
  add(env, "n", Vtype::Integer, LazyBounds{Bound::number(-1), Bound::unbounded()});  // 4 -> 3
  add(env, "r", Vtype::Real, LazyBounds{Bound::unbounded(), Bound::number(2.5)});    // 5 -> 4
  // The removal comes after every add, so s, n and r keep indices 3 to 5 while their ranks drop by
  // one.
  ASSERT_TRUE(env.write()->remove_variable(gone));
  EXPECT_EQ(encode_environment_canonical(env),
            hex("10 05"                                                     // 5 variables
                "1A 01 00 22 01 02 2A 01 03 32 01 04"                       // positions by type
                "3A 01 62 42 01 73 4A 01 6E 52 01 72"                       // names by type
                "5A 01 01 62 01 00 6A 08 00 00 00 00 00 00 F0 BF"           // integer n: [-1, inf)
                "7A 01 00 82 01 01 01 92 01 08 00 00 00 00 00 00 04 40"));  // real r: (-inf, 2.5]
}

TEST(ModelCanonical, EmptyStringsAndEmptyLeftSidesAreStillElements) {
  EnvHandle env = EnvHandle::make();
  Model m = model_new("", Sense::Min, env);
  // Keys are not validated by the collection; the encoding writes the constraint's own name.
  m.constraints.insert("k", Constraint{Expression(env), 0.0, Comparator::Le, "", false});
  EXPECT_EQ(ok(encode_constraints_canonical(m.constraints)),
            hex("0A 00 12 08 00 00 00 00 00 00 00 00 1A 01 00 22 00"));
  // Name left out (empty), sense always written.
  EXPECT_EQ(ok(encode_model_canonical(m)),
            hex("12 11 0A 00 12 08 00 00 00 00 00 00 00 00 1A 01 00 22 00 "
                "2A 08 4D 69 6E 69 6D 69 7A 65"));
}

// ---------------------------------------------------------------------------------------------
// What the hash depends on

Model demo_model(const EnvHandle& env, Sense sense = Sense::Min) {
  // x gets index 0 and n gets index 1; the cases below reach n by that index.
  const VarIdx x = add(env, "x", Vtype::Binary);
  const VarIdx n = add(env, "n", Vtype::Integer, LazyBounds{Bound::number(0), Bound::number(10)});
  Model m = model_new("demo", sense, env);
  linear_add_term(m.objective.linear, x, 2.0);
  linear_add_term(m.objective.linear, n, -1.0);
  Expression a(env);
  linear_add_term(a.linear, x, 1.0);
  Expression b(env);
  linear_add_term(b.linear, n, 2.0);
  m.constraints.insert("c1", ok(constraint_new(std::move(a), Comparator::Le, 1.0, "c1")));
  m.constraints.insert("c2", ok(constraint_new(std::move(b), Comparator::Ge, -3.0, "c2")));
  return m;
}

TEST(ModelHash, SameContentsInTwoEnvironmentsHashEqual) {
  const Model a = demo_model(EnvHandle::make());
  const Model b = demo_model(EnvHandle::make());
  ASSERT_NE(environment_id(a.environment), environment_id(b.environment));
  EXPECT_EQ(ok(model_hash(a)), ok(model_hash(b)));
}

TEST(ModelHash, EachPartOfTheContentsCounts) {
  // Each case changes one thing in a fresh demo model and must move the hash away from this base.
  const uint64_t base = ok(model_hash(demo_model(EnvHandle::make())));
  struct Case {
    const char* what;
    void (*change)(Model&);
  };
  const Case cases[] = {
      {"name", [](Model& m) { m.name = "demo2"; }},
      {"sense", [](Model& m) { m.sense = Sense::Max; }},
      {"coefficient", [](Model& m) { m.objective.linear.biases.mutable_terms()[0].bias = 3.0; }},
      {"bound",
       [](Model& m) {
         m.environment.write()->variable_by_index_mut(VarIdx(1)).value()->bounds.upper =
             Bound::number(11);
       }},
      {"constraint order",
       [](Model& m) {
         // Re-inserting the same two constraints in swapped order changes the hash, so the
         // encoding follows insertion order, not key order.
         ConstraintCollection swapped;
         swapped.insert("c2", Constraint(*m.constraints.find("c2")));
         swapped.insert("c1", Constraint(*m.constraints.find("c1")));
         m.constraints = std::move(swapped);
       }},
      {"comparator", [](Model& m) { m.constraints.constraint_at(0).comparator = Comparator::Eq; }},
      {"offset -0.0 does not count, 1 does", [](Model& m) { m.objective.offset = 1.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model m = demo_model(EnvHandle::make());
    c.change(m);
    EXPECT_NE(ok(model_hash(m)), base);
  }
  Model m = demo_model(EnvHandle::make());
  // A -0.0 offset is left out of the encoding, so the hash equals the base.
  m.objective.offset = -0.0;
  EXPECT_EQ(ok(model_hash(m)), base);
}

TEST(ModelHash, VanishedVariableIsAnErrorNotAGuess) {
  EnvHandle env = EnvHandle::make();
  Model m = demo_model(env);
  // The variable is removed while the objective still names it; encoding fails with
  // VariableNotExisting, and the message is the index.
  ASSERT_TRUE(env.write()->remove_variable(VarIdx(1)));  // n, named by the objective
  auto r = model_hash(m);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), ErrorKind::VariableNotExisting);
  EXPECT_EQ(r.error().message(), "1");
  EXPECT_FALSE(encode_model_canonical(m).has_value());
}

// ---------------------------------------------------------------------------------------------
// Differential: random models against the reference encoder

double random_bias(std::mt19937_64& rng) {
  // Mixes +0.0, -0.0, NaN and 1.0 with eighths in [-125, 125], because (0..2000 - 1000)/8 falls in
  // that range. This exercises the zero, sign and NaN rules.
  switch (rng() % 8) {
    case 0:
      return 0.0;
    case 1:
      return -0.0;
    case 2:
      return kNaN;
    case 3:
      return 1.0;
    default:
      return static_cast<double>(static_cast<int>(rng() % 2001) - 1000) / 8.0;
  }
}

Expression random_expression(std::mt19937_64& rng, const EnvHandle& env,
                             const std::vector<VarIdx>& vars) {
  Expression e(env);
  if (rng() % 3 == 0) e.offset = random_bias(rng);
  // pick may return the same variable twice, so squares and repeated monomial indices occur.
  const auto pick = [&] { return vars[rng() % vars.size()]; };
  for (int k = static_cast<int>(rng() % 6); k > 0; --k)
    e.linear.biases.add(pick(), random_bias(rng));
  if (rng() % 2 == 0) {
    e.quadratic.emplace();
    for (int k = static_cast<int>(rng() % 6); k > 0; --k) {
      quadratic_entry(*e.quadratic, pick(), pick()) = random_bias(rng);
    }
    if (rng() % 3 == 0) {
      // A row without entries (rows stay sorted: insert it where it belongs, if absent).
      const VarIdx r = pick();
      auto& adj = e.quadratic->mutable_adj();
      auto it = std::lower_bound(adj.begin(), adj.end(), r,
                                 [](const TwoVarTerm& t, VarIdx i) { return t.idx < i; });
      // Adds the row only when that index has none; inserting at the lower_bound position keeps
      // the rows sorted by index.
      if (it == adj.end() || it->idx != r) adj.insert(it, TwoVarTerm{r, {}});
    }
  }
  if (rng() % 3 == 0) {
    e.higher_order.emplace();
    for (int k = static_cast<int>(rng() % 5); k > 0; --k) {
      // Monomial keys have three to five indices, any of which may repeat.
      std::vector<VarIdx> key(3 + rng() % 3);
      for (VarIdx& i : key) i = pick();
      higher_order_entry(*e.higher_order, key) = random_bias(rng);
    }
  }
  return e;
}

TEST(ModelHash, StreamingMatchesWholeEncodingOnRandomModels) {
  // A fixed seed makes every run build the same 300 models, so a failing round can be reproduced.
  std::mt19937_64 rng(20261214);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    EnvHandle env = EnvHandle::make();
    std::vector<VarIdx> vars;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int k = 0; k < count; ++k) {
      const Vtype vtype = static_cast<Vtype>(std::array{0, 2, 3, 4}[rng() % 4]);
      std::optional<LazyBounds> bounds;
      if ((vtype == Vtype::Integer || vtype == Vtype::Real) && rng() % 2 == 0) {
        bounds = LazyBounds{
            rng() % 2 ? Bound::number(-static_cast<double>(rng() % 5)) : Bound::unbounded(),
            rng() % 2 ? Bound::number(static_cast<double>(rng() % 5)) : Bound::unbounded()};
      }
      vars.push_back(add(env, "v" + std::to_string(k), vtype, bounds));
      if (vtype == Vtype::Binary && rng() % 3 == 0) {
        vars.push_back(ok(env.write()->invert_binary(vars.back())));
      }
    }
    // Large indices among few terms: the active flags come from sorted indices, not a bitmap.
    if (rng() % 4 == 0) {
      // A large jump in the next index puts one far variable among a few small ones, so dense
      // arrays grow long while the active set stays small.
      env.write()->set_next_index(100000 + static_cast<uint32_t>(rng() % 100000));
      vars.push_back(add(env, "far", Vtype::Real));
    }
    // A gap: a variable that nothing uses is removed, so ranks and indices part.
    const VarIdx spare = add(env, "spare", Vtype::Spin);
    add(env, "after", Vtype::Binary);
    ASSERT_TRUE(env.write()->remove_variable(spare));

    Model m = model_new("model" + std::to_string(round), rng() % 2 ? Sense::Min : Sense::Max, env);
    m.objective = random_expression(rng, env, vars);
    const size_t constraint_count = rng() % 5;
    for (size_t k = constraint_count; k > 0; --k) {
      Constraint c{random_expression(rng, env, vars), random_bias(rng),
                   static_cast<Comparator>(rng() % 3), "c" + std::to_string(k), false};
      std::string key = c.name;
      m.constraints.insert(std::move(key), std::move(c));
    }
    // The names c1 to cN are distinct, so every insert must be accepted.
    ASSERT_EQ(m.constraints.size(), constraint_count);
    const Bytes expected = ref_model(m);
    // The streaming encoder, its size function and the hash must each match the reference built
    // from the whole bytes.
    ASSERT_EQ(ok(encode_model_canonical(m)), expected);
    ASSERT_EQ(ok(model_canonical_size(m)), expected.size());
    ASSERT_EQ(ok(model_hash(m)), ref_hash(m));
  }
}

}  // namespace
}  // namespace om
