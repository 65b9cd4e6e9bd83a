// PyConstraint and the construction of constraints from comparison operands.
#include "python/constraint.h"

#include <string>
#include <string_view>
#include <utility>

#include "binding/capsule.h"
#include "binding/own_conversion.h"
#include "binding/py_exceptions.h"
#include "binding/pyerr.h"
#include "binding/result.h"
#include "io/text_constraint.h"
#include "python/convert.h"
#include "python/enums.h"

namespace om::py {

namespace {

// Both _to_capsule and _from_capsule pass this same name, so the capsules one makes are the ones
// the other accepts.
constexpr const char* kConstraintCapsuleName = "builtins.capsule.PyConstraint";

// `e` with v's coefficient raised by `coefficient` after the environment and existence checks.
Status add_variable(Expression& e, const VarRef& v, double coefficient) {
  return expression_add_variable_in_place(e, v, coefficient);
}

}  // namespace

// Brings every operand pair into the form `left cmp right`, with any number moved to the right and
// the comparator left as it was. For example, `e <= v` becomes `e - v <= 0`, `u <= 5` stays `u <=
// 5`, and `3 <= x` becomes `-x <= -3`.
Result<Constraint> build_constraint(const OpsOther& lhs, const OpsOther& rhs, Comparator cmp,
                                    std::optional<std::string> name) {
  Expression left;
  double right = 0.0;
  if (const auto* l = std::get_if<ExprContent>(&lhs)) {
    // The expression is copied, so the caller's expression object never changes.
    left = l->copy();
    if (const auto* r = std::get_if<ExprContent>(&rhs)) {
      OM_TRY(expression_add_assign_owned(left, expression_neg(r->copy())));
    } else if (const auto* v = std::get_if<VarRef>(&rhs)) {
      OM_TRY(add_variable(left, *v, -1.0));
    } else {
      // Expression against number: the number becomes the right-hand side directly.
      right = std::get<double>(rhs);
    }
  } else if (const auto* u = std::get_if<VarRef>(&lhs)) {
    if (const auto* r = std::get_if<ExprContent>(&rhs)) {
      // Variable against expression: left is `-r` with u added, so `u cmp r` becomes `u - r cmp
      // 0`.
      left = expression_neg(r->copy());
      OM_TRY(add_variable(left, *u, 1.0));
    } else if (const auto* v = std::get_if<VarRef>(&rhs)) {
      OM_ASSIGN_OR_RETURN(left, variable_sub_variable(*u, *v));
    } else {
      OM_ASSIGN_OR_RETURN(left, variable_expression(*u));
      right = std::get<double>(rhs);
    }
  } else {
    // Number on the left: `m cmp rhs` becomes `-rhs cmp -m`. Both sides are negated and the
    // comparator is kept.
    const double m = std::get<double>(lhs);
    if (const auto* r = std::get_if<ExprContent>(&rhs)) {
      left = expression_neg(r->copy());
    } else if (const auto* v = std::get_if<VarRef>(&rhs)) {
      OM_ASSIGN_OR_RETURN(left, variable_expression(*v));
      expression_neg_in_place(left);
    } else {
      // Both callers reject two numbers before calling this, so reaching here counts as an
      // internal failure.
      internal_failure("a constraint of two numbers reached the kernel");
    }
    right = -m;
  }
  return constraint_new(std::move(left), cmp, right, std::move(name));
}

// Two numbers raise a model error. Otherwise the built constraint goes into a new cell wrapped as
// a PyConstraint, and build errors are raised through return_result.
PyRef build_py_constraint(const OpsOther& lhs, const OpsOther& rhs, Comparator cmp,
                          std::optional<std::string> name) {
  if (std::holds_alternative<double>(lhs) && std::holds_alternative<double>(rhs)) {
    return raise(orvane_model_error_with_text(kTwoNumbersConstraintText));
  }
  return return_result(build_constraint(lhs, rhs, cmp, std::move(name)), [](Constraint c) {
    return new_py_constraint(Shared<Constraint>::make(std::move(c)));
  });
}

// Uses read_instance_or_attr with the class and the attribute `_c`. Stays empty when `obj` yields
// no constraint.
std::optional<Shared<Constraint>> try_extract_constraint(PyObject* obj) {
  std::optional<Shared<Constraint>> out;
  read_instance_or_attr(obj, py_constraint_class(), "_c",
                        [&](PyConstraintObject& c) { out = c.value; });
  return out;
}

// On failure, raises the expected-constraint error with a note naming `param`, and leaves `out`
// untouched.
bool extract_constraint_arg(PyObject* obj, const char* param, Shared<Constraint>& out) {
  auto found = try_extract_constraint(obj);
  if (!found) {
    raise_expected(kExpectedConstraintText);
    add_param_note(param);
    return false;
  }
  out = std::move(*found);
  return true;
}

// Handles comparisons where an expression or variable is on the left. `<` and `>` return
// NotImplemented. `!=` evaluates `==` on the same pair and negates its truth value. With
// `refuse_variable` set, `== variable` raises instead of building a constraint.
PyRef constraint_richcompare(PyObject* self, const OpsOther& self_operand, PyObject* other, int op,
                             bool refuse_variable) {
  Comparator cmp;
  switch (op) {
    case Py_EQ:
      cmp = Comparator::Eq;
      break;
    case Py_LE:
      cmp = Comparator::Le;
      break;
    case Py_GE:
      cmp = Comparator::Ge;
      break;
    case Py_NE: {
      PyRef eq = PyRef::steal(PyObject_RichCompare(self, other, Py_EQ));
      if (!eq) return PyRef();
      const int truth = PyObject_IsTrue(eq.get());
      if (truth < 0) return PyRef();
      return to_py(truth == 0);
    }
    default:
      return PyRef::borrow(Py_NotImplemented);
  }
  // The operand may carry a name, which becomes the constraint's name. NotImplemented is returned
  // only when no Python error is already raised.
  auto operand = try_extract_other_or_tuple(other);
  if (!operand) return not_implemented_unless_raised();
  if (refuse_variable && cmp == Comparator::Eq &&
      std::holds_alternative<VarRef>(operand->operand)) {
    return raise(orvane_model_error_with_text(kVariableEqText));
  }
  return build_py_constraint(self_operand, operand->operand, cmp, std::move(operand->name));
}

namespace {

constexpr ParamList kNew{"PyConstraint", {"lhs", "rhs", "cmp", {"name", "None"}}};
constexpr ParamList kEqualContents{"PyConstraint.equal_contents", {"other"}};
constexpr ParamList kFromCapsule{"PyConstraint._from_capsule", {"capsule"}};

PyRef constraint_new_impl(PyTypeObject* cls, Args args) {
  auto argv = kNew.parse(args);
  if (!argv) return PyRef();
  // These initial 0.0 values are overwritten by the extractions below.
  OpsOther lhs = 0.0, rhs = 0.0;
  if (!extract_ops_other_arg(argv[0], "lhs", lhs)) return PyRef();
  if (!extract_ops_other_arg(argv[1], "rhs", rhs)) return PyRef();
  // Read as a raw byte and cast to Comparator only when the constraint is built.
  uint8_t cmp = 0;
  if (!extract_comparator(argv[2], cmp)) {
    add_param_note("cmp");
    return PyRef();
  }
  std::optional<std::string> name;
  // A missing argument and None both mean no explicit name.
  if (argv[3] != nullptr && argv[3] != Py_None) {
    std::string_view text;
    if (!extract_str(argv[3], "name", text)) return PyRef();
    name.emplace(text);
  }
  if (std::holds_alternative<double>(lhs) && std::holds_alternative<double>(rhs)) {
    return raise(orvane_model_error_with_text(kTwoNumbersConstraintText));
  }
  // Instances are created with `cls`, so a subclass gets its own type.
  return return_result(
      build_constraint(lhs, rhs, static_cast<Comparator>(cmp), std::move(name)),
      [cls](Constraint c) { return create_instance(cls, Shared<Constraint>::make(std::move(c))); });
}

PyRef constraint_name(PyConstraintObject& self) {
  // Copies the name out under the read guard before the Python string is made.
  std::string name = self.value.read()->name;
  return py_text(name);
}

// Shared use of the object suffices: the cell's write lock guards the change.
// Converts its value before it takes shared use of the object, as every setter does.
bool constraint_set_name(PyConstraintObject& self, PyObject* value) {
  // A failed validation returns before the write, so the old name stays. A successful set also
  // clears `auto_name`.
  std::string_view text;
  if (!extract_str(value, "name", text)) return false;
  BorrowGuard borrow;
  if (!borrow.acquire(self.borrow, Borrow::Shared)) return false;
  if (!check_result(validate_constraint_name(text))) return false;
  auto guard = self.value.write();
  guard->name = std::string(text);
  guard->auto_name = false;
  return true;
}

PyRef constraint_lhs(PyConstraintObject& self) {
  // Cloned so the returned expression does not share state with the constraint.
  Expression lhs = clone_expression(self.value.read()->lhs);
  return new_py_expression(std::move(lhs));
}

PyRef constraint_rhs(PyConstraintObject& self) {
  return PyRef::steal(PyFloat_FromDouble(self.value.read()->rhs));
}

PyRef constraint_comparator(PyConstraintObject& self) {
  // Maps the stored comparator byte to its singleton object.
  const auto cmp = static_cast<uint8_t>(self.value.read()->comparator);
  return comparator_singleton_init(cmp);
}

// `test(self, other)` with both constraints read together by `read_both`.
template <class Test>
PyRef compare_constraints(PyConstraintObject& self, const Shared<Constraint>& other, Test test) {
  // The kernel tests treat a vanished variable as a broken invariant; here it is an error. It is
  // raised after the locks are released: making the exception can run Python code (a collection
  // whose finaliser touches this constraint).
  Status st;
  // Stays false when either existence check fails; the error is then raised instead.
  bool result = false;
  read_both(self.value, other, [&](const Constraint& mine, const Constraint& theirs) {
    st = check_variables_exist(mine.lhs);
    if (st) st = check_variables_exist(theirs.lhs);
    if (st) result = test(mine, theirs);
  });
  return return_result(std::move(st), [&] { return to_py(result); });
}

// Equality compares lhs, rhs, comparator and name. `!=` is derived from `==`. Any other operator,
// or a non-constraint operand, yields NotImplemented.
PyRef constraint_richcompare_impl(PyConstraintObject& self, PyObject* other, int op) {
  if (op == Py_NE) return not_equal_via_eq(self.as_object(), other);
  if (op != Py_EQ) return PyRef::borrow(Py_NotImplemented);
  auto cell = try_extract_constraint(other);
  if (!cell) return PyRef::borrow(Py_NotImplemented);
  return compare_constraints(self, *cell, [](const Constraint& a, const Constraint& b) {
    return expression_is_equal(a.lhs, b.lhs) && a.rhs == b.rhs && a.comparator == b.comparator &&
           a.name == b.name;
  });
}

// Unlike `==`, this ignores names, compares expressions with expression_equal_contents_both, and
// raises rather than returning NotImplemented for a non-constraint.
PyRef constraint_equal_contents(PyConstraintObject& self, Args args) {
  auto argv = kEqualContents.parse(args);
  if (!argv) return PyRef();
  auto cell = try_extract_constraint(argv[0]);
  if (!cell) {
    raise_expected(kExpectedConstraintText);
    add_param_note("other");
    return PyRef();
  }
  return compare_constraints(self, *cell, [](const Constraint& a, const Constraint& b) {
    return expression_equal_contents_both(a.lhs, b.lhs) && a.rhs == b.rhs &&
           a.comparator == b.comparator;
  });
}

PyRef constraint_str(PyConstraintObject& self) {
  // The lambda ends the read guard's scope, so the lock is released before return_result makes any
  // error.
  auto text = [&] {
    auto g = self.value.read();
    return constraint_text(*g);
  }();
  return return_result(std::move(text));
}

PyRef constraint_to_capsule(PyConstraintObject& self) {
  // The capsule holds the cell from share_erased, and _from_capsule wraps that cell in a new
  // PyConstraint.
  return make_cell_capsule(kConstraintCapsuleName, self.value.share_erased());
}

PyRef constraint_from_capsule(Args args) {
  auto cell = cell_from_capsule_args(args, kFromCapsule.fname(), kConstraintCapsuleName);
  if (!cell) return PyRef();
  return new_py_constraint(Shared<Constraint>::from_erased(cell));
}

}  // namespace

ClassOf<Shared<Constraint>>& py_constraint_class() {
  static ClassOf<Shared<Constraint>>* def = [] {
    auto* d = ClassDef::make<Shared<Constraint>>("PyConstraint");
    // The name setter uses Borrow::None because constraint_set_name takes shared use of the object
    // itself after converting its value. `str` and `repr` print the same text.
    d->subclassable()
        .constructor<&constraint_new_impl>(kNew)
        .getter<&constraint_name>("name")
        .setter<&constraint_set_name, Guard::On, Borrow::None>("name")
        .getter<&constraint_lhs>("lhs")
        .getter<&constraint_rhs>("rhs")
        .getter<&constraint_comparator>("comparator")
        .method<&constraint_equal_contents>(kEqualContents)
        .richcompare<&constraint_richcompare_impl>()
        .str<&constraint_str>()
        .repr<&constraint_str>()
        .method_noargs<&constraint_to_capsule>("_to_capsule")
        .static_method<&constraint_from_capsule>(kFromCapsule);
    return d;
  }();
  return *def;
}

PyTypeObject* py_constraint_type() { return type_object(py_constraint_class()); }

PyRef new_py_constraint(Shared<Constraint> cell) {
  // An empty reference is returned when the type object cannot be had.
  PyTypeObject* type = py_constraint_type();
  if (type == nullptr) return PyRef();
  return create_instance(type, std::move(cell));
}

}  // namespace om::py
