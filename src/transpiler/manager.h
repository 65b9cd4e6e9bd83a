// The pass manager: the static requirement check and the run of a step list.
#pragma once

#include <string>
#include <unordered_set>

#include "core/model.h"
#include "transpiler/context.h"
#include "transpiler/errors.h"
#include "transpiler/pass.h"
#include "transpiler/record.h"

namespace om {

using SatisfiedSet = std::unordered_set<std::string>;

// Checks that every key a step requires was provided by an earlier step and not invalidated
// since; calls only the descriptive operations of the passes. A failure is External holding the
// program error Transformation, without record.
Expected<void, RunFailure> check_requirements(StepSpan steps, SatisfiedSet& satisfied);

// Runs the steps on the model with the context (both changed in place) and returns the record. On
// failure the record holds every entry completed before the error, nested entries of the
// enclosing pipelines and plans included.
Expected<TransformationRecord, RunFailure> run_steps(Model& model, StepSpan steps,
                                                     PassContext& context);

}  // namespace om
