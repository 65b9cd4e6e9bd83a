/*
 * Binds an if-else control-flow pass to Python, with a Python callable as its condition. The
 * constructor turns both branches into step lists and wraps the callable in a PassCondition. It
 * computes the requires, provides and invalidates key lists as unions over the two branches and
 * passes everything to IfElsePass::make. Each instance holds the resulting shared, immutable pass;
 * the name and key accessors read from it. `run` works on a clone of the model and a copy of the
 * context, and returns the pass's control-flow plan as a Python object.
 */
#include "python/if_else.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/once.h"
#include "binding/py_exceptions.h"
#include "binding/pycause.h"
#include "binding/pyerr.h"
#include "python/convert.h"
#include "python/model.h"
#include "python/pass_extraction.h"
#include "python/pipeline.h"
#include "python/transform_context.h"
#include "python/transform_record.h"

namespace om::py {

namespace {

// The condition: a Python callable asked with copies of the model (environment shared) and of
// the context. Runs on the thread of the run, which is attached.
class PythonCondition final : public PassCondition {
 public:
  // The reference taken here is the one the destructor releases; the caller keeps its own.
  explicit PythonCondition(PyObject* callable) : callable_(callable) { Py_INCREF(callable); }
  // May be dropped on any thread: a detached one parks the reference.
  ~PythonCondition() override { release_ref(callable_); }
  // Copying is deleted because each copy would share `callable_` but release it in its own
  // destructor.
  PythonCondition(const PythonCondition&) = delete;
  PythonCondition& operator=(const PythonCondition&) = delete;

  // Takes the GIL for the whole call, so the calling thread need not hold it. The result,
  // including a failure built from a raised exception, is complete before the GIL is released.
  Result<bool> call(const Model& model, const PassContext& context) const override {
    PyGILState_STATE gil = PyGILState_Ensure();
    Result<bool> out = call_attached(model, context);
    PyGILState_Release(gil);
    return out;
  }

 private:
  // Each call gets a fresh clone of the model in its own cell, with a new empty metadata map, and
  // a copy of the context. Whatever the callable changes on them never reaches the model the pass
  // is running on.
  Result<bool> call_attached(const Model& model, const PassContext& context) const {
    PyRef m = new_py_model(py_model_from_model(clone_model(model)));
    if (!m) return fail(error_from_raised_exception(ErrorKind::Internal));
    PyRef c = new_py_pass_context_copy(context);
    if (!c) return fail(error_from_raised_exception(ErrorKind::Internal));
    PyRef result = PyRef::steal(PyObject_CallFunctionObjArgs(callable_, m.get(), c.get(), nullptr));
    m = PyRef();
    c = PyRef();
    if (!result) return fail(error_from_raised_exception(ErrorKind::Internal));
    // A Python bool is compared by identity with True. Only numpy bool scalars are accepted
    // besides it, so an int such as 1 ends in the failure below.
    if (PyBool_Check(result.get())) return result.get() == Py_True;
    const char* tp = Py_TYPE(result.get())->tp_name;
    // numpy bool scalars are recognised by either type name and read through their truth value; -1
    // from PyObject_IsTrue means an exception is set.
    if (std::strcmp(tp, "numpy.bool") == 0 || std::strcmp(tp, "numpy.bool_") == 0) {
      int truth = PyObject_IsTrue(result.get());
      if (truth < 0) return fail(error_from_raised_exception(ErrorKind::Internal));
      return truth != 0;
    }
    // Sets the not-an-instance error naming bool, which the next line turns into the returned
    // failure.
    raise_not_instance(result.get(), "bool");
    return fail(error_from_raised_exception(ErrorKind::Internal));
  }

  PyObject* callable_;
};

constexpr ParamList kNew{"PyIfElsePass", {"condition", "then", "otherwise", "name"}};
constexpr ParamList kRun{"PyIfElsePass.run", {"model", "ctx"}};

// Collects the keys of both branches into one KeySet through the given function, so a key named by
// both branches appears once. The output follows the set's iteration order.
std::vector<std::string> union_of(StepSpan a, StepSpan b, void (*keys)(StepSpan, KeySet&)) {
  KeySet set;
  keys(a, set);
  keys(b, set);
  return std::vector<std::string>(set.begin(), set.end());
}

// `then` and `otherwise` each accept a pipeline or a sequence of passes. A None `name` takes
// default_if_else_name(). Any conversion failure returns empty with the exception already set.
PyRef if_else_new(PyTypeObject* cls, Args args) {
  auto argv = kNew.parse(args);
  if (!argv) return {};
  PyObject* condition = argv[0];
  StepList then_steps, else_steps;
  if (!pipeline_or_pass_vec_to_steps(argv[1], "then", then_steps)) return {};
  if (!pipeline_or_pass_vec_to_steps(argv[2], "otherwise", else_steps)) return {};
  std::string name;
  if (argv[3] == Py_None) {
    name = default_if_else_name();
  } else {
    std::string_view given;
    if (!extract_str(argv[3], "name", given)) return {};
    name.assign(given);
  }
  // Each key kind is the union over both branches because either branch may run. For example,
  // `then` requiring {a} and `otherwise` requiring {b} gives the pass the requires list [a, b], in
  // set order.
  auto requires_keys = union_of(then_steps, else_steps, &steps_requires);
  auto provides_keys = union_of(then_steps, else_steps, &steps_provides);
  auto invalidates_keys = union_of(then_steps, else_steps, &steps_invalidates);
  auto made =
      IfElsePass::make(std::move(name), std::move(then_steps), std::move(else_steps),
                       std::make_shared<const PythonCondition>(condition), std::move(requires_keys),
                       std::move(provides_keys), std::move(invalidates_keys));
  // IfElsePass::make may reject the combination; its error becomes the Python exception.
  if (!made) return raise(std::move(made).error());
  return create_instance(cls, IfElseHandle(std::move(made).value()));
}

// Builds a new list of str. If creating a str or appending fails, the partial list is dropped and
// empty is returned with the exception set.
PyRef keys_list(KeyList keys) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const std::string& k : keys) {
    PyRef s = py_text(k);
    if (!s || PyList_Append(list.get(), s.get()) < 0) return {};
  }
  return list;
}

PyRef if_else_name(PyIfElsePassObject& self) { return py_text(self.value->name()); }
PyRef if_else_requires(PyIfElsePassObject& self) { return keys_list(self.value->requires_keys()); }
PyRef if_else_provides(PyIfElsePassObject& self) { return keys_list(self.value->provides_keys()); }
PyRef if_else_invalidates(PyIfElsePassObject& self) {
  return keys_list(self.value->invalidates_keys());
}

PyRef if_else_run(PyIfElsePassObject& self, Args args) {
  auto argv = kRun.parse(args);
  if (!argv) return {};
  // The model must be a PyModel itself; unlike extract_model, no `_m` attribute is followed.
  if (downcast_py_model(argv[0]) == nullptr) {
    add_param_note("model");
    return {};
  }
  PassContextHandle ctx = downcast_py_pass_context(argv[1], "ctx");
  if (!ctx) return {};
  ModelHandle handle;
  {
    auto* inst = PyModelObject::cast(argv[0]);
    // The shared borrow lasts only long enough to copy the handle out of the instance.
    BorrowGuard guard;
    if (!guard.acquire(inst->borrow, Borrow::Shared)) return {};
    handle = inst->value.model;
  }
  // The pass runs on a clone and a copy of the context, so the caller's model and context are not
  // changed by the run.
  Model model = clone_model(*handle.read());
  PassContext context = *ctx;
  TResult<ControlFlowPlan> plan = self.value->run(model, context);
  // Transpiler errors go through their own raising path rather than raise().
  if (!plan) return raise_transpiler_error(plan.error());
  return new_py_control_flow_plan(std::move(plan).value());
}

PyRef if_else_str(PyIfElsePassObject& self) { return py_text(if_else_label(*self.value)); }

}  // namespace

// The class is built once, on first use, and the definition is never freed.
ClassOf<IfElseHandle>& py_if_else_pass_class() {
  static ClassOf<IfElseHandle>* def = [] {
    auto* d = ClassDef::make<IfElseHandle>("PyIfElsePass");
    d->constructor<&if_else_new>(kNew)
        .method_noargs<&if_else_name>("name")
        .method_noargs<&if_else_requires>("requires")
        .method_noargs<&if_else_provides>("provides")
        .method_noargs<&if_else_invalidates>("invalidates")
        .method<&if_else_run>(kRun)
        .str<&if_else_str>();
    return d;
  }();
  return *def;
}
PyTypeObject* py_if_else_pass_type() { return type_object(py_if_else_pass_class()); }
PyRef new_py_if_else_pass(IfElseHandle pass) {
  return create_instance(type_object_or_fail(py_if_else_pass_class()), std::move(pass));
}

}  // namespace om::py
