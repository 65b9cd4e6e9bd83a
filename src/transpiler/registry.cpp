#include "transpiler/registry.h"

#include <mutex>
#include <unordered_map>
#include <utility>

namespace om {

namespace {

struct Registry {
  std::mutex mutex;
  std::unordered_map<std::string, BackwardFn> functions;
};

// Created on first use; the language makes that happen once even when threads race for it.
Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: walks may run during exit
  return *r;
}

TResult<Solution> walk(const TransformationRecord& record, Solution solution, int depth) {
  if (depth > kMaxRecordDepth) {
    return tfail(TranspilerError::external(OrvaneModelError::transformation(
        "record nested deeper than " + std::to_string(kMaxRecordDepth) + " levels", nullptr)));
  }
  for (auto it = record.entries.rbegin(); it != record.entries.rend(); ++it) {
    const PassEntry& e = *it;
    switch (e.kind) {
      case EntryKind::Analysis:
      case EntryKind::MetaAnalysis:
        break;
      case EntryKind::Pipeline:
      case EntryKind::ControlFlow: {
        if (e.record == nullptr) break;
        OM_EASSIGN_OR_RETURN(solution, walk(*e.record, std::move(solution), depth + 1));
        break;
      }
      case EntryKind::Transform:
      case EntryKind::Composite: {
        std::optional<BackwardFn> fn = registry_lookup(e.pass_id);
        if (!fn || !*fn) return tfail(TranspilerError::unregistered_backward(e.pass_id));
        // Called without the registry's lock: the function may run Python code that waits for
        // another thread, or start a walk of its own.
        OM_EASSIGN_OR_RETURN(solution, (*fn)(e.artifact, std::move(solution)));
        break;
      }
    }
  }
  return solution;
}

}  // namespace

void registry_insert(std::string pass_id, BackwardFn fn) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.functions.find(pass_id);
  if (it != r.functions.end()) {
    it->second = std::move(fn);
  } else {
    r.functions.emplace(std::move(pass_id), std::move(fn));
  }
}

std::optional<BackwardFn> registry_lookup(std::string_view pass_id) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.functions.find(std::string(pass_id));
  if (it == r.functions.end()) return std::nullopt;
  return it->second;
}

TResult<Solution> backward_through_record(const TransformationRecord& record, Solution solution) {
  // The rewritten model's objective values become raw energies before any function runs, so no
  // backward function sees objective values.
  if (solution.obj_values) {
    solution.raw_energies = std::move(solution.obj_values);
    solution.obj_values.reset();
  }
  return walk(record, std::move(solution), 1);
}

}  // namespace om
