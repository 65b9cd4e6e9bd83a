// The entries of the engine's backward registry, made at every execution of the module's
// initialisation step.
#pragma once

namespace om::py {

// The seven built-in transformations, then the two adapter identifiers (both mapped by the
// backward function of passes written in Python), one registry insert each.
void register_backward_functions();

}  // namespace om::py
