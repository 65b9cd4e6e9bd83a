// The operators of PyVariable: comparisons that state constraints, `is_equal`, ~, unary -, +, -,
// * and integer powers. Every arithmetic result is a new standalone expression.
#include "python/variable_ops.h"

#include <optional>
#include <string>
#include <utility>

#include "binding/own_conversion.h"
#include "binding/py_exceptions.h"
#include "binding/pyerr.h"
#include "binding/result.h"
#include "python/constraint.h"
#include "python/convert.h"
#include "python/expression.h"
#include "python/variable.h"

namespace om::py {

namespace {

// Turns an expression result into a new PyExpression, or raises the error it carries.
PyRef wrap(Result<Expression> r) {
  return return_result(std::move(r),
                       [](Expression&& e) { return new_py_expression(std::move(e)); });
}

// Single-term results are handed to new_py_expression as a TermValue rather than as a full
// Expression.
PyRef wrap_term(Result<TermValue> r) {
  return return_result(std::move(r), [](TermValue&& t) { return new_py_expression(std::move(t)); });
}

// For an expression operand, the work is passed to expr_content_add with x as the other side,
// since addition commutes. Two variables must share an environment; `x + y` starts from x and adds
// y with coefficient 1.
Result<Expression> variable_add_operand(const VarRef& x, const OpsOther& o) {
  if (const auto* c = std::get_if<ExprContent>(&o)) return expr_content_add(*c, OpsOther(x));
  if (const auto* v = std::get_if<VarRef>(&o)) {
    OM_TRY(check_same_environment(x.env, v->env));
    OM_ASSIGN_OR_RETURN(Expression r, variable_expression(x));
    OM_TRY(expression_add_variable_in_place(r, *v, 1.0));
    return r;
  }
  OM_ASSIGN_OR_RETURN(Expression r, variable_expression(x));
  // Any remaining operand is a number and becomes the offset, so `x + 3` has offset 3. Adding to
  // 0.0 turns a -0.0 operand into +0.0.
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
  // For example, `x - 2` gives x with offset -2.0.
  r.offset = 0.0 - std::get<double>(o);
  return r;
}

// o − x: the negated variable plus the operand.
Result<Expression> operand_sub_variable(const VarRef& x, const OpsOther& o) {
  // Starting from -x reduces both operand kinds to an addition. For example, `5 - x` gives -x plus
  // 5 through expression_add_operand with factor 1.
  OM_ASSIGN_OR_RETURN(Expression r, variable_neg(x));
  if (const auto* c = std::get_if<ExprContent>(&o)) {
    OM_TRY(c->read([&](const Expression& e) { return expression_add_assign(r, e); }));
    return r;
  }
  OM_TRY(expression_add_operand(r, o, 1.0));
  return r;
}

enum class Arith { Add, Sub, Mul };

template <Arith Op>
PyRef variable_binary(PyVariableObject& self, PyObject* other, Side side) {
  auto operand = try_extract_ops_other(other);
  // An unrecognised operand returns NotImplemented so Python can try the other object's method,
  // unless the extraction itself raised.
  if (!operand) return not_implemented_unless_raised();
  const VarRef& x = self.value;
  // Addition ignores `side`, since `x + o` and `o + x` build the same expression.
  if constexpr (Op == Arith::Add) return wrap(variable_add_operand(x, *operand));
  if constexpr (Op == Arith::Mul) {
    // One-term products (`c * x`, `x * y`, `x * (c * y)`) are kept inline in the result. x is
    // tested first (variable_scaled_term tests it itself).
    if (const auto* n = std::get_if<double>(&*operand))
      return wrap_term(variable_scaled_term(x, *n));
    if (const auto* v = std::get_if<VarRef>(&*operand)) {
      if (Status exists = variable_check_exists(x); !exists)
        return raise(std::move(exists).error());
      return wrap_term(variable_mul_variable_term(x, *v));
    }
    const ExprContent& c = std::get<ExprContent>(*operand);
    if (Status exists = variable_check_exists(x); !exists) return raise(std::move(exists).error());
    // A term result is produced when expr_content_mul_variable_term can form one; otherwise the
    // full product comes from expr_content_mul.
    if (auto term = expr_content_mul_variable_term(c, x)) return wrap_term(std::move(*term));
    return wrap(expr_content_mul(c, OpsOther(x)));
  }
  if constexpr (Op == Arith::Sub) {
    // Side::Right means the call came from the reflected form `o - x`, so the operands are
    // swapped.
    return wrap(side == Side::Right ? operand_sub_variable(x, *operand)
                                    : variable_sub_operand(x, *operand));
  }
}

PyRef variable_power(PyVariableObject& self, PyObject* exp, PyObject* mod) {
  // Python passes None for two-argument pow, and a null modulus is treated the same way.
  const bool has_modulo = mod != nullptr && mod != Py_None;
  if (has_modulo) {
    // A float modulus gives NotImplemented. Any other modulus goes through __index__: if that
    // conversion fails, its exception propagates, and a value outside long long gives
    // NotImplemented. An accepted modulus raises the modulo-not-supported error after the
    // existence check.
    if (PyFloat_Check(mod)) return PyRef::borrow(Py_NotImplemented);
    PyRef index;
    if (!run_own_index_conversion(mod, index)) return PyRef();  // its exception stands
    long long m = PyLong_AsLongLong(index.get());
    if (m == -1 && PyErr_Occurred()) {
      PyErr_Clear();
      return PyRef::borrow(Py_NotImplemented);
    }
  }
  const VarRef& x = self.value;
  Status exists = variable_check_exists(x);
  if (!exists) return raise(std::move(exists).error());
  if (has_modulo) return raise(orvane_model_error_with_text(kModuloNotSupportedText));
  // An exponent that is not an int, or that overflows, raises through PyLong_AsLongLong. For
  // example, `x ** -1` raises ValueError "Expected a non-negative number, received: -1".
  long long n = PyLong_AsLongLong(exp);
  if (n == -1 && PyErr_Occurred()) return PyRef();
  if (n < 0) {
    std::string text = "Expected a non-negative number, received: " + std::to_string(n);
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return PyRef();
  }
  return wrap(variable_pow(x, static_cast<uint64_t>(n)));
}

PyRef variable_negative(PyVariableObject& self) { return wrap(variable_neg(self.value)); }

PyRef variable_invert_op(PyVariableObject& self) {
  return return_result(variable_invert(self.value), &new_py_variable);
}

PyRef variable_richcompare(PyVariableObject& self, PyObject* other, int op) {
  // The variable is passed both as the Python object and as an operand, so constraint_richcompare
  // can build the constraint from either form.
  return constraint_richcompare(self.as_object(), OpsOther(self.value), other, op, true);
}

constexpr ParamList kIsEqual{"PyVariable.is_equal", {"other"}};

PyRef variable_is_equal(PyVariableObject& self, Args args) {
  auto argv = kIsEqual.parse(args);
  if (!argv) return PyRef();
  VarRef other;
  if (!extract_variable_arg(argv[0], "other", other)) return PyRef();
  // The result is true only for the same index and two environments that
  // environment_equal_contents reports as equal, even when the handles are distinct.
  const bool equal =
      self.value.idx == other.idx && environment_equal_contents(self.value.env, other.env);
  return to_py(equal);
}

}  // namespace

// Registers comparisons, is_equal, +, -, *, pow, unary - and ~ on the PyVariable definition.
void add_variable_operators(ClassOf<VarRef>& def) {
  def.richcompare<&variable_richcompare>()
      .method<&variable_is_equal>(kIsEqual)
      .binary_op<&variable_binary<Arith::Add>>(Py_nb_add)
      .binary_op<&variable_binary<Arith::Sub>>(Py_nb_subtract)
      .binary_op<&variable_binary<Arith::Mul>>(Py_nb_multiply)
      .power<&variable_power>()
      .negative<&variable_negative>()
      .invert<&variable_invert_op>();
}

}  // namespace om::py
