/*
 * Answers whole-model questions: equality of two models by content, the constraints one solution
 * sample breaks, and one sample cut out as its own solution. Both sample functions bound the index
 * by the solution's sample count through check_sample_index before reading any column. The one
 * exception is a model without constraints, which gets an empty collection at once.
 */
#include "core/model_queries.h"

#include <string>
#include <utility>

#include "core/evaluation.h"
#include "core/expression.h"

namespace om {

bool model_equal_contents(const Model& a, const Model& b) {
  if (!environment_equal_contents(a.environment, b.environment)) return false;
  if (!expression_equal_contents_both(a.objective, b.objective)) return false;
  // Equal sizes, plus every name of a found in b, means the two name sets coincide, so b needs no
  // walk of its own.
  if (a.constraints.size() != b.constraints.size()) return false;
  for (const auto& entry : a.constraints) {
    const Constraint* other = b.constraints.find(entry.key);
    if (other == nullptr) return false;
    const Constraint& c = entry.constraint;
    if (!expression_equal_contents_both(c.lhs, other->lhs)) return false;
    // rhs uses ==, so a NaN right side makes the models unequal even to a copy of themselves.
    if (!(c.rhs == other->rhs)) return false;
    if (c.comparator != other->comparator) return false;
  }
  return a.sense == b.sense;
}

namespace {

Status check_sample_index(const Solution& solution, size_t index) {
  const size_t n = solution.num_samples();
  if (index >= n) {
    // The message gives the requested index and then the sample count: index 5 of a 3-sample
    // solution gives "5, is 3".
    return fail(ErrorKind::IndexOutOfBounds, std::to_string(index) + ", is " + std::to_string(n));
  }
  return {};
}

}  // namespace

Result<ConstraintCollection> model_violated_constraints(const Model& model,
                                                        const Solution& solution, size_t index,
                                                        std::optional<double> tol) {
  ConstraintCollection out;
  // Returns before the index check, so a bad index on a model without constraints is not an error.
  if (model.constraints.empty()) return out;
  OM_TRY(check_sample_index(solution, index));
  // Reads entry index of the named column; a missing column, or one too short to hold that entry,
  // gives nullopt, meaning no value for that name.
  const SampleLookup source = [&](std::string_view name) -> std::optional<double> {
    const SampleCol* col = solution.samples.find(name);
    if (col == nullptr || index >= col->values.size()) return std::nullopt;
    return col->values[index];
  };
  for (const auto& entry : model.constraints) {
    const Constraint& c = entry.constraint;
    OM_ASSIGN_OR_RETURN(double value, expression_evaluate_by_name(c.lhs, source));
    OM_ASSIGN_OR_RETURN(bool holds, compare_with_tolerance(c.comparator, value, c.rhs, tol));
    if (holds) continue;
    // Built field by field with a cloned left side; the rhs, comparator and name are taken from
    // the source.
    Constraint copy{clone_expression(c.lhs), c.rhs, c.comparator, c.name, c.auto_name};
    // Stored under the source key; a naming-rule failure of the collection ends the whole call.
    OM_TRY(constraints_add(out, std::move(copy), entry.key));
  }
  return out;
}

Result<Solution> solution_single_sample(const Solution& solution, size_t index) {
  OM_TRY(check_sample_index(solution, index));
  Solution out;
  out.timing = solution.timing;
  out.sense = solution.sense;
  out.samples.reserve(solution.samples.size());
  for (const auto& entry : solution.samples) {
    // Every column must hold one value per sample; a shorter one breaks that invariant and is not
    // a user error.
    if (index >= entry.col.values.size()) internal_failure("sample column shorter than the table");
    out.samples.insert(entry.name, SampleCol{entry.col.kind, {entry.col.values[index]}});
  }
  // Takes element index of any per-sample list as a one-element list of the same element type:
  // counts {4, 7, 1} with index 1 give {7}.
  auto one = [index](const auto& list) {
    if (index >= list.size()) internal_failure("per-sample list shorter than the table");
    return std::vector<typename std::decay_t<decltype(list)>::value_type>{list[index]};
  };
  out.counts = one(solution.counts);
  // An optional list that holds no values counts as absent.
  if (solution.raw_energies && !solution.raw_energies->empty()) {
    out.raw_energies = one(*solution.raw_energies);
  }
  if (solution.obj_values && !solution.obj_values->empty()) {
    out.obj_values = one(*solution.obj_values);
  }
  if (solution.feasible && !solution.feasible->empty()) out.feasible = one(*solution.feasible);
  // Both feasibility tables keep every name, each with the single flag of that sample.
  for (const auto& [name, flags] : solution.constraints) out.constraints.emplace(name, one(flags));
  for (const auto& [name, flags] : solution.variable_bounds) {
    out.variable_bounds.emplace(name, one(flags));
  }
  return out;
}

}  // namespace om
