// The operators of PyVariable: comparisons that state constraints, `is_equal`, ~, unary -, +, -,
// * and integer powers. Every arithmetic result is a new standalone expression.
#include <optional>
#include <string>
#include <utility>

#include "binding/pyerr.h"
#include "binding/py_exceptions.h"
#include "python/constraint.h"
#include "python/convert.h"
#include "python/expression.h"
#include "python/variable.h"

namespace om::py {

namespace {

PyRef wrap(Result<Expression> r) {
  if (!r) return raise(std::move(r).error());
  return new_py_expression(std::move(r).value());
}

PyVariableObject& var_of(PyObject* obj) { return *reinterpret_cast<PyVariableObject*>(obj); }

Result<Expression> variable_add_operand(const VarRef& x, const OpsOther& o) {
  if (const auto* c = std::get_if<ExprContent>(&o)) return expr_content_add(*c, OpsOther(x));
  if (const auto* v = std::get_if<VarRef>(&o)) {
    OM_TRY(check_same_environment(x.env, v->env));
    OM_ASSIGN_OR_RETURN(Expression r, variable_expression(x));
    OM_TRY(expression_add_variable_in_place(r, *v, 1.0));
    return r;
  }
  OM_ASSIGN_OR_RETURN(Expression r, variable_expression(x));
  r.offset = 0.0 + std::get<double>(o);
  return r;
}

// x − o.
Result<Expression> variable_sub_operand(const VarRef& x, const OpsOther& o) {
  if (const auto* c = std::get_if<ExprContent>(&o)) {
    return c->read([&](const Expression& e) { return variable_sub_expression(x, e); });
  }
  if (const auto* v = std::get_if<VarRef>(&o)) return variable_sub_variable(x, *v);
  OM_ASSIGN_OR_RETURN(Expression r, variable_expression(x));
  r.offset = 0.0 - std::get<double>(o);
  return r;
}

// o − x: the negated variable plus the operand.
Result<Expression> operand_sub_variable(const VarRef& x, const OpsOther& o) {
  OM_ASSIGN_OR_RETURN(Expression r, variable_neg(x));
  if (const auto* c = std::get_if<ExprContent>(&o)) {
    OM_TRY(c->read([&](const Expression& e) { return expression_add_assign(r, e); }));
    return r;
  }
  OM_TRY(expression_add_operand(r, o, 1.0));
  return r;
}

Result<Expression> variable_mul_operand(const VarRef& x, const OpsOther& o) {
  OM_TRY(variable_check_exists(x));
  if (const auto* c = std::get_if<ExprContent>(&o)) return expr_content_mul(*c, OpsOther(x));
  if (const auto* v = std::get_if<VarRef>(&o)) return variable_mul_variable(x, *v);
  return variable_scaled(x, std::get<double>(o));
}

enum class Arith { Add, Sub, Mul };

template <Arith Op>
PyRef variable_binary(PyObject* a, PyObject* b) {
  for (int reflected = 0; reflected < 2; ++reflected) {
    PyObject* self = reflected ? b : a;
    PyObject* other = reflected ? a : b;
    if (!is_py_variable(self)) continue;
    auto operand = try_extract_ops_other(other);
    if (!operand) continue;
    BorrowGuard borrow;
    if (!borrow.acquire(var_of(self).borrow, Borrow::Shared)) return PyRef();
    const VarRef& x = var_of(self).value;
    if constexpr (Op == Arith::Add) return wrap(variable_add_operand(x, *operand));
    if constexpr (Op == Arith::Mul) return wrap(variable_mul_operand(x, *operand));
    if constexpr (Op == Arith::Sub) {
      return wrap(reflected ? operand_sub_variable(x, *operand) : variable_sub_operand(x, *operand));
    }
  }
  return PyRef::borrow(Py_NotImplemented);
}

PyRef variable_power(PyObject* base, PyObject* exp, PyObject* mod) {
  if (!is_py_variable(base)) return PyRef::borrow(Py_NotImplemented);
  const bool has_modulo = mod != nullptr && mod != Py_None;
  if (has_modulo) {
    if (PyFloat_Check(mod)) return PyRef::borrow(Py_NotImplemented);
    long long m = PyLong_AsLongLong(mod);
    if (m == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return PyRef::borrow(Py_NotImplemented);
    }
  }
  BorrowGuard borrow;
  if (!borrow.acquire(var_of(base).borrow, Borrow::Shared)) return PyRef();
  const VarRef& x = var_of(base).value;
  Status exists = variable_check_exists(x);
  if (!exists) return raise(std::move(exists).error());
  if (has_modulo) return raise(orvane_model_error_with_text(kModuloNotSupportedText));
  long long n = PyLong_AsLongLong(exp);
  if (n == -1 && PyErr_Occurred()) return PyRef();
  if (n < 0) {
    std::string text = "Expected a non-negative number, received: " + std::to_string(n);
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return PyRef();
  }
  return wrap(variable_pow(x, static_cast<uint64_t>(n)));
}

PyObject* variable_power_slot(PyObject* base, PyObject* exp, PyObject* mod) {
  return entry([&]() -> PyObject* {
    return panic_guard([&] { return variable_power(base, exp, mod); }).release();
  });
}

PyObject* variable_negative_slot(PyObject* self) {
  return entry([&]() -> PyObject* {
    BorrowGuard borrow;
    if (!borrow.acquire(var_of(self).borrow, Borrow::Shared)) return nullptr;
    return panic_guard([&] { return wrap(variable_neg(var_of(self).value)); }).release();
  });
}

PyObject* variable_invert_slot(PyObject* self) {
  return entry([&]() -> PyObject* {
    BorrowGuard borrow;
    if (!borrow.acquire(var_of(self).borrow, Borrow::Shared)) return nullptr;
    return panic_guard([&]() -> PyRef {
             auto partner = variable_invert(var_of(self).value);
             if (!partner) return raise(std::move(partner).error());
             return new_py_variable(std::move(partner).value());
           })
        .release();
  });
}

PyRef variable_richcompare(PyVariableObject& self, PyObject* other, int op) {
  return constraint_richcompare(self.as_object(), OpsOther(self.value), other, op, true);
}

PyRef variable_is_equal(PyVariableObject& self, Args args) {
  static constexpr const char* kNames[] = {"other"};
  PyObject* argv[1];
  if (!parse_args(Params("PyVariable.is_equal", kNames, 1), args, argv)) return PyRef();
  VarRef other;
  if (!extract_variable_arg(argv[0], "other", other)) return PyRef();
  const bool equal =
      self.value.idx == other.idx && environment_equal_contents(self.value.env, other.env);
  return PyRef::borrow(equal ? Py_True : Py_False);
}

}  // namespace

void add_variable_operator_methods(ClassDef& def) {
  def.richcompare<&variable_richcompare>()
      .method<&variable_is_equal>("is_equal", "is_equal($self, other)\n--\n\n")
      .binary_op<&variable_binary<Arith::Add>>(Py_nb_add)
      .binary_op<&variable_binary<Arith::Sub>>(Py_nb_subtract)
      .binary_op<&variable_binary<Arith::Mul>>(Py_nb_multiply)
      .raw_slot(Py_nb_power, reinterpret_cast<void*>(&variable_power_slot))
      .raw_slot(Py_nb_negative, reinterpret_cast<void*>(&variable_negative_slot))
      .raw_slot(Py_nb_invert, reinterpret_cast<void*>(&variable_invert_slot));
}

}  // namespace om::py
