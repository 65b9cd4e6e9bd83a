// What the solution object computes over its samples: equality, the statistics over raw
// energies or objective values, the feasible share, the most violated constraint and the best
// samples, and column removal. Pure functions of a solution the caller reads under its lock.
//
// The per-sample lists are paired by position: where two are used together only the first
// min(lengths) positions count; nothing here reads past the end of a list.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/solution.h"

namespace om {

// Field by field: columns by name (kind, length, values as doubles), counts, optional number
// lists (absent differs from empty), feasibility (absent equals empty), both feasibility
// tables by name, timing (timing_eq), sense. IEEE equality: NaN is never equal. O(size).
bool solution_equal(const Solution& a, const Solution& b);

// Removes the named column (later ones move up); nullopt when the name has none. O(columns).
std::optional<SampleCol> solution_remove_column(Solution& s, std::string_view name);

// Count-weighted mean of the selected values over min(len, counts) positions; NaN for none.
// Computation "Field '{}' not evaluated." without the list. O(n).
Result<double> solution_expectation_value(const Solution& s, ValueSource source);
// Boltzmann-weighted mean at inverse temperature beta (0 <= beta < inf, checked first:
// "beta needs to be >= 0, is {}"). O(n).
Result<double> solution_temperature_weighted(const Solution& s, double beta, ValueSource source);
// Mean of the ceil(alpha * N) lowest values (0 < alpha <= 1, checked first: "alpha not in
// (0, 1], is {}"), counts not used; an empty list is Computation (no mean exists). Expected
// O(N) by selection.
Result<double> solution_cvar(const Solution& s, double alpha, ValueSource source);
// Sum of counts of feasible samples over the sum of all counts (exact 128-bit sums); NaN for
// none. Computation "feasible is not set." without feasibility. O(n).
Result<double> solution_feasibility_ratio(const Solution& s);
// The constraint false in the most stored samples. Computation "constraints is not set." for
// an empty table. O(table).
Result<std::string> solution_highest_constraint_violation(const Solution& s);
// The feasible samples whose objective value is the best (lowest for Min, highest for Max)
// within 2^-52, absolute or relative, in ascending order; NaN values are never the best, and an
// infinite best keeps the samples equal to it. nullopt without objective values or
// feasibility, or when no feasible sample has a non-NaN value. O(n).
std::optional<std::vector<size_t>> solution_best_samples(const Solution& s);

}  // namespace om
