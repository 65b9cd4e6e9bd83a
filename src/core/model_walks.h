// Walks over the variables and variable types of a model: the objective first, then the left-hand
// side of each constraint in collection order, each variable once at its first occurrence,
// inverted binary variables left out. These orders reach users (Python lists, written files).
//
// A variable that the environment no longer holds (removed by a substitution through another
// model sharing the environment) ends the walk with VariableNotExisting carrying its index.
// The caller holds the model's read lock for the whole walk; each new variable's type is read
// under the environment's read lock (model before environment).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_set>
#include <vector>

#include "core/environment.h"
#include "core/expression.h"
#include "core/model.h"
#include "error/error.h"

namespace om {

// Distinct variables as handles. `next` yields the next variable, nullopt at the end (and ever
// after), or an error.
class ModelVariables {
 public:
  // The whole model (objective, then constraints).
  explicit ModelVariables(const Model& model) : ModelVariables(model, true) {}
  // The constraint left-hand sides only.
  static ModelVariables constraints_only(const Model& model) {
    return ModelVariables(model, false);
  }

  Result<std::optional<VarRef>> next();
  // The same, with the variable's type (the walk reads it anyway).
  Result<std::optional<std::pair<VarIdx, Vtype>>> next_typed();

 private:
  ModelVariables(const Model& model, bool with_objective);
  // Next distinct index of any type, nullopt at the end.
  std::optional<VarIdx> next_index();

  const Model* model_;
  size_t stage_;  // 0 objective, then 1 + constraint position; size + 1 ended
  std::optional<ExpressionVariables> inner_;
  std::unordered_set<uint32_t> seen_;
};

// Distinct variable types, in the order of first appearance along the variable walk.
class ModelVtypes {
 public:
  explicit ModelVtypes(const Model& model) : vars_(model) {}
  Result<std::optional<Vtype>> next();

 private:
  ModelVariables vars_;
  uint8_t seen_ = 0;  // bit per Vtype
};

inline Result<std::optional<VarRef>> model_variables_next(ModelVariables& w) { return w.next(); }
inline Result<std::optional<VarRef>> constraint_variables_next(ModelVariables& w) {
  return w.next();
}
inline Result<std::optional<Vtype>> model_vtypes_next(ModelVtypes& w) { return w.next(); }

// Collected forms (same orders). Each holds the environment's read lock once for the whole walk.
Result<std::vector<VarRef>> model_variable_refs(const Model& model);
Result<std::vector<VarRef>> constraint_variable_refs(const Model& model);
Result<std::vector<Vtype>> model_vtype_list(const Model& model);
// Every distinct index of the model, inverted binary ones included (no type look-up): the
// objective's distinct-variable walk, then each constraint's, each index once.
std::vector<VarIdx> model_all_variable_indices(const Model& model);

}  // namespace om
