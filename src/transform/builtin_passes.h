// The built-in passes and analyses as engine steps: each class holds its configuration, runs the
// pass's forward and encodes its artifact; the backward functions are registered by identifier.
// The bindings recognise a built-in pass by its class (dynamic_cast) and read its configuration.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/specs.h"
#include "transform/analyses.h"
#include "transform/pass_failure.h"
#include "transform/pass_ids.h"
#include "transpiler/pass.h"
#include "transpiler/registry.h"

namespace om {

class BinarySpinPass final : public TransformationPass {
 public:
  BinarySpinPass(Vtype target, std::optional<std::string> prefix)
      : target_(target), prefix_(std::move(prefix)) {}
  Vtype target() const { return target_; }
  const std::optional<std::string>& prefix() const { return prefix_; }
  std::string_view id() const override { return pass_ids::kBinarySpin; }
  std::string_view name() const override { return pass_ids::kBinarySpinName; }
  TResult<ErasedArtifact> run(Model& model, PassContext& context) const override;

 private:
  Vtype target_;
  std::optional<std::string> prefix_;
};

class ChangeSensePass final : public TransformationPass {
 public:
  // The invalidated keys: the specs result, which the sense is part of.
  explicit ChangeSensePass(Sense target)
      : target_(target), invalidates_{std::string(pass_ids::kSpecs)} {}
  Sense target() const { return target_; }
  std::string_view id() const override { return pass_ids::kChangeSense; }
  std::string_view name() const override { return pass_ids::kChangeSenseName; }
  KeyList invalidates_keys() const override { return invalidates_; }
  TResult<ErasedArtifact> run(Model& model, PassContext& context) const override;

 private:
  Sense target_;
  std::vector<std::string> invalidates_;
};

class ReduceInvertedBinaryPass final : public TransformationPass {
 public:
  std::string_view id() const override { return pass_ids::kReduceInvertedBinary; }
  std::string_view name() const override { return pass_ids::kReduceInvertedBinaryName; }
  TResult<ErasedArtifact> run(Model& model, PassContext& context) const override;
};

class IntegerToBinaryPass final : public TransformationPass {
 public:
  std::string_view id() const override { return pass_ids::kIntegerToBinary; }
  std::string_view name() const override { return pass_ids::kIntegerToBinaryName; }
  TResult<ErasedArtifact> run(Model& model, PassContext& context) const override;
};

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

class MaxBiasAnalysis final : public AnalysisPass {
 public:
  std::string_view name() const override { return pass_ids::kMaxBiasName; }
  std::string_view id() const override { return pass_ids::kMaxBias; }
  TStatus run(const Model& model, const PassContext& snapshot, PassContext& context) const override;
};

class MinValueForConstraintAnalysis final : public AnalysisPass {
 public:
  std::string_view name() const override { return pass_ids::kMinValueForConstraintName; }
  std::string_view id() const override { return pass_ids::kMinValueForConstraint; }
  TStatus run(const Model& model, const PassContext& snapshot, PassContext& context) const override;
};

class SpecsAnalysis final : public AnalysisPass {
 public:
  std::string_view name() const override { return pass_ids::kSpecsName; }
  std::string_view id() const override { return pass_ids::kSpecs; }
  TStatus run(const Model& model, const PassContext& snapshot, PassContext& context) const override;
};

class CheckModelSpecsAnalysis final : public AnalysisPass {
 public:
  explicit CheckModelSpecsAnalysis(ModelSpecs required) : required_(required) {}
  const ModelSpecs& required() const { return required_; }
  std::string_view name() const override { return pass_ids::kCheckSpecsName; }
  std::string_view id() const override { return pass_ids::kCheckSpecs; }
  TStatus run(const Model& model, const PassContext& snapshot, PassContext& context) const override;

 private:
  ModelSpecs required_;
};

// The registered backward functions of the seven built-in transformations, in registration order.
struct BuiltinBackward {
  std::string_view pass_id;
  BackwardFn fn;
};
std::vector<BuiltinBackward> builtin_backwards();
// Inserts them into the registry, one registry_insert each, in that order.
void register_builtin_backwards();

// The built-in pipelines. "to-binary-minimization": check-specs ({Binary, Spin, Integer}),
// change-sense (Min), binary-spin (Binary, prefix "b"), integer-to-binary.
std::shared_ptr<const Pipeline> to_binary_minimization_pipeline();
// "constrained-to-unconstrained": check-specs ({Binary, Spin, Integer}, constraint degree 1),
// binary-spin (Binary, "b"), change-sense (Min), specs, ge-to-le, min-value, le-to-eq,
// integer-to-binary, max-bias, equality penalty (`penalty_scaling`).
std::shared_ptr<const Pipeline> constrained_to_unconstrained_pipeline(double penalty_scaling);

}  // namespace om
