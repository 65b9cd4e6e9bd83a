// PyEnvironment: the Python face of an environment, and the calling thread's active environment
// (the `with env:` context that constructors given no `env` use).
#pragma once

#include <optional>

#include "binding/classdef.h"
#include "core/environment.h"

namespace om::py {

// Contents: one environment handle.
using PyEnvironmentObject = Instance<EnvHandle>;

ClassOf<EnvHandle>& py_environment_class();
// The type object (null with the initialisation RuntimeError set on failure).
PyTypeObject* py_environment_type();

// A new PyEnvironment over `env` (shares the environment, never copies it).
PyRef new_py_environment(EnvHandle env);

// One more handle to the calling thread's active environment, or nullopt when none is active.
// Touching the slot during the thread's own teardown is an internal failure.
std::optional<EnvHandle> active_environment();
// Raises PyNoActiveEnvironmentFoundError "no active environment found."; returns false.
bool raise_no_active_environment();

}  // namespace om::py
