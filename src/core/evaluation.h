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
// written before stay written. Holds the environment's read lock for the whole fill. One slot per
// index up to the largest: the evaluation paths below never use it (they keep far indices in a
// side table), only the tests' reference does, on indices it keeps small.
Status fill_dense_sample(const EnvHandle& env, std::span<const VarIdx> indices, DenseSample& x,
                         const SampleLookup& source);

// offset, then linear terms, then quadratic pairs ((x_i · x_j) · bias), then monomials
// (bias · x_a · x_b · ...), summed left to right in exactly that order. An index at or beyond the
// end of the sample is an internal failure. Touches no shared value.
double expression_evaluate_sample(const Expression& e, std::span<const double> x);

// The value of `e` on a sample given by name: what listing its variables, fill_dense_sample and
// expression_evaluate_sample give (value, or the failure and the name it carries), without the
// listing: a variable is looked up when a term first meets it, and terms meet variables in the
// listing's order. Holds the environment's read lock for the call; the caller holds the
// expression's. Cost: one lookup per distinct variable, then the arithmetic.
Result<double> expression_evaluate_by_name(const Expression& e, const SampleLookup& source);

// The value of `e` on sample `index` of `s`, its variables looked up among the columns by name
// (expression_evaluate_by_name). IndexOutOfBounds "{i}, is {n}" for an index past the samples.
// The caller holds read access to both.
Result<double> expression_evaluate_solution_sample(const Expression& e, const Solution& s,
                                                   size_t index);
// The value of `e` on every sample of `s`, in order: what expression_evaluate_solution_sample
// gives sample by sample, the first failure ending the call (none without samples). The caller
// holds read access to both; the environment is read under its lock for the call. Cost: one
// pass per term over the samples, blocked as the model's evaluation is.
Result<std::vector<double>> expression_evaluate_solution(const Expression& e, const Solution& s);

// Objective values, per-constraint and per-column bound flags and overall feasibility of every
// sample. The result copies the input's columns, counts, raw energies, timing and sense. First
// failure wins, in this order: Evaluation "variable '{}' is not contained in sample" (checked
// once); then, at the first sample: VariableNotExisting (a missing partner column, or a gone
// variable), InvalidTolerance (first constraint), VariableNotExisting (a column name not in the
// environment), InvalidTolerance (first column, model without constraints). Without samples the
// tolerance is never looked at. The caller holds read access to both; model before environment.
// The samples are evaluated in blocks (256 at a time), each expression term by term over the
// whole block; the variables are listed only on the way to a failure, to pick the one the order
// above names.
Result<Solution> model_evaluate_solution(const Model& model, const Solution& solution,
                                         std::optional<double> tol);

}  // namespace om
