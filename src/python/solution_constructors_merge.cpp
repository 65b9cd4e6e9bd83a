// from_many: several solutions over the same variables merged into one.
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/py_exceptions.h"
#include "binding/sequence.h"
#include "python/solution.h"
#include "python/solution_constructors.h"
#include "python/solution_constructors_shared.h"

namespace om::py {

namespace {

// ---- from_many ------------------------------------------------------------------------------

constexpr ParamList kFromMany{"PySolution.from_many", {"solutions", "model", "tol"}};

// Every item of solutions must be a solution. The first one that is not stops the read.
PyRef from_many(Args args) {
  auto argv = kFromMany.parse(args);
  if (!argv) return {};
  std::vector<SolutionHandle> inputs;
  if (!for_each_sequence_item(argv[0], "solutions", [&inputs](PyObject* item) {
        SolutionHandle h;
        if (!extract_solution(item, h)) return false;
        inputs.push_back(std::move(h));
        return true;
      })) {
    return {};
  }
  std::optional<PyModelPayload> model;
  std::optional<double> tol;
  if (!read_model_arg(argv[1], model) || !read_tol_arg(argv[2], tol)) return {};
  std::vector<Solution> copies;
  copies.reserve(inputs.size());
  // Each input is copied under its own read lock, so the merge cannot change the inputs.
  for (const SolutionHandle& h : inputs) copies.push_back(*h.read());
  // An empty list gives an empty solution directly, without folding or evaluation against model.
  if (copies.empty()) return new_py_solution(Solution{});
  Result<Solution> acc = merge_solutions(std::move(copies));
  if (!acc) return raise(std::move(acc).error());
  // rewrite is false, so VariableNotExisting keeps its kind here.
  return finish_solution(std::move(*acc), model, tol, false);
}

}  // namespace

void add_solution_merging(ClassOf<SolutionHandle>& def) {
  def.static_method<&from_many>(kFromMany);
}

}  // namespace om::py
