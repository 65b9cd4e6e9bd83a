// quicksum(iterable, start=None): the sum of many expressions, variables and numbers, added in
// place into one accumulator (the caller's `start`, or one new expression).
#pragma once

#include "binding/compat.h"

namespace om::py {

// The module function's definition (static storage), for the module's execution step.
PyMethodDef* quicksum_method_def();

}  // namespace om::py
