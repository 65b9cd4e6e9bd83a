/*
 * Lists a model's distinct variables, objective first and then each constraint's left side.
 * ModelVariables and ModelVtypes do this lazily, one step per call, while walk_typed does it
 * eagerly under one read lock. Each path drops an index already seen before it looks up the type.
 * Inverted binary variables are therefore passed over, and a variable missing from the environment
 * ends the walk through gone(). ModelVtypes builds on ModelVariables::next_typed and keeps one bit
 * per type. model_all_variable_indices never reads the environment.
 */
#include "core/model_walks.h"

#include <string>
#include <utility>

namespace om {

namespace {

// The error message is the bare numeric index.
Failure gone(VarIdx idx) { return fail(ErrorKind::VariableNotExisting, std::to_string(idx.v)); }

// The walk under one environment read lock: `fn(idx, vtype)` for each new variable that is not
// inverted binary, objective first when asked, then the constraints in order.
template <class Fn>
Status walk_typed(const Model& model, bool with_objective, Fn&& fn) {
  // An index is marked seen before its type is read, so a repeated inverted binary index is looked
  // up only once.
  std::unordered_set<uint32_t> seen;
  auto env = model.environment.read();
  auto visit = [&](const Expression& e) -> Status {
    ExpressionVariables walk(e);
    while (auto idx = walk.next()) {
      if (!seen.insert(idx->v).second) continue;
      const Variable* var = env->find(*idx);
      if (var == nullptr) return gone(*idx);
      if (var->vtype == Vtype::InvertedBinary) continue;
      fn(*idx, var->vtype);
    }
    return {};
  };
  if (with_objective) OM_TRY(visit(model.objective));
  for (const auto& entry : model.constraints) OM_TRY(visit(entry.constraint.lhs));
  return {};
}

Result<std::vector<VarRef>> collect_refs(const Model& model, bool with_objective) {
  std::vector<VarIdx> found;
  OM_TRY(walk_typed(model, with_objective, [&](VarIdx idx, Vtype) { found.push_back(idx); }));
  // Handles are made after the lock is released (copying a handle takes no lock, but keeps the
  // guarded section short).
  std::vector<VarRef> refs;
  refs.reserve(found.size());
  for (VarIdx idx : found) refs.push_back(VarRef{model.environment, idx});
  return refs;
}

}  // namespace

// stage_ starts at 1 when the objective is left out, so next_index begins with the first
// constraint.
ModelVariables::ModelVariables(const Model& model, bool with_objective)
    : model_(&model), stage_(with_objective ? 0 : 1) {}

std::optional<VarIdx> ModelVariables::next_index() {
  for (;;) {
    if (!inner_) {
      if (stage_ == 0) {
        inner_.emplace(model_->objective);
      } else if (stage_ - 1 < model_->constraints.size()) {
        inner_.emplace(model_->constraints.at(stage_ - 1).constraint.lhs);
      } else {
        return std::nullopt;
      }
    }
    std::optional<VarIdx> idx = inner_->next();
    if (!idx) {
      // An exhausted expression moves the walk to the next one; the loop ends only at an unseen
      // index or at the end.
      inner_.reset();
      ++stage_;
      continue;
    }
    // Drops repeats across expressions: x in both the objective and a constraint is yielded once.
    if (seen_.insert(idx->v).second) return idx;
  }
}

Result<std::optional<std::pair<VarIdx, Vtype>>> ModelVariables::next_typed() {
  while (std::optional<VarIdx> idx = next_index()) {
    std::optional<Vtype> vtype;
    {
      // The lock is taken once per new variable and released before returning, unlike the
      // collected forms.
      auto env = model_->environment.read();
      if (const Variable* var = env->find(*idx)) vtype = var->vtype;
    }
    // The index is already in seen_, so a caller that goes on after this error continues past the
    // missing variable.
    if (!vtype) return gone(*idx);
    // An inverted binary index is used up here, and the loop fetches the next one.
    if (*vtype == Vtype::InvertedBinary) continue;
    return std::optional<std::pair<VarIdx, Vtype>>(std::pair(*idx, *vtype));
  }
  return std::optional<std::pair<VarIdx, Vtype>>();
}

Result<std::optional<VarRef>> ModelVariables::next() {
  OM_ASSIGN_OR_RETURN(auto typed, next_typed());
  if (!typed) return std::optional<VarRef>();
  return std::optional<VarRef>(VarRef{model_->environment, typed->first});
}

Result<std::optional<Vtype>> ModelVtypes::next() {
  for (;;) {
    OM_ASSIGN_OR_RETURN(auto typed, vars_.next_typed());
    if (!typed) return std::optional<Vtype>();
    // The type's numeric value picks its bit in the byte.
    const uint8_t bit = static_cast<uint8_t>(1u << static_cast<unsigned>(typed->second));
    // A type already reported is skipped, and the walk goes on to the next variable.
    if ((seen_ & bit) != 0) continue;
    seen_ |= bit;
    return std::optional<Vtype>(typed->second);
  }
}

Result<std::vector<VarRef>> model_variable_refs(const Model& model) {
  return collect_refs(model, true);
}

Result<std::vector<VarRef>> constraint_variable_refs(const Model& model) {
  return collect_refs(model, false);
}

Result<std::vector<Vtype>> model_vtype_list(const Model& model) {
  std::vector<Vtype> types;
  // The same bit-per-type filter as ModelVtypes, but the whole walk runs under one environment
  // read lock.
  uint8_t seen = 0;
  OM_TRY(walk_typed(model, true, [&](VarIdx, Vtype vtype) {
    const uint8_t bit = static_cast<uint8_t>(1u << static_cast<unsigned>(vtype));
    if ((seen & bit) == 0) {
      seen |= bit;
      types.push_back(vtype);
    }
  }));
  return types;
}

// Reads no variable types, so inverted binary and missing indices both appear, and this never
// fails.
std::vector<VarIdx> model_all_variable_indices(const Model& model) {
  std::vector<VarIdx> out;
  std::unordered_set<uint32_t> seen;
  auto visit = [&](const Expression& e) {
    ExpressionVariables walk(e);
    while (auto idx = walk.next()) {
      if (seen.insert(idx->v).second) out.push_back(*idx);
    }
  };
  visit(model.objective);
  for (const auto& entry : model.constraints) visit(entry.constraint.lhs);
  return out;
}

}  // namespace om
