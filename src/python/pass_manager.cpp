/*
 * Binds PyPassManager, whose instance value is a StepList. The constructor and add turn Python
 * pass objects into steps through the pass-extraction functions. run checks the steps'
 * requirements, runs them on a deep clone of the model argument, and wraps the record, the
 * transformed clone and the context in a PyTransformationOutput. backwards maps a solution through
 * the record of a given output. Borrow guards on Python instances are scoped: the solution's and
 * the model's are released once their handles are copied, while the output's is held through the
 * mapping.
 */
#include "python/pass_manager.h"

#include <string>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/py_exceptions.h"
#include "binding/pyerr.h"
#include "python/convert.h"
#include "python/model.h"
#include "python/pass_extraction.h"
#include "python/solution.h"
#include "python/transform_record.h"
#include "transpiler/manager.h"
#include "transpiler/registry.h"
#include "transpiler/render.h"

namespace om::py {

namespace {

constexpr ParamList kNew{"PyPassManager", {"passes"}};
constexpr ParamList kAdd{"PyPassManager.add", {"pass"}};
constexpr ParamList kRun{"PyPassManager.run", {"model"}};
constexpr ParamList kBackwards{"PyPassManager.backwards", {"solution", "ir"}};
constexpr const char* kRunDoc =
    "Run the pass manager on a deep clone of the input model.\n\nThe Python binding does not "
    "mutate the caller's model in place; the\nreturned [`PyTransformationOutput`] contains the "
    "transformed model.";
constexpr const char* kBackwardsDoc =
    "Map a solution of the transformed model back through the output's record.\n\nDeprecated: "
    "use `output.record.backward(solution)`.";

PyRef manager_new(PyTypeObject* cls, Args args) {
  auto argv = kNew.parse(args);
  if (!argv) return {};
  // A passes argument of None gives a manager with no steps.
  StepList steps;
  if (argv[0] != Py_None) {
    // A list of passes first; anything that is not one (a str, a pipeline object, a generator)
    // is read as one pass, and the conversion refuses what is no pass.
    std::vector<ExtractedPass> passes;
    if (!extract_pass_list(argv[0], "passes", passes)) {
      // The failed list read leaves an exception set and may leave some items already read; both
      // are dropped before the single-pass read. An object that is no pass then fails in
      // passes_to_steps with the invalid-pass TypeError.
      PyErr_Clear();
      passes.clear();
      passes.push_back(extract_py_pass(argv[0]));
    }
    if (!passes_to_steps(passes, steps)) return {};
  }
  return create_instance(cls, std::move(steps));
}

// Registered with an exclusive borrow. A pass the conversion refuses returns before push_back, so
// the step list is unchanged.
PyRef manager_add(PyPassManagerObject& self, Args args) {
  auto argv = kAdd.parse(args);
  if (!argv) return {};
  auto step = py_pass_to_step(extract_py_pass(argv[0]));
  if (!step) return {};
  self.value.push_back(std::move(*step));
  return PyRef::none();
}

PyRef manager_run(PyPassManagerObject& self, Args args) {
  auto argv = kRun.parse(args);
  if (!argv) return {};
  std::optional<Model> work = working_model_of(argv[0], "model");
  if (!work) return {};
  // Requirements are checked over the whole step list before any step runs, so a missing
  // requirement fails before the clone is touched.
  SatisfiedSet satisfied;
  auto checked = check_requirements(self.value, satisfied);
  if (!checked) return raise_run_failure(std::move(checked).error());
  PassContext context;
  // The context passes through run_steps and is then moved into the output together with the
  // record and the transformed clone.
  auto record = run_steps(*work, self.value, context);
  if (!record) return raise_run_failure(std::move(record).error());
  return new_py_transformation_output(
      TransformationOutput{std::move(record).value(), std::move(*work), std::move(context)});
}

// The manager itself is unused; the result depends only on the solution and the output's record.
PyRef manager_backwards(PyPassManagerObject&, Args args) {
  auto argv = kBackwards.parse(args);
  if (!argv) return {};
  if (!downcast_py_solution(argv[0])) {
    add_param_note("solution");
    return {};
  }
  SolutionHandle cell;
  {
    auto* sol = PySolutionObject::cast(argv[0]);
    BorrowGuard guard;
    if (!guard.acquire(sol->borrow, Borrow::Shared)) return {};
    cell = sol->value;
  }
  if (!is_instance_of(argv[1], py_transformation_output_class())) {
    raise_not_instance(argv[1], "PyTransformationOutput");
    add_param_note("ir");
    return {};
  }
  auto* out = PyTransformationOutputObject::cast(argv[1]);
  // The output stays borrowed until return, so its record is read under the guard for the whole
  // mapping.
  BorrowGuard guard;
  if (!guard.acquire(out->borrow, Borrow::Shared)) return {};
  // The mapping works on a copy, so the caller's solution is left as it was.
  Solution copy = *cell.read();
  TResult<Solution> mapped = backward_through_record(out->value.record, std::move(copy));
  if (!mapped) return raise_transpiler_error(mapped.error());
  return new_py_solution(std::move(mapped).value());
}

// The header line "PassManager" followed by the steps, rendered from indent 0.
PyRef manager_text(PyPassManagerObject& self) {
  return py_text("PassManager\n" + render_steps(self.value, 0));
}

}  // namespace

std::optional<Model> working_model_of(PyObject* model, const char* param) {
  if (downcast_py_model(model) == nullptr) {
    add_param_note(param);
    return std::nullopt;
  }
  // Only the handle is copied under the borrow; the payload copy and the deep clone run after the
  // guard is released.
  ModelHandle handle;
  {
    auto* inst = PyModelObject::cast(model);
    BorrowGuard guard;
    if (!guard.acquire(inst->borrow, Borrow::Shared)) {
      add_param_note(param);
      return std::nullopt;
    }
    handle = inst->value.model;
  }
  PyModelPayload copy = copy_py_model_payload(handle);
  return model_deep_clone(*copy.model.read());
}

// The class definition is built once, on the first call, and reused afterwards. add is the only
// method registered with an exclusive borrow.
ClassOf<StepList>& py_pass_manager_class() {
  static ClassOf<StepList>* def = [] {
    auto* d = ClassDef::make<StepList>("PyPassManager");
    d->constructor<&manager_new>(kNew)
        .method<&manager_add, Borrow::Exclusive>(kAdd, "Append a pass to the manager.")
        .method<&manager_run>(kRun, kRunDoc)
        .method<&manager_backwards>(kBackwards, kBackwardsDoc)
        .str<&manager_text>()
        .repr<&manager_text>();
    return d;
  }();
  return *def;
}
PyTypeObject* py_pass_manager_type() { return type_object(py_pass_manager_class()); }

}  // namespace om::py
