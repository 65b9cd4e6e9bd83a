// PyExpression: construction, queries, arithmetic, comparisons, evaluation, substitution,
// separation and the capsule exchange.
#include "python/expression.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/capsule.h"
#include "binding/own_conversion.h"
#include "binding/py_exceptions.h"
#include "binding/pyerr.h"
#include "binding/result.h"
#include "binding/sequence.h"
#include "core/evaluation.h"
#include "core/substitution.h"
#include "io/text_expression.h"
#include "python/constraint.h"
#include "python/convert.h"
#include "python/environment.h"
#include "python/expression_encoding.h"
#include "python/expression_evaluation.h"
#include "python/terms.h"
#include "python/variable.h"

namespace om::py {

namespace {

// Capsule names tag which kind of cell a capsule carries: `_to_capsule` picks one from the
// content's cell, and `_from_capsule` tries them in this order to choose between a standalone
// expression and a model view.
constexpr const char* kExprCapsuleName = "builtins.capsule.PyExprContent.Expr";
constexpr const char* kModelCapsuleName = "builtins.capsule.PyExprContent.Model";

// Each list names the method for argument errors and gives its parameters in order; a pair is a
// parameter with its default as Python source text, so `env` defaults to None.
constexpr ParamList kNew{"PyExpression", {{"env", "None"}}};
constexpr ParamList kConst{"PyExpression.const", {"val", {"env", "None"}}};
constexpr ParamList kDeepCloneMany{"PyExpression.deep_clone_many", {"exprs"}};
constexpr ParamList kGetLinear{"PyExpression.get_linear", {"var"}};
constexpr ParamList kGetQuadratic{"PyExpression.get_quadratic", {"u", "v"}};
constexpr ParamList kGetHigherOrder{"PyExpression.get_higher_order", {"vars"}};
constexpr ParamList kIsEqual{"PyExpression.is_equal", {"other"}};
constexpr ParamList kEqualContents{"PyExpression.equal_contents", {"other"}};
constexpr ParamList kSubstitute{"PyExpression.substitute", {"target", "replacement"}};
constexpr ParamList kSeparate{"PyExpression.separate", {"variables"}};
constexpr ParamList kFromCapsule{"PyExpression._from_capsule", {"capsule"}};

// Turns a kernel result into a new standalone PyExpression, or raises its error and returns an
// empty reference.
PyRef wrap(Result<Expression> r) {
  return return_result(std::move(r),
                       [](Expression&& e) { return new_py_expression(std::move(e)); });
}

// Same as wrap for a one-term result, which goes to the inline overload of new_py_expression
// instead of a cell of its own.
PyRef wrap_term(Result<TermValue> r) {
  return return_result(std::move(r), [](TermValue&& t) { return new_py_expression(std::move(t)); });
}

// Variables of a list parameter, in order.
bool extract_variable_list(PyObject* seq, const char* param, std::vector<VarRef>& out) {
  // Anything that is not a sequence raises here, with `param` as the parameter name.
  if (!check_sequence_arg(seq, param)) return false;
  Py_ssize_t n = PySequence_Size(seq);
  // The size only feeds the capacity hint, so a failed size query is cleared rather than left
  // pending; for_each_sequence_item still reports any real failure while it iterates.
  if (n < 0) PyErr_Clear();
  out.reserve(reserve_hint(n));
  return for_each_sequence_item(seq, param, [&](PyObject* item) {
    VarRef v;
    // The first item that is not a variable stops the walk and the whole extraction returns false.
    if (!extract_variable(item, v)) return false;
    out.push_back(std::move(v));
    return true;
  });
}

// ---------------------------------------------------------------------------------------------
// Number slots (borrows as the binding layer's operator policy sets them)

enum class Arith { Add, Sub, Mul };

// content · v for a variable operand of the class itself (`(c * x) * y`): read under its shared
// borrow, with no copy of its handle. Nullopt for any other operand, or when the product has no
// one-term form.
std::optional<PyRef> mul_variable_operand(const ExprContent& content, PyObject* other) {
  // Exact type match only, so a subclass of the variable type goes down the general operand path
  // instead.
  if (!Py_IS_TYPE(other, py_variable_type())) return std::nullopt;
  auto& operand = *PyVariableObject::cast(other);
  BorrowGuard borrow;
  // When the variable is held exclusively, the shared borrow fails and this fast path declines
  // instead of raising; the caller then goes through try_extract_ops_other.
  if (!borrow.try_shared(operand.borrow)) return std::nullopt;
  auto term = expr_content_mul_variable_term(content, operand.value);
  if (!term) return std::nullopt;
  return wrap_term(std::move(*term));
}

// One body serves the three binary slots; `if constexpr` keeps only the branch of Op, so each
// instantiation returns from exactly one of them. Multiplication tries the one-term product first,
// so `(3 * x) * y` can come back as a single inline term.
template <Arith Op>
PyRef expr_binary(PyExpressionObject& self, PyObject* other, Side side) {
  if constexpr (Op == Arith::Mul) {
    if (auto done = mul_variable_operand(self.value, other)) return std::move(*done);
  }
  auto operand = try_extract_ops_other(other);
  // An operand the extraction does not recognise gives NotImplemented, so Python can try the other
  // operand's slot, unless the extraction itself raised.
  if (!operand) return not_implemented_unless_raised();
  const ExprContent& content = self.value;
  if constexpr (Op == Arith::Add) return wrap(expr_content_add(content, *operand));
  if constexpr (Op == Arith::Sub) {
    // For the reflected call (`other - self`), Side is Right and rsub computes operand minus
    // content; the left form computes content minus operand.
    return wrap(side == Side::Left ? expr_content_sub(content, *operand)
                                   : expr_content_rsub(content, *operand));
  }
  if constexpr (Op == Arith::Mul) {
    // A variable operand found by the general extraction gets the same one-term attempt; only when
    // no one-term product exists does the full multiplication run.
    if (const auto* v = std::get_if<VarRef>(&*operand)) {
      if (auto term = expr_content_mul_variable_term(content, *v))
        return wrap_term(std::move(*term));
    }
    return wrap(expr_content_mul(content, *operand));
  }
}

// The operand of `e += t` / `e -= t` when it is an expression held inline (the temporary of
// `e += c * x * y`): added straight from the operand object under its shared borrow, with no
// handle taken. Nullopt for any other operand.
std::optional<Status> add_inline_operand(const ExprContent& content, PyObject* other, bool negate) {
  // Only the exact expression type whose content holds a single inline term qualifies; other
  // operands return nullopt and take the general path.
  if (!Py_IS_TYPE(other, py_expression_type())) return std::nullopt;
  auto& operand = *PyExpressionObject::cast(other);
  BorrowGuard borrow;
  if (!borrow.try_shared(operand.borrow)) return std::nullopt;
  const TermValue* t = operand.value.term();
  if (t == nullptr) return std::nullopt;
  return expr_content_add_term(content, *t, negate);
}

// In-place slots change self's content and return self, so after `e += t` the name `e` stays bound
// to the same, now changed, object. `Op == Sub` makes the inline path add the negated term, and
// multiplication has no inline shortcut.
template <Arith Op>
PyRef expr_inplace(PyExpressionObject& self, PyObject* other) {
  if constexpr (Op != Arith::Mul) {
    if (auto done = add_inline_operand(self.value, other, Op == Arith::Sub)) {
      return return_result(std::move(*done), [&] { return PyRef::borrow(self.as_object()); });
    }
  }
  auto operand = try_extract_ops_other(other);
  if (!operand) return not_implemented_unless_raised();
  const ExprContent& content = self.value;
  Status st;
  // Exactly one of these assignments runs for each Op; a failed Status raises through
  // return_result instead of returning self.
  if constexpr (Op == Arith::Add) st = expr_content_add_assign(content, *operand);
  if constexpr (Op == Arith::Sub) st = expr_content_sub_assign(content, *operand);
  if constexpr (Op == Arith::Mul) st = expr_content_mul_assign(content, *operand);
  return return_result(std::move(st), [&] { return PyRef::borrow(self.as_object()); });
}

// Exponent and modulo of the power forms: signed 64-bit integers through __index__.
std::optional<int64_t> try_extract_exponent(PyObject* obj) {
  // Floats are refused before __index__ runs, so `e ** 2.0` declines with no exception set.
  if (PyFloat_Check(obj)) return std::nullopt;
  PyRef index;
  if (!run_own_index_conversion(obj, index)) return std::nullopt;  // its exception stands
  long long v = PyLong_AsLongLong(index.get());
  // PyLong_AsLongLong signals overflow with -1 plus an error. That error is cleared, so an
  // exponent such as 2**70 declines like a non-integer instead of raising OverflowError, while a
  // real -1 has no error and passes through.
  if (v == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<int64_t>(v);
}

// Raises ValueError naming the value, e.g. `e ** -2` gives "Expected a non-negative number,
// received: -2", and returns the empty reference that signals it.
PyRef raise_negative_exponent(int64_t n) {
  std::string text = "Expected a non-negative number, received: " + std::to_string(n);
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return PyRef();
}

// pow(base, exp, mod) and base **= exp; both forms hold the base exclusively.
PyRef expr_power(PyExpressionObject& base, PyObject* exp, PyObject* mod, bool in_place) {
  auto n = try_extract_exponent(exp);
  if (!n) return not_implemented_unless_raised();
  // Python passes Py_None as the third argument of a two-argument `**` or pow, so only a real
  // modulo counts.
  const bool has_modulo = mod != nullptr && mod != Py_None;
  // The modulo is first checked as an integer, so a non-integer one declines like a bad exponent.
  // An integer one, e.g. pow(e, 2, 5), then raises the model error. Only after that is a negative
  // exponent reported.
  if (has_modulo && !try_extract_exponent(mod)) return not_implemented_unless_raised();
  if (has_modulo) return raise(orvane_model_error_with_text(kModuloNotSupportedText));
  if (*n < 0) return raise_negative_exponent(*n);
  // n is non-negative here, so the cast to unsigned keeps its value.
  const auto power = static_cast<uint64_t>(*n);
  const ExprContent& self = base.value;
  if (in_place) {
    // The in-place form raises the power inside the content's write access and returns self on
    // success.
    Status done = self.write([&](Expression& e) { return expression_pow_assign(e, power); });
    return return_result(std::move(done), [&] { return PyRef::borrow(base.as_object()); });
  }
  // The plain form raises the power on the Expression returned by copy(), not in the base's cell,
  // and wraps that as a new standalone expression.
  Expression r = self.copy();
  if (Status done = expression_pow_assign(r, power); !done) return raise(std::move(done).error());
  return new_py_expression(std::move(r));
}

PyRef expr_pow(PyExpressionObject& base, PyObject* exp, PyObject* mod) {
  return expr_power(base, exp, mod, false);
}

PyRef expr_inplace_pow(PyExpressionObject& base, PyObject* exp, PyObject* mod) {
  return expr_power(base, exp, mod, true);
}

PyRef expr_negative(PyExpressionObject& self) {
  // Unlike the in-place slots, negation returns a new object built from expr_content_neg's result.
  return new_py_expression(expr_content_neg(self.value));
}

// ---------------------------------------------------------------------------------------------
// Construction and properties

PyRef expr_new(PyTypeObject* cls, Args args) {
  // Parsing fills defaults and raises on bad arguments; an empty result means an exception is
  // already set.
  auto argv = kNew.parse(args);
  if (!argv) return PyRef();
  EnvHandle env;
  // `env` may be None, its default; resolve_environment_arg turns the argument into a handle or
  // raises under the name `env`.
  if (!resolve_environment_arg(argv[0], "env", env)) return PyRef();
  // Built through create_instance with the called class, so a subclass of PyExpression gets an
  // instance of its own type, holding a fresh Expression over env in a standalone cell.
  return create_instance(cls, ExprContent::standalone(Expression(std::move(env))));
}

PyRef expr_const(Args args) {
  auto argv = kConst.parse(args);
  if (!argv) return PyRef();
  double val = 0.0;
  if (!extract_f64(argv[0], "val", val)) return PyRef();
  EnvHandle env;
  if (!resolve_environment_arg(argv[1], "env", env)) return PyRef();
  Expression e(std::move(env));
  // Adding to 0.0 turns a negative zero into positive zero under IEEE rounding, so const(-0.0)
  // stores an offset of +0.0; every other value passes through unchanged.
  e.offset = 0.0 + val;
  return new_py_expression(std::move(e));
}

PyRef expr_deep_clone_many(Args args) {
  auto argv = kDeepCloneMany.parse(args);
  if (!argv) return PyRef();
  std::vector<ExprContent> contents;
  // Items are gathered as contents first; any item that is not an expression stops the walk with
  // the expected-expression error, and nothing is returned.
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
  // Each content is turned into a plain Expression through copy() before any environment is
  // touched.
  for (const ExprContent& c : contents) copies.push_back(c.copy());
  // An empty input yields an empty list, and the early return keeps front() below from reading an
  // empty vector.
  if (copies.empty()) return PyRef::steal(PyList_New(0));
  // One deep clone of the first expression's environment serves all results. Every environment
  // must compare equal in value to the first, or the call raises before any object is built. For
  // example, three expressions over one environment come back bound together to one new clone.
  EnvHandle fresh = environment_deep_clone(copies.front().envidx);
  for (const Expression& e : copies) {
    Status st = check_environment_value_equal(copies.front().envidx, e.envidx);
    if (!st) return raise(std::move(st).error());
  }
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(copies.size())));
  if (!list) return PyRef();
  for (size_t i = 0; i < copies.size(); ++i) {
    copies[i].envidx = fresh;
    PyRef obj = new_py_expression(std::move(copies[i]));
    if (!obj) return PyRef();
    // PyList_SET_ITEM takes the reference released from obj. If a later item fails, the partly
    // filled list is dropped; its unset slots are NULL, which list deallocation tolerates.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), obj.release());
  }
  return list;
}

PyRef expr_environment(PyExpressionObject& self) {
  return new_py_environment(self.value.environment());
}

PyRef expr_num_variables(PyExpressionObject& self) {
  // The count comes from expression_visible_variables, and its failure becomes a raised error.
  auto count = self.value.read([](const Expression& e) -> Result<size_t> {
    OM_ASSIGN_OR_RETURN(auto vars, expression_visible_variables(e));
    return vars->size();
  });
  if (!count) return raise(std::move(count).error());
  return PyRef::steal(PyLong_FromSize_t(*count));
}

PyRef expr_str(PyExpressionObject& self) {
  // The text is built inside the read, and only the finished string is converted to a Python str.
  auto text = self.value.read([](const Expression& e) { return expression_text(e); });
  if (!text) return raise(std::move(text).error());
  return py_text(*text);
}

// ---------------------------------------------------------------------------------------------
// Queries

PyRef expr_get_offset(PyExpressionObject& self) {
  return to_py(self.value.read([](const Expression& e) { return e.offset; }));
}

PyRef expr_get_linear(PyExpressionObject& self, Args args) {
  auto argv = kGetLinear.parse(args);
  if (!argv) return PyRef();
  VarRef v;
  if (!extract_variable_arg(argv[0], "var", v)) return PyRef();
  auto r = self.value.read([&](const Expression& e) -> Result<double> {
    // A variable index only names a variable within its own environment, so a variable from
    // another environment is rejected before its index is used.
    OM_TRY(check_same_environment(e.envidx, v.env));
    return linear_get(e.linear, v.idx);
  });
  return return_result(std::move(r));
}

PyRef expr_get_quadratic(PyExpressionObject& self, Args args) {
  auto argv = kGetQuadratic.parse(args);
  if (!argv) return PyRef();
  VarRef u, v;
  if (!extract_variable_arg(argv[0], "u", u) || !extract_variable_arg(argv[1], "v", v)) {
    return PyRef();
  }
  auto r = self.value.read([&](const Expression& e) -> Result<double> {
    OM_TRY(check_same_environment(e.envidx, u.env));
    // Both variables are checked, then the bias of the pair is read with u and v in the order
    // given.
    OM_TRY(check_same_environment(e.envidx, v.env));
    return expression_quadratic_bias(e, u.idx, v.idx);
  });
  return return_result(std::move(r));
}

PyRef expr_get_higher_order(PyExpressionObject& self, Args args) {
  auto argv = kGetHigherOrder.parse(args);
  if (!argv) return PyRef();
  std::vector<VarRef> vars;
  if (!extract_variable_list(argv[0], "vars", vars)) return PyRef();
  auto r = self.value.read([&](const Expression& e) -> Result<double> {
    // Every variable's environment is checked before any index is collected, so one foreign
    // variable fails the whole query; the indices keep the caller's order.
    for (const VarRef& v : vars) OM_TRY(check_same_environment(e.envidx, v.env));
    std::vector<VarIdx> indices;
    indices.reserve(vars.size());
    for (const VarRef& v : vars) indices.push_back(v.idx);
    return expression_higher_order_bias(e, indices);
  });
  return return_result(std::move(r));
}

PyRef expr_items(PyExpressionObject& self) {
  // Term records are collected inside the read and moved into the iterator, which walks them after
  // the read has ended.
  auto snapshot = self.value.read([](const Expression& e) { return expression_term_records(e); });
  return new_py_expression_iterator(std::move(snapshot));
}

PyRef expr_variables(PyExpressionObject& self) {
  EnvHandle env;
  auto vars = self.value.read([&](const Expression& e) {
    // The environment is captured in the same read, so each VarRef built below pairs an index with
    // the environment it came from.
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
  return to_py(self.value.read([](const Expression& e) { return expression_is_constant(e); }));
}

PyRef expr_has_quadratic(PyExpressionObject& self) {
  return to_py(self.value.read([](const Expression& e) { return expression_has_quadratic(e); }));
}

PyRef expr_has_higher_order(PyExpressionObject& self) {
  return to_py(self.value.read([](const Expression& e) { return expression_has_higher_order(e); }));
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
    return expression_linear_terms(e);
  });
  // There is one (variable, bias) tuple per linear term, in the order expression_linear_terms
  // returns; a failed tuple drops the whole list.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(terms.size())));
  if (!list) return PyRef();
  for (size_t i = 0; i < terms.size(); ++i) {
    PyRef item = tuple_of(
        {new_py_variable(VarRef{env, terms[i].idx}).release(), PyFloat_FromDouble(terms[i].bias)});
    if (!item) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

PyRef expr_quadratic_items(PyExpressionObject& self) {
  EnvHandle env;
  std::vector<PairBias> pairs = self.value.read([&](const Expression& e) {
    env = e.envidx;
    return expression_quadratic_terms(e);
  });
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(pairs.size())));
  if (!list) return PyRef();
  for (size_t i = 0; i < pairs.size(); ++i) {
    // Each quadratic entry becomes (row variable, partner variable, bias).
    PyRef item = tuple_of({new_py_variable(VarRef{env, pairs[i].row}).release(),
                           new_py_variable(VarRef{env, pairs[i].partner}).release(),
                           PyFloat_FromDouble(pairs[i].bias)});
    if (!item) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

PyRef expr_higher_order_items(PyExpressionObject& self) {
  EnvHandle env;
  std::vector<MonomialBias> monomials = self.value.read([&](const Expression& e) {
    env = e.envidx;
    return expression_higher_order_terms(e);
  });
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(monomials.size())));
  if (!list) return PyRef();
  for (size_t i = 0; i < monomials.size(); ++i) {
    std::vector<VarRef> refs;
    refs.reserve(monomials[i].indices.size());
    for (VarIdx idx : monomials[i].indices) refs.push_back(VarRef{env, idx});
    // A monomial becomes (list of its variables, bias), with the variables in the order of its
    // indices.
    PyRef item =
        tuple_of({var_refs_to_py_list(refs).release(), PyFloat_FromDouble(monomials[i].bias)});
    if (!item) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

// ---------------------------------------------------------------------------------------------
// Comparisons and equality

PyRef expr_richcompare(PyExpressionObject& self, PyObject* other, int op) {
  // Comparison operators pass a snapshot of the content, wrapped as an operand, to
  // constraint_richcompare along with the other side and the operator.
  return constraint_richcompare(self.as_object(), OpsOther(self.value.snapshot()), other, op,
                                false);
}

// `test(self, other)` on the two designated expressions, read together by `read_both`.
template <class Test>
PyRef expr_equality(PyExpressionObject& self, Args args, const ParamList<1>& params, Test test) {
  // Argument errors raise here before either expression is read.
  auto argv = params.parse(args);
  if (!argv) return PyRef();
  ExprContent other_content = self.value.snapshot();  // a placeholder, overwritten
  // A failed extraction leaves an exception set and returns empty, so `test` never runs.
  if (!extract_expression_arg(argv[0], "other", other_content)) return PyRef();
  // The kernel tests treat a variable gone from its environment as a broken invariant; here it
  // is an ordinary error (a model substitution can remove a variable an expression still uses).
  auto r = read_both(self.value, other_content,
                     [&](const Expression& e, const Expression& other) -> Result<bool> {
                       OM_TRY(check_variables_exist(e));
                       OM_TRY(check_variables_exist(other));
                       return test(e, other);
                     });
  return return_result(std::move(r));
}

PyRef expr_is_equal(PyExpressionObject& self, Args args) {
  return expr_equality(self, args, kIsEqual, [](const Expression& a, const Expression& b) {
    return expression_is_equal_with_offset(a, b);
  });
}

PyRef expr_equal_contents(PyExpressionObject& self, Args args) {
  return expr_equality(self, args, kEqualContents, [](const Expression& a, const Expression& b) {
    return expression_equal_contents_both(a, b);
  });
}

// ---------------------------------------------------------------------------------------------
// Evaluation, substitution, separation

PyRef expr_substitute(PyExpressionObject& self, Args args) {
  auto argv = kSubstitute.parse(args);
  if (!argv) return PyRef();
  VarRef target;
  if (!extract_variable_arg(argv[0], "target", target)) return PyRef();
  // The replacement may be a variable or an expression; the variable form is tried first, and the
  // expression form only when it fails.
  std::optional<VarRef> var = try_extract_variable(argv[1]);
  std::optional<ExprContent> expr;
  if (!var) expr = try_extract_expression(argv[1]);
  // When neither form matched, the combined failure is raised, listing both alternatives and their
  // TypeError texts under `replacement`.
  if (!var && !expr) {
    return raise_enum_failure("Replacement", {"Var", "Expr"},
                              {"TypeError: " + std::string(kExpectedVariableText),
                               "TypeError: " + std::string(kExpectedExpressionText)},
                              "replacement");
  }
  Expression replacement;
  if (var) {
    // A variable replacement is first turned into an expression through variable_expression, which
    // can fail.
    auto r = variable_expression(*var);
    if (!r) return raise(std::move(r).error());
    replacement = std::move(r).value();
  } else {
    // An expression replacement is taken through copy(), so the substitution reads a plain
    // Expression and not the other object's cell.
    replacement = expr->copy();
  }
  // The substitution runs inside a read of self, and its result becomes a new expression.
  return wrap(self.value.read(
      [&](const Expression& e) { return expression_substitute(e, target, replacement); }));
}

PyRef expr_separate(PyExpressionObject& self, Args args) {
  auto argv = kSeparate.parse(args);
  if (!argv) return PyRef();
  std::vector<VarRef> vars;
  if (!extract_variable_list(argv[0], "variables", vars)) return PyRef();
  // expression_separate splits self by `variables` into a pair, and the two parts come back in the
  // pair's order as a 2-tuple of new expressions.
  auto r = self.value.read([&](const Expression& e) { return expression_separate(e, vars); });
  if (!r) return raise(std::move(r).error());
  PyRef first = new_py_expression(std::move(r->first));
  if (!first) return PyRef();
  PyRef second = new_py_expression(std::move(r->second));
  // If the second object cannot be made, `first` is released by its PyRef and the whole call
  // fails.
  if (!second) return PyRef();
  return tuple_of({first.release(), second.release()});
}

// ---------------------------------------------------------------------------------------------
// Capsules

PyRef expr_to_capsule(PyExpressionObject& self) {
  // A standalone content exposes its expression cell; otherwise the content is read as a model
  // view, and its model cell is exported under the model name.
  if (const auto* e = self.value.expr_cell()) {
    return make_cell_capsule(kExprCapsuleName, e->share_erased());
  }
  return make_cell_capsule(kModelCapsuleName, self.value.model_cell()->share_erased());
}

PyRef expr_from_capsule(Args args) {
  auto argv = kFromCapsule.parse(args);
  if (!argv) return PyRef();
  if (!check_capsule_arg(argv[0], "capsule")) return PyRef();
  // The expression name is tried first. Any error left by a failed read is cleared before trying
  // the model name, and again before raising ValueError, so only the final message reaches the
  // caller.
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

ClassOf<ExprContent>& py_expression_class() {
  // The class is built once, on the first call, by a lambda run in a function-local static
  // initializer, and every later call returns the same definition.
  static ClassOf<ExprContent>* def = [] {
    auto* d = ClassDef::make<ExprContent>("PyExpression");
    // Each method is registered by function pointer with the parameter list that also names it.
    // Each Arith instantiation is mapped to its Python number slot.
    d->vectorcall_constructor<&expr_new>(kNew)
        .doc("Python-visible expression wrapper.")
        .subclassable()
        .static_method<&expr_const>(
            kConst,
            "Create a constant expression in the requested "
            "environment.\n\nThe implementation goes through `OmAddAssign` so constant creation "
            "shares\nthe same normalization rules as other expression-building paths.")
        .static_method<&expr_deep_clone_many>(kDeepCloneMany)
        .getter<&expr_environment>("environment")
        .getter<&expr_num_variables>("num_variables")
        .str<&expr_str>()
        .method_noargs<&expr_get_offset>("get_offset")
        .method<&expr_get_linear>(kGetLinear)
        .method<&expr_get_quadratic>(kGetQuadratic)
        .method<&expr_get_higher_order>(kGetHigherOrder)
        .method_noargs<&expr_items>("items")
        .method_noargs<&expr_variables>("variables")
        .method_noargs<&expr_degree>("degree")
        .method_noargs<&expr_linear_items>("linear_items")
        .method_noargs<&expr_quadratic_items>("quadratic_items")
        .method_noargs<&expr_higher_order_items>("higher_order_items")
        .method_noargs<&expr_is_constant>("is_constant")
        .method_noargs<&expr_has_quadratic>("has_quadratic")
        .method_noargs<&expr_has_higher_order>("has_higher_order")
        .binary_op<&expr_binary<Arith::Add>>(Py_nb_add)
        .binary_op<&expr_binary<Arith::Sub>>(Py_nb_subtract)
        .binary_op<&expr_binary<Arith::Mul>>(Py_nb_multiply)
        .inplace_op<&expr_inplace<Arith::Add>>(Py_nb_inplace_add)
        .inplace_op<&expr_inplace<Arith::Sub>>(Py_nb_inplace_subtract)
        .inplace_op<&expr_inplace<Arith::Mul>>(Py_nb_inplace_multiply)
        // The power shares its path with the in-place form and so holds the base exclusively;
        // a base in use declines like any operand that cannot be borrowed.
        .power<&expr_pow, Borrow::Exclusive>()
        .inplace_power<&expr_inplace_pow>()
        .negative<&expr_negative>()
        .richcompare<&expr_richcompare>()
        .method<&expr_is_equal>(kIsEqual)
        .method<&expr_equal_contents>(kEqualContents)
        .method<&expr_substitute>(kSubstitute)
        .method<&expr_separate>(kSeparate)
        .method_noargs<&expr_to_capsule>("_to_capsule")
        .static_method<&expr_from_capsule>(kFromCapsule);
    // The evaluation and encoding methods are added to the same definition before it is returned,
    // so they exist from the first call on.
    add_expression_evaluation(*d);
    add_expression_encoding(*d);
    return d;
  }();
  return *def;
}

// Callers below treat a null type as failure and return an empty reference.
PyTypeObject* py_expression_type() { return type_object(py_expression_class()); }

PyRef new_py_expression(TermValue&& t) {
  // create_instance with the content made in the object itself: one temporary per operator of a
  // Python loop, so no moves of it.
  PyTypeObject* type = py_expression_type();
  // The object is built by hand. tp_alloc reserves it, then the content is constructed in place
  // holding the term inline, followed by its borrow flag; both must exist before the object is
  // returned. The type is always the base PyExpression.
  if (type == nullptr) return PyRef();
  PyObject* obj = type->tp_alloc(type, 0);
  if (obj == nullptr) return PyRef();
  auto* inst = PyExpressionObject::cast(obj);
  new (&inst->value) ExprContent(ExprContent::inline_term(std::move(t)));
  new (&inst->borrow) BorrowFlag();
  return PyRef::steal(obj);
}

PyRef new_py_expression(ExprContent content) {
  PyTypeObject* type = py_expression_type();
  if (type == nullptr) return PyRef();
  // Unlike the inline overload, this goes through create_instance, again always with the base
  // type.
  return create_instance(type, std::move(content));
}

}  // namespace om::py
