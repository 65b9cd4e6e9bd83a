// The built-in analyses' computations: the largest objective coefficient, the smallest value of
// each constraint's linear left side within the bounds, the model's specifications and the check
// of required specifications. The engine stores their results in the pass context.
#pragma once

#include <string>
#include <unordered_map>

#include "core/model.h"
#include "core/specs.h"
#include "transform/pass_failure.h"
#include "transform/pass_ids.h"
#include "transpiler/pass.h"

namespace om {

struct MaxBias {
  double value = 0.0;
};

struct MinConstraintValues {
  std::unordered_map<std::string, double> values;  // constraint name -> minimum
};

// The largest absolute objective coefficient (constant left out, NaN skipped, 0.0 when none).
// Never fails. O(objective terms).
double compute_max_bias(const Model& model);

// For every constraint, whatever its comparator: -0.0 plus, for each stored linear term of its
// left side in index order, the coefficient times the bound in the minimizing direction (lower
// for c >= 0, upper otherwise and for NaN). An unbounded side there fails (Analysis
// "min-value-for-constraint"), even for a zero coefficient. Quadratic and higher-order terms are
// left out. One bounds lookup per term.
TResult<MinConstraintValues> compute_min_constraint_values(const ConstraintCollection& cs);

// The model's specifications (External holding the kernel's error when a variable is gone).
TResult<ModelSpecs> specs_of(const Model& model);

// Success when every field `required` sets is met; otherwise Analysis "check-specs" with one line
// per failing field.
TStatus check_model_specs(const ModelSpecs& required, const Model& model);

// The engine analyses; each stores its result under its identifier.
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

}  // namespace om
