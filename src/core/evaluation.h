// Evaluation of expressions on dense samples, the tolerant comparison, and the evaluation of a
// model on every sample of a solution.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/constraint.h"
#include "core/environment.h"
#include "core/expression.h"
#include "core/model.h"
#include "core/solution.h"
#include "core/tolerance.h"
#include "error/error.h"

namespace om {

// Exact IEEE comparison first; otherwise false when a side is not finite; otherwise true when the
// violation is at most max(|lhs|, |rhs|, 1)·2^-52 + tol. InvalidTolerance before any look at the
// values.
Result<bool> compare_with_tolerance(Comparator c, double lhs, double rhs,
                                    std::optional<double> tol);
// The same rule with an already validated tolerance.
bool compare_within(Comparator c, double lhs, double rhs, double tol);

// Slot k holds the value of variable index k.
using DenseSample = std::vector<double>;
// Value of a variable by name; nullopt when the sample holds none.
using SampleLookup = std::function<std::optional<double>(std::string_view name)>;

// Writes the given variables into their slots, growing the sample (with 0.0) to the largest
// given index + 1; other slots keep their values. An inverted binary variable receives 1.0 minus
// its partner's value (its own name is never asked for). Fails with VariableNotExisting carrying
// the name the source lacked, or the index of a variable the environment no longer holds; slots
// written before stay written. Holds the environment's read lock for the whole fill.
Status fill_dense_sample(const EnvHandle& env, std::span<const VarIdx> indices, DenseSample& x,
                         const SampleLookup& source);

// offset, then linear terms, then quadratic pairs ((x_i · x_j) · bias), then monomials
// (bias · x_a · x_b · ...), summed left to right in exactly that order. An index at or beyond the
// end of the sample is an internal failure. Touches no shared value.
double expression_evaluate_sample(const Expression& e, std::span<const double> x);

// Objective values, per-constraint and per-column bound flags and overall feasibility of every
// sample. The result copies the input's columns, counts, raw energies, timing and sense. First
// failure wins, in this order: Evaluation "variable '{}' is not contained in sample" (checked
// once); then, at the first sample: VariableNotExisting (a missing partner column, or a gone
// variable), InvalidTolerance (first constraint), VariableNotExisting (a column name not in the
// environment), InvalidTolerance (first column, model without constraints). Without samples the
// tolerance is never looked at. The caller holds read access to both; model before environment.
Result<Solution> model_evaluate_solution(const Model& model, const Solution& solution,
                                         std::optional<double> tol);

}  // namespace om
