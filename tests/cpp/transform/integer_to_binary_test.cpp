/*
 * Tests the pass that replaces each bounded integer variable by binaries with whole-number weights
 * plus its lower bound as a constant offset. It covers the weight list for a range, forward
 * encoding of objective terms, constraint terms and unused variables, and refusals that leave
 * earlier variables encoded and later ones untouched. It also checks the artifact's stored bytes
 * and how lenient decoding is. Backward turns binary sample columns back into one integer column
 * and merges samples that become equal.
 */
#include "transform/integer_to_binary.h"

#include <gtest/gtest.h>

#include "transform/pass_ids.h"
#include "transform_test_util.h"

namespace om::testing {
namespace {

// Weights are powers of two while their running sum stays within the range, then one remainder.
// For 10 that is 1+2+4 = 7, and the next power 8 would pass 10, so the remainder is 3. For 7 the
// powers sum to exactly 7 and no remainder is added.
TEST(IntegerToBinary, CoefficientsReachEveryWholeNumberOfTheRange) {
  struct Case {
    uint64_t range;
    std::vector<uint64_t> coefficients;
  };
  const Case cases[] = {
      {0, {}},        {1, {1}},          {2, {1, 1}},        {5, {1, 2, 2}},
      {7, {1, 2, 4}}, {8, {1, 2, 4, 1}}, {10, {1, 2, 4, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    EXPECT_EQ(integer_to_binary_coefficients(c.range), c.coefficients);
  }
  // 1+2+…+2^62 = 2^63 − 1, and adding 2^63 reaches exactly 2^64 − 1, so the full range takes 64
  // powers and no remainder term.
  auto top = integer_to_binary_coefficients(UINT64_MAX);
  ASSERT_EQ(top.size(), 64u);
  EXPECT_EQ(top.back(), uint64_t{1} << 63);
}

struct ForwardCase {
  const char* label;
  double lower, upper;
  const char* objective;  // of the objective 1·x
  int64_t offset;
};

// Each case's offset is the lower bound and its weights come from the range. [3, 10] has range 7,
// giving 1, 2, 4. [-5, 5] has range 10, giving 1, 2, 4, 3. Equal bounds have range 0, give no
// binaries and leave only the constant.
TEST(IntegerToBinary, ForwardReplacesEachIntegerByItsBinaries) {
  const ForwardCase cases[] = {
      {"[0, 1]", 0, 1, "0 | x_b0:1", 0},
      {"[3, 10]", 3, 10, "3 | x_b0:1 x_b1:2 x_b2:4", 3},
      {"[-5, 5]", -5, 5, "-5 | x_b0:1 x_b1:2 x_b2:4 x_b3:3", -5},
      {"equal bounds", 4, 4, "4 |", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Model m = model_new_with_environment("m");
    VarRef x = add_var(m.environment, "x", Vtype::Integer, range(c.lower, c.upper));
    m.objective = build(m.environment, {0.0, {{x, 1.0}}});
    auto art = pok(integer_to_binary_forward(m));
    EXPECT_EQ(show(m.objective), c.objective);
    ASSERT_EQ(art.offsetmap.size(), 1u);
    EXPECT_EQ(art.offsetmap[0].second, c.offset);
    EXPECT_FALSE(environment_get_variable(m.environment, "x").has_value());
  }
}

// An unused integer is encoded as well: spare has range 1 and gets one binary of weight 1. x has
// range 2 and gets weights 1, 1, each scaled by its coefficient 3 in the constraint. New binaries
// follow the existing b, and the originals are removed.
TEST(IntegerToBinary, ConstraintsAndUnusedVariablesAreEncodedToo) {
  Model m = model_new_with_environment("m");
  VarRef x = add_var(m.environment, "x", Vtype::Integer, range(0, 2));
  add_var(m.environment, "spare", Vtype::Integer, range(1, 2));
  VarRef b = add_var(m.environment, "b", Vtype::Binary);
  add_constraint(m, build(m.environment, {0.0, {{x, 3.0}, {b, 1.0}}}), Comparator::Le, 4.0, "c");
  auto art = pok(integer_to_binary_forward(m));
  EXPECT_EQ(show(m.constraints.at(0).constraint.lhs), "0 | b:1 x_b0:3 x_b1:3");
  EXPECT_EQ(env_names(m.environment), (std::vector<std::string>{"b", "x_b0", "x_b1", "spare_b0"}));
  // The artifact lists the variables in environment order, so spare, which comes after x, is entry
  // 1.
  ASSERT_EQ(art.varmap.size(), 2u);
  EXPECT_EQ(art.varmap[1].first, "spare");
  EXPECT_EQ(art.varmap[1].second, (IntegerToBinaryArtifact::BinaryMap{{"spare_b0", 1}}));
}

// 2^53 is 9007199254740992, so an upper bound of 2^53 + 2 is too large. The bounds ±(2^52 + 2)
// each stay below 2^53, but their range of 2^53 + 4 does not.
TEST(IntegerToBinary, RefusalsNameTheVariable) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* label;
    std::optional<LazyBounds> bounds;
    std::string text;
  };
  const std::string prefix = "external: transformation 'integer-to-binary' errored: ";
  const Case cases[] = {
      {"lower unbounded", LazyBounds{Bound::unbounded(), Bound::number(3)},
       prefix + "Integer variable 'x' cannot be unbounded at lower for this pass."},
      {"upper unbounded", LazyBounds{Bound::number(0), Bound::unbounded()},
       prefix + "Integer variable 'x' cannot be unbounded at upper for this pass."},
      {"both unbounded", LazyBounds{Bound::unbounded(), Bound::unbounded()},
       prefix + "Integer variable 'x' cannot be unbounded at lower and upper for this pass."},
      {"magnitude above 2^53", range(0, 9007199254740994.0),
       prefix + "Integer variable 'x' has bounds whose range or magnitude exceeds 2^53 for this "
                "pass: whole numbers are not exact there."},
      {"range above 2^53", range(-4503599627370496.0 - 2, 4503599627370496.0 + 2),
       prefix + "Integer variable 'x' has bounds whose range or magnitude exceeds 2^53 for this "
                "pass: whole numbers are not exact there."},
  };
  (void)inf;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Model m = model_new_with_environment("m");
    // a comes before x, so it is already replaced by a_b0 when x is refused. The variable later is
    // never reached, and x keeps its place in the objective.
    VarRef a = add_var(m.environment, "a", Vtype::Integer, range(0, 1));
    VarRef x = add_var(m.environment, "x", Vtype::Integer, c.bounds);
    add_var(m.environment, "later", Vtype::Integer, range(0, 1));
    m.objective = build(m.environment, {0.0, {{a, 1.0}, {x, 1.0}}});
    EXPECT_EQ(failure_text(integer_to_binary_forward(m)), c.text);
    // The variable before it is encoded, the one after it is not visited.
    EXPECT_EQ(env_names(m.environment), (std::vector<std::string>{"x", "later", "a_b0"}));
    EXPECT_EQ(show(m.objective), "0 | x:1 a_b0:1");
  }
  {
    // Range 3 gives weights 1 and 2, named x_b0 and x_b1. x_b0 is created before the taken name
    // x_b1 fails, and it stays in the environment.
    SCOPED_TRACE("a taken binary name");
    Model m = model_new_with_environment("m");
    add_var(m.environment, "x", Vtype::Integer, range(0, 3));
    add_var(m.environment, "x_b1", Vtype::Binary);
    EXPECT_EQ(failure_text(integer_to_binary_forward(m)), "external: variable exists: x_b1");
    EXPECT_TRUE(environment_get_variable(m.environment, "x_b0").has_value());
  }
}

// stored_bytes wraps the message in the versioned, compressed envelope, so the comparison covers
// the whole stored form. An empty artifact stores the empty message.
TEST(IntegerToBinary, ArtifactBytesAndDecoding) {
  IntegerToBinaryArtifact art;
  art.varmap = {{"x", {{"x_b0", 1}, {"x_b1", 2}}}};
  art.offsetmap = {{"x", -5}};
  const std::vector<uint8_t> message = {
      0x0A, 1,   'x',  // varmap_keys
      0x12, 16,  0x0A, 4,    'x',  '_',  'b',  '0',  0x0A, 4,    'x',  '_',
      'b',  '1', 0x12, 2,    1,    2,    0x1A, 3,    0x0A, 1,    'x',          // offsetmap_keys
      0x22, 10,  0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};  // offsetmap_vals
  auto bytes = pok(encode_integer_to_binary_artifact(art));
  EXPECT_EQ(bytes, stored_bytes(message));
  auto back = pok(decode_integer_to_binary_artifact(bytes));
  EXPECT_EQ(back.varmap, art.varmap);
  EXPECT_EQ(back.offsetmap, art.offsetmap);
  EXPECT_EQ(pok(encode_integer_to_binary_artifact({})), stored_bytes({}));

  // Three keys and two binary maps: two integer variables.
  const std::vector<uint8_t> uneven = {0x0A, 1, 'a', 0x0A, 1, 'b', 0x0A, 1, 'c', 0x12, 0, 0x12, 0};
  EXPECT_EQ(pok(decode_integer_to_binary_artifact(uneven)).varmap.size(), 2u);
  // An offsets field that cannot be read fails, and the text names the field.
  auto bad = decode_integer_to_binary_artifact(std::vector<uint8_t>{0x0A, 1, 'a', 0x22, 1, 0x80});
  EXPECT_NE(failure_text(bad).find("SerIntegerToBinaryArtifact.offsetmap_vals"), std::string::npos);
}

// x = 3 + 1·b0 + 2·b1 + 2·b2. Sample 0 (1,0,1) gives 6, sample 1 (1,1,0) gives 6 and sample 2
// (0,0,0) gives 3. The first two also agree on y = 0, so they merge. The binary columns are
// dropped and x is appended after y.
TEST(IntegerToBinary, BackwardRebuildsIntegersAndMergesSamples) {
  IntegerToBinaryArtifact art;
  art.varmap = {{"x", {{"x_b0", 1}, {"x_b1", 2}, {"x_b2", 2}}}};
  art.offsetmap = {{"x", 3}};
  Solution s = solution_with({{"x_b0", {SampleKind::Binary, {1, 1, 0}}},
                              {"y", {SampleKind::Binary, {0, 0, 1}}},
                              {"x_b1", {SampleKind::Binary, {0, 1, 0}}},
                              {"x_b2", {SampleKind::Binary, {1, 0, 0}}}});
  s.counts = {2, 3, 1};
  Solution out = pok(integer_to_binary_backward(art, std::move(s)));
  // 1,0,1 and 1,1,0 both give 3 + 3 = 6: one sample with the summed count.
  EXPECT_EQ(column_names(out), (std::vector<std::string>{"y", "x"}));
  EXPECT_EQ(out.samples.find("x")->kind, SampleKind::Integer);
  EXPECT_EQ(out.samples.find("x")->values, (std::vector<double>{6, 3}));
  EXPECT_EQ(out.counts, (std::vector<uint64_t>{5, 1}));

  // The single-column solution lacks x_b1, which stops the rebuild with that name.
  Solution missing = solution_with({{"x_b0", {SampleKind::Binary, {1}}}});
  EXPECT_EQ(failure_text(integer_to_binary_backward(art, std::move(missing))),
            "external: transformation 'integer-to-binary' errored: No entry for variable 'x_b1' "
            "in solution.");
  // The registered backward checks the tag before it decodes, so valid bytes under another pass's
  // tag are refused.
  auto bytes = pok(encode_integer_to_binary_artifact(art));
  EXPECT_EQ(failure_text(integer_to_binary_registered_backward(
                erased_artifact(pass_ids::kLeToEq, bytes), {})),
            "artifact type mismatch: expected 'orvane_model::integer-to-binary', found "
            "'orvane_model::le-to-eq-constraints'");
}

// [3, 10] encodes as 3 + b0 + 2·b1 + 4·b2, so the sample 1, 0, 1 gives 3 + 1 + 4 = 8.
TEST(IntegerToBinary, ForwardThenBackwardRoundTrip) {
  Model m = model_new_with_environment("m");
  add_var(m.environment, "x", Vtype::Integer, range(3, 10));
  auto art = pok(integer_to_binary_forward(m));
  auto bytes = pok(encode_integer_to_binary_artifact(art));
  Solution s = solution_with({{"x_b0", {SampleKind::Binary, {1}}},
                              {"x_b1", {SampleKind::Binary, {0}}},
                              {"x_b2", {SampleKind::Binary, {1}}}});
  Solution out = pok(
      integer_to_binary_registered_backward(erased_artifact(pass_ids::kIntegerToBinary, bytes), s));
  EXPECT_EQ(out.samples.find("x")->values, std::vector<double>{8});
}

}  // namespace
}  // namespace om::testing
