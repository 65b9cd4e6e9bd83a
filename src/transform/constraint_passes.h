// The passes that bring constraints to equalities and move equalities into the objective:
// ge-to-le (negate ">=" constraints), le-to-eq (an integer slack per "<=" constraint) and the
// equality penalty (w·(lhs - rhs)² added to the objective per "==" constraint).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/constraint.h"
#include "core/model.h"
#include "core/solution.h"
#include "transform/analyses.h"
#include "transform/pass_failure.h"
#include "transform/pass_ids.h"
#include "transpiler/artifact.h"
#include "transpiler/pass.h"

namespace om {

// Every ">=" constraint becomes "<=" with both sides negated (signs flipped, -0.0 included).
// Never fails. O(terms of those constraints).
void ge_to_le_forward(ConstraintCollection& constraints);

// Every "<=" constraint lhs <= rhs becomes lhs - slack == 0 with a new integer variable
// "slack_{name}" (the kernel's fallback name when taken) in [min value + constant of the left
// side, rhs]. `mins` is the
// min-value analysis result (null: MissingAnalysis, before anything is looked at). Refused,
// naming the constraint: a left side that is not linear with whole-number coefficients (and
// constant) on whole-number variables, since the integer slack would cut feasible points.
// Returns the slack names in creation order. O(terms of the "<=" constraints).
TResult<std::vector<std::string>> le_to_eq_forward(Model& model, const MinConstraintValues* mins);

// SerLeToEqConstraintsArtifact {1 slackvars}, enveloped.
TResult<ArtifactBytes> encode_le_to_eq_artifact(std::span<const std::string> slackvars);
TResult<std::vector<std::string>> decode_le_to_eq_artifact(std::span<const uint8_t> data);

// Drops the slack columns (missing ones are skipped) and merges identical samples.
TResult<Solution> le_to_eq_backward(std::span<const std::string> slackvars, Solution solution);
// The tag expected here is the penalty pass's identifier (kLeToEqArtifactTag).
TResult<Solution> le_to_eq_registered_backward(const ErasedArtifact& artifact, Solution solution);
TResult<Solution> ge_to_le_registered_backward(const ErasedArtifact& artifact, Solution solution);

// Moves every equality constraint into the objective as w·(lhs - rhs)², w = scaling · max bias
// (scaling alone when the max bias is zero), and removes it. `max_bias` null: MissingAnalysis.
// An inequality fails the pass; the equalities before it stay moved. Cost: the squares, added
// in one objective build.
TStatus equality_penalty_forward(Model& model, const MaxBias* max_bias, double scaling);
TResult<Solution> equality_penalty_registered_backward(const ErasedArtifact& artifact,
                                                       Solution solution);

class GeToLeConstraintsPass final : public TransformationPass {
 public:
  std::string_view id() const override { return pass_ids::kGeToLe; }
  std::string_view name() const override { return pass_ids::kGeToLeName; }
  TResult<ErasedArtifact> run(Model& model, PassContext& context) const override;
};

class LeToEqConstraintsPass final : public TransformationPass {
 public:
  LeToEqConstraintsPass() : requires_{std::string(pass_ids::kMinValueForConstraint)} {}
  std::string_view id() const override { return pass_ids::kLeToEq; }
  std::string_view name() const override { return pass_ids::kLeToEqName; }
  KeyList requires_keys() const override { return requires_; }
  TResult<ErasedArtifact> run(Model& model, PassContext& context) const override;
  // Its artifacts carry the penalty pass's tag, whose own artifacts are empty: data under that
  // tag are a le-to-eq artifact (restored with its slack variables) when they are non-empty and
  // decode as one. Costs one decoding.
  static bool owns_artifact_data(std::span<const uint8_t> data);

 private:
  std::vector<std::string> requires_;
};

class EqualityConstraintsToQuadraticPenaltyPass final : public TransformationPass {
 public:
  // `penalty_scaling` is taken as given: zero, negative, infinite and NaN alike.
  explicit EqualityConstraintsToQuadraticPenaltyPass(double penalty_scaling)
      : penalty_scaling_(penalty_scaling), requires_{std::string(pass_ids::kMaxBias)} {}
  double penalty_scaling() const { return penalty_scaling_; }
  std::string_view id() const override { return pass_ids::kEqualityPenalty; }
  std::string_view name() const override { return pass_ids::kEqualityPenaltyName; }
  KeyList requires_keys() const override { return requires_; }
  TResult<ErasedArtifact> run(Model& model, PassContext& context) const override;

 private:
  double penalty_scaling_;
  std::vector<std::string> requires_;
};

}  // namespace om
