// The solution classes are not part of the module yet: every entry raises NotImplementedError
// until they are wired in here.
#include "python/model_solutions.h"

#include "binding/args.h"

namespace om::py {

namespace {

bool not_built(const char* param) {
  PyErr_SetString(PyExc_NotImplementedError, "solution objects are not available yet");
  if (param != nullptr) add_param_note(param);
  return false;
}

}  // namespace

bool extract_solution_arg(PyObject*, const char* param, SolutionHandle&) {
  return not_built(param);
}

bool extract_sample_view_arg(PyObject*, const char* param, SolutionHandle&, size_t&) {
  return not_built(param);
}

PyRef new_py_solution_from_kernel(Solution) {
  not_built(nullptr);
  return {};
}

PyRef new_py_result_view_from_kernel(SolutionHandle, size_t) {
  not_built(nullptr);
  return {};
}

}  // namespace om::py
