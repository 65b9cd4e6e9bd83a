// The process-wide registry of backward functions by pass identifier, and the backward walk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/solution.h"
#include "transpiler/artifact.h"
#include "transpiler/errors.h"
#include "transpiler/record.h"

namespace om {

// Maps a solution of the rewritten model back through one artifact. It consumes the solution:
// the mapped solution, or an error (the solution is dropped).
using BackwardFn = std::function<TResult<Solution>(const ErasedArtifact&, Solution)>;

// Under the registry's mutex: stores the function (an identifier already present gets the new one).
void registry_insert(std::string pass_id, BackwardFn fn);
// The function under the identifier, copied out under the mutex; the caller runs it without the
// lock (a backward function may run Python code and start another walk).
std::optional<BackwardFn> registry_lookup(std::string_view pass_id);

// Moves objective values into the raw energies, then undoes the entries from last to first:
// analyses are skipped, pipelines and plans walked (same rules), transformations and composites
// mapped by the function registered under their pass id (UnregisteredBackward when none).
TResult<Solution> backward_through_record(const TransformationRecord& record, Solution solution);

}  // namespace om
