/*
 * Tests two passes, each through its forward step, its backward step and the tag check of its
 * registered backward. Changing the sense negates the whole objective when the model's sense
 * differs from the one asked for, and the artifact records whether it did. Reducing inverted
 * binaries rewrites each inverted variable as one minus its partner and removes the inverted
 * variables from the environment. Its backward step passes samples through unchanged.
 */
#include <gtest/gtest.h>

#include "transform/change_sense.h"
#include "transform/pass_ids.h"
#include "transform/reduce_inverted_binary.h"
#include "transform_test_util.h"

namespace om::testing {
namespace {

// Max to Min negates the offset and every term, 3 + 2x becoming −3 − 2x, and leaves constraints as
// they were. A second call with the same sense returns false and changes nothing.
TEST(ChangeSense, NegatesTheObjectiveWhenTheSenseDiffers) {
  Model m = model_new_with_environment("m");
  VarRef x = add_var(m.environment, "x", Vtype::Binary);
  m.sense = Sense::Max;
  m.objective = build(m.environment, {3.0, {{x, 2.0}}});
  add_constraint(m, build(m.environment, {0.0, {{x, 1.0}}}), Comparator::Ge, 1.0, "c");
  EXPECT_TRUE(change_sense_forward(Sense::Min, m));
  EXPECT_EQ(m.sense, Sense::Min);
  EXPECT_EQ(show(m.objective), "-3 | x:-2");
  EXPECT_EQ(show(m.constraints.at(0).constraint.lhs), "0 | x:1");
  EXPECT_EQ(m.constraints.at(0).constraint.comparator, Comparator::Ge);
  EXPECT_FALSE(change_sense_forward(Sense::Min, m));
  EXPECT_EQ(show(m.objective), "-3 | x:-2");

  // Even an empty objective is negated: offset 0 becomes −0, which signbit detects.
  Model empty = model_new_with_environment("e");
  empty.sense = Sense::Max;
  EXPECT_TRUE(change_sense_forward(Sense::Min, empty));
  EXPECT_TRUE(std::signbit(empty.objective.offset));
}

// A false flag is stored as the empty message, so decoding empty bytes also gives false.
TEST(ChangeSense, ArtifactBytes) {
  EXPECT_EQ(pok(encode_change_sense_artifact(true)), stored_bytes({0x08, 0x01}));
  EXPECT_EQ(pok(encode_change_sense_artifact(false)), stored_bytes({}));
  EXPECT_TRUE(pok(decode_change_sense_artifact(pok(encode_change_sense_artifact(true)))));
  EXPECT_FALSE(pok(decode_change_sense_artifact(pok(encode_change_sense_artifact(false)))));
  EXPECT_FALSE(pok(decode_change_sense_artifact({})));
  // Field 1 length-delimited: neither envelope takes it, the message refuses it.
  auto r = decode_change_sense_artifact(std::vector<uint8_t>{0x0A, 0x00});
  EXPECT_EQ(failure_text(r),
            "external: decoding failed: failed to decode Protobuf message: "
            "SerChangeSenseArtifact.did_change: invalid wire type: LengthDelimited (expected "
            "Varint)");
}

// Only obj_values are negated; raw_energies stay as they are. The sense is flipped from the
// solution's own Min to Max only when the flag is true.
TEST(ChangeSense, BackwardFlipsTheSolutionsOwnSense) {
  Solution s = solution_with({{"x", {SampleKind::Binary, {0, 1}}}});
  s.obj_values = std::vector<double>{1.5, -2};
  s.raw_energies = std::vector<double>{7, 8};
  Solution flipped = change_sense_backward(true, s);
  EXPECT_EQ(*flipped.obj_values, (std::vector<double>{-1.5, 2}));
  EXPECT_EQ(*flipped.raw_energies, (std::vector<double>{7, 8}));
  EXPECT_EQ(flipped.sense, Sense::Max);
  Solution same = change_sense_backward(false, s);
  EXPECT_EQ(*same.obj_values, (std::vector<double>{1.5, -2}));
  EXPECT_EQ(same.sense, Sense::Min);

  auto bytes = pok(encode_change_sense_artifact(true));
  EXPECT_EQ(pok(change_sense_registered_backward(erased_artifact(pass_ids::kChangeSense, bytes), s))
                .sense,
            Sense::Max);
  EXPECT_EQ(failure_text(
                change_sense_registered_backward(erased_artifact(pass_ids::kBinarySpin, bytes), s)),
            "artifact type mismatch: expected 'orvane_model::change-sense', found "
            "'orvane_model::binary-spin'");
}

// With nx = 1 − x the objective 2·nx + x becomes 2 − 2x + x = 2 − x, and the constraint nx ≤ 1
// becomes 1 − x ≤ 1. Both inverted variables are removed, even y's unused one, and x keeps its
// index.
TEST(ReduceInvertedBinary, ReplacesInvertedVariablesByOneMinusTheirPartner) {
  Model m = model_new_with_environment("m");
  VarRef x = add_var(m.environment, "x", Vtype::Binary);
  VarRef nx = ok(variable_invert(x));
  VarRef y = add_var(m.environment, "y", Vtype::Binary);
  ok(variable_invert(y));  // unused by the model, removed all the same
  m.objective = build(m.environment, {0.0, {{nx, 2.0}, {x, 1.0}}});
  add_constraint(m, build(m.environment, {0.0, {{nx, 1.0}}}), Comparator::Le, 1.0, "c");
  pok(reduce_inverted_binary_forward(m));
  EXPECT_EQ(show(m.objective), "2 | x:-1");
  EXPECT_EQ(show(m.constraints.at(0).constraint.lhs), "1 | x:-1");
  EXPECT_EQ(m.constraints.at(0).constraint.comparator, Comparator::Le);
  EXPECT_EQ(m.constraints.at(0).key, "c");
  EXPECT_EQ(env_names(m.environment), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(ok(environment_get_variable(m.environment, "x")).idx, x.idx);

  // A model without inverted variables comes out unchanged.
  Model plain = model_new_with_environment("p");
  VarRef z = add_var(plain.environment, "z", Vtype::Binary);
  plain.objective = build(plain.environment, {1.0, {{z, 1.0}}});
  pok(reduce_inverted_binary_forward(plain));
  EXPECT_EQ(show(plain.objective), "1 | z:1");
}

// The artifact has no bytes, so only the tag is checked: the right tag returns the samples as they
// were and any other is refused.
TEST(ReduceInvertedBinary, BackwardIsTheIdentityAfterTheTagCheck) {
  Solution s = solution_with({{"x", {SampleKind::Binary, {0, 1}}}});
  Solution out = pok(reduce_inverted_binary_registered_backward(
      erased_artifact(pass_ids::kReduceInvertedBinary, {}), s));
  EXPECT_EQ(column_names(out), std::vector<std::string>{"x"});
  EXPECT_EQ(out.samples.find("x")->values, (std::vector<double>{0, 1}));
  EXPECT_EQ(failure_text(reduce_inverted_binary_registered_backward(
                erased_artifact(pass_ids::kGeToLe, {}), s)),
            "artifact type mismatch: expected 'orvane_model::reduce-inverted-binary', found "
            "'orvane_model::ge-to-le-constraints'");
}

}  // namespace
}  // namespace om::testing
