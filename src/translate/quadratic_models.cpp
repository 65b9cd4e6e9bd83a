/*
 * Translates between models and two quadratic forms: dense QUBO matrices and sparse BQM arrays.
 * The model-to-form direction first runs check_unconstrained_minimisation and then used_vtypes
 * over one EnvSnapshot. It then maps each variable index to a row position and walks the objective
 * with expression_for_each_term to fill the output. The reverse direction creates a model with its
 * own environment, adds the variables with add_variable_locked and then builds the objective.
 * bqm_to_model is simply bqm_model_with_variables followed by bqm_fill_objective.
 */
#include "translate/quadratic_models.h"

#include <new>
#include <unordered_map>
#include <utility>

#include "core/expression.h"
#include "core/expression_builder.h"
#include "core/model_walks.h"
#include "translate/env_snapshot.h"

namespace om {

namespace {

// The checks both directions share, in their order.
Status check_unconstrained_minimisation(const Model& model) {
  // The higher-order part fails the model only when it is present, non-empty and
  // higher_order_sum_test accepts it; the constraint and sense checks follow in that fixed order.
  const auto& ho = model.objective.higher_order;
  if (ho && !ho->empty() && higher_order_sum_test(*ho)) return fail(ErrorKind::ModelNotQuadratic);
  if (model.constraints.size() != 0) return fail(ErrorKind::ModelNotUnconstrained);
  if (model.sense == Sense::Max) return fail(ErrorKind::ModelSenseNotMinimize);
  return {};
}

// The distinct types of every variable the model stores an entry for, inverted binary ones
// included.
Result<std::vector<Vtype>> used_vtypes(const Model& model, const EnvSnapshot& snap) {
  // Types are kept in order of first appearance, e.g. variables Binary, Spin, Binary give {Binary,
  // Spin}; a failed snapshot lookup ends the walk with its error.
  std::vector<Vtype> out;
  uint8_t seen = 0;
  for (VarIdx idx : model_all_variable_indices(model)) {
    OM_ASSIGN_OR_RETURN(const Variable* var, snap.get(idx));
    // Each Vtype value owns one bit of `seen`, so a type is pushed at most once however many
    // variables share it.
    const auto bit = static_cast<uint8_t>(1u << static_cast<unsigned>(var->vtype));
    if ((seen & bit) == 0) {
      seen |= bit;
      out.push_back(var->vtype);
    }
  }
  return out;
}

// n·n cells checked twice: against uint64 overflow (n = 2^32 already wraps) and against a byte
// size of doubles that size_t cannot hold; either throws bad_alloc instead of returning a wrapped
// count.
size_t square(uint64_t n) {
  uint64_t cells = 0;
  if (__builtin_mul_overflow(n, n, &cells) || cells > SIZE_MAX / sizeof(double)) {
    throw std::bad_alloc();
  }
  return static_cast<size_t>(cells);
}

// Message example: position_error("quads_rows", 3, 7, 5) gives "quads_rows[3] = 7 is not below the
// number of variables (5)".
Failure position_error(const char* array, size_t k, uint64_t value, size_t n) {
  return fail(ErrorKind::IndexOutOfBounds,
              std::string(array) + "[" + std::to_string(k) + "] = " + std::to_string(value) +
                  " is not below the number of variables (" + std::to_string(n) + ")");
}

}  // namespace

Result<QuboData> model_to_qubo(const Model& model) {
  OM_TRY(check_unconstrained_minimisation(model));
  const EnvSnapshot snap(model.environment);
  OM_ASSIGN_OR_RETURN(std::vector<Vtype> vtypes, used_vtypes(model, snap));
  QuboData out;
  // A model with no stored variable entries gives an empty type list and keeps the default vtype
  // Binary.
  if (vtypes.size() > 1) {
    return fail(ErrorKind::Vtype, "model's variables must be a single vtype");
  }
  if (vtypes.size() == 1) {
    if (vtypes[0] != Vtype::Binary && vtypes[0] != Vtype::Spin) {
      return fail(ErrorKind::Vtype, "model's vtype must be binary or spin");
    }
    out.vtype = vtypes[0];
  }
  // Rows follow the environment's whole order, so variables the objective never mentions still get
  // a zero row and column.
  const std::vector<VarIdx>& order = snap.order();
  const uint64_t n = order.size();
  std::unordered_map<uint32_t, size_t> position;
  position.reserve(order.size());
  out.variable_names.reserve(order.size());
  for (VarIdx idx : order) {
    position.emplace(idx.v, out.variable_names.size());
    out.variable_names.push_back((*snap.get(idx))->name);
  }
  // square throws bad_alloc before the assign for a matrix whose byte size cannot exist.
  out.matrix.assign(square(n), 0.0);
  auto pos = [&](VarIdx idx) {
    auto it = position.find(idx.v);
    if (it == position.end()) internal_failure("a term's variable is not in the environment");
    return it->second;
  };
  // Constant terms and any higher-order terms that passed the sum check are not written; the
  // offset is copied from the objective directly below.
  expression_for_each_term(model.objective, [&](std::span<const VarIdx> vars, double c) {
    if (vars.size() == 1) {
      const size_t p = pos(vars[0]);
      out.matrix[p * n + p] = c;
    } else if (vars.size() == 2) {
      const size_t p = pos(vars[0]);
      const size_t q = pos(vars[1]);
      // The pair coefficient is halved over both triangles, e.g. 3·x·y with x at 0 and y at 1 (n =
      // 2) puts 1.5 in cells 1 and 2; qubo_to_model sums them back to 3.
      out.matrix[p * n + q] = c / 2;
      out.matrix[q * n + p] = c / 2;
    }
  });
  out.name = model.name;
  out.size = n;
  out.offset = model.objective.offset;
  return out;
}

Result<Model> qubo_to_model(std::span<const double> cells, uint64_t n, double offset,
                            const std::optional<std::vector<std::string>>& names,
                            std::optional<std::string> name, Vtype vtype) {
  // A cell count that is not n·n is a caller's bug, not a user error; square can also throw
  // bad_alloc here for a huge n.
  if (cells.size() != square(n)) internal_failure("QUBO cells do not form a square matrix");
  if (names && names->size() != n) {
    return fail(ErrorKind::VariableNames,
                "number of variable names does not match number of variables: is " +
                    std::to_string(names->size()) + ", expected " + std::to_string(n));
  }
  Model model = model_new_with_environment(std::move(name));
  std::vector<VarIdx> idx;
  idx.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    // Generated names "x_0", "x_1", … are built only when no names were given; a kernel error from
    // adding a name, such as a refused name, ends the build.
    const std::string generated = names ? std::string() : "x_" + std::to_string(i);
    OM_ASSIGN_OR_RETURN(
        VarRef v, add_variable_locked(model.environment, names ? (*names)[i] : generated, vtype,
                                      std::nullopt));
    idx.push_back(v.idx);
  }
  Expression& obj = model.objective;
  obj.offset = offset;
  for (uint64_t i = 0; i < n; ++i) {
    // Diagonal cell i of row i is at i·(n + 1), e.g. n = 3, i = 1 gives cell 4.
    linear_add_term(obj.linear, idx[i], cells[i * (n + 1)]);
    for (uint64_t j = i + 1; j < n; ++j) {
      // Both triangles of a pair are summed; a zero sum is skipped, so the quadratic part is
      // created only once some pair is non-zero.
      const double s = cells[i * n + j] + cells[j * n + i];
      if (s == 0.0) continue;
      if (!obj.quadratic) obj.quadratic.emplace();
      double& slot = quadratic_entry(*obj.quadratic, idx[i], idx[j]);
      slot = bias_add(slot, s);
    }
  }
  return model;
}

Result<BqmData> model_to_bqm(const Model& model) {
  OM_TRY(check_unconstrained_minimisation(model));
  const EnvSnapshot snap(model.environment);
  OM_ASSIGN_OR_RETURN(std::vector<Vtype> vtypes, used_vtypes(model, snap));
  // Zero types, meaning no variables, is refused here as well as mixed types.
  if (vtypes.size() != 1) return fail(ErrorKind::Vtype, "variables have different vtypes");
  if (vtypes[0] != Vtype::Binary && vtypes[0] != Vtype::Spin) {
    return fail(ErrorKind::Vtype, "vtype is not Vtype.BINARY or Vtype.SPIN");
  }
  BqmData out;
  out.vtype = vtypes[0];
  // Positions follow model_variable_refs, the model's own variables, not the whole environment as
  // in model_to_qubo.
  OM_ASSIGN_OR_RETURN(std::vector<VarRef> vars, model_variable_refs(model));
  std::unordered_map<uint32_t, uint64_t> position;
  position.reserve(vars.size());
  for (const VarRef& v : vars) {
    OM_ASSIGN_OR_RETURN(const Variable* rec, snap.get(v.idx));
    position.emplace(v.idx.v, out.names.size());
    out.names.push_back(rec->name);
  }
  out.linears.assign(out.names.size(), 0.0);
  auto pos = [&](VarIdx idx) {
    auto it = position.find(idx.v);
    if (it == position.end()) internal_failure("a term's variable is not among the model's");
    return it->second;
  };
  bool higher = false;
  expression_for_each_term(model.objective, [&](std::span<const VarIdx> vars, double c) {
    // The walk cannot be stopped from the callback, so after the first term of three or more
    // variables every later term is ignored and the failure is returned after the walk.
    if (higher) return;
    switch (vars.size()) {
      case 0:
        // The offset is set only by a term without variables; without one it stays 0.0.
        out.offset = c;
        break;
      case 1:
        out.linears[pos(vars[0])] = c;
        break;
      case 2:
        out.quads.push_back(c);
        out.quads_rows.push_back(pos(vars[0]));
        out.quads_cols.push_back(pos(vars[1]));
        break;
      default:
        higher = true;
    }
  });
  if (higher) return fail(ErrorKind::ModelNotQuadratic);
  return out;
}

Result<Model> bqm_model_with_variables(const std::vector<std::string>& vars, Vtype vtype,
                                       std::optional<std::string> name) {
  Model model = model_new_with_environment(std::move(name));
  // Variables are added in the order of `vars`; the first refused name returns its error and
  // discards the model.
  for (const std::string& v : vars) {
    OM_TRY(add_variable_locked(model.environment, v, vtype, std::nullopt));
  }
  return model;
}

Status bqm_fill_objective(Model& model, double offset, std::span<const double> linears,
                          std::span<const uint64_t> linear_indices, std::span<const double> quads,
                          std::span<const uint64_t> quads_rows,
                          std::span<const uint64_t> quads_cols) {
  // Positions index every variable of the environment in its order, and each one's type is read up
  // front for the diagonal rule below.
  const std::vector<VarRef> refs = environment_variables(model.environment);
  std::vector<VarIdx> idx;
  std::vector<Vtype> vtypes;
  idx.reserve(refs.size());
  for (const VarRef& r : refs) {
    idx.push_back(r.idx);
    OM_ASSIGN_OR_RETURN(Vtype vt, variable_vtype(r));
    vtypes.push_back(vt);
  }
  const size_t n = idx.size();
  // Surplus entries of the longer arrays are ignored, e.g. three linears with two indices give two
  // linear terms.
  const size_t num_linear = std::min(linears.size(), linear_indices.size());
  const size_t num_quad = std::min({quads.size(), quads_rows.size(), quads_cols.size()});
  // Every position is checked before any is used.
  for (size_t k = 0; k < num_linear; ++k) {
    if (linear_indices[k] >= n) return position_error("linear_indices", k, linear_indices[k], n);
  }
  for (size_t k = 0; k < num_quad; ++k) {
    if (quads_rows[k] >= n) return position_error("quads_rows", k, quads_rows[k], n);
    if (quads_cols[k] >= n) return position_error("quads_cols", k, quads_cols[k], n);
  }
  // The builder starts from the existing objective, so terms are added to it; no return lies
  // between this move and the assignment back, so the objective is never left moved-from.
  ExpressionBuilder objective(std::move(model.objective));
  objective.add_constant(offset);
  for (size_t k = 0; k < num_linear; ++k) objective.add_linear(idx[linear_indices[k]], linears[k]);
  for (size_t k = 0; k < num_quad; ++k) {
    const uint64_t r = quads_rows[k];
    const uint64_t c = quads_cols[k];
    const Vtype vt = vtypes[r];
    // The kernel's product of a variable with itself, by type.
    if (r != c) {
      objective.add_quadratic(idx[r], idx[c], quads[k]);
    } else if (vt == Vtype::Spin) {
      objective.add_constant(quads[k]);
    } else if (vt == Vtype::Binary || vt == Vtype::InvertedBinary) {
      objective.add_linear(idx[r], quads[k]);
    } else {
      objective.add_quadratic(idx[r], idx[r], quads[k]);
    }
  }
  model.objective = objective.finish();
  return {};
}

Result<Model> bqm_to_model(const std::vector<std::string>& vars, Vtype vtype, double offset,
                           std::span<const double> linears,
                           std::span<const uint64_t> linear_indices, std::span<const double> quads,
                           std::span<const uint64_t> quads_rows,
                           std::span<const uint64_t> quads_cols, std::optional<std::string> name) {
  OM_ASSIGN_OR_RETURN(Model model, bqm_model_with_variables(vars, vtype, std::move(name)));
  OM_TRY(bqm_fill_objective(model, offset, linears, linear_indices, quads, quads_rows, quads_cols));
  return model;
}

}  // namespace om
