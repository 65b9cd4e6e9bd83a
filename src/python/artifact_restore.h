// Artifacts of a record back as Python objects (`PyErasedArtifact.restore`), and the backward
// function of passes written in Python, which rebuilds the artifact object and calls the pass
// class's `_backward`. Neither imports a module named in stored bytes: the classes are looked up
// among the modules already imported.
#pragma once

#include "core/solution.h"
#include "serializer/record_message.h"
#include "transpiler/errors.h"

namespace om::py {

// The backward function registered under both adapter identifiers.
TResult<Solution> python_adapter_backward(const ErasedArtifact& artifact, Solution solution);

}  // namespace om::py
