// PyIfElsePass: an if-else control-flow pass whose condition is a Python callable.
#pragma once

#include <memory>

#include "binding/classdef.h"
#include "binding/pyref.h"
#include "transpiler/if_else.h"

namespace om::py {

using IfElseHandle = std::shared_ptr<const IfElsePass>;
using PyIfElsePassObject = Instance<IfElseHandle>;
ClassOf<IfElseHandle>& py_if_else_pass_class();
PyTypeObject* py_if_else_pass_type();
PyRef new_py_if_else_pass(IfElseHandle pass);

}  // namespace om::py
