// The term classes and the expression iterator. Terms name their variables only; the
// coefficient travels beside them in the (term, coefficient) pairs of the iterator.
#include "python/terms.h"

#include <string>
#include <utility>
#include <vector>

#include "binding/py_exceptions.h"
#include "binding/result.h"
#include "python/expression.h"
#include "python/variable.h"

namespace om::py {

namespace {

// The variables of one term, in order; their count decides which of the four classes holds them.
struct TermVars {
  std::vector<VarRef> vars;
};
using PyTermObject = Instance<TermVars>;

// The iterator owns the vector of records it walks, and `position` is the index of the next record
// to hand out.
struct IteratorState {
  std::vector<TermRecord> snapshot;
  size_t position = 0;
};
using PyExpressionIteratorObject = Instance<IteratorState>;

// The enumerator order serves as an index into kPrefix and into the class table below, so all
// three must stay in the same order.
enum class TermKind { Constant, Linear, Quadratic, HigherOrder };

ClassOf<TermVars>& term_class(TermKind kind);

PyRef var_at(PyTermObject& self, size_t i) {
  // PyLinear exposes only position 0 and PyQuadratic positions 0 and 1, so an out-of-range
  // position means a term was built with the wrong class.
  if (i >= self.value.vars.size()) internal_failure("term variable position out of range");
  return new_py_variable(self.value.vars[i]);
}

PyRef term_var(PyTermObject& self) { return var_at(self, 0); }
PyRef term_var_b(PyTermObject& self) { return var_at(self, 1); }
PyRef term_vars(PyTermObject& self) { return var_refs_to_py_list(self.value.vars); }

// "{prefix}({names joined by ", "})"; names are read now, the first missing one fails.
template <TermKind Kind>
PyRef term_str(PyTermObject& self) {
  // Example: a quadratic term over x and y gives "Quadratic(x, y)", and a constant gives
  // "Constant()".
  static constexpr const char* kPrefix[] = {"Constant", "Linear", "Quadratic", "HigherOrder"};
  std::string text = kPrefix[static_cast<int>(Kind)];
  text += '(';
  bool first = true;
  for (const VarRef& v : self.value.vars) {
    auto name = variable_name(v);
    // A failed name lookup stops building the text and raises that error.
    if (!name) return raise(std::move(name).error());
    if (!first) text += ", ";
    first = false;
    text += *name;
  }
  text += ')';
  return py_text(text);
}

PyRef match_args(std::initializer_list<const char*> names) {
  PyRef t = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
  if (!t) return PyRef();
  Py_ssize_t i = 0;
  for (const char* n : names) {
    PyObject* s = PyUnicode_FromString(n);
    // PyTuple_SET_ITEM steals `s`; on failure the partly filled tuple is released through `t`.
    if (s == nullptr) return PyRef();
    PyTuple_SET_ITEM(t.get(), i++, s);
  }
  return t;
}

ClassOf<TermVars>& term_class(TermKind kind) {
  // All four definitions are built together on the first call, whichever kind was asked for.
  static ClassOf<TermVars>* defs[4] = {
      [] {
        auto* d = ClassDef::make<TermVars>("PyConstant");
        d->subclassable().str<&term_str<TermKind::Constant>>();
        return d;
      }(),
      [] {
        auto* d = ClassDef::make<TermVars>("PyLinear");
        // __match_args__ lists the getters in order, so positional class patterns bind var, then
        // var_a and var_b, or vars.
        d->subclassable().getter<&term_var>("var").str<&term_str<TermKind::Linear>>().class_attr(
            "__match_args__", [] { return match_args({"var"}); });
        return d;
      }(),
      [] {
        auto* d = ClassDef::make<TermVars>("PyQuadratic");
        d->subclassable()
            .getter<&term_var>("var_a")
            .getter<&term_var_b>("var_b")
            .str<&term_str<TermKind::Quadratic>>()
            .class_attr("__match_args__", [] {
              return match_args({"var_a", "var_b"});
            });
        return d;
      }(),
      [] {
        auto* d = ClassDef::make<TermVars>("PyHigherOrder");
        d->subclassable()
            .getter<&term_vars>("vars")
            .str<&term_str<TermKind::HigherOrder>>()
            .class_attr("__match_args__", [] { return match_args({"vars"}); });
        return d;
      }(),
  };
  return *defs[static_cast<int>(kind)];
}

PyRef iterator_iter(PyExpressionIteratorObject& self) { return PyRef::borrow(self.as_object()); }

PyRef iterator_next(PyExpressionIteratorObject& self) {
  IteratorState& st = self.value;
  if (st.position >= st.snapshot.size()) return PyRef();
  // The position advances before the pair is built, so a step that fails skips that record on the
  // next call.
  TermRecord& rec = st.snapshot[st.position++];
  const size_t n = rec.vars.size();
  // Zero variables give Constant, one Linear, two Quadratic, and three or more HigherOrder; for
  // example, a three-variable record becomes a PyHigherOrder.
  const TermKind kind = n == 0   ? TermKind::Constant
                        : n == 1 ? TermKind::Linear
                        : n == 2 ? TermKind::Quadratic
                                 : TermKind::HigherOrder;
  PyTypeObject* type = type_object(term_class(kind));
  if (type == nullptr) return PyRef();
  // The variables are copied into the term, and the record keeps its own.
  PyRef term = create_instance(type, TermVars{rec.vars});
  if (!term) return PyRef();
  PyObject* coefficient = PyFloat_FromDouble(rec.coefficient);
  if (coefficient == nullptr) return PyRef();
  PyObject* pair = PyTuple_New(2);
  if (pair == nullptr) {
    // The coefficient is still owned here, so it is released by hand, while the term is released
    // by its PyRef.
    Py_DECREF(coefficient);
    return PyRef();
  }
  // The tuple steals both references, so the term is released from its PyRef as it goes in.
  PyTuple_SET_ITEM(pair, 0, term.release());
  PyTuple_SET_ITEM(pair, 1, coefficient);
  return PyRef::steal(pair);
}

ClassOf<IteratorState>& iterator_class() {
  static ClassOf<IteratorState>* def = [] {
    auto* d = ClassDef::make<IteratorState>("PyExpressionIterator");
    d->iter<&iterator_iter>().iternext<&iterator_next>();
    return d;
  }();
  return *def;
}

}  // namespace

PyTypeObject* py_expression_iterator_type() { return type_object(iterator_class()); }
PyTypeObject* py_constant_type() { return type_object(term_class(TermKind::Constant)); }
PyTypeObject* py_linear_type() { return type_object(term_class(TermKind::Linear)); }
PyTypeObject* py_quadratic_type() { return type_object(term_class(TermKind::Quadratic)); }
PyTypeObject* py_higher_order_type() { return type_object(term_class(TermKind::HigherOrder)); }

PyRef new_py_expression_iterator(std::vector<TermRecord> snapshot) {
  PyTypeObject* type = py_expression_iterator_type();
  if (type == nullptr) return PyRef();
  // The iteration starts at the first record.
  return create_instance(type, IteratorState{std::move(snapshot), 0});
}

}  // namespace om::py
