// Test hooks: a second module in the shared object of test builds only, never installed. Tests
// load it with importlib's ExtensionFileLoader under the name `_om_testhooks` to reach the
// conversions and boundaries that no class exercises yet. It adds nothing to `_om`.
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>

#include "binding/capsule.h"
#include "binding/classdef.h"
#include "binding/once.h"
#include "binding/py_exceptions.h"
#include "binding/pycause.h"
#include "binding/result.h"
#include "binding/sequence.h"
#include "python/builtin_pass.h"
#include "python/constraint_collection.h"
#include "python/convert.h"
#include "python/enums.h"
#include "python/expression.h"
#include "python/sample_map.h"
#include "python/solution.h"
#include "python/variable.h"
#include "transform/artifact_envelope.h"
#include "transform/builtin_passes.h"

namespace om::py {

namespace {

// ---- error conversion ------------------------------------------------------------------------

bool kind_arg(PyObject* obj, ErrorKind& out) {
  // The kind arrives as a plain integer index. Anything outside 0 to kNumErrorKinds - 1 is refused
  // with ValueError before the cast, so the static_cast below only ever sees a listed enumerator.
  int32_t k = 0;
  if (!extract_i32(obj, "kind", k)) return false;
  if (k < 0 || k >= kNumErrorKinds) {
    PyErr_SetString(PyExc_ValueError, "no such error kind");
    return false;
  }
  out = static_cast<ErrorKind>(k);
  return true;
}

// Builds an error of `kind` with exactly the payload its shape takes, dropping the rest. For a
// Message kind the name is ignored, and for a None kind both strings are ignored. `record` matters
// only for Transformation, where true attaches an ErasedRecord over a shared int and false
// attaches none.
OrvaneModelError make_error(ErrorKind kind, std::string name, std::string message, bool record) {
  switch (error_kind_payload(kind)) {
    case PayloadShape::None:
      return OrvaneModelError(kind);
    case PayloadShape::Message:
      return OrvaneModelError(kind, std::move(message));
    case PayloadShape::NameAndMessage:
      return OrvaneModelError::named(kind, std::move(name), std::move(message));
    case PayloadShape::Transformation:
      return OrvaneModelError::transformation(
          std::move(message), record ? ErasedRecord::make(std::make_shared<int>(7)) : nullptr);
    case PayloadShape::WithCause:
      break;
  }
  // Reached only for WithCause, since every other shape returns above. Errors of that shape are
  // built by wrapping an existing error through OrvaneModelError::with_cause, as the next hooks
  // do.
  internal_failure("a WithCause error needs an inner error");
}

// raise_error(kind, message="", name="", record=False)
PyRef hook_raise_error(Args args) {
  // Only `kind` is required. Absent optional arguments leave their argv slot null, which is why
  // each one is tested before extraction and then keeps its empty or false default.
  static constexpr const char* kNames[] = {"kind", "message", "name", "record"};
  PyObject* argv[4];
  if (!parse_args(Params("raise_error", kNames, 1), args, argv)) return PyRef();
  ErrorKind kind;
  if (!kind_arg(argv[0], kind)) return PyRef();
  std::string_view message, name;
  bool record = false;
  if (argv[1] != nullptr && !extract_str(argv[1], "message", message)) return PyRef();
  if (argv[2] != nullptr && !extract_str(argv[2], "name", name)) return PyRef();
  if (argv[3] != nullptr && !extract_bool(argv[3], "record", record)) return PyRef();
  // The views point into the Python argument strings, so they are copied into owned strings before
  // the error outlives this call.
  return raise(make_error(kind, std::string(name), std::string(message), record));
}

// raise_with_causes(kind, message, causes): the error wrapped once per cause, first innermost.
PyRef hook_raise_with_causes(Args args) {
  static constexpr const char* kNames[] = {"kind", "message", "causes"};
  PyObject* argv[3];
  if (!parse_args(Params("raise_with_causes", kNames, 3), args, argv)) return PyRef();
  ErrorKind kind;
  std::string_view message;
  if (!kind_arg(argv[0], kind) || !extract_str(argv[1], "message", message)) return PyRef();
  // PyList_Check admits list and its subclasses only, so a tuple of causes is refused here.
  if (!PyList_Check(argv[2])) return raise_not_instance(argv[2], "list");
  // The fixed name "name" only shows for kinds whose payload carries a name.
  OrvaneModelError err = make_error(kind, "name", std::string(message), false);
  // Each pass makes the previous error the inner one. For causes [a, b] the result is
  // WithCause(WithCause(err, a), b): a sits innermost and b outermost.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(argv[2]); ++i) {
    PyObject* exc = PyList_GET_ITEM(argv[2], i);
    if (!PyExceptionInstance_Check(exc)) return raise_not_instance(exc, "BaseException");
    // PyList_GET_ITEM lends the item without a reference, so one is added here for the
    // PyCauseObject to hold.
    Py_INCREF(exc);
    err = OrvaneModelError::with_cause(std::move(err), std::make_shared<PyCauseObject>(exc));
  }
  return raise(std::move(err));
}

// call_wrapped(fn, kind): calls fn(); its exception becomes WithCause(kind) and is raised.
PyRef hook_call_wrapped(Args args) {
  static constexpr const char* kNames[] = {"fn", "kind"};
  PyObject* argv[2];
  if (!parse_args(Params("call_wrapped", kNames, 2), args, argv)) return PyRef();
  ErrorKind kind;
  if (!kind_arg(argv[1], kind)) return PyRef();
  // On success fn's result is returned unchanged and nothing is raised. On failure the Python
  // exception is still pending when error_from_raised_exception builds the `kind` error around it.
  PyRef result = PyRef::steal(PyObject_CallNoArgs(argv[0]));
  if (result) return result;
  return raise(error_from_raised_exception(kind));
}

// raise_fixed(which): the fixed-text raises of the class layer, by name.
PyRef hook_raise_fixed(Args args) {
  static constexpr const char* kNames[] = {"which"};
  PyObject* argv[1];
  if (!parse_args(Params("raise_fixed", kNames, 1), args, argv)) return PyRef();
  std::string_view which;
  if (!extract_str(argv[0], "which", which)) return PyRef();
  // One row per fixed text. The class is compared by accessor address to choose how the text is
  // raised.
  struct Fixed {
    std::string_view name;
    ClassAccessor cls;
    const char* text;
  };
  static const Fixed kFixed[] = {
      {"two_numbers", &py_orvane_model_error_type, kTwoNumbersConstraintText},
      {"modulo", &py_orvane_model_error_type, kModuloNotSupportedText},
      {"bad_bound", &py_orvane_model_error_type, kBadBoundText},
      {"unbounded", &py_orvane_model_error_type, kUnboundedInstantiationText},
      {"variable_eq", &py_orvane_model_error_type, kVariableEqText},
      {"no_active", &py_no_active_environment_found_error_type, kNoActiveEnvironmentText},
      {"multiple_active", &py_multiple_active_environments_error_type,
       kMultipleActiveEnvironmentsText},
      {"start", &py_start_cannot_be_inferred_error_type, kStartCannotBeInferredText},
  };
  for (const Fixed& f : kFixed) {
    if (f.name == which) {
      // Texts of the base error class go through base_error_text. Every other class is raised as a
      // deferred value naming its class accessor and text.
      if (f.cls == &py_orvane_model_error_type) return raise(base_error_text(f.text));
      return raise(PyErrValue::deferred(f.cls, f.text));
    }
  }
  // A name with no row in the table falls through to ValueError.
  return raise_value_error("no such text");
}

// debug_of_cause(exc): the debug text of a WithCause error carrying exc.
PyRef hook_debug_of_cause(Args args) {
  static constexpr const char* kNames[] = {"exc"};
  PyObject* argv[1];
  if (!parse_args(Params("debug_of_cause", kNames, 1), args, argv)) return PyRef();
  // argv[0] is borrowed from the call, so a reference is added for the PyCauseObject. It lives
  // only as long as err, which is destroyed when this function returns.
  Py_INCREF(argv[0]);
  OrvaneModelError err = OrvaneModelError::with_cause(OrvaneModelError(ErrorKind::Internal, "x"),
                                                      std::make_shared<PyCauseObject>(argv[0]));
  std::string text = err.debug();
  return py_text(text);
}

// release_detached(obj, gil_held=False): one more reference to obj, dropped by a thread that is
// not attached; with gil_held the calling thread keeps the interpreter while it waits.
PyRef hook_release_detached(Args args) {
  static constexpr const char* kNames[] = {"obj", "gil_held"};
  PyObject* argv[2];
  if (!parse_args(Params("release_detached", kNames, 1), args, argv)) return PyRef();
  // Only a truthy result counts. An absent argument means false.
  const bool gil_held = argv[1] != nullptr && PyObject_IsTrue(argv[1]) == 1;
  Py_INCREF(argv[0]);
  auto cause = std::make_shared<PyCauseObject>(argv[0]);
  // The lambda takes the only shared_ptr to the cause, so reset() drops the added reference on a
  // thread that has no Python thread state.
  std::thread t([c = std::move(cause)]() mutable { c.reset(); });
  if (gil_held) {
    // Here the calling thread keeps the GIL for the whole join, so the worker's release runs while
    // the interpreter is held by another thread.
    t.join();
  } else {
    // The GIL is let go for the join and taken back after it, so the worker could attach if it
    // needed to.
    Py_BEGIN_ALLOW_THREADS t.join();
    Py_END_ALLOW_THREADS
  }
  return PyRef::none();
}

// ---- the panic boundary ------------------------------------------------------------------------

PyRef fail_with(std::string_view how, std::string_view text) {
  // There are four failure forms: an internal failure, std::bad_alloc, another std::exception, and
  // a thrown int that derives from no std type. Any other `how` returns None without failing.
  if (how == "internal") internal_failure(std::string(text));
  if (how == "bad_alloc") throw std::bad_alloc();
  if (how == "std") throw std::runtime_error(std::string(text));
  if (how == "other") throw 42;
  return PyRef::none();
}

// `how` is required and `text` is optional. A missing text leaves the caller's view empty, so the
// internal and std failures then carry empty text.
bool failure_args(const Args& args, const char* fname, std::string_view& how,
                  std::string_view& text) {
  static constexpr const char* kNames[] = {"how", "text"};
  PyObject* argv[2];
  if (!parse_args(Params(fname, kNames, 1), args, argv)) return false;
  if (!extract_str(argv[0], "how", how)) return false;
  return argv[1] == nullptr || extract_str(argv[1], "text", text);
}

// fail_guarded(how, text=""): fails inside panic_guard.
PyRef hook_fail_guarded(Args args) {
  std::string_view how, text;
  if (!failure_args(args, "fail_guarded", how, text)) return PyRef();
  // Both fail hooks are registered with unguarded_trampoline. This explicit panic_guard is
  // therefore the only guard between the throw and entry().
  return panic_guard([&] { return fail_with(how, text); });
}

// fail_unguarded(how, text=""): fails outside panic_guard (registered with Guard::Off).
PyRef hook_fail_unguarded(Args args) {
  std::string_view how, text;
  if (!failure_args(args, "fail_unguarded", how, text)) return PyRef();
  // Nothing but entry() in the trampoline stands between this throw and the interpreter.
  return fail_with(how, text);
}

// ---- a class over a shared cell: borrows, capsules, deallocation ----------------------------

struct CellContents {
  // Held by shared_ptr so that several PyTestCell objects, and capsules made from them, can share
  // one integer. A write through any of them is seen by all, and use_count() counts them.
  std::shared_ptr<int64_t> cell;
  // Set only by fail_on_dealloc(), and read once when the object is deallocated.
  bool fail_on_dealloc = false;
};
using CellObject = Instance<CellContents>;

// Declared ahead because the item, addition and capsule functions below need the class before its
// definition.
ClassOf<CellContents>& cell_class();

PyRef new_cell(PyTypeObject* cls, std::shared_ptr<int64_t> cell) {
  // Aggregate initialisation fills only the cell, so fail_on_dealloc starts false.
  return create_instance(cls, CellContents{std::move(cell)});
}

PyRef cell_new(PyTypeObject* cls, Args args) {
  static constexpr const char* kNames[] = {"value"};
  PyObject* argv[1];
  // No argument is required, so PyTestCell() holds 0.
  if (!parse_args(Params("PyTestCell", kNames, 0), args, argv)) return PyRef();
  int64_t value = 0;
  if (argv[0] != nullptr && !extract_i64(argv[0], "value", value)) return PyRef();
  return new_cell(cls, std::make_shared<int64_t>(value));
}

PyRef cell_get_value(CellObject& self) {
  return PyRef::steal(PyLong_FromLongLong(*self.value.cell));
}

bool cell_set_value(CellObject& self, PyObject* value) {
  int64_t v = 0;
  // If extraction fails, the stored value is left unchanged and the Python error stays set.
  if (!extract_i64(value, "value", v)) return false;
  *self.value.cell = v;
  return true;
}

// Calls fn(self) while holding the borrow of the registration.
PyRef cell_call_with(CellObject& self, Args args) {
  static constexpr const char* kNames[] = {"fn"};
  PyObject* argv[1];
  if (!parse_args(Params("PyTestCell.call", kNames, 1), args, argv)) return PyRef();
  // Returns fn's result, or null with fn's exception when it raised. Because call_shared and
  // call_exclusive register this with different borrows, code that re-enters the same cell from fn
  // meets that borrow.
  return PyRef::steal(PyObject_CallOneArg(argv[0], self.as_object()));
}

PyRef cell_to_capsule(CellObject& self) {
  // The capsule carries the same shared_ptr, not a copy of the value. A cell rebuilt from it
  // shares storage with this one.
  return make_cell_capsule("builtins.capsule.PyTestCell", self.value.cell);
}

PyRef cell_from_capsule(Args args) {
  static constexpr const char* kNames[] = {"capsule"};
  PyObject* argv[1];
  if (!parse_args(Params("PyTestCell._from_capsule", kNames, 1), args, argv)) return PyRef();
  // The object is checked to be a capsule before its name is read. read_cell_capsule gives null,
  // with an error set, when the capsule does not carry this name.
  if (!check_capsule_arg(argv[0], "capsule")) return PyRef();
  std::shared_ptr<void> cell = read_cell_capsule(argv[0], "builtins.capsule.PyTestCell");
  if (cell == nullptr) return PyRef();
  // The rebuilt object is always of PyTestCell itself, even when the capsule came from a subclass
  // instance.
  return new_cell(type_object_or_fail(cell_class()), std::static_pointer_cast<int64_t>(cell));
}

PyRef cell_use_count(CellObject& self) {
  // The count covers every owner of the cell, including live capsules and cells rebuilt from them.
  // For a fresh cell it is 1.
  return PyRef::steal(PyLong_FromLong(self.value.cell.use_count()));
}

PyRef cell_fail_on_dealloc(CellObject& self) {
  // The flag takes effect only when the object is later deallocated.
  self.value.fail_on_dealloc = true;
  return PyRef::none();
}

// cell[i] is value + i; cell[i] = v stores v - i; del cell[i] resets to 0; only 0 <= i < 3.
bool cell_index(PyObject* key, int64_t& i) {
  // Example with a stored value of 10: cell[2] reads 12, and cell[2] = 15 stores 13. After that
  // cell[2] reads 15 again and cell[0] reads 13.
  if (!extract_i64(key, "key", i)) return false;
  if (i < 0 || i >= 3) {
    PyErr_SetString(PyExc_IndexError, "cell index out of range");
    return false;
  }
  return true;
}

PyRef cell_getitem(CellObject& self, PyObject* key) {
  int64_t i = 0;
  if (!cell_index(key, i)) return PyRef();
  return PyRef::steal(PyLong_FromLongLong(*self.value.cell + i));
}

bool cell_setitem(CellObject& self, PyObject* key, PyObject* value) {
  int64_t i = 0, v = 0;
  if (!cell_index(key, i)) return false;
  // CPython calls the item-assignment slot with a null value for `del cell[i]`, which resets the
  // stored value whatever i is.
  if (value == nullptr) {
    *self.value.cell = 0;
    return true;
  }
  if (!extract_i64(value, "value", v)) return false;
  *self.value.cell = v - i;
  return true;
}

// cell + other and other + cell: the sum of the values; anything else declines.
PyRef cell_add(PyObject* left, PyObject* right) {
  // The same function serves both orders, so for 4 + cell(3) CPython calls it with left = 4 and
  // the sum is 7 either way. A bool counts as an int here because it passes PyLong_Check.
  int64_t sum = 0;
  for (PyObject* operand : {left, right}) {
    int64_t v = 0;
    bool found = read_instance_or_attr(operand, cell_class(), nullptr,
                                       [&v](CellObject& c) { v = *c.value.cell; });
    if (!found) {
      // Declining with NotImplemented lets Python try the other operand's method or raise
      // TypeError, rather than this function raising.
      if (!PyLong_Check(operand)) return PyRef::borrow(Py_NotImplemented);
      if (!extract_i64(operand, "other", v)) return PyRef();
    }
    sum += v;
  }
  return PyRef::steal(PyLong_FromLongLong(sum));
}

void cell_dealloc(PyObject* self) {
  // The flag is tested first, so the failure is raised inside dealloc_entry before the contents
  // are destroyed or the memory freed.
  dealloc_entry([self] {
    if (CellObject::cast(self)->value.fail_on_dealloc) internal_failure("failing deallocation");
    // The type is read before teardown. tp_free comes from it, and the instance's reference to its
    // type is dropped only after the memory is gone.
    PyTypeObject* tp = Py_TYPE(self);
    // The contents were built in place, so their destructor is called explicitly to release the
    // shared cell before the raw memory is freed.
    CellObject::cast(self)->value.~CellContents();
    tp->tp_free(self);
    Py_DECREF(tp);
  });
}

// A class whose base is PyTestCell, exposed as the class attribute PyTestCell.Variant: building
// it while PyTestCell sets its class attributes asks for PyTestCell again on the same thread.
ClassOf<CellContents>& variant_class() {
  // The function-local static builds the definition once. Its base is PyTestCell, and it reuses
  // PyTestCell's constructor, so it takes the same optional value.
  static ClassOf<CellContents>* def = [] {
    auto* d = ClassDef::make<CellContents>("PyTestVariant");
    // The "--" line follows CPython's text-signature convention, giving the class its
    // `__text_signature__`.
    d->doc("PyTestVariant(value=0)\n--\n\nA variant.").base<&cell_class>().constructor<&cell_new>();
    return d;
  }();
  return *def;
}

constexpr ParamList kCellFromCapsule{"PyTestCell._from_capsule", {"capsule"}};

ClassOf<CellContents>& cell_class() {
  static ClassOf<CellContents>* def = [] {
    // Built directly, not through ClassDef::make, so that cell_dealloc can be given as the
    // deallocator.
    auto* d = new ClassOf<CellContents>("PyTestCell", &cell_dealloc);
    d->doc("PyTestCell(value=0)\n--\n\nA shared integer cell.")
        .subclassable()
        .constructor<&cell_new>()
        .getter<&cell_get_value>("value")
        .setter<&cell_set_value>("value")
        .method<&cell_call_with, Borrow::Shared>("call_shared", nullptr)
        .method<&cell_call_with, Borrow::Exclusive>("call_exclusive", nullptr)
        .method_noargs<&cell_use_count>("use_count", nullptr)
        .getitem<&cell_getitem>()
        .setitem<&cell_setitem>()
        .raw_binary_op<&cell_add>(Py_nb_add)
        .method_noargs<&cell_fail_on_dealloc>("fail_on_dealloc", nullptr)
        .method_noargs<&cell_to_capsule>("_to_capsule")
        .static_method<&cell_from_capsule>(kCellFromCapsule)
        .class_attr("Variant", [] {
          // Asking for Variant's type builds PyTestVariant, whose base needs PyTestCell's type
          // while it is still being set up.
          return PyRef::borrow(reinterpret_cast<PyObject*>(type_object(variant_class())));
        });
    return d;
  }();
  return *def;
}

// A class whose class attribute fails: the initialisation error chain.
PyRef failing_attr() {
  // Returns null with ValueError set, so building PyBrokenAttr fails when its class attribute X is
  // filled.
  PyErr_SetString(PyExc_ValueError, "attribute failed");
  return PyRef();
}

ClassOf<int>& broken_class() {
  static ClassOf<int>* def = [] {
    auto* d = ClassDef::make<int>("PyBrokenAttr");
    d->class_attr("X", &failing_attr);
    return d;
  }();
  return *def;
}

PyRef hook_broken_class(Args args) {
  if (!parse_args(Params("broken_class"), args, nullptr)) return PyRef();
  // The type is built on its first request, which runs failing_attr for X.
  return PyRef::borrow(reinterpret_cast<PyObject*>(type_object(broken_class())));
}

// read_cell(obj): the value of a PyTestCell given directly or in the attribute `_c`.
PyRef hook_read_cell(Args args) {
  static constexpr const char* kNames[] = {"obj"};
  PyObject* argv[1];
  if (!parse_args(Params("read_cell", kNames, 1), args, argv)) return PyRef();
  int64_t v = 0;
  // A null attribute name elsewhere means direct instances only. Here an object whose `_c`
  // attribute is a PyTestCell is accepted too.
  if (!read_instance_or_attr(argv[0], cell_class(), "_c",
                             [&v](CellObject& c) { v = *c.value.cell; })) {
    return raise_type_error("Expected (Py)TestCell");
  }
  return PyRef::steal(PyLong_FromLongLong(v));
}

// echo_i128(value): the value through a 128-bit integer.
PyRef hook_echo_i128(Args args) {
  static constexpr const char* kNames[] = {"value"};
  PyObject* argv[1];
  if (!parse_args(Params("echo_i128", kNames, 1), args, argv)) return PyRef();
  __int128 v = 0;
  // A value outside the signed 128-bit range fails at extraction. Any value inside it comes back
  // equal.
  if (!extract_i128(argv[0], "value", v)) return PyRef();
  return PyRef::steal(om_long_from_i128(v));
}

// once_object(slot, fn): the object of one-time cell `slot` (0 to 7), made by calling fn().
OnceObject g_test_cells[8];

PyRef hook_once_object(Args args) {
  static constexpr const char* kNames[] = {"slot", "fn"};
  PyObject* argv[2];
  if (!parse_args(Params("once_object", kNames, 2), args, argv)) return PyRef();
  uint32_t slot = 0;
  if (!extract_u32(argv[0], "slot", slot)) return PyRef();
  // The bound matches the eight cells of g_test_cells.
  if (slot >= 8) return raise_value_error("no such cell");
  PyObject* fn = argv[1];
  // The first call for a slot runs fn and stores its object. Later calls for that slot return the
  // stored object without calling fn again.
  PyObject* obj = g_test_cells[slot].get_or_init([fn] { return PyObject_CallNoArgs(fn); });
  // The once cell keeps its own reference, and the caller gets another.
  return PyRef::borrow(obj);
}

// ---- solutions -------------------------------------------------------------------------------

bool f64_list(PyObject* obj, const char* param, std::vector<double>& out) {
  // PyFloat_AsDouble also accepts objects with __float__ or __index__. It returns -1.0 on error,
  // so a genuine -1.0 passes because no exception is set.
  return for_each_sequence_item(obj, param, [&out](PyObject* item) {
    const double v = PyFloat_AsDouble(item);
    if (v == -1.0 && PyErr_Occurred()) return false;
    out.push_back(v);
    return true;
  });
}

bool bool_list(PyObject* obj, const char* param, std::vector<bool>& out) {
  return for_each_sequence_item(obj, param, [&out](PyObject* item) {
    // Every item is judged by truthiness, so any object is accepted unless its __bool__ or __len__
    // raises.
    const int truth = PyObject_IsTrue(item);
    if (truth < 0) return false;
    out.push_back(truth != 0);
    return true;
  });
}

bool flag_table(PyObject* obj, const char* param,
                std::unordered_map<std::string, std::vector<bool>>& out) {
  // An absent or None table leaves `out` empty.
  if (obj == nullptr || obj == Py_None) return true;
  if (!PyDict_Check(obj)) {
    raise_not_instance(obj, "dict");
    return false;
  }
  Py_ssize_t pos = 0;
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  // PyDict_Next lends keys and values without references. Every key must be a str and every value
  // a sequence of truthy items.
  while (PyDict_Next(obj, &pos, &k, &v)) {
    std::string_view name;
    std::vector<bool> flags;
    if (!extract_str(k, param, name) || !bool_list(v, param, flags)) return false;
    out.emplace(std::string(name), std::move(flags));
  }
  return true;
}

// make_solution(columns, counts=None, raw_energies=None, obj_values=None, feasible=None,
//               constraints=None, variable_bounds=None, timing=None, sense=None):
// a PySolution built through the kernel's column additions. `columns` is a list of
// (name, kind, values) with kind 0 Binary, 1 Spin, 2 Integer, 3 Real; counts default to 1 per
// sample; the two tables map names to lists of bools; timing is
// (start_secs, start_nanos, end_secs, end_nanos, qpu or None); sense a PySense member.
PyRef hook_make_solution(Args args) {
  static constexpr const char* kNames[] = {"columns",         "counts",   "raw_energies",
                                           "obj_values",      "feasible", "constraints",
                                           "variable_bounds", "timing",   "sense"};
  PyObject* argv[9];
  if (!parse_args(Params("make_solution", kNames, 1), args, argv)) return PyRef();
  // Absent and None are treated alike: both mean not given.
  auto given = [&argv](int i) { return argv[i] != nullptr && argv[i] != Py_None; };
  Solution s;
  bool ok = for_each_sequence_item(argv[0], "columns", [&s](PyObject* item) {
    PyObject* name = nullptr;
    int kind = 0;
    PyObject* values = nullptr;
    // Each column must be a tuple of a str name, an int kind and any sequence of floats. The
    // format gives borrowed references.
    if (!PyArg_ParseTuple(item, "UiO", &name, &kind, &values)) return false;
    std::vector<double> v;
    if (!f64_list(values, "columns", v)) return false;
    std::string n = PyUnicode_AsUTF8(name);
    Status st;
    switch (kind) {
      case 0:
        st = solution_add_binary_column(s, n, std::move(v), std::nullopt);
        break;
      case 1:
        st = solution_add_spin_column(s, n, std::move(v), std::nullopt);
        break;
      case 2:
        st = solution_add_integer_column(s, n, std::move(v), std::nullopt);
        break;
      case 3:
        st = solution_add_real_column(s, n, std::move(v));
        break;
      default:
        raise_value_error("no such column kind");
        return false;
    }
    // check_result turns a failing Status into a raised Python error and false, which stops the
    // loop.
    return check_result(std::move(st));
  });
  if (!ok) return PyRef();
  if (given(1)) {
    if (!for_each_sequence_item(argv[1], "counts", [&s](PyObject* item) {
          uint64_t c = 0;
          if (!extract_u64(item, "counts", c)) return false;
          s.counts.push_back(c);
          return true;
        })) {
      return PyRef();
    }
  } else {
    // The counts are derived after the columns. Two columns of three values each give counts [1,
    // 1, 1].
    s.counts.assign(s.num_samples(), 1);
  }
  // emplace() switches the optional on before filling, so a given list always leaves the field
  // present, even when it is empty.
  if (given(2) && !f64_list(argv[2], "raw_energies", s.raw_energies.emplace())) return PyRef();
  if (given(3) && !f64_list(argv[3], "obj_values", s.obj_values.emplace())) return PyRef();
  if (given(4) && !bool_list(argv[4], "feasible", s.feasible.emplace())) return PyRef();
  // flag_table handles absent and None itself, so the two tables need no given() test.
  if (!flag_table(argv[5], "constraints", s.constraints)) return PyRef();
  if (!flag_table(argv[6], "variable_bounds", s.variable_bounds)) return PyRef();
  if (given(7)) {
    long long start_s = 0, end_s = 0;
    unsigned int start_ns = 0, end_ns = 0;
    PyObject* qpu = nullptr;
    // Reads a 5-tuple of start seconds (long long), start nanoseconds (unsigned int), end seconds,
    // end nanoseconds and a qpu object.
    if (!PyArg_ParseTuple(argv[7], "LILIO", &start_s, &start_ns, &end_s, &end_ns, &qpu)) {
      return PyRef();
    }
    Timing t{{start_s, start_ns}, {end_s, end_ns}, std::nullopt};
    if (qpu != Py_None) {
      t.qpu = PyFloat_AsDouble(qpu);
      // PyFloat_AsDouble signals failure only through the pending exception, so that is tested
      // instead of the returned value.
      if (PyErr_Occurred()) return PyRef();
    }
    s.timing = t;
  }
  if (given(8)) {
    uint8_t sense = 0;
    // Only a PySense member is accepted, read as its numeric value.
    if (!extract_py_sense(argv[8], sense)) return PyRef();
    s.sense = static_cast<Sense>(sense);
  }
  return new_py_solution(std::move(s));
}

// sample_map(d): the sample dictionary as converted, [(key, value), ...] in map order, each key
// a str or a PyVariable.
PyRef hook_sample_map(Args args) {
  static constexpr const char* kNames[] = {"d"};
  PyObject* argv[1];
  if (!parse_args(Params("sample_map", kNames, 1), args, argv)) return PyRef();
  SampleMap map;
  // The dictionary goes through the same conversion the bindings use, so the list shows its key
  // order and value forms as converted.
  if (!dict_to_sample(argv[0], map)) return PyRef();
  PyRef out = PyRef::steal(PyList_New(0));
  if (!out) return out;
  for (const SampleMap::Entry& entry : map.entries()) {
    // A key holds either a text name or a VarRef, and is given back as a str or a new PyVariable
    // to match.
    PyRef key = std::holds_alternative<std::string>(entry.key.key)
                    ? py_text(std::get<std::string>(entry.key.key))
                    : new_py_variable(std::get<VarRef>(entry.key.key));
    PyRef value = to_py(entry.value);
    // Either conversion may fail with an error set, and that error is passed on as it stands.
    if (!key || !value) return PyRef();
    // PyTuple_Pack and PyList_Append take their own references, so the local PyRefs drop theirs at
    // the end of each pass.
    PyRef pair = PyRef::steal(PyTuple_Pack(2, key.get(), value.get()));
    if (!pair || PyList_Append(out.get(), pair.get()) < 0) return PyRef();
  }
  return out;
}

// model_views(env): (constraints view, objective view) of one new model on `env`, for the
// collection and expression views before the model class exists.
PyRef hook_model_views(Args args) {
  static constexpr const char* kNames[] = {"env"};
  PyObject* argv[1];
  if (!parse_args(Params("model_views", kNames, 1), args, argv)) return PyRef();
  EnvHandle env;
  if (!extract_environment_arg(argv[0], "env", env)) return PyRef();
  // Both views hold the same Shared<Model>, so a change made through one is seen through the
  // other.
  auto model = Shared<Model>::make(model_new(std::nullopt, Sense::Min, std::move(env)));
  PyRef constraints = new_py_constraint_collection(CollectionContent::model_view(model));
  if (!constraints) return PyRef();
  PyRef objective = new_py_expression(ExprContent::model_view(model));
  if (!objective) return PyRef();
  return PyRef::steal(PyTuple_Pack(2, constraints.get(), objective.get()));
}

template <auto Impl>
PyObject* hook_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry([&]() -> PyObject* {
    return panic_guard([&] { return Impl(Args{args, nargs, kwnames, nullptr}); }).release();
  });
}

template <auto Impl>
PyObject* unguarded_trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  // Has no panic_guard, so a C++ failure from the hook meets entry() directly. Only the two fail
  // hooks use this form.
  return entry([&]() -> PyObject* { return Impl(Args{args, nargs, kwnames, nullptr}).release(); });
}

// envelope_field(size): None when an artifact envelope field of `size` bytes fits its length,
// else the refusal raised (no field that large can be made in a test).
PyRef hook_envelope_field(Args args) {
  PyObject* argv[1];
  static constexpr const char* kNames[] = {"size"};
  if (!parse_args(Params("envelope_field", kNames, 1), args, argv)) return PyRef();
  uint64_t size = 0;
  if (!extract_u64(argv[0], "size", size)) return PyRef();
  // Nothing is allocated, so any size can be tried. The check alone decides between None and the
  // error that return_result raises.
  return return_result(check_envelope_field("payload", size), [] { return PyRef::none(); });
}

// artifact_kind(tag, data): the identifier of the built-in pass that stored artifacts
// under `tag` with `data` belong to, None for no built-in pass: the kernel's rule, so that tests
// can hold `PyErasedArtifact.restore` to it.
PyRef hook_artifact_kind(Args args) {
  PyObject* argv[2];
  static constexpr const char* kNames[] = {"tag", "data"};
  if (!parse_args(Params("artifact_kind", kNames, 2), args, argv)) return PyRef();
  std::string_view tag;
  std::string_view data;
  if (!extract_str(argv[0], "tag", tag) || !extract_bytes(argv[1], "data", data)) return PyRef();
  // The byte buffer is viewed as unsigned bytes without copying, for the kernel's rule that reads
  // the tag and the data together.
  auto kind = builtin_artifact_kind(
      tag, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  if (!kind) return PyRef::none();
  // The kind is mapped back to its pass identifier through the built-in pass table.
  for (const BuiltinPassEntry& e : builtin_pass_entries()) {
    if (e.kind == *kind) {
      return py_text(e.id);
    }
  }
  // Reached only if a kind reported by the kernel has no entry in builtin_pass_entries().
  internal_failure("an artifact kind without its row in the pass table");
}

// The trampoline's fast-call signature (self, args, nargs, kwnames) differs from PyCFunction. It
// is therefore cast through a plain function pointer, and the flags tell CPython which signature
// to call. No docstring is set.
#define OM_HOOK(name, trampoline)                                        \
  PyMethodDef {                                                          \
#name,                                                               \
        reinterpret_cast < PyCFunction>                                  \
            (reinterpret_cast <void (*)()>(&trampoline <&hook_##name>)), \
        METH_FASTCALL | METH_KEYWORDS, nullptr                           \
  }

// CPython reads the method table up to the all-null entry at its end, so that entry must stay
// last.
PyMethodDef g_hooks[] = {
    OM_HOOK(raise_error, hook_trampoline),
    OM_HOOK(raise_with_causes, hook_trampoline),
    OM_HOOK(call_wrapped, hook_trampoline),
    OM_HOOK(debug_of_cause, hook_trampoline),
    OM_HOOK(raise_fixed, hook_trampoline),
    OM_HOOK(release_detached, hook_trampoline),
    OM_HOOK(fail_guarded, unguarded_trampoline),
    OM_HOOK(fail_unguarded, unguarded_trampoline),
    OM_HOOK(broken_class, hook_trampoline),
    OM_HOOK(read_cell, hook_trampoline),
    OM_HOOK(once_object, hook_trampoline),
    OM_HOOK(echo_i128, hook_trampoline),
    OM_HOOK(make_solution, hook_trampoline),
    OM_HOOK(sample_map, hook_trampoline),
    OM_HOOK(model_views, hook_trampoline),
    OM_HOOK(envelope_field, hook_trampoline),
    // Kernel rules, for tests that hold the bindings to them.
    OM_HOOK(artifact_kind, hook_trampoline),
    {nullptr, nullptr, 0, nullptr},
};

// Runs as the module's exec slot. It returns -1 on the first failure, which fails the import;
// otherwise it returns 0.
int hooks_exec(PyObject* module) {
  return entry([module]() -> int {
    PyTypeObject* cell = type_object(cell_class());
    if (cell == nullptr) return -1;
    if (PyModule_AddObjectRef(module, "PyTestCell", reinterpret_cast<PyObject*>(cell)) < 0) {
      return -1;
    }
    // PyModule_AddObjectRef takes its own reference, so nothing held here is given away.
    return PyModule_AddObjectRef(module, "PanicException", panic_exception_class());
  });
}

// The slot list ends at the zero entry.
PyModuleDef_Slot g_hook_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&hooks_exec)},
    {0, nullptr},
};

// m_size is 0 because the module keeps no per-module state. Its contents come only from the method
// table and the exec slot.
PyModuleDef g_hook_module = {
    PyModuleDef_HEAD_INIT, "_om_testhooks", nullptr, 0,       g_hooks,
    g_hook_slots,          nullptr,         nullptr, nullptr,
};

}  // namespace

}  // namespace om::py

// CPython finds the init function by the name PyInit_ followed by the module name. The module
// therefore loads only under `_om_testhooks`, and is then finished through multi-phase
// initialisation.
PyMODINIT_FUNC PyInit__om_testhooks() { return PyModuleDef_Init(&om::py::g_hook_module); }
