/*
 * Computes the values the built-in analyses store: the largest absolute objective coefficient,
 * each constraint's smallest linear left side under the variable bounds, the model specifications,
 * and a check of actual against required specifications. Each run() computes its value from the
 * model and inserts it into the output context under id(), without reading the snapshot. A failure
 * returns before the insert, so a failed analysis leaves no entry.
 */
#include "transform/analyses.h"

#include <cmath>
#include <utility>

#include "core/expression.h"
#include "transform/pass_ids.h"

namespace om {

double compute_max_bias(const Model& model) {
  double top = 0.0;
  auto take = [&top](double b) {
    const double a = std::fabs(b);
    if (a > top) top = a;  // NaN never compares greater
  };
  const Expression& e = model.objective;
  // Linear, quadratic-neighbourhood and higher-order coefficients are all scanned; the constant
  // term is not. Example: biases 2, -5 and NaN give 5.
  for (const OneVarTerm& t : e.linear.biases.terms()) take(t.bias);
  if (e.quadratic)
    for (const auto& row : e.quadratic->adj())
      for (const OneVarTerm& t : row.neighborhood.terms()) take(t.bias);
  if (e.higher_order)
    for (const auto& entry : *e.higher_order) take(entry.bias);
  return top;
}

TResult<MinConstraintValues> compute_min_constraint_values(const ConstraintCollection& cs) {
  MinConstraintValues out;
  out.values.reserve(cs.size());
  for (const auto& entry : cs) {
    const Expression& lhs = entry.constraint.lhs;
    // -0.0 is the additive identity, so the first product comes through exactly, sign of zero
    // included, and a constraint with no linear terms maps to -0.0.
    double sum = -0.0;
    for (const OneVarTerm& t : lhs.linear.biases.terms()) {
      const VarRef var{lhs.envidx, t.idx};
      OM_PASSIGN_PROGRAM(Bounds bounds, variable_bounds(var));
      // A nonnegative coefficient is smallest at the lower bound and a negative one at the upper;
      // NaN fails the comparison and takes the upper. Example: 3x with x in [1, 4] adds 3, and -2y
      // with y in [0, 5] adds -10.
      const Bound side = t.bias >= 0.0 ? bounds.lower : bounds.upper;
      // The check comes before the product, so even a zero coefficient on an unbounded side fails
      // the whole computation, and no partial map is returned.
      if (side.is_unbounded()) {
        OM_PASSIGN_PROGRAM(std::string name, variable_name(var));
        return pass_fail::analysis(
            std::string(pass_ids::kMinValueForConstraintName),
            "constraint '" + entry.key + "' contains variable '" + name +
                "' that is unbounded in the minimizing direction; its minimum value cannot be "
                "determined.");
      }
      sum = sum + side.value() * t.bias;
    }
    out.values[entry.key] = sum;
  }
  return out;
}

TResult<ModelSpecs> specs_of(const Model& model) {
  OM_PASSIGN_PROGRAM(ModelSpecs specs, model_specs(model));
  return specs;
}

TStatus check_model_specs(const ModelSpecs& required, const Model& model) {
  OM_EASSIGN_OR_RETURN(ModelSpecs actual, specs_of(model));
  std::string lines;
  auto line = [&lines](std::string_view what, const std::string& is, const std::string& want) {
    lines += "  ";
    lines += what;
    lines += " is '" + is + "', expected '" + want + "'\n";
  };
  if (required.sense && actual.sense != required.sense) {
    line("sense", std::string(sense_text(*actual.sense)), std::string(sense_text(*required.sense)));
  }
  // A bitwise subset test: a type present in the model but absent from the required set fails,
  // while required types the model does not use do not.
  if (required.vtypes && (*actual.vtypes & ~*required.vtypes) != 0) {
    line("vtypes", display_vtype_set(*actual.vtypes), display_vtype_set(*required.vtypes));
  }
  if (required.constraints && (*actual.constraints & ~*required.constraints) != 0) {
    line("constraint types", display_ctype_set(*actual.constraints),
         display_ctype_set(*required.constraints));
  }
  auto limit = [&](std::string_view what, const std::optional<uint64_t>& is,
                   const std::optional<uint64_t>& want) {
    // Only a count above the limit fails; an equal count passes.
    if (want && *is > *want) line(what, std::to_string(*is), std::to_string(*want));
  };
  limit("max degree", actual.max_degree, required.max_degree);
  limit("max constraint degree", actual.max_constraint_degree, required.max_constraint_degree);
  limit("max num variables", actual.max_num_variables, required.max_num_variables);
  // Every failing field is gathered before returning, so one error lists them all.
  if (lines.empty()) return {};
  return pass_fail::analysis(std::string(pass_ids::kCheckSpecsName),
                             "model specs do not match the requirements:\n" + lines);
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

}  // namespace om
