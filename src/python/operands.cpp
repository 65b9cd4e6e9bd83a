/*
 * Reads the operands of Python arithmetic and comparisons into C++ values. try_extract_ops_other
 * tests exact variables and exact floats and ints first, then a PyExpression or an object with
 * `_expr`, then any variable, then any number. The first alternative that reads wins. The `_arg`
 * forms run the `try_` forms and turn a miss into a TypeError carrying a note that names the
 * parameter. try_extract_other_or_tuple extends the operand with an optional `(operand, name)`
 * tuple.
 */
#include "python/operands.h"

#include <string>
#include <utility>
#include <vector>

#include "binding/own_conversion.h"
#include "binding/sequence.h"
#include "python/convert.h"
#include "python/expression.h"
#include "python/variable.h"

namespace om::py {

std::optional<ExprContent> try_extract_expression(PyObject* obj) {
  std::optional<ExprContent> out;
  // `out` is filled only if the callback runs; otherwise it stays nullopt.
  read_instance_or_attr(obj, py_expression_class(), "_expr",
                        [&](PyExpressionObject& e) { out = e.value; });
  return out;
}

bool extract_expression(PyObject* obj, ExprContent& out) {
  auto e = try_extract_expression(obj);
  if (!e) return raise_expected(kExpectedExpressionText);
  out = std::move(*e);
  return true;
}

bool extract_expression_arg(PyObject* obj, const char* param, ExprContent& out) {
  if (extract_expression(obj, out)) return true;
  add_param_note(param);
  return false;
}

std::optional<double> try_extract_number(PyObject* obj) {
  // An exact float needs no conversion call, so it cannot raise.
  if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
  PyRef number;
  if (!run_own_float_conversion(obj, number)) return std::nullopt;  // its exception stands
  double v = PyFloat_AsDouble(number.get());
  // -1.0 is a valid value: it counts as failure only when an error is also set.
  if (v == -1.0 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return v;
}

std::optional<OpsOther> try_extract_ops_other(PyObject* obj) {
  // Exact variables and numbers hold no `_expr`: skip the failing attribute lookup (the hot
  // path of `e += x` loops and quicksum).
  if (Py_IS_TYPE(obj, py_variable_type())) {
    if (auto v = try_extract_variable(obj)) return OpsOther(std::move(*v));
    return std::nullopt;
  }
  if (PyFloat_CheckExact(obj)) return OpsOther(PyFloat_AS_DOUBLE(obj));
  if (PyLong_CheckExact(obj)) {
    if (auto n = try_extract_number(obj)) return OpsOther(*n);
    return std::nullopt;
  }
  // An operand is only read: an expression held inline is copied, not given a cell.
  std::optional<ExprContent> e;
  read_instance_or_attr(obj, py_expression_class(), "_expr",
                        [&](PyExpressionObject& held) { e = held.value.snapshot(); });
  if (e) return OpsOther(std::move(*e));
  if (auto v = try_extract_variable(obj)) return OpsOther(std::move(*v));
  if (auto n = try_extract_number(obj)) return OpsOther(*n);
  return std::nullopt;
}

bool extract_ops_other_arg(PyObject* obj, const char* param, OpsOther& out) {
  if (auto o = try_extract_ops_other(obj)) {
    out = std::move(*o);
    return true;
  }
  // A set exception means the object's own conversion raised. It is passed on with the note
  // instead of being replaced by the combined error.
  if (PyErr_Occurred()) {  // the operand's own conversion raised
    if (param != nullptr) add_param_note(param);
    return false;
  }
  // The combined error carries one reason per alternative, in Expr, Var, Num order.
  std::vector<std::string> reasons = {"TypeError: " + std::string(kExpectedExpressionText),
                                      "TypeError: " + std::string(kExpectedVariableText)};
  // Runs the float conversion again only to obtain the Num alternative's error text.
  double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) {
    reasons.push_back(take_error_reason());
  } else {
    reasons.emplace_back("unknown error");
  }
  raise_enum_failure("OpsOther", {"Expr", "Var", "Num"}, reasons, param);
  return false;
}

std::optional<OtherOrTuple> try_extract_other_or_tuple(PyObject* obj) {
  std::optional<OtherOrTuple> out;
  if (auto o = try_extract_ops_other(obj)) {
    out.emplace();
    out->operand = std::move(*o);
    return out;
  }
  // An exception from the first attempt stands unchanged. Only a tuple of exactly two items whose
  // second item is a str is read as `(operand, name)`.
  if (PyErr_Occurred() || !PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != 2) return std::nullopt;
  PyObject* first = PyTuple_GET_ITEM(obj, 0);
  PyObject* second = PyTuple_GET_ITEM(obj, 1);
  if (!PyUnicode_Check(second)) return std::nullopt;
  // The tuple keeps both items alive while Python code runs in the operand reader.
  PyRef keep = PyRef::borrow(obj);
  // The first item must be a plain operand, so a tuple nested inside the tuple is not accepted.
  auto o = try_extract_ops_other(first);
  if (!o) return std::nullopt;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(second, &n);
  // A name that cannot be encoded as UTF-8 is treated as no match, and the error is cleared.
  if (s == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  out.emplace();
  out->operand = std::move(*o);
  out->name.emplace(s, static_cast<size_t>(n));
  return out;
}

}  // namespace om::py
