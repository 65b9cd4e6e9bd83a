#include "transform/builtin_passes.h"

#include <utility>

#include "transform/binary_spin.h"
#include "transform/change_sense.h"
#include "transform/constraint_passes.h"
#include "transform/integer_to_binary.h"
#include "transform/reduce_inverted_binary.h"

namespace om {
namespace {

TResult<ErasedArtifact> erased(std::string_view tag, TResult<ArtifactBytes> data) {
  OM_EASSIGN_OR_RETURN(ArtifactBytes bytes, std::move(data));
  return ErasedArtifact{std::string(tag), std::move(bytes)};
}

ErasedArtifact empty_artifact(std::string_view tag) { return ErasedArtifact{std::string(tag), {}}; }

// The typed result under a key, or null when absent or of another type.
template <class T>
std::shared_ptr<const T> lookup(const PassContext& context, std::string_view key) {
  const AnalysisValue* v = context.find(key);
  return v == nullptr ? nullptr : v->get<T>();
}

}  // namespace

TResult<ErasedArtifact> BinarySpinPass::run(Model& model, PassContext&) const {
  OM_EASSIGN_OR_RETURN(BinarySpinArtifact art, binary_spin_forward(model, target_, prefix_));
  return erased(pass_ids::kBinarySpin, encode_binary_spin_artifact(art));
}

TResult<ErasedArtifact> ChangeSensePass::run(Model& model, PassContext&) const {
  const bool changed = change_sense_forward(target_, model);
  return erased(pass_ids::kChangeSense, encode_change_sense_artifact(changed));
}

TResult<ErasedArtifact> ReduceInvertedBinaryPass::run(Model& model, PassContext&) const {
  OM_ETRY(reduce_inverted_binary_forward(model));
  return empty_artifact(pass_ids::kReduceInvertedBinary);
}

TResult<ErasedArtifact> IntegerToBinaryPass::run(Model& model, PassContext&) const {
  OM_EASSIGN_OR_RETURN(IntegerToBinaryArtifact art, integer_to_binary_forward(model));
  return erased(pass_ids::kIntegerToBinary, encode_integer_to_binary_artifact(art));
}

TResult<ErasedArtifact> GeToLeConstraintsPass::run(Model& model, PassContext&) const {
  ge_to_le_forward(model.constraints);
  return empty_artifact(pass_ids::kGeToLe);
}

TResult<ErasedArtifact> LeToEqConstraintsPass::run(Model& model, PassContext& context) const {
  auto mins = lookup<MinConstraintValues>(context, pass_ids::kMinValueForConstraint);
  OM_EASSIGN_OR_RETURN(std::vector<std::string> slacks, le_to_eq_forward(model, mins.get()));
  return erased(pass_ids::kLeToEqArtifactTag, encode_le_to_eq_artifact(slacks));
}

TResult<ErasedArtifact> EqualityConstraintsToQuadraticPenaltyPass::run(Model& model,
                                                                       PassContext& context) const {
  auto bias = lookup<MaxBias>(context, pass_ids::kMaxBias);
  OM_ETRY(equality_penalty_forward(model, bias.get(), penalty_scaling_));
  return empty_artifact(pass_ids::kEqualityPenalty);
}

TStatus MaxBiasAnalysis::run(const Model& model, const PassContext&, PassContext& context) const {
  context.insert(std::string(id()), AnalysisValue::make(MaxBias{compute_max_bias(model)}));
  return {};
}

TStatus MinValueForConstraintAnalysis::run(const Model& model, const PassContext&,
                                           PassContext& context) const {
  OM_EASSIGN_OR_RETURN(MinConstraintValues mins, compute_min_constraint_values(model.constraints));
  context.insert(std::string(id()), AnalysisValue::make(std::move(mins)));
  return {};
}

TStatus SpecsAnalysis::run(const Model& model, const PassContext&, PassContext& context) const {
  OM_EASSIGN_OR_RETURN(ModelSpecs specs, specs_of(model));
  context.insert(std::string(id()), AnalysisValue::make(specs));
  return {};
}

TStatus CheckModelSpecsAnalysis::run(const Model& model, const PassContext&,
                                     PassContext& context) const {
  OM_ETRY(check_model_specs(required_, model));
  context.insert(std::string(id()), AnalysisValue::make(EmptyMarker{}));
  return {};
}

std::vector<BuiltinBackward> builtin_backwards() {
  return {
      {pass_ids::kBinarySpin, binary_spin_registered_backward},
      {pass_ids::kChangeSense, change_sense_registered_backward},
      {pass_ids::kEqualityPenalty, equality_penalty_registered_backward},
      {pass_ids::kGeToLe, ge_to_le_registered_backward},
      {pass_ids::kIntegerToBinary, integer_to_binary_registered_backward},
      {pass_ids::kLeToEq, le_to_eq_registered_backward},
      {pass_ids::kReduceInvertedBinary, reduce_inverted_binary_registered_backward},
  };
}

void register_builtin_backwards() {
  for (auto& entry : builtin_backwards()) {
    registry_insert(std::string(entry.pass_id), std::move(entry.fn));
  }
}

namespace {

ModelSpecs allowed_vtypes(std::optional<uint64_t> max_constraint_degree) {
  ModelSpecs specs;
  specs.vtypes = static_cast<VtypeSet>(vtype_bit(Vtype::Binary) | vtype_bit(Vtype::Spin) |
                                       vtype_bit(Vtype::Integer));
  specs.max_constraint_degree = max_constraint_degree;
  return specs;
}

template <class P, class... Args>
Pass step(Args&&... args) {
  if constexpr (std::is_base_of_v<AnalysisPass, P>) {
    return Pass(
        std::shared_ptr<const AnalysisPass>(std::make_shared<P>(std::forward<Args>(args)...)));
  } else {
    return Pass(std::shared_ptr<const TransformationPass>(
        std::make_shared<P>(std::forward<Args>(args)...)));
  }
}

}  // namespace

std::shared_ptr<const Pipeline> to_binary_minimization_pipeline() {
  StepList steps;
  steps.push_back(step<CheckModelSpecsAnalysis>(allowed_vtypes(std::nullopt)));
  steps.push_back(step<ChangeSensePass>(Sense::Min));
  steps.push_back(step<BinarySpinPass>(Vtype::Binary, std::string("b")));
  steps.push_back(step<IntegerToBinaryPass>());
  return std::make_shared<const Pipeline>(Pipeline{"to-binary-minimization", std::move(steps)});
}

std::shared_ptr<const Pipeline> constrained_to_unconstrained_pipeline(double penalty_scaling) {
  StepList steps;
  steps.push_back(step<CheckModelSpecsAnalysis>(allowed_vtypes(1)));
  steps.push_back(step<BinarySpinPass>(Vtype::Binary, std::string("b")));
  steps.push_back(step<ChangeSensePass>(Sense::Min));
  steps.push_back(step<SpecsAnalysis>());
  steps.push_back(step<GeToLeConstraintsPass>());
  steps.push_back(step<MinValueForConstraintAnalysis>());
  steps.push_back(step<LeToEqConstraintsPass>());
  steps.push_back(step<IntegerToBinaryPass>());
  steps.push_back(step<MaxBiasAnalysis>());
  steps.push_back(step<EqualityConstraintsToQuadraticPenaltyPass>(penalty_scaling));
  return std::make_shared<const Pipeline>(
      Pipeline{"constrained-to-unconstrained", std::move(steps)});
}

}  // namespace om
