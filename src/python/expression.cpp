// PyExpression: construction, queries, arithmetic, comparisons, evaluation, substitution,
// separation and the capsule exchange.
#include "python/expression.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/capsule.h"
#include "binding/pyerr.h"
#include "core/evaluation.h"
#include "core/substitution.h"
#include "binding/py_exceptions.h"
#include "io/text_expression.h"
#include "python/constraint.h"
#include "python/convert.h"
#include "python/environment.h"
#include "python/terms.h"
#include "python/variable.h"

namespace om::py {

// ---------------------------------------------------------------------------------------------
// Content

bool ExprContent::same_cell(const ExprContent& o) const {
  if (cell_.index() != o.cell_.index()) return false;
  if (const auto* e = expr_cell()) return e->same_cell(*o.expr_cell());
  return model_cell()->same_cell(*o.model_cell());
}

Expression ExprContent::copy() const {
  return read([](const Expression& e) { return clone_expression(e); });
}

EnvHandle ExprContent::environment() const {
  return read([](const Expression& e) { return e.envidx; });
}

// ---------------------------------------------------------------------------------------------
// Argument readers

namespace {

constexpr const char* kStrToVecText = "Can't extract `str` to `Vec`";
constexpr const char* kExprCapsuleName = "builtins.capsule.PyExprContent.Expr";
constexpr const char* kModelCapsuleName = "builtins.capsule.PyExprContent.Model";

PyRef not_implemented() { return PyRef::borrow(Py_NotImplemented); }

PyRef py_float(double v) { return PyRef::steal(PyFloat_FromDouble(v)); }

PyRef py_bool(bool v) { return PyRef::borrow(v ? Py_True : Py_False); }

PyRef wrap(Result<Expression> r) {
  if (!r) return raise(std::move(r).error());
  return new_py_expression(std::move(r).value());
}

std::string decimal(VarIdx idx) { return std::to_string(idx.v); }

}  // namespace

std::optional<ExprContent> try_extract_expression(PyObject* obj) {
  std::optional<ExprContent> out;
  read_instance_or_attr<PyExpressionObject>(obj, py_expression_class(), "_expr",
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
  if (PyFloat_CheckExact(obj)) return PyFloat_AS_DOUBLE(obj);
  double v = PyFloat_AsDouble(obj);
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
  if (auto e = try_extract_expression(obj)) return OpsOther(std::move(*e));
  if (auto v = try_extract_variable(obj)) return OpsOther(std::move(*v));
  if (auto n = try_extract_number(obj)) return OpsOther(*n);
  return std::nullopt;
}

std::string take_error_reason() {
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return "unknown error";
  std::string out = Py_TYPE(exc)->tp_name;
  PyRef text = PyRef::steal(PyObject_Str(exc));
  if (text) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(text.get(), &n);
    if (s != nullptr) {
      out += ": ";
      out.append(s, static_cast<size_t>(n));
    }
  }
  PyErr_Clear();
  Py_DECREF(exc);
  return out;
}

PyRef raise_enum_failure(const char* enum_name, const std::vector<std::string>& variants,
                         const std::vector<std::string>& reasons, const char* param) {
  std::string text = "failed to extract enum ";
  text += enum_name;
  text += " ('";
  for (size_t i = 0; i < variants.size(); ++i) {
    if (i > 0) text += " | ";
    text += variants[i];
  }
  text += "')";
  for (size_t i = 0; i < variants.size() && i < reasons.size(); ++i) {
    text += "\n- variant " + variants[i] + " (" + variants[i] + "): " + reasons[i];
  }
  PyErr_SetString(PyExc_TypeError, text.c_str());
  if (param != nullptr) add_param_note(param);
  return PyRef();
}

bool extract_ops_other_arg(PyObject* obj, const char* param, OpsOther& out) {
  if (auto o = try_extract_ops_other(obj)) {
    out = std::move(*o);
    return true;
  }
  std::vector<std::string> reasons = {"TypeError: " + std::string(kExpectedExpressionText),
                                      "TypeError: " + std::string(kExpectedVariableText)};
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
  if (!PyTuple_Check(obj) || PyTuple_GET_SIZE(obj) != 2) return std::nullopt;
  PyObject* first = PyTuple_GET_ITEM(obj, 0);
  PyObject* second = PyTuple_GET_ITEM(obj, 1);
  if (!PyUnicode_Check(second)) return std::nullopt;
  // The tuple keeps both items alive while Python code runs in the operand reader.
  PyRef keep = PyRef::borrow(obj);
  auto o = try_extract_ops_other(first);
  if (!o) return std::nullopt;
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(second, &n);
  if (s == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  out.emplace();
  out->operand = std::move(*o);
  out->name.emplace(s, static_cast<size_t>(n));
  return out;
}

bool check_sequence_arg(PyObject* seq, const char* param) {
  if (PyUnicode_Check(seq)) {
    PyErr_SetString(PyExc_TypeError, kStrToVecText);
    add_param_note(param);
    return false;
  }
  if (!PySequence_Check(seq)) {
    raise_not_instance(seq, "Sequence");
    add_param_note(param);
    return false;
  }
  return true;
}

namespace {

// Variables of a list parameter, in order.
bool extract_variable_list(PyObject* seq, const char* param, std::vector<VarRef>& out) {
  if (!check_sequence_arg(seq, param)) return false;
  Py_ssize_t n = PySequence_Size(seq);
  if (n < 0) PyErr_Clear();
  out.reserve(reserve_hint(n));
  return for_each_sequence_item(seq, param, [&](PyObject* item) {
    VarRef v;
    if (!extract_variable(item, v)) return false;
    out.push_back(std::move(v));
    return true;
  });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Arithmetic on contents

Status expression_add_operand(Expression& target, const OpsOther& operand, double coefficient) {
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    Expression other = c->copy();
    if (coefficient != 1.0) other = expression_scale_owned(std::move(other), coefficient);
    return expression_add_assign_owned(target, std::move(other));
  }
  if (const auto* v = std::get_if<VarRef>(&operand)) {
    return expression_add_variable_in_place(target, *v, coefficient);
  }
  target.offset += coefficient * std::get<double>(operand);
  return {};
}

Result<Expression> expr_content_add(const ExprContent& content, const OpsOther& operand) {
  Expression r = content.copy();
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    // Read under the operand's own lock; no copy of the operand is needed.
    OM_TRY(c->read([&](const Expression& o) { return expression_add_assign(r, o); }));
    return r;
  }
  OM_TRY(expression_add_operand(r, operand, 1.0));
  return r;
}

namespace {

Result<Expression> expr_content_sub(const ExprContent& content, const OpsOther& operand) {
  Expression r = content.copy();
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    OM_TRY(expression_add_assign_owned(r, expression_neg(c->copy())));
    return r;
  }
  if (const auto* n = std::get_if<double>(&operand)) {
    r.offset -= *n;
    return r;
  }
  OM_TRY(expression_add_operand(r, operand, -1.0));
  return r;
}

// operand − content.
Result<Expression> expr_content_rsub(const ExprContent& content, const OpsOther& operand) {
  Expression r = expr_content_neg(content);
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    OM_TRY(c->read([&](const Expression& o) { return expression_add_assign(r, o); }));
    return r;
  }
  OM_TRY(expression_add_operand(r, operand, 1.0));
  return r;
}

}  // namespace

Result<Expression> expr_content_mul(const ExprContent& content, const OpsOther& operand) {
  Expression r = content.copy();
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    OM_TRY(c->read([&](const Expression& o) { return expression_mul_assign(r, o); }));
    return r;
  }
  if (const auto* v = std::get_if<VarRef>(&operand)) {
    OM_TRY(expression_mul_variable(r, *v));
    return r;
  }
  expression_scale_in_place(r, std::get<double>(operand));
  return r;
}

Expression expr_content_neg(const ExprContent& content) { return expression_neg(content.copy()); }

Status expr_content_add_assign(const ExprContent& content, const OpsOther& operand) {
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    // Copied before the write lock: never two cell locks at once, and `e += e` through two
    // objects of one cell adds the value from before.
    Expression other = c->copy();
    return content.write(
        [&](Expression& e) { return expression_add_assign_owned(e, std::move(other)); });
  }
  return content.write([&](Expression& e) { return expression_add_operand(e, operand, 1.0); });
}

namespace {

Status expr_content_sub_assign(const ExprContent& content, const OpsOther& operand) {
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    Expression other = expression_neg(c->copy());
    return content.write(
        [&](Expression& e) { return expression_add_assign_owned(e, std::move(other)); });
  }
  if (const auto* n = std::get_if<double>(&operand)) {
    content.write([&](Expression& e) { e.offset -= *n; });
    return {};
  }
  return content.write([&](Expression& e) { return expression_add_operand(e, operand, -1.0); });
}

Status expr_content_mul_assign(const ExprContent& content, const OpsOther& operand) {
  if (const auto* c = std::get_if<ExprContent>(&operand)) {
    Expression other = c->copy();
    return content.write([&](Expression& e) { return expression_mul_assign(e, other); });
  }
  if (const auto* v = std::get_if<VarRef>(&operand)) {
    return content.write([&](Expression& e) { return expression_mul_variable(e, *v); });
  }
  const double n = std::get<double>(operand);
  content.write([&](Expression& e) { expression_scale_in_place(e, n); });
  return {};
}

// ---------------------------------------------------------------------------------------------
// Number slots

enum class Arith { Add, Sub, Mul };

PyExpressionObject& expr_of(PyObject* obj) { return *reinterpret_cast<PyExpressionObject*>(obj); }

template <Arith Op>
PyRef expr_binary(PyObject* a, PyObject* b) {
  ClassDef& def = py_expression_class();
  if (is_instance_of(a, def)) {
    BorrowGuard borrow;
    if (borrow.try_shared(expr_of(a).borrow)) {
      if (auto operand = try_extract_ops_other(b)) {
        const ExprContent& self = expr_of(a).value;
        if constexpr (Op == Arith::Add) return wrap(expr_content_add(self, *operand));
        if constexpr (Op == Arith::Sub) return wrap(expr_content_sub(self, *operand));
        if constexpr (Op == Arith::Mul) return wrap(expr_content_mul(self, *operand));
      }
    }
  }
  if (is_instance_of(b, def)) {
    BorrowGuard borrow;
    if (borrow.try_shared(expr_of(b).borrow)) {
      if (auto operand = try_extract_ops_other(a)) {
        const ExprContent& self = expr_of(b).value;
        if constexpr (Op == Arith::Add) return wrap(expr_content_add(self, *operand));
        if constexpr (Op == Arith::Sub) return wrap(expr_content_rsub(self, *operand));
        if constexpr (Op == Arith::Mul) return wrap(expr_content_mul(self, *operand));
      }
    }
  }
  return not_implemented();
}

template <Arith Op>
PyRef expr_inplace(PyObject* a, PyObject* b) {
  if (!is_instance_of(a, py_expression_class())) return not_implemented();
  BorrowGuard borrow;
  if (!borrow.acquire(expr_of(a).borrow, Borrow::Exclusive)) return PyRef();
  auto operand = try_extract_ops_other(b);
  if (!operand) return not_implemented();
  const ExprContent& self = expr_of(a).value;
  Status st;
  if constexpr (Op == Arith::Add) st = expr_content_add_assign(self, *operand);
  if constexpr (Op == Arith::Sub) st = expr_content_sub_assign(self, *operand);
  if constexpr (Op == Arith::Mul) st = expr_content_mul_assign(self, *operand);
  if (!st) return raise(std::move(st).error());
  return PyRef::borrow(a);
}

// Exponent and modulo of the power forms: signed 64-bit integers through __index__.
std::optional<int64_t> try_extract_exponent(PyObject* obj) {
  if (PyFloat_Check(obj)) return std::nullopt;
  long long v = PyLong_AsLongLong(obj);
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<int64_t>(v);
}

PyRef raise_negative_exponent(int64_t n) {
  std::string text = "Expected a non-negative number, received: " + std::to_string(n);
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return PyRef();
}

// pow(base, exp, mod) and base **= exp.
PyRef expr_power(PyObject* base, PyObject* exp, PyObject* mod, bool in_place) {
  if (!is_instance_of(base, py_expression_class())) return not_implemented();
  BorrowGuard borrow;
  if (!borrow.acquire(expr_of(base).borrow, Borrow::Exclusive)) {
    // The in-place form reports the conflict; the plain form declines.
    if (in_place) return PyRef();
    PyErr_Clear();
    return not_implemented();
  }
  auto n = try_extract_exponent(exp);
  if (!n) return not_implemented();
  const bool has_modulo = mod != nullptr && mod != Py_None;
  if (has_modulo && !try_extract_exponent(mod)) return not_implemented();
  if (has_modulo) return raise(orvane_model_error_with_text(kModuloNotSupportedText));
  if (*n < 0) return raise_negative_exponent(*n);
  const auto power = static_cast<uint64_t>(*n);
  const ExprContent& self = expr_of(base).value;
  if (in_place) {
    Status done = self.write([&](Expression& e) { return expression_pow_assign(e, power); });
    if (!done) return raise(std::move(done).error());
    return PyRef::borrow(base);
  }
  Expression r = self.copy();
  if (Status done = expression_pow_assign(r, power); !done) return raise(std::move(done).error());
  return new_py_expression(std::move(r));
}

PyObject* expr_power_slot(PyObject* base, PyObject* exp, PyObject* mod) {
  return entry([&]() -> PyObject* {
    return panic_guard([&] { return expr_power(base, exp, mod, false); }).release();
  });
}

PyObject* expr_inplace_power_slot(PyObject* base, PyObject* exp, PyObject* mod) {
  return entry([&]() -> PyObject* {
    return panic_guard([&] { return expr_power(base, exp, mod, true); }).release();
  });
}

PyObject* expr_negative_slot(PyObject* self) {
  return entry([&]() -> PyObject* {
    BorrowGuard borrow;
    if (!borrow.acquire(expr_of(self).borrow, Borrow::Shared)) return nullptr;
    return panic_guard([&] { return new_py_expression(expr_content_neg(expr_of(self).value)); })
        .release();
  });
}

// ---------------------------------------------------------------------------------------------
// Construction and properties

PyRef expr_new(PyTypeObject* cls, Args args) {
  static constexpr const char* kNames[] = {"env"};
  PyObject* argv[1];
  if (!parse_args(Params("PyExpression", kNames, 0), args, argv)) return PyRef();
  EnvHandle env;
  if (!resolve_environment_arg(argv[0], "env", env)) return PyRef();
  return create_instance(cls, ExprContent::standalone(Expression(std::move(env))));
}

PyRef expr_const(Args args) {
  static constexpr const char* kNames[] = {"val", "env"};
  PyObject* argv[2];
  if (!parse_args(Params("PyExpression.const", kNames, 1), args, argv)) return PyRef();
  double val = 0.0;
  if (!extract_f64(argv[0], "val", val)) return PyRef();
  EnvHandle env;
  if (!resolve_environment_arg(argv[1], "env", env)) return PyRef();
  Expression e(std::move(env));
  e.offset = 0.0 + val;
  return new_py_expression(std::move(e));
}

// Equality of two environments as values: identifier, variables under their indices, names and
// next index. Reads one environment at a time.
Status check_equal_environment_value(const EnvHandle& a, const EnvHandle& b) {
  if (a.same_cell(b)) return {};
  Environment copy = *b.read();
  auto guard = a.read();
  const Environment& first = *guard;
  bool same = first.id() == copy.id() && first.num_variables() == copy.num_variables() &&
              first.next_index() == copy.next_index();
  if (same) {
    copy.for_each([&](VarIdx idx, const Variable& v) {
      const Variable* w = first.find(idx);
      if (w == nullptr || w->name != v.name || w->vtype != v.vtype ||
          !(w->bounds == v.bounds) || w->inverted != v.inverted) {
        same = false;
      }
    });
  }
  if (!same) return fail(ErrorKind::DifferentEnvironments);
  return {};
}

PyRef expr_deep_clone_many(Args args) {
  static constexpr const char* kNames[] = {"exprs"};
  PyObject* argv[1];
  if (!parse_args(Params("PyExpression.deep_clone_many", kNames, 1), args, argv)) return PyRef();
  std::vector<ExprContent> contents;
  if (!check_sequence_arg(argv[0], "exprs")) return PyRef();
  Py_ssize_t n = PySequence_Size(argv[0]);
  if (n < 0) PyErr_Clear();
  contents.reserve(reserve_hint(n));
  bool ok = for_each_sequence_item(argv[0], "exprs", [&](PyObject* item) {
    auto e = try_extract_expression(item);
    if (!e) return raise_expected(kExpectedExpressionText);
    contents.push_back(std::move(*e));
    return true;
  });
  if (!ok) return PyRef();
  std::vector<Expression> copies;
  copies.reserve(contents.size());
  for (const ExprContent& c : contents) copies.push_back(c.copy());
  if (copies.empty()) return PyRef::steal(PyList_New(0));
  EnvHandle fresh = environment_deep_clone(copies.front().envidx);
  for (const Expression& e : copies) {
    Status st = check_equal_environment_value(copies.front().envidx, e.envidx);
    if (!st) return raise(std::move(st).error());
  }
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(copies.size())));
  if (!list) return PyRef();
  for (size_t i = 0; i < copies.size(); ++i) {
    copies[i].envidx = fresh;
    PyRef obj = new_py_expression(std::move(copies[i]));
    if (!obj) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), obj.release());
  }
  return list;
}

PyRef expr_environment(PyExpressionObject& self) {
  return new_py_environment(self.value.environment());
}

// The non-inverted variables of `e` in walk order; a variable its environment no longer holds
// is VariableNotExisting. The caller holds the expression's lock.
Result<std::vector<VarIdx>> visible_variables(const Expression& e) {
  std::vector<VarIdx> indices = expression_variable_indices(e);
  if (indices.empty()) return indices;
  std::vector<VarIdx> out;
  out.reserve(indices.size());
  auto env = e.envidx.read();
  for (VarIdx idx : indices) {
    const Variable* v = env->find(idx);
    if (v == nullptr) return fail(ErrorKind::VariableNotExisting, decimal(idx));
    if (v->vtype != Vtype::InvertedBinary) out.push_back(idx);
  }
  return out;
}

}  // namespace

Status check_variables_exist(const Expression& e) {
  OM_TRY(visible_variables(e));
  return {};
}

namespace {

PyRef expr_num_variables(PyExpressionObject& self) {
  auto count = self.value.read([](const Expression& e) -> Result<size_t> {
    OM_ASSIGN_OR_RETURN(auto vars, visible_variables(e));
    return vars.size();
  });
  if (!count) return raise(std::move(count).error());
  return PyRef::steal(PyLong_FromSize_t(*count));
}

PyRef expr_str(PyExpressionObject& self) {
  auto text = self.value.read([](const Expression& e) { return expression_text(e); });
  if (!text) return raise(std::move(text).error());
  return py_text(*text);
}

// ---------------------------------------------------------------------------------------------
// Queries

PyRef expr_get_offset(PyExpressionObject& self) {
  return py_float(self.value.read([](const Expression& e) { return e.offset; }));
}

PyRef expr_get_linear(PyExpressionObject& self, Args args) {
  static constexpr const char* kNames[] = {"var"};
  PyObject* argv[1];
  if (!parse_args(Params("PyExpression.get_linear", kNames, 1), args, argv)) return PyRef();
  VarRef v;
  if (!extract_variable_arg(argv[0], "var", v)) return PyRef();
  auto r = self.value.read([&](const Expression& e) -> Result<double> {
    OM_TRY(check_same_environment(e.envidx, v.env));
    return linear_get(e.linear, v.idx);
  });
  if (!r) return raise(std::move(r).error());
  return py_float(*r);
}

PyRef expr_get_quadratic(PyExpressionObject& self, Args args) {
  static constexpr const char* kNames[] = {"u", "v"};
  PyObject* argv[2];
  if (!parse_args(Params("PyExpression.get_quadratic", kNames, 2), args, argv)) return PyRef();
  VarRef u, v;
  if (!extract_variable_arg(argv[0], "u", u) || !extract_variable_arg(argv[1], "v", v)) {
    return PyRef();
  }
  auto r = self.value.read([&](const Expression& e) -> Result<double> {
    OM_TRY(check_same_environment(e.envidx, u.env));
    OM_TRY(check_same_environment(e.envidx, v.env));
    if (!e.quadratic) return 0.0;
    return quadratic_get(*e.quadratic, u.idx, v.idx);
  });
  if (!r) return raise(std::move(r).error());
  return py_float(*r);
}

PyRef expr_get_higher_order(PyExpressionObject& self, Args args) {
  static constexpr const char* kNames[] = {"vars"};
  PyObject* argv[1];
  if (!parse_args(Params("PyExpression.get_higher_order", kNames, 1), args, argv)) return PyRef();
  std::vector<VarRef> vars;
  if (!extract_variable_list(argv[0], "vars", vars)) return PyRef();
  auto r = self.value.read([&](const Expression& e) -> Result<double> {
    for (const VarRef& v : vars) OM_TRY(check_same_environment(e.envidx, v.env));
    if (!e.higher_order) return 0.0;
    std::vector<VarIdx> indices;
    indices.reserve(vars.size());
    for (const VarRef& v : vars) indices.push_back(v.idx);
    return higher_order_get(*e.higher_order, indices);
  });
  if (!r) return raise(std::move(r).error());
  return py_float(*r);
}

PyRef expr_items(PyExpressionObject& self) {
  auto snapshot = self.value.read([](const Expression& e) { return expression_term_records(e); });
  return new_py_expression_iterator(std::move(snapshot));
}

PyRef expr_variables(PyExpressionObject& self) {
  EnvHandle env;
  auto vars = self.value.read([&](const Expression& e) {
    env = e.envidx;
    return visible_variables(e);
  });
  if (!vars) return raise(std::move(vars).error());
  std::vector<VarRef> refs;
  refs.reserve(vars->size());
  for (VarIdx idx : *vars) refs.push_back(VarRef{env, idx});
  return var_refs_to_py_list(refs);
}

PyRef expr_degree(PyExpressionObject& self) {
  return PyRef::steal(PyLong_FromUnsignedLongLong(
      self.value.read([](const Expression& e) { return expression_degree(e); })));
}

PyRef expr_is_constant(PyExpressionObject& self) {
  return py_bool(self.value.read([](const Expression& e) { return expression_is_constant(e); }));
}

PyRef expr_has_quadratic(PyExpressionObject& self) {
  return py_bool(self.value.read([](const Expression& e) { return expression_has_quadratic(e); }));
}

PyRef expr_has_higher_order(PyExpressionObject& self) {
  return py_bool(
      self.value.read([](const Expression& e) { return expression_has_higher_order(e); }));
}

// Builds a tuple from new references; empty when any is missing.
PyRef tuple_of(std::initializer_list<PyObject*> items) {
  PyRef t = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
  Py_ssize_t i = 0;
  bool ok = static_cast<bool>(t);
  for (PyObject* item : items) {
    if (item == nullptr) ok = false;
    if (ok) {
      PyTuple_SET_ITEM(t.get(), i++, item);
    } else {
      Py_XDECREF(item);
    }
  }
  return ok ? std::move(t) : PyRef();
}

PyRef expr_linear_items(PyExpressionObject& self) {
  EnvHandle env;
  std::vector<OneVarTerm> terms = self.value.read([&](const Expression& e) {
    env = e.envidx;
    return e.linear.biases.terms();
  });
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(terms.size())));
  if (!list) return PyRef();
  for (size_t i = 0; i < terms.size(); ++i) {
    PyRef item = tuple_of({new_py_variable(VarRef{env, terms[i].idx}).release(),
                           PyFloat_FromDouble(terms[i].bias)});
    if (!item) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

PyRef expr_quadratic_items(PyExpressionObject& self) {
  struct Pair {
    VarIdx a, b;
    double bias;
  };
  EnvHandle env;
  std::vector<Pair> pairs = self.value.read([&](const Expression& e) {
    env = e.envidx;
    std::vector<Pair> out;
    if (e.quadratic) {
      for (const auto& row : e.quadratic->adj) {
        for (const OneVarTerm& t : row.neighborhood.terms())
          out.push_back({row.idx, t.idx, t.bias});
      }
    }
    return out;
  });
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
  if (!list) return PyRef();
  for (size_t i = 0; i < pairs.size(); ++i) {
    PyRef item = tuple_of({new_py_variable(VarRef{env, pairs[i].a}).release(),
                           new_py_variable(VarRef{env, pairs[i].b}).release(),
                           PyFloat_FromDouble(pairs[i].bias)});
    if (!item) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

PyRef expr_higher_order_items(PyExpressionObject& self) {
  EnvHandle env;
  std::vector<std::pair<std::vector<VarIdx>, double>> monomials =
      self.value.read([&](const Expression& e) {
        env = e.envidx;
        std::vector<std::pair<std::vector<VarIdx>, double>> out;
        if (e.higher_order) {
          out.reserve(e.higher_order->size());
          for (const auto& entry : *e.higher_order) {
            out.emplace_back(parse_higher_order_key(entry.key), entry.bias);
          }
        }
        return out;
      });
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(monomials.size())));
  if (!list) return PyRef();
  for (size_t i = 0; i < monomials.size(); ++i) {
    std::vector<VarRef> refs;
    refs.reserve(monomials[i].first.size());
    for (VarIdx idx : monomials[i].first) refs.push_back(VarRef{env, idx});
    PyRef item = tuple_of({var_refs_to_py_list(refs).release(),
                           PyFloat_FromDouble(monomials[i].second)});
    if (!item) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

// ---------------------------------------------------------------------------------------------
// Comparisons and equality

PyRef expr_richcompare(PyExpressionObject& self, PyObject* other, int op) {
  return constraint_richcompare(self.as_object(), OpsOther(self.value), other, op, false);
}

// `test(self, other)` on the two designated expressions. The operand is copied under its own
// lock first, so one cell lock is held at a time (also when both designate one cell).
template <class Test>
PyRef expr_equality(PyExpressionObject& self, Args args, const char* fname, Test test) {
  static constexpr const char* kNames[] = {"other"};
  PyObject* argv[1];
  if (!parse_args(Params(fname, kNames, 1), args, argv)) return PyRef();
  ExprContent other_content = self.value;
  if (!extract_expression_arg(argv[0], "other", other_content)) return PyRef();
  Expression other = other_content.copy();
  // The kernel tests treat a variable gone from its environment as a broken invariant; here it
  // is an ordinary error (a model substitution can remove a variable an expression still uses).
  auto r = self.value.read([&](const Expression& e) -> Result<bool> {
    OM_TRY(check_variables_exist(e));
    OM_TRY(check_variables_exist(other));
    return test(e, other);
  });
  if (!r) return raise(std::move(r).error());
  return py_bool(*r);
}

PyRef expr_is_equal(PyExpressionObject& self, Args args) {
  return expr_equality(self, args, "PyExpression.is_equal",
                       [](const Expression& a, const Expression& b) {
                         return expression_is_equal_with_offset(a, b);
                       });
}

PyRef expr_equal_contents(PyExpressionObject& self, Args args) {
  return expr_equality(self, args, "PyExpression.equal_contents",
                       [](const Expression& a, const Expression& b) {
                         return expression_equal_contents_both(a, b);
                       });
}

// ---------------------------------------------------------------------------------------------
// Evaluation, substitution, separation

// A dict sample in dict order. A str key is kept alive in `keep` and read as UTF-8 at once; a
// variable key is kept as a handle and named later, inside the panic boundary.
struct DictSample {
  struct Entry {
    std::string_view name;  // empty for a variable key until it is named
    double value = 0.0;
    size_t var = SIZE_MAX;  // position in `vars` for a variable key
  };
  std::vector<PyRef> keep;
  std::vector<Entry> entries;
  std::vector<VarRef> vars;
};

// False with the exception set (not yet wrapped into the enumeration failure).
bool read_dict_sample(PyObject* obj, DictSample& out) {
  if (!PyDict_Check(obj)) {
    raise_not_instance(obj, "dict");
    return false;
  }
  PyRef dict = PyRef::borrow(obj);
  Py_ssize_t pos = 0;
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  const auto size = static_cast<size_t>(PyDict_GET_SIZE(obj));
  out.keep.reserve(size);
  out.entries.reserve(size);
  while (PyDict_Next(dict.get(), &pos, &k, &v)) {
    // Own both: converting a value may run Python code that changes the dict.
    PyRef key = PyRef::borrow(k);
    PyRef value = PyRef::borrow(v);
    DictSample::Entry entry;
    if (PyUnicode_Check(key.get())) {
      Py_ssize_t n = 0;
      const char* text = PyUnicode_AsUTF8AndSize(key.get(), &n);
      if (text == nullptr) return false;
      entry.name = std::string_view(text, static_cast<size_t>(n));
    } else if (auto var = try_extract_variable(key.get())) {
      entry.var = out.vars.size();
      out.vars.push_back(std::move(*var));
    } else {
      PyErr_SetString(PyExc_TypeError, "keys have to be 'str' or 'Variable'");
      return false;
    }
    if (PyFloat_CheckExact(value.get())) {
      entry.value = PyFloat_AS_DOUBLE(value.get());
    } else {
      entry.value = PyFloat_AsDouble(value.get());
      if (entry.value == -1.0 && PyErr_Occurred()) return false;
    }
    if (entry.var == SIZE_MAX) out.keep.push_back(std::move(key));
    out.entries.push_back(entry);
  }
  return true;
}

// Values by name over the entries (later entries win): open addressing over a power-of-two
// table, one allocation for the whole sample.
class NameTable {
 public:
  explicit NameTable(const std::vector<DictSample::Entry>& entries) : entries_(&entries) {
    size_t cap = 8;
    while (cap < 2 * entries.size()) cap *= 2;
    slots_.assign(cap, kEmpty);
    for (uint32_t i = 0; i < entries.size(); ++i) {
      uint32_t& slot = slots_[probe(entries[i].name)];
      slot = i;  // a repeated name keeps the later entry
    }
  }

  std::optional<double> find(std::string_view name) const {
    const uint32_t slot = slots_[probe(name)];
    if (slot == kEmpty) return std::nullopt;
    return (*entries_)[slot].value;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;

  size_t probe(std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    size_t i = std::hash<std::string_view>{}(name) & mask;
    while (slots_[i] != kEmpty && (*entries_)[slots_[i]].name != name) i = (i + 1) & mask;
    return i;
  }

  const std::vector<DictSample::Entry>* entries_;
  std::vector<uint32_t> slots_;
};

PyRef expr_evaluate_sample(PyExpressionObject& self, Args args) {
  static constexpr const char* kNames[] = {"sample"};
  PyObject* argv[1];
  if (!parse_args(Params("PyExpression.evaluate_sample", kNames, 1), args, argv)) return PyRef();
  DictSample sample;
  if (!read_dict_sample(argv[0], sample)) {
    std::string dict_reason = take_error_reason();
    std::string sample_reason = "TypeError: '" + type_name_of(argv[0]) +
                                "' object is not an instance of 'PySampleView'";
    if (argv[0] == Py_None) {
      sample_reason = "TypeError: 'None' is not an instance of 'PySampleView'";
    }
    return raise_enum_failure("SampleIn", {"Sample", "Dict"}, {sample_reason, dict_reason},
                              "sample");
  }
  std::vector<std::string> var_names;
  var_names.reserve(sample.vars.size());  // never reallocated: entries point into it
  for (DictSample::Entry& entry : sample.entries) {
    if (entry.var == SIZE_MAX) continue;
    auto name = variable_name(sample.vars[entry.var]);
    if (!name) return raise(std::move(name).error());
    var_names.push_back(std::move(*name));
    entry.name = var_names.back();
  }
  const NameTable table(sample.entries);
  const SampleLookup source = [&](std::string_view name) { return table.find(name); };
  auto r = self.value.read([&](const Expression& e) -> Result<double> {
    std::vector<VarIdx> indices = expression_variable_indices(e);
    DenseSample x;
    OM_TRY(fill_dense_sample(e.envidx, indices, x, source));
    return expression_evaluate_sample(e, x);
  });
  if (!r) return raise(std::move(r).error());
  return py_float(*r);
}

PyRef expr_substitute(PyExpressionObject& self, Args args) {
  static constexpr const char* kNames[] = {"target", "replacement"};
  PyObject* argv[2];
  if (!parse_args(Params("PyExpression.substitute", kNames, 2), args, argv)) return PyRef();
  VarRef target;
  if (!extract_variable_arg(argv[0], "target", target)) return PyRef();
  std::optional<VarRef> var = try_extract_variable(argv[1]);
  std::optional<ExprContent> expr;
  if (!var) expr = try_extract_expression(argv[1]);
  if (!var && !expr) {
    return raise_enum_failure("Replacement", {"Var", "Expr"},
                              {"TypeError: " + std::string(kExpectedVariableText),
                               "TypeError: " + std::string(kExpectedExpressionText)},
                              "replacement");
  }
  Expression replacement;
  if (var) {
    auto r = variable_expression(*var);
    if (!r) return raise(std::move(r).error());
    replacement = std::move(r).value();
  } else {
    replacement = expr->copy();
  }
  return wrap(self.value.read(
      [&](const Expression& e) { return expression_substitute(e, target, replacement); }));
}

PyRef expr_separate(PyExpressionObject& self, Args args) {
  static constexpr const char* kNames[] = {"variables"};
  PyObject* argv[1];
  if (!parse_args(Params("PyExpression.separate", kNames, 1), args, argv)) return PyRef();
  std::vector<VarRef> vars;
  if (!extract_variable_list(argv[0], "variables", vars)) return PyRef();
  auto r = self.value.read([&](const Expression& e) { return expression_separate(e, vars); });
  if (!r) return raise(std::move(r).error());
  PyRef first = new_py_expression(std::move(r->first));
  if (!first) return PyRef();
  PyRef second = new_py_expression(std::move(r->second));
  if (!second) return PyRef();
  return tuple_of({first.release(), second.release()});
}

// ---------------------------------------------------------------------------------------------
// Capsules

PyRef expr_to_capsule(PyExpressionObject& self) {
  if (const auto* e = self.value.expr_cell()) {
    return make_cell_capsule(kExprCapsuleName, e->share_erased());
  }
  return make_cell_capsule(kModelCapsuleName, self.value.model_cell()->share_erased());
}

PyRef expr_from_capsule(Args args) {
  static constexpr const char* kNames[] = {"capsule"};
  PyObject* argv[1];
  if (!parse_args(Params("PyExpression._from_capsule", kNames, 1), args, argv)) return PyRef();
  if (!check_capsule_arg(argv[0], "capsule")) return PyRef();
  if (auto cell = read_cell_capsule(argv[0], kExprCapsuleName)) {
    return new_py_expression(ExprContent::of_cell(Shared<Expression>::from_erased(cell)));
  }
  PyErr_Clear();
  if (auto cell = read_cell_capsule(argv[0], kModelCapsuleName)) {
    return new_py_expression(ExprContent::model_view(Shared<Model>::from_erased(cell)));
  }
  PyErr_Clear();
  return raise_value_error(kUnexpectedCapsuleText);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Class

ClassDef& py_expression_class() {
  static ClassDef* def = [] {
    ClassDef* d = ClassDef::make<ExprContent>("PyExpression");
    d->doc("PyExpression(env=None)\n--\n\nPython-visible expression wrapper.")
        .subclassable()
        .constructor<&expr_new>()
        .static_method<&expr_const>(
            "const",
            "const(val, env=None)\n--\n\nCreate a constant expression in the requested "
            "environment.\n\nThe implementation goes through `OmAddAssign` so constant creation "
            "shares\nthe same normalization rules as other expression-building paths.")
        .static_method<&expr_deep_clone_many>("deep_clone_many", "deep_clone_many(exprs)\n--\n\n")
        .getter<&expr_environment>("environment")
        .getter<&expr_num_variables>("num_variables")
        .str<&expr_str>()
        .method_noargs<&expr_get_offset>("get_offset", "get_offset($self)\n--\n\n")
        .method<&expr_get_linear>("get_linear", "get_linear($self, var)\n--\n\n")
        .method<&expr_get_quadratic>("get_quadratic", "get_quadratic($self, u, v)\n--\n\n")
        .method<&expr_get_higher_order>("get_higher_order",
                                        "get_higher_order($self, vars)\n--\n\n")
        .method_noargs<&expr_items>("items", "items($self)\n--\n\n")
        .method_noargs<&expr_variables>("variables", "variables($self)\n--\n\n")
        .method_noargs<&expr_degree>("degree", "degree($self)\n--\n\n")
        .method_noargs<&expr_linear_items>("linear_items", "linear_items($self)\n--\n\n")
        .method_noargs<&expr_quadratic_items>("quadratic_items", "quadratic_items($self)\n--\n\n")
        .method_noargs<&expr_higher_order_items>("higher_order_items",
                                                 "higher_order_items($self)\n--\n\n")
        .method_noargs<&expr_is_constant>("is_constant", "is_constant($self)\n--\n\n")
        .method_noargs<&expr_has_quadratic>("has_quadratic", "has_quadratic($self)\n--\n\n")
        .method_noargs<&expr_has_higher_order>("has_higher_order",
                                               "has_higher_order($self)\n--\n\n")
        .binary_op<&expr_binary<Arith::Add>>(Py_nb_add)
        .binary_op<&expr_binary<Arith::Sub>>(Py_nb_subtract)
        .binary_op<&expr_binary<Arith::Mul>>(Py_nb_multiply)
        .binary_op<&expr_inplace<Arith::Add>>(Py_nb_inplace_add)
        .binary_op<&expr_inplace<Arith::Sub>>(Py_nb_inplace_subtract)
        .binary_op<&expr_inplace<Arith::Mul>>(Py_nb_inplace_multiply)
        .raw_slot(Py_nb_power, reinterpret_cast<void*>(&expr_power_slot))
        .raw_slot(Py_nb_inplace_power, reinterpret_cast<void*>(&expr_inplace_power_slot))
        .raw_slot(Py_nb_negative, reinterpret_cast<void*>(&expr_negative_slot))
        .richcompare<&expr_richcompare>()
        .method<&expr_is_equal>("is_equal", "is_equal($self, other)\n--\n\n")
        .method<&expr_equal_contents>("equal_contents", "equal_contents($self, other)\n--\n\n")
        .method<&expr_evaluate_sample>("evaluate_sample", "evaluate_sample($self, sample)\n--\n\n")
        .method<&expr_substitute>("substitute",
                                  "substitute($self, target, replacement)\n--\n\n")
        .method<&expr_separate>("separate", "separate($self, variables)\n--\n\n")
        .method_noargs<&expr_to_capsule>("_to_capsule", "_to_capsule($self)\n--\n\n")
        .static_method<&expr_from_capsule>("_from_capsule", "_from_capsule(capsule)\n--\n\n");
    return d;
  }();
  return *def;
}

PyTypeObject* py_expression_type() { return type_object(py_expression_class()); }

PyRef new_py_expression(ExprContent content) {
  PyTypeObject* type = py_expression_type();
  if (type == nullptr) return PyRef();
  return create_instance(type, std::move(content));
}

}  // namespace om::py
