// Questions asked of a whole model: comparison by content, the constraints one sample breaks,
// and the one-sample solution that sample evaluation works on.
#pragma once

#include <cstddef>
#include <optional>

#include "core/constraint.h"
#include "core/model.h"
#include "core/solution.h"
#include "error/error.h"

namespace om {

// True when, in this order: the environments are equal by content, the objectives are equal by
// content (both ways, variables matched by name), the collections are of one size, every
// constraint of `a` has one of the same name in `b` with a left side equal by content, an equal
// right-hand side (NaN equals nothing) and the same comparator, and the senses are equal. Names
// of the models, constraint order, auto-name marks and identifiers are not compared. The caller
// holds both models' read locks; environments are read one at a time. Cost: linear in both.
bool model_equal_contents(const Model& a, const Model& b);

// The constraints of `model` that sample `index` of `solution` breaks, as copies in collection
// order under their model names (auto-name marks cleared). Variables are found by column name;
// an inverted binary variable reads one minus its partner's column. Failures, first one wins,
// constraint by constraint: IndexOutOfBounds when the solution holds no sample `index`;
// VariableNotExisting with the name of a variable (or partner) without a column;
// InvalidTolerance at the first comparison; the collection's naming rules. A model without
// constraints never looks at `tol`. The caller holds both read locks.
// Cost: one name lookup per distinct variable of each left-hand side.
Result<ConstraintCollection> model_violated_constraints(const Model& model,
                                                        const Solution& solution, size_t index,
                                                        std::optional<double> tol);

// A solution of the one sample `index`: the timing, every column in order with that sample's
// value, its count, and its entries of raw energies, objective values, feasibility and both
// feasibility tables where the source has them; the same sense. IndexOutOfBounds when there is
// no such sample. Cost: linear in the number of columns and table entries.
Result<Solution> solution_single_sample(const Solution& solution, size_t index);

}  // namespace om
