/*
 * Tests the pass that replaces every variable of one vtype, binary or spin, with a new variable of
 * the other type and substitutes it into the objective and constraints. Each forward run returns
 * an artifact that pairs each old name with its new name and records both vtypes. The artifact is
 * encoded to stored bytes, and those bytes feed the backward step, which turns solution columns of
 * the new variables back into columns of the old ones. The forward tests pin naming, prefixes,
 * name clashes and refused targets. The artifact tests pin the exact bytes and how decoding
 * handles malformed or repeated fields.
 */
#include "transform/binary_spin.h"

#include <gtest/gtest.h>

#include "core/sqids.h"
#include "transform/pass_ids.h"
#include "transform_test_util.h"

namespace om::testing {
namespace {

// One conversion scenario: variable a of the source vtype, with the given objective coefficient,
// is converted toward the target vtype. The test then expects the new name and the printed
// objective.
struct ForwardCase {
  const char* label;
  Vtype source;
  Vtype target;
  std::optional<std::string> prefix;
  double coefficient;
  const char* new_name;
  const char* objective;
};

// Each case checks the substitution b = (1 - s)/2 toward spin and s = 1 - 2b toward binary. For
// example, 3b = 1.5 - 1.5s, 2s = 2 - 4b and -1·s = -1 + 2b. Without a prefix, the new name starts
// with "s" toward spin and "x" toward binary.
TEST(BinarySpinForward, ReplacesEveryVariableOfTheSourceType) {
  const ForwardCase cases[] = {
      {"binary to spin, default prefix", Vtype::Binary, Vtype::Spin, std::nullopt, 3.0, "s_a",
       "1.5 | s_a:-1.5"},
      {"spin to binary, prefix b", Vtype::Spin, Vtype::Binary, "b", 2.0, "b_a", "2 | b_a:-4"},
      {"spin to binary, default prefix", Vtype::Spin, Vtype::Binary, std::nullopt, -1.0, "x_a",
       "-1 | x_a:2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Model m = model_new_with_environment("m");
    VarRef a = add_var(m.environment, "a", c.source);
    m.objective = build(m.environment, {0.0, {{a, c.coefficient}}});
    auto art = pok(binary_spin_forward(m, c.target, c.prefix));
    EXPECT_EQ(show(m.objective), c.objective);
    // The map holds one (old name, new name) pair per replaced variable.
    ASSERT_EQ(art.map.size(), 1u);
    EXPECT_EQ(art.map[0].first, "a");
    EXPECT_EQ(art.map[0].second, c.new_name);
    EXPECT_EQ(art.old_vtype, c.source);
    EXPECT_EQ(art.new_vtype, c.target);
    // The old variable leaves the environment, so only the new one remains.
    EXPECT_EQ(env_names(m.environment), std::vector<std::string>{c.new_name});
  }
}

// Every source-typed variable is converted, even one that appears nowhere. Integer and real
// variables keep their names and types.
TEST(BinarySpinForward, ConvertsUnusedVariablesAndKeepsOtherTypes) {
  Model m = model_new_with_environment("m");
  VarRef a = add_var(m.environment, "a", Vtype::Binary);
  add_var(m.environment, "unused", Vtype::Binary);
  VarRef n = add_var(m.environment, "n", Vtype::Integer, range(0, 3));
  add_var(m.environment, "r", Vtype::Real);
  m.objective = build(m.environment, {0.0, {{a, 1.0}, {n, 1.0}}});
  add_constraint(m, build(m.environment, {0.0, {{a, 2.0}, {n, 1.0}}}), Comparator::Le, 3.0, "c");
  pok(binary_spin_forward(m, Vtype::Spin, std::nullopt));
  EXPECT_EQ(env_names(m.environment), (std::vector<std::string>{"n", "r", "s_a", "s_unused"}));
  // a + n becomes 0.5 - 0.5·s_a + n.
  EXPECT_EQ(show(m.objective), "0.5 | n:1 s_a:-0.5");
  // The constant the substitution produces stays on the left; the right side is unchanged.
  EXPECT_EQ(show(m.constraints.at(0).constraint.lhs), "1 | n:1 s_a:-1");
  EXPECT_EQ(m.constraints.at(0).constraint.rhs, 3.0);
}

// The default name s_a is already taken, so the new name adds "_" and the Sqids encoding of the
// source variable's index.
TEST(BinarySpinForward, ClashingNameTakesTheShortIdentifierOfTheIndex) {
  Model m = model_new_with_environment("m");
  VarRef a = add_var(m.environment, "a", Vtype::Binary);
  add_var(m.environment, "s_a", Vtype::Real);
  m.objective = build(m.environment, {0.0, {{a, 1.0}}});
  auto art = pok(binary_spin_forward(m, Vtype::Spin, std::nullopt));
  const std::string expected = "s_a_" + sqids_encode_one(a.idx.v);
  ASSERT_EQ(art.map.size(), 1u);
  EXPECT_EQ(art.map[0].second, expected);
  EXPECT_EQ(show(m.objective), "0.5 | " + expected + ":-0.5");
}

TEST(BinarySpinForward, SecondLevelClashAndBadTargetsFail) {
  {
    // The fallback name is tried only once. If it is also taken, the pass fails with an insert
    // error that names it.
    SCOPED_TRACE("the lengthened name is not tested again");
    Model m = model_new_with_environment("m");
    VarRef a = add_var(m.environment, "a", Vtype::Binary);
    add_var(m.environment, "s_a", Vtype::Real);
    const std::string taken = "s_a_" + sqids_encode_one(a.idx.v);
    add_var(m.environment, taken, Vtype::Real);
    auto r = binary_spin_forward(m, Vtype::Spin, std::nullopt);
    EXPECT_EQ(failure_text(r),
              "external: transformation 'binary-spin' errored: binary-spin "
              "insert ('" +
                  taken + "'): variable exists: " + taken);
  }
  // Any target other than Binary or Spin is refused before anything changes, so the environment
  // and objective stay as they were.
  for (Vtype target : {Vtype::Integer, Vtype::InvertedBinary, Vtype::Real}) {
    SCOPED_TRACE(std::string(vtype_text(target)));
    Model m = model_new_with_environment("m");
    VarRef a = add_var(m.environment, "a", Vtype::Binary);
    m.objective = build(m.environment, {0.0, {{a, 1.0}}});
    auto r = binary_spin_forward(m, target, std::nullopt);
    EXPECT_EQ(failure_text(r),
              "external: transformation error: BinarySpinPass: unsupported "
              "target vtype '" +
                  std::string(vtype_text(target)) + "'");
    EXPECT_EQ(env_names(m.environment), std::vector<std::string>{"a"});
    EXPECT_EQ(show(m.objective), "0 | a:1");
  }
}

// The encoded message holds the keys and the values as separate fields, then the old and new
// vtypes written as text. stored_bytes wraps the message in the stored form that encode returns.
TEST(BinarySpinArtifact, StoredBytesAndRoundTrip) {
  BinarySpinArtifact art;
  art.map = {{"a", "s_a"}};
  art.old_vtype = Vtype::Binary;
  art.new_vtype = Vtype::Spin;
  const std::vector<uint8_t> message = {0x0A, 1,   'a', 0x12, 3,   's',  '_', 'a', 0x1A, 6,   'B',
                                        'i',  'n', 'a', 'r',  'y', 0x22, 4,   'S', 'p',  'i', 'n'};
  auto bytes = pok(encode_binary_spin_artifact(art));
  EXPECT_EQ(bytes, stored_bytes(message));
  auto back = pok(decode_binary_spin_artifact(bytes));
  EXPECT_EQ(back.map, art.map);
  EXPECT_EQ(back.old_vtype, Vtype::Binary);
  EXPECT_EQ(back.new_vtype, Vtype::Spin);

  // No replaced variables: only the two type names are written.
  BinarySpinArtifact empty;
  empty.old_vtype = Vtype::Spin;
  empty.new_vtype = Vtype::Binary;
  EXPECT_EQ(pok(encode_binary_spin_artifact(empty)),
            stored_bytes({0x1A, 4, 'S', 'p', 'i', 'n', 0x22, 6, 'B', 'i', 'n', 'a', 'r', 'y'}));
}

TEST(BinarySpinArtifact, DecodingRules) {
  struct Case {
    const char* label;
    std::vector<uint8_t> message;
    std::string outcome;  // failure text, or the decoded pairs
  };
  // Both type-name failures produce this same text.
  const std::string not_found = "external: decoding failed: Matching variant not found";
  // Type names must match their exact spelling, and both names are required. In the third case,
  // keys a, a, c pair with values x, y by position. That gives (a,x) and (a,y), and c has no
  // value, so it is dropped. The later a wins, which leaves "a=y;".
  const Case cases[] = {
      {"lower-case type name",
       {0x1A, 4, 's', 'p', 'i', 'n', 0x22, 4, 'S', 'p', 'i', 'n'},
       not_found},
      {"missing new type", {0x1A, 4, 'S', 'p', 'i', 'n'}, not_found},
      {"surplus key dropped, repeated key keeps the later value",
       {0x0A, 1, 'a', 0x0A, 1,   'a', 0x0A, 1, 'c', 0x12, 1,   'x', 0x12, 1,  'y',
        0x1A, 4, 'S', 'p',  'i', 'n', 0x22, 6, 'B', 'i',  'n', 'a', 'r',  'y'},
       "a=y;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Plain message bytes decode as well as enveloped ones.
    auto r = decode_binary_spin_artifact(c.message);
    // On failure, only the error text is compared. On success, the pairs are joined as "k=v;" in
    // map order.
    if (!r) {
      EXPECT_EQ(r.error().text(), c.outcome);
      continue;
    }
    std::string pairs;
    for (const auto& [k, v] : r->map) pairs += k + "=" + v + ";";
    EXPECT_EQ(pairs, c.outcome);
  }
  // Field 1 as a 64-bit field: no envelope takes it, and the artifact message refuses it.
  auto wrong_wire = decode_binary_spin_artifact(std::vector<uint8_t>{0x09, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(
      failure_text(wrong_wire),
      "external: decoding failed: failed to decode Protobuf message: SerBinSpinArtifact.keys: "
      "invalid wire type: SixtyFourBit (expected LengthDelimited)");
}

TEST(BinarySpinBackward, MapsColumnsBack) {
  // Maps binary a to spin s_a, so the backward step turns spin columns named s_a into binary
  // columns named a.
  BinarySpinArtifact to_spin{{{"a", "s_a"}}, Vtype::Binary, Vtype::Spin};
  {
    SCOPED_TRACE("spin column back to binary, appended at the end");
    Solution s = solution_with(
        {{"s_a", {SampleKind::Spin, {-1, 1, 1}}}, {"z", {SampleKind::Real, {0.5, 1, 2}}}});
    Solution out = pok(binary_spin_backward(to_spin, std::move(s)));
    // The rebuilt column is appended after the existing ones, and the s_a column is gone.
    EXPECT_EQ(column_names(out), (std::vector<std::string>{"z", "a"}));
    EXPECT_EQ(out.samples.find("a")->kind, SampleKind::Binary);
    // b = (1 - s)/2 maps spin -1 to 1 and spin 1 to 0.
    EXPECT_EQ(out.samples.find("a")->values, (std::vector<double>{1, 0, 0}));
  }
  {
    SCOPED_TRACE("binary column back to spin");
    BinarySpinArtifact to_binary{{{"z", "b_z"}}, Vtype::Spin, Vtype::Binary};
    Solution s = solution_with({{"b_z", {SampleKind::Binary, {0, 1}}}});
    Solution out = pok(binary_spin_backward(to_binary, std::move(s)));
    EXPECT_EQ(out.samples.find("z")->kind, SampleKind::Spin);
    // s = 1 - 2b maps binary 0 to 1 and binary 1 to -1.
    EXPECT_EQ(out.samples.find("z")->values, (std::vector<double>{1, -1}));
  }
  {
    SCOPED_TRACE("a missing column adds nothing");
    Solution s = solution_with({{"z", {SampleKind::Real, {0.5}}}});
    Solution out = pok(binary_spin_backward(to_spin, std::move(s)));
    EXPECT_EQ(column_names(out), std::vector<std::string>{"z"});
  }
  {
    SCOPED_TRACE("a column of an unexpected kind fails naming the variable");
    Solution s = solution_with({{"s_a", {SampleKind::Binary, {0, 1}}}});
    auto r = binary_spin_backward(to_spin, std::move(s));
    EXPECT_EQ(failure_text(r),
              "external: transformation 'binary-spin' errored: the column of "
              "variable 's_a' holds Binary values, expected Spin");
  }
  {
    SCOPED_TRACE("a decoded artifact of another type cannot map back");
    // The old vtype is Integer, which matches neither direction, so the backward step fails even
    // on an empty solution.
    BinarySpinArtifact odd{{}, Vtype::Integer, Vtype::Spin};
    auto r = binary_spin_backward(odd, solution_with({}));
    EXPECT_FALSE(r.has_value());
  }
}

// The type tag is checked before the bytes are decoded. A change-sense tag fails with a mismatch,
// while the right tag maps spin 1 to binary 0.
TEST(BinarySpinBackward, RegisteredFormChecksTheTagFirst) {
  BinarySpinArtifact artifact{{{"a", "s_a"}}, Vtype::Binary, Vtype::Spin};
  auto bytes = pok(encode_binary_spin_artifact(artifact));
  auto wrong = binary_spin_registered_backward(erased_artifact(pass_ids::kChangeSense, bytes),
                                               solution_with({}));
  EXPECT_EQ(failure_text(wrong),
            "artifact type mismatch: expected 'orvane_model::binary-spin', "
            "found 'orvane_model::change-sense'");
  Solution s = solution_with({{"s_a", {SampleKind::Spin, {1}}}});
  Solution out = pok(
      binary_spin_registered_backward(erased_artifact(pass_ids::kBinarySpin, bytes), std::move(s)));
  EXPECT_EQ(out.samples.find("a")->values, std::vector<double>{0});
}

}  // namespace
}  // namespace om::testing
