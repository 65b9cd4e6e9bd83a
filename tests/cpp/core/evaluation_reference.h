// The evaluation paths as they were before evaluation met variables term by term: list the
// variables, fill a dense sample, then do the arithmetic. Kept as the reference the current
// paths must agree with bit for bit, failures (kind and text) included.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/evaluation.h"
#include "core/expression.h"
#include "core/model_walks.h"

namespace om::testing {

// Listing, dense fill, arithmetic.
inline Result<double> reference_evaluate_by_name(const Expression& e, const SampleLookup& source) {
  std::vector<VarIdx> indices = expression_variable_indices(e);
  DenseSample x;
  OM_TRY(fill_dense_sample(e.envidx, indices, x, source));
  return expression_evaluate_sample(e, x);
}

// The non-inverted variables in walk order, by a full walk; VariableNotExisting (decimal index)
// for the first one the environment no longer holds.
inline Result<std::vector<VarIdx>> reference_visible_variables(const Expression& e) {
  std::vector<VarIdx> indices = expression_variable_indices(e);
  if (indices.empty()) return indices;
  std::vector<VarIdx> out;
  auto env = e.envidx.read();
  for (VarIdx idx : indices) {
    const Variable* v = env->find(idx);
    if (v == nullptr) return fail(ErrorKind::VariableNotExisting, std::to_string(idx.v));
    if (v->vtype != Vtype::InvertedBinary) out.push_back(idx);
  }
  return out;
}

// Model evaluation sample by sample over a dense sample.
namespace reference_detail {

inline Failure not_contained(const std::string& name) {
  return fail(ErrorKind::Evaluation, "variable '" + name + "' is not contained in sample");
}

// What the fill needs of one model variable, resolved once per call under one read lock. The
// fill's own failures are kept and reported where the per-sample fill would meet them.
struct FillSlot {
  VarIdx idx;
  bool inverted = false;
  const SampleCol* col = nullptr;  // own column, or the partner's for an inverted variable
  std::optional<OrvaneModelError> failure;
};

// One column's bound test, resolved once per call.
struct BoundSlot {
  const std::string* name = nullptr;
  const SampleCol* col = nullptr;
  std::optional<Bounds> bounds;  // nullopt: the name is no variable of the environment
};

}  // namespace reference_detail

inline Result<Solution> reference_model_evaluate_solution(const Model& model,
                                                          const Solution& solution,
                                                          std::optional<double> tol) {
  // Names of the model's variables (inverted binary ones left out), in walk order.
  using namespace reference_detail;
  OM_ASSIGN_OR_RETURN(std::vector<VarRef> vars, model_variable_refs(model));
  {
    auto env = model.environment.read();
    for (const VarRef& v : vars) {
      OM_ASSIGN_OR_RETURN(const Variable* var, env->variable_by_index(v.idx));
      if (solution.samples.find(var->name) == nullptr) return not_contained(var->name);
    }
  }

  const size_t n = solution.num_samples();
  for (const auto& entry : solution.samples) {
    if (entry.col.values.size() < n) internal_failure("solution column shorter than the first");
  }

  Solution out;
  out.timing = solution.timing;
  out.samples = solution.samples;
  out.counts = solution.counts;
  out.raw_energies = solution.raw_energies;
  out.sense = solution.sense;
  out.obj_values.emplace();
  out.feasible.emplace();
  out.obj_values->reserve(n);
  out.feasible->reserve(n);
  std::vector<std::vector<bool>*> constraint_flags;
  constraint_flags.reserve(model.constraints.size());
  for (const auto& entry : model.constraints) {
    auto& list = out.constraints[entry.key];
    list.clear();
    list.reserve(n);
  }
  // Pointers into the map are stable once every key is in.
  for (const auto& entry : model.constraints)
    constraint_flags.push_back(&out.constraints[entry.key]);
  std::vector<std::vector<bool>*> bound_flags;
  for (const auto& entry : solution.samples) out.variable_bounds[entry.name].reserve(n);
  for (const auto& entry : solution.samples)
    bound_flags.push_back(&out.variable_bounds[entry.name]);
  if (n == 0) return out;

  // Every variable of the model, inverted binary ones included, in fill order.
  const std::vector<VarIdx> fill_order = model_all_variable_indices(model);
  std::vector<FillSlot> fill;
  fill.reserve(fill_order.size());
  std::vector<BoundSlot> bound_slots;
  bound_slots.reserve(solution.samples.size());
  {
    auto env = model.environment.read();
    for (VarIdx idx : fill_order) {
      FillSlot s;
      s.idx = idx;
      Result<const Variable*> var = env->variable_by_index(idx);
      if (!var) {
        s.failure = std::move(var).error();
      } else if ((*var)->vtype == Vtype::InvertedBinary) {
        s.inverted = true;
        if (!(*var)->inverted) internal_failure("inverted binary variable without a partner");
        Result<const Variable*> partner = env->variable_by_index(*(*var)->inverted);
        if (!partner) {
          s.failure = std::move(partner).error();
        } else {
          s.col = solution.samples.find((*partner)->name);
          if (s.col == nullptr)
            s.failure = OrvaneModelError(ErrorKind::VariableNotExisting, (*partner)->name);
        }
      } else {
        s.col = solution.samples.find((*var)->name);
        if (s.col == nullptr)
          s.failure = OrvaneModelError(ErrorKind::VariableNotExisting, (*var)->name);
      }
      fill.push_back(std::move(s));
    }
    for (const auto& entry : solution.samples) {
      BoundSlot b;
      b.name = &entry.name;
      b.col = &entry.col;
      Result<VarIdx> idx = env->name_index_lookup(entry.name);
      if (idx) {
        if (const Variable* var = env->find(*idx)) b.bounds = var->bounds;
      }
      bound_slots.push_back(b);
    }
  }

  uint32_t top = 0;
  for (VarIdx idx : fill_order) top = std::max(top, idx.v);
  DenseSample x(fill_order.empty() ? 0 : static_cast<size_t>(top) + 1, 0.0);
  const bool tol_valid = tolerance_is_valid(tol);
  const double t = tol ? *tol : kDefaultTolerance;

  std::vector<bool> constraints_ok(n, true);
  for (size_t i = 0; i < n; ++i) {
    for (const FillSlot& s : fill) {
      if (s.failure) return fail(*s.failure);
      const double v = s.col->values[i];
      x[s.idx.v] = s.inverted ? 1.0 - v : v;
    }
    out.obj_values->push_back(expression_evaluate_sample(model.objective, x));
    bool all_ok = true;
    size_t k = 0;
    for (const auto& entry : model.constraints) {
      const Constraint& c = entry.constraint;
      const double lhs = expression_evaluate_sample(c.lhs, x);
      if (!tol_valid) return fail(ErrorKind::InvalidTolerance, std::string(kInvalidToleranceText));
      const bool ok = compare_within(c.comparator, lhs, c.rhs, t);
      constraint_flags[k++]->push_back(ok);
      all_ok = all_ok && ok;
    }
    constraints_ok[i] = all_ok;
    if (i == 0) {
      // The bound tests can only fail here, at the first sample, after its constraints.
      for (const BoundSlot& b : bound_slots) {
        if (!b.bounds) return fail(ErrorKind::VariableNotExisting, *b.name);
        if (!tol_valid) {
          return fail(ErrorKind::InvalidTolerance, std::string(kInvalidToleranceText));
        }
      }
    }
  }

  // Bounds column by column (the same flags as sample by sample, read in storage order).
  std::vector<bool>& feasible = *out.feasible;
  feasible = std::move(constraints_ok);
  for (size_t j = 0; j < bound_slots.size(); ++j) {
    const BoundSlot& b = bound_slots[j];
    const std::vector<double>& values = b.col->values;
    std::vector<bool>& flags = *bound_flags[j];
    flags.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const double v = values[i];
      const bool lower = b.bounds->lower.is_unbounded() ||
                         compare_within(Comparator::Ge, v, b.bounds->lower.value(), t);
      const bool upper = b.bounds->upper.is_unbounded() ||
                         compare_within(Comparator::Le, v, b.bounds->upper.value(), t);
      flags[i] = lower && upper;
      if (!(lower && upper)) feasible[i] = false;
    }
  }
  return out;
}

}  // namespace om::testing
