/*
 * Fills the engine's backward registry: the built-in backwards first, then both Python adapter
 * identifiers, each mapped to the one backward function for passes written in Python.
 */
#include "python/backward_registry.h"

#include <string>

#include "python/adapter.h"
#include "python/artifact_restore.h"
#include "transform/builtin_passes.h"
#include "transpiler/registry.h"

namespace om::py {

void register_backward_functions() {
  register_builtin_backwards();
  registry_insert(std::string(kTransformationAdapterId), &python_adapter_backward);
  registry_insert(std::string(kCompositeAdapterId), &python_adapter_backward);
}

}  // namespace om::py
