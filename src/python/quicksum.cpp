// quicksum: adds the items as the iterator yields them into one expression builder, so no item
// outlives its turn and the cost is proportional to the terms added (no copy of the growing sum,
// no shift for terms that come below the largest index).
#include "python/quicksum.h"

#include <optional>
#include <string>
#include <utility>

#include "binding/args.h"
#include "binding/panic.h"
#include "binding/py_exceptions.h"
#include "binding/pyerr.h"
#include "core/cell.h"
#include "core/expression_builder.h"
#include "python/convert.h"
#include "python/environment.h"
#include "python/expression.h"
#include "python/variable.h"

namespace om::py {

namespace {

// Whether the upper-cased __name__ of the object's type contains "ARRAY" (NumPy arrays of any
// shape are then summed over all their elements through `flatten`). -1 with an exception set.
int names_an_array(PyObject* obj) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
  if (!name) return -1;
  PyRef upper = PyRef::steal(PyObject_CallMethod(name.get(), "upper", nullptr));
  if (!upper) return -1;
  PyRef needle = PyRef::steal(PyUnicode_FromString("ARRAY"));
  if (!needle) return -1;
  return PySequence_Contains(upper.get(), needle.get());
}

// An attribute of `obj`, or empty (its lookup error discarded).
PyRef optional_attr(PyObject* obj, const char* name) {
  PyRef v = PyRef::steal(PyObject_GetAttrString(obj, name));
  if (!v) PyErr_Clear();
  return v;
}

// The environment of a PyVariable / PyExpression instance under a shared borrow. Nullopt when
// `obj` is neither, or cannot be borrowed now; with `raise_borrow` the latter raises the borrow
// error (an attribute that must hold one) and sets `failed`.
std::optional<EnvHandle> instance_environment(PyObject* obj, bool raise_borrow, bool& failed) {
  failed = false;
  BorrowFlag* flag = nullptr;
  if (is_py_variable(obj)) {
    flag = &reinterpret_cast<PyVariableObject*>(obj)->borrow;
  } else if (is_instance_of(obj, py_expression_class())) {
    flag = &reinterpret_cast<PyExpressionObject*>(obj)->borrow;
  } else {
    return std::nullopt;
  }
  BorrowGuard borrow;
  if (!borrow.try_shared(*flag)) {
    if (raise_borrow) {
      PyErr_SetString(PyExc_RuntimeError, kAlreadyMutablyBorrowedText);
      failed = true;
    }
    return std::nullopt;
  }
  if (is_py_variable(obj)) return reinterpret_cast<PyVariableObject*>(obj)->value.env;
  return reinterpret_cast<PyExpressionObject*>(obj)->value.environment();
}

// The iterator over the items: NumPy arrays of any shape are flattened first.
PyRef open_items(PyObject* iterable) {
  const int is_array = names_an_array(iterable);
  if (is_array < 0) return PyRef();
  if (is_array == 0) return PyRef::steal(PyObject_GetIter(iterable));
  PyRef flat = PyRef::steal(PyObject_CallMethod(iterable, "flatten", nullptr));
  if (!flat) return PyRef();
  return PyRef::steal(PyObject_GetIter(flat.get()));
}

// The environment an item designates (the item itself, else the expression in its `_expr`,
// else the variable in its `_v`); nullopt when none. False with an exception set when a holder
// holds the wrong type or cannot be borrowed.
bool item_environment(PyObject* obj, std::optional<EnvHandle>& env) {
  bool failed = false;
  if (auto e = instance_environment(obj, false, failed)) {
    env = std::move(e);
    return true;
  }
  if (PyRef held = optional_attr(obj, "_expr")) {
    if (!is_instance_of(held.get(), py_expression_class())) {
      raise_not_instance(held.get(), "PyExpression");
      return false;
    }
    env = instance_environment(held.get(), true, failed);
    return !failed;
  }
  if (PyRef held = optional_attr(obj, "_v")) {
    if (!is_py_variable(held.get())) {
      raise_not_instance(held.get(), "PyVariable");
      return false;
    }
    env = instance_environment(held.get(), true, failed);
    return !failed;
  }
  return true;
}

// One item as an operand, by the quicksum rules (holders first, then the plain operand).
bool item_operand(PyObject* item, OpsOther& out) {
  // The module's own objects carry no holder attributes: skip the lookups for them.
  const bool plain = Py_IS_TYPE(item, py_variable_type()) ||
                     Py_IS_TYPE(item, py_expression_type()) || PyFloat_CheckExact(item) ||
                     PyLong_CheckExact(item);
  if (!plain) {
    if (PyRef held = optional_attr(item, "_expr")) {
      ExprContent c = ExprContent::standalone(Expression());
      if (!extract_expression(held.get(), c)) return false;
      out = std::move(c);
      return true;
    }
    if (PyRef held = optional_attr(item, "_v")) {
      VarRef v;
      if (!extract_variable(held.get(), v)) return false;
      out = std::move(v);
      return true;
    }
  }
  return extract_ops_other_arg(item, nullptr, out);
}

// Adds one operand. Checks come first, so a failing operand adds nothing.
Status add_operand(ExpressionBuilder& sum, const std::optional<ExprContent>& start,
                   const OpsOther& operand) {
  if (const auto* v = std::get_if<VarRef>(&operand)) return sum.add_variable(*v);
  if (const auto* n = std::get_if<double>(&operand)) {
    sum.add_constant(*n);
    return {};
  }
  const ExprContent& c = std::get<ExprContent>(operand);
  // The start among the items contributes the sum reached so far.
  if (start && c.same_cell(*start)) return sum.add_expression(sum.current());
  // A temporary held inline (`c * x * y`) is added from its few numbers.
  if (const TermValue* t = c.term()) return sum.add_term(*t);
  // Added under the item's read lock, without a copy; the sum is in no cell.
  return c.read([&](const Expression& e) { return sum.add_expression(e); });
}

// The sum goes into `start` when given, else into a new expression of the active environment,
// else of the first item designating one (all items must share it; numbers met before it are
// kept as one running constant, added in order).
PyRef quicksum_impl(Args args) {
  static constexpr const char* kNames[] = {"iterable", "start"};
  PyObject* argv[2];
  if (!parse_args(Params("quicksum", kNames, 1), args, argv)) return PyRef();
  std::optional<ExprContent> start;
  if (argv[1] != nullptr && argv[1] != Py_None) {
    ExprContent c = ExprContent::standalone(Expression());
    if (!extract_expression_arg(argv[1], "start", c)) return PyRef();
    start = std::move(c);
  }
  PyRef it = open_items(argv[0]);
  if (!it) return PyRef();

  // The start's expression is taken out of its cell (which holds an empty expression of its
  // environment meanwhile) and put back however the call ends, so the items are added without
  // holding its lock while Python code runs.
  std::optional<ExpressionBuilder> sum;
  if (start) {
    sum.emplace(start->write([](Expression& e) {
      Expression taken(e.envidx);
      std::swap(taken, e);
      return taken;
    }));
  } else if (std::optional<EnvHandle> env = active_environment()) {
    sum.emplace(std::move(*env));
  }
  bool put = false;
  auto put_back = [&] {
    if (put || !start) return;
    put = true;
    Expression total = sum->finish();
    start->write([&](Expression& e) { e = std::move(total); });
  };
  try {
    double leading = 0.0;  // numbers met before any environment, added in order
    bool has_leading = false;
    while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
      if (!sum) {
        std::optional<EnvHandle> env;
        if (!item_environment(item.get(), env)) return PyRef();
        if (env) {
          sum.emplace(std::move(*env));
          if (has_leading) sum->add_constant(leading);
        }
      }
      OpsOther operand = 0.0;
      if (!item_operand(item.get(), operand)) {
        put_back();  // the items before the failing one stay added
        return PyRef();
      }
      if (!sum) {
        if (const auto* n = std::get_if<double>(&operand)) {
          leading = bias_add(leading, *n);
          has_leading = true;
          continue;
        }
        sum.emplace(std::holds_alternative<VarRef>(operand)
                        ? std::get<VarRef>(operand).env
                        : std::get<ExprContent>(operand).environment());
        if (has_leading) sum->add_constant(leading);
      }
      Status st = add_operand(*sum, start, operand);
      if (!st) {
        put_back();
        return raise(std::move(st).error());
      }
    }
    if (PyErr_Occurred()) {  // the iterator failed: what came before stays added
      put_back();
      return PyRef();
    }
  } catch (...) {
    put_back();
    throw;
  }
  if (!sum) {
    return raise(
        PyErrValue::deferred(&py_start_cannot_be_inferred_error_type, kStartCannotBeInferredText));
  }
  if (!start) return new_py_expression(sum->finish());
  put_back();
  return new_py_expression(std::move(*start));
}

PyObject* quicksum_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return entry([&]() -> PyObject* {
    Args a{args, nargs, kwnames, nullptr};
    return panic_guard([&] { return quicksum_impl(a); }).release();
  });
}

PyMethodDef g_quicksum = {
    "quicksum",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&quicksum_entry)),
    METH_FASTCALL | METH_KEYWORDS,
    "quicksum(iterable, start=None)\n--\n\n",
};

}  // namespace

PyMethodDef* quicksum_method_def() { return &g_quicksum; }

}  // namespace om::py
