/*
 * Thin adapters between the model's evaluation and the solution classes. The two extractors add a
 * note naming the parameter when extraction fails, and the two constructors hand a kernel
 * solution, or a shared handle with a sample index, to the Python-side factories.
 */
#include "python/model_solutions.h"

#include "binding/args.h"
#include "python/sample_view.h"
#include "python/solution.h"
#include "python/solution_results.h"

namespace om::py {

bool extract_solution_arg(PyObject* obj, const char* param, SolutionHandle& out) {
  if (extract_solution(obj, out)) return true;
  add_param_note(param);
  return false;
}

bool extract_sample_view_arg(PyObject* obj, const char* param, SolutionHandle& solution,
                             size_t& index) {
  uint64_t i = 0;
  if (!extract_sample_view(obj, solution, i)) {
    add_param_note(param);
    return false;
  }
  index = static_cast<size_t>(i);
  return true;
}

PyRef new_py_solution_from_kernel(Solution solution) {
  return new_py_solution(std::move(solution));
}

PyRef new_py_result_view_from_kernel(SolutionHandle solution, size_t index) {
  return new_py_result_view(std::move(solution), index);
}

}  // namespace om::py
