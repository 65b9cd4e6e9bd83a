// The expression message in both versions.
#include "serializer/expression_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_test_util.h"

namespace om {
namespace {

using pb::Bytes;
using testing::binaries;
using testing::cubic;
using testing::hex;
using testing::lin;
using testing::linear_terms;
using testing::ok;
using testing::Outcome;
using testing::outcome_of;
using testing::Pair;
using testing::quad;
using testing::quadratic_pairs;
using testing::sum;

// Shorthand for a version-0 decode that the test expects to succeed; the result is unwrapped with
// ok, so callers get the Expression itself.
Expression decode_v0(const Bytes& bytes, const EnvHandle& env) {
  return ok(decode_expression(bytes, kVersion0, env));
}

// Text streamed after a failed equality check, so the mismatch shows both expressions.
std::string debug(const Expression& e) { return expression_debug(e); }

// A byte-exact case: make builds the expression against the environment the loop supplies, and
// bytes is the expected message as hex text, turned into Bytes by hex.
struct WorkedCase {
  const char* name;
  std::function<Expression(const EnvHandle&)> make;
  const char* bytes;
};

// The worked messages: each expression writes exactly these bytes and reads back equal.
TEST(ExpressionMessage, WorkedBytes) {
  // The first case pins the empty message: the zero constant encodes to no bytes at all.
  const WorkedCase cases[] = {
      {"constant 0", [](const EnvHandle& env) { return Expression(env); }, ""},
      {"constant only", [](const EnvHandle& env) { return testing::constant(env, 3.5); },
       "19 00 00 00 00 00 00 0C 40"},
      {"2 x0 + 3",
       [](const EnvHandle& env) { return sum(lin(env, 0, 2.0), testing::constant(env, 3.0)); },
       "08 01 12 01 01 19 00 00 00 00 00 00 08 40 22 08 00 00 00 00 00 00 00 40"},
      {"1.5 x0 x1", [](const EnvHandle& env) { return quad(env, 0, 1, 1.5); },
       "08 02 12 02 01 01 28 01 32 01 00 3A 01 01 42 08 00 00 00 00 00 00 F8 3F 4A 01 01"},
      {"x1 - 0.5 x0 x2 (linear and quadratic)",
       [](const EnvHandle& env) { return sum(lin(env, 1, 1.0), quad(env, 0, 2, -0.5)); },
       "08 03 12 03 01 01 01 22 10 00 00 00 00 00 00 00 00 00 00 00 00 00 00 F0 3F"
       "28 01 32 01 00 3A 01 02 42 08 00 00 00 00 00 00 E0 BF 4A 01 01"},
      {"2 x0 x1 x2 (higher order)", [](const EnvHandle& env) { return cubic(env, 0, 1, 2, 2.0); },
       "08 03 12 03 01 01 01 50 01 5A 08 00 00 00 00 00 00 00 40 62 03 00 01 02 6A 01 03"},
  };
  // Each case runs in its own binaries(3) environment, so indices 0 to 2 exist and no case sees
  // another's variables.
  for (const WorkedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EnvHandle env = binaries(3);
    Expression e = c.make(env);
    // Both directions are pinned separately: the encoder's output is compared with the expected
    // bytes, and the expected bytes, not the encoder output, are then decoded and compared.
    EXPECT_EQ(encode_expression_v0(e), hex(c.bytes));
    Expression back = decode_v0(hex(c.bytes), env);
    EXPECT_TRUE(expression_is_equal_with_offset(back, e)) << debug(back) << "\n" << debug(e);
  }
}

// The constant zero encodes to an empty payload, and an empty payload decodes to offset 0 with no
// linear biases and with absent quadratic and higher-order parts, not empty ones.
TEST(ExpressionMessage, EmptyMessageIsTheConstantZero) {
  EnvHandle env = binaries(1);
  auto bytes = encode_expression(Expression(env), false, std::nullopt);
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->empty());
  Expression back = decode_v0({}, env);
  EXPECT_EQ(back.offset, 0.0);
  EXPECT_TRUE(back.linear.biases.empty());
  EXPECT_FALSE(back.quadratic);
  EXPECT_FALSE(back.higher_order);
}

// The expression has a linear term, a quadratic pair, a cubic monomial and a non-zero offset, so
// every part crosses the envelope under both compression settings.
TEST(ExpressionMessage, EnvelopedRoundTripBothCompressions) {
  EnvHandle env = binaries(5);
  Expression e = sum(sum(lin(env, 4, -1.25), quad(env, 3, 1, 7.0)), cubic(env, 0, 2, 4, 0.5));
  e.offset = -2.0;
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    auto bytes = encode_expression(e, compress, 3);
    ASSERT_TRUE(bytes);
    // The version is read from the envelope and passed on to decode_expression, so the test does
    // not fix which message version the encoder chose.
    auto payload = decode_enveloped(*bytes);
    ASSERT_TRUE(payload);
    Expression back = ok(decode_expression(payload.value().payload, payload.value().version, env));
    EXPECT_TRUE(expression_is_equal_with_offset(back, e)) << debug(back);
  }
}

// Decoding against a new environment made from the old one's bytes: equal contents by name, new
// identifier, nothing shared.
TEST(ExpressionMessage, RoundTripAcrossNewEnvironment) {
  // Three variables of different vtypes, so the copied environment must carry each name and vtype
  // for the contents to match.
  EnvHandle env = EnvHandle::make();
  auto a = testing::add_var(env, "a", Vtype::Integer);
  auto s = testing::add_var(env, "s", Vtype::Spin);
  auto r = testing::add_var(env, "r", Vtype::Real);
  Expression e = sum(sum(testing::var(a), testing::mul(testing::var(s), testing::var(r))),
                     testing::mul(testing::mul(testing::var(a), testing::var(s)), testing::var(r)));
  EnvHandle fresh = testing::copy_through_bytes(env);
  Expression back = decode_v0(encode_expression_v0(e), fresh);
  // The copy has its own identifier and the decoded expression is bound to it; contents match by
  // name, while plain equality fails because the environments differ.
  EXPECT_NE(environment_id(fresh), environment_id(env));
  EXPECT_TRUE(back.envidx.same_cell(fresh));
  EXPECT_TRUE(expression_equal_contents_both(back, e)) << debug(back);
  EXPECT_FALSE(expression_is_equal(back, e));  // other environment
}

// The inverted partner's linear term is marked active, so it comes back.
TEST(ExpressionMessage, InvertedBinaryTermsSurvive) {
  // With two binaries at 0 and 1, the inverted partner of variable 0 takes the next index, 2.
  EnvHandle env = binaries(2);
  VarRef inv = ok(variable_invert(testing::ref(env, 0)));
  ASSERT_EQ(inv.idx.v, 2u);
  Expression e = sum(testing::scaled(testing::var(inv), 2.0), quad(env, 0, 1, 3.0));
  Bytes bytes = encode_expression_v0(e);
  SerExpression msg = ok(pb::decode<SerExpression>(bytes));
  // The partner is left out of num_variables but still has an active entry, so the active list is
  // one longer than num_variables.
  EXPECT_EQ(msg.num_variables, 2u);  // the inverted variable is not counted
  EXPECT_EQ(msg.active, (std::vector<uint8_t>{1, 1, 1}));
  Expression back = decode_v0(bytes, env);
  EXPECT_EQ(linear_terms(back), (std::vector<std::pair<uint32_t, double>>{{2, 2.0}}));
  EXPECT_TRUE(expression_is_equal_with_offset(back, e));
  // A message that leaves it inactive (as other writers do) drops only the linear term.
  msg.active[2] = 0;
  back = decode_v0(pb::encode(msg), env);
  EXPECT_TRUE(linear_terms(back).empty());
  EXPECT_EQ(quadratic_pairs(back), (std::vector<Pair>{{0, 1, 3.0}}));
}

// Pairs 0-1 with 2.0 and 0-2 with -2.0 share row 0 and sum to zero; the decoder keeps each pair on
// its own rather than judging the row by its sum.
TEST(ExpressionMessage, ZeroBiasesAndCancellingRows) {
  EnvHandle env = binaries(4);
  // A row whose biases sum to 0 keeps both terms.
  Expression e = sum(quad(env, 0, 1, 2.0), quad(env, 0, 2, -2.0));
  Expression back = decode_v0(encode_expression_v0(e), env);
  EXPECT_EQ(quadratic_pairs(back), (std::vector<Pair>{{0, 1, 2.0}, {0, 2, -2.0}}));

  // Stored zero biases: linear and quadratic ones are not restored, higher-order ones are.
  SerExpression msg;
  // Four active entries match the four binaries; only index 1 of the two linear biases is
  // non-zero, so only it is restored.
  msg.active = {1, 1, 1, 1};
  msg.linear = {0.0, 1.0};
  msg.quad_size = 1;
  // Row 0 has partners 1 and 2 with biases 0.0 and 4.0: the zero pair 0-1 is dropped and 0-2 is
  // kept.
  msg.quad_neighborhood_indices = {0};
  msg.quad_neighborhoods_len = {2};
  msg.quad_neighborhoods = {1, 2};
  msg.quad_neighborhoods_values = {0.0, 4.0};
  msg.ho_size = 1;
  msg.ho_values = {0.0};
  msg.ho_lens = {3};
  // The monomial lists its indices as 3, 1, 2, yet its key comes back as "1-2-3", ascending
  // whatever the message order, and its zero bias is kept.
  msg.ho_indices = {3, 1, 2};
  back = decode_v0(pb::encode(msg), env);
  EXPECT_EQ(linear_terms(back), (std::vector<std::pair<uint32_t, double>>{{1, 1.0}}));
  EXPECT_EQ(quadratic_pairs(back), (std::vector<Pair>{{0, 2, 4.0}}));
  ASSERT_TRUE(back.higher_order);
  ASSERT_EQ(back.higher_order->size(), 1u);
  EXPECT_EQ(back.higher_order->entries()[0].key, "1-2-3");
  EXPECT_EQ(back.higher_order->entries()[0].bias, 0.0);
}

// Whether a part is present follows quad_size and ho_size alone: non-zero sizes with empty lists
// give present but empty parts, and filled lists are ignored when their size is 0.
TEST(ExpressionMessage, PartPresenceFollowsTheSizes) {
  EnvHandle env = binaries(3);
  struct Case {
    const char* name;
    uint32_t quad_size;
    bool fill_quad;
    uint32_t ho_size;
    bool fill_ho;
    bool want_quad;
    bool want_ho;
  } cases[] = {
      {"sizes 0, lists empty", 0, false, 0, false, false, false},
      {"sizes set, lists empty: empty parts", 2, false, 1, false, true, true},
      {"sizes 0, lists filled: lists ignored", 0, true, 0, true, false, false},
      {"sizes set, lists filled", 1, true, 1, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SerExpression msg;
    msg.quad_size = c.quad_size;
    msg.ho_size = c.ho_size;
    if (c.fill_quad) {
      msg.quad_neighborhood_indices = {0};
      msg.quad_neighborhoods_len = {1};
      msg.quad_neighborhoods = {1};
      msg.quad_neighborhoods_values = {2.0};
    }
    if (c.fill_ho) {
      msg.ho_values = {1.0};
      msg.ho_lens = {3};
      msg.ho_indices = {0, 1, 2};
    }
    Expression back = decode_v0(pb::encode(msg), env);
    EXPECT_EQ(back.quadratic.has_value(), c.want_quad);
    EXPECT_EQ(back.higher_order.has_value(), c.want_ho);
    if (c.want_quad) {
      EXPECT_EQ(back.quadratic->adj().size(), c.fill_quad ? 1u : 0u);
    }
    if (c.want_ho) {
      EXPECT_EQ(back.higher_order->size(), c.fill_ho ? 1u : 0u);
    }
  }
  // An encoded part with no rows (or no monomials) has a size of 0 and comes back absent.
  Expression e(env);
  e.quadratic.emplace();
  e.higher_order.emplace();
  Expression back = decode_v0(encode_expression_v0(e), env);
  EXPECT_FALSE(back.quadratic);
  EXPECT_FALSE(back.higher_order);
}

// Trace: row 2 gets partner 0 at 1.0, row 0 gets partner 2 at 2.0 and partner 0 at 5.0, row 1 gets
// partner 1 at 3.0; pair 0-2 from both rows merges to 3.0, and the diagonals 0-0 and 1-1 stay as
// pairs, listed in ascending order.
TEST(ExpressionMessage, QuadraticEntriesAddUpAndRepeatedPairsMerge) {
  EnvHandle env = binaries(3);
  SerExpression msg;
  msg.quad_size = 3;
  // Rows out of order, a pair given from both sides and a diagonal pair.
  msg.quad_neighborhood_indices = {2, 0, 1};
  msg.quad_neighborhoods_len = {1, 2, 1};
  msg.quad_neighborhoods = {0, 2, 0, 1};
  msg.quad_neighborhoods_values = {1.0, 2.0, 5.0, 3.0};
  Expression back = decode_v0(pb::encode(msg), env);
  EXPECT_EQ(quadratic_pairs(back), (std::vector<Pair>{{0, 0, 5.0}, {0, 2, 3.0}, {1, 1, 3.0}}));
}

TEST(ExpressionMessage, VersionOneLinearForms) {
  EnvHandle env = binaries(8);
  SerExpressionV1 msg;
  // is_new selects the sparse form, where linear_indices and linear pair up by position.
  msg.is_new = true;
  // Trace: index 5 gets 1.0 and -1.0, adding up to 0.0, which stays; 7 gets 4.0; 2 gets a zero
  // bias and adds nothing; 3 has no bias and is skipped.
  msg.linear_indices = {5, 5, 7, 2, 3};
  msg.linear = {1.0, -1.0, 4.0, 0.0};  // shorter: the last index has no bias
  Bytes bytes = pb::encode(msg);
  Expression back = ok(decode_expression(bytes, kVersion1, env));
  // Repeated indices add up, and a sum of 0 stays; a zero bias adds nothing.
  EXPECT_EQ(linear_terms(back), (std::vector<std::pair<uint32_t, double>>{{5, 0.0}, {7, 4.0}}));
  // Read as version 0, fields 14 and 19 are unknown and skipped: the dense form (no active) is
  // empty.
  EXPECT_TRUE(linear_terms(decode_v0(bytes, env)).empty());

  // With is_new left unset, version 1 reads the dense active and linear form; index 0 is inactive,
  // so its 9.0 is dropped.
  SerExpressionV1 dense;
  dense.active = {0, 1, 1};
  dense.linear = {9.0, 2.0, 3.0};
  back = ok(decode_expression(pb::encode(dense), kVersion1, env));
  EXPECT_EQ(linear_terms(back), (std::vector<std::pair<uint32_t, double>>{{1, 2.0}, {2, 3.0}}));
}

// Each byte string is cut short or malformed in one field; the error is of the Decoding kind, and
// its text joins kPrefix with the field path and the reason.
TEST(ExpressionMessage, DecodeFailureTexts) {
  EnvHandle env = binaries(2);
  const std::string kPrefix = "decoding failed: failed to decode Protobuf message: ";
  struct Case {
    const char* bytes;
    std::string text;
  } cases[] = {
      {"19 00 00", "SerExpression.offset: buffer underflow"},
      {"12 02 01", "SerExpression.active: buffer underflow"},
      {"22 03 00 00 00", "SerExpression.linear: buffer underflow"},
      {"22 03 00 00 00 00 00 00 00 00", "SerExpression.linear: delimited length exceeded"},
      {"28 FF FF FF FF FF FF FF FF FF FF", "SerExpression.quad_size: invalid varint"},
      {"29 00 00 00 00 00 00 00 00",
       "SerExpression.quad_size: invalid wire type: SixtyFourBit "
       "(expected Varint)"},
      {"1A 00", "SerExpression.offset: invalid wire type: LengthDelimited (expected SixtyFourBit)"},
      {"00", "invalid tag value: 0"},
      {"0F", "invalid wire type value: 7"},
      {"7C", "unexpected end group tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto r = decode_expression(hex(c.bytes), kVersion0, env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Decoding);
    EXPECT_EQ(r.error().display(), kPrefix + c.text);
  }
  // A version-1 field is reported under the SerExpression name as well, with the same prefix.
  auto v1 = decode_expression(hex("70 FF"), kVersion1, env);
  ASSERT_FALSE(v1);
  EXPECT_EQ(v1.error().display(), kPrefix + "SerExpression.linear_indices: invalid varint");
}

// Every index a decoded term names must be a variable of the environment given: no silent
// binding to another variable, no read past the environment later.
TEST(ExpressionMessage, UnknownIndicesAreRefused) {
  // Three binaries plus an inverted partner give indices 0 to 3; removing 1 leaves 0, 2 and 3, so
  // 1 is a hole inside the range, while 5, 7 and 9 lie past its end.
  EnvHandle env = binaries(3);
  ASSERT_TRUE(ok(variable_invert(testing::ref(env, 0))).idx.v == 3);
  {
    auto guard = env.write();
    ASSERT_TRUE(guard->remove_variable(VarIdx(1)));  // index 1 is used no more
  }
  // Refusals are Decoding errors whose text names the field and the index, without the Protobuf
  // prefix of the wire errors above.
  auto refuse = [&](const Bytes& bytes, uint32_t version, const std::string& text) {
    auto r = decode_expression(bytes, version, env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Decoding);
    EXPECT_EQ(r.error().display(), "decoding failed: " + text);
  };
  SerExpression m;
  m.active = {1, 1};
  m.linear = {1.0, 2.0};
  refuse(pb::encode(m), kVersion0,
         "SerExpression.active: variable index 1 is not in the environment");
  m = SerExpression{};
  m.quad_size = 1;
  m.quad_neighborhood_indices = {7};
  m.quad_neighborhoods_len = {1};
  m.quad_neighborhoods = {0};
  m.quad_neighborhoods_values = {1.0};
  refuse(pb::encode(m), kVersion0,
         "SerExpression.quad_neighborhood_indices: variable index 7 is not in the environment");
  m.quad_neighborhood_indices = {0};
  // The row index is valid here; the partner is the largest uint32, and it is refused by value.
  m.quad_neighborhoods = {4294967295u};
  refuse(pb::encode(m), kVersion0,
         "SerExpression.quad_neighborhoods: variable index 4294967295 is not in the environment");
  m = SerExpression{};
  m.ho_size = 1;
  m.ho_values = {1.0};
  m.ho_lens = {3};
  m.ho_indices = {0, 2, 9};
  refuse(pb::encode(m), kVersion0,
         "SerExpression.ho_indices: variable index 9 is not in the environment");
  SerExpressionV1 v1;
  v1.is_new = true;
  v1.linear_indices = {3, 5};
  v1.linear = {1.0, 1.0};
  refuse(pb::encode(v1), kVersion1,
         "SerExpression.linear_indices: variable index 5 is not in the environment");

  // Terms that are not restored name no variable: nothing to check.
  m = SerExpression{};
  // Index 1 and index 5 are active, but every bias is 0.0, so no term is restored and neither
  // index is checked.
  m.active = {0, 1, 0, 0, 0, 1};
  m.linear = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  EXPECT_TRUE(decode_expression(pb::encode(m), kVersion0, env));
  // The indices that remain, the inverted partner included, are accepted.
  Expression ok_terms = ok(decode_expression(
      encode_expression_v0(sum(lin(env, 0, 1.0), lin(env, 3, 1.0))), kVersion0, env));
  EXPECT_EQ(linear_terms(ok_terms).size(), 2u);
}

// These messages pass the wire decoder but name positions beyond their lists; the outcome must be
// Internal with this exact text, not a Decoding error.
TEST(ExpressionMessage, PositionsPastTheirListsAreInternalFailures) {
  EnvHandle env = binaries(3);
  struct Case {
    const char* name;
    std::function<void(SerExpression&)> set;
    const char* text;
  } cases[] = {
      {"row longer than partners",
       [](SerExpression& m) {
         m.quad_size = 1;
         m.quad_neighborhood_indices = {0};
         m.quad_neighborhoods_len = {2};
         m.quad_neighborhoods = {1};
         m.quad_neighborhoods_values = {1.0, 2.0};
       },
       "malformed SerExpression: quad_neighborhoods_len runs past the end of quad_neighborhoods "
       "or quad_neighborhoods_values"},
      {"row longer than values (zero bias first)",
       [](SerExpression& m) {
         // The single value has a zero bias that would be skipped, yet the huge row length is
         // still caught, so the length is checked even where no term is restored.
         m.quad_size = 1;
         m.quad_neighborhood_indices = {0};
         m.quad_neighborhoods_len = {4000000000u};
         m.quad_neighborhoods = {1, 2};
         m.quad_neighborhoods_values = {0.0};
       },
       "malformed SerExpression: quad_neighborhoods_len runs past the end of quad_neighborhoods "
       "or quad_neighborhoods_values"},
      {"monomial past the indices",
       [](SerExpression& m) {
         m.ho_size = 1;
         m.ho_values = {1.0, 1.0};
         // The first monomial takes indices 0 and 1, leaving one index for a monomial whose length
         // is the largest uint32.
         m.ho_lens = {2, 4294967295u};
         m.ho_indices = {0, 1, 2};
       },
       "malformed SerExpression: ho_lens runs past the end of ho_indices"},
      {"monomial of no index",
       [](SerExpression& m) {
         m.ho_size = 1;
         m.ho_values = {1.0};
         // A monomial of length 0 is refused even though it would read nothing past its list.
         m.ho_lens = {0};
       },
       "malformed SerExpression: ho_lens holds a monomial of no index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SerExpression m;
    c.set(m);
    Bytes bytes = pb::encode(m);
    Outcome o = outcome_of<Expression>([&] { return decode_expression(bytes, kVersion0, env); });
    EXPECT_EQ(o.kind, Outcome::Internal);
    EXPECT_EQ(o.text, c.text);
  }
}

// Removing variable 1 after the expression was built leaves a term naming a lost index; the
// encoder throws InternalFailure with this text, and ADD_FAILURE is reached only if nothing was
// thrown.
TEST(ExpressionMessage, EncodingAVariableTheEnvironmentLostIsAnInternalFailure) {
  EnvHandle env = binaries(2);
  Expression e = lin(env, 1, 1.0);
  {
    auto guard = env.write();
    ASSERT_TRUE(guard->remove_variable(VarIdx(1)));
  }
  try {
    (void)encode_expression_v0(e);
    ADD_FAILURE() << "no failure";
  } catch (const InternalFailure& f) {
    EXPECT_EQ(std::string(f.what()),
              "variable 1 of an encoded expression is not in its environment");
  }
}

// A binary record with bounds [0, 1], name "v" plus the index and no inverted partner, used to
// place variables at chosen indices through insert_record.
Variable binary_record(uint32_t i) {
  Bounds b{Bound::number(0), Bound::number(1)};
  return Variable{b, "v" + std::to_string(i), std::nullopt, Vtype::Binary};
}

// KnownIndices is built from an environment and answers membership; the dense set is probed at
// neighbours of its members and beyond its largest index, and the sparse set at neighbours of its
// members and at the largest uint32.
TEST(ExpressionMessage, KnownIndicesDenseAndSparse) {
  // Dense: a bit per index.
  Environment dense;
  for (uint32_t i : {0u, 3u, 64u, 130u}) {
    ASSERT_TRUE(dense.insert_record(VarIdx(i), binary_record(i)));
  }
  // Sparse: indices far apart.
  Environment sparse;
  for (uint32_t i : {5u, 1000000000u, 4294967294u}) {
    ASSERT_TRUE(sparse.insert_record(VarIdx(i), binary_record(i)));
  }
  KnownIndices d(dense), s(sparse);
  for (uint32_t i : {0u, 3u, 64u, 130u}) EXPECT_TRUE(d.contains(i)) << i;
  for (uint32_t i : {1u, 63u, 129u, 131u, 192u, 4294967295u}) EXPECT_FALSE(d.contains(i)) << i;
  for (uint32_t i : {5u, 1000000000u, 4294967294u}) EXPECT_TRUE(s.contains(i)) << i;
  for (uint32_t i : {0u, 6u, 999999999u, 4294967295u}) EXPECT_FALSE(s.contains(i)) << i;
  // An empty environment knows no index, not even 0.
  EXPECT_FALSE(KnownIndices(Environment()).contains(0));
}

}  // namespace
}  // namespace om
