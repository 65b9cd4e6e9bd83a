// quicksum: reads every item first, chooses the accumulator, then adds the items one by one
// into it in place, so the cost is proportional to the terms added (no copy of the growing sum).
#include "python/quicksum.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/panic.h"
#include "binding/pyerr.h"
#include "core/cell.h"
#include "binding/py_exceptions.h"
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

struct Items {
  std::vector<PyRef> items;
  // The exception the iterator raised, standing at position items.size().
  std::optional<PyErrValue> failure;
};

bool read_items(PyObject* iterable, Items& out) {
  const int is_array = names_an_array(iterable);
  if (is_array < 0) return false;
  PyRef source = PyRef::borrow(iterable);
  if (is_array == 1) {
    source = PyRef::steal(PyObject_CallMethod(iterable, "flatten", nullptr));
    if (!source) return false;
  }
  PyRef it = PyRef::steal(PyObject_GetIter(source.get()));
  if (!it) return false;
  Py_ssize_t hint = PyObject_LengthHint(source.get(), 0);
  if (hint < 0) {
    PyErr_Clear();
    hint = 0;
  }
  out.items.reserve(reserve_hint(hint));
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) out.items.push_back(std::move(item));
  if (PyErr_Occurred()) out.failure = PyErrValue::fetch();
  return true;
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

// The environment of the last item that designates one.
bool infer_environment(Items& items, std::optional<EnvHandle>& env) {
  bool failed = false;
  for (const PyRef& item : items.items) {
    PyObject* obj = item.get();
    if (auto e = instance_environment(obj, false, failed)) {
      env = std::move(e);
      continue;
    }
    if (PyRef held = optional_attr(obj, "_expr")) {
      if (!is_instance_of(held.get(), py_expression_class())) {
        raise_not_instance(held.get(), "PyExpression");
        return false;
      }
      auto e = instance_environment(held.get(), true, failed);
      if (failed) return false;
      env = std::move(e);
      continue;
    }
    if (PyRef held = optional_attr(obj, "_v")) {
      if (!is_py_variable(held.get())) {
        raise_not_instance(held.get(), "PyVariable");
        return false;
      }
      auto e = instance_environment(held.get(), true, failed);
      if (failed) return false;
      env = std::move(e);
    }
  }
  if (items.failure) {
    std::move(*items.failure).restore();
    items.failure.reset();
    return false;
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

// Adds the sorted run [first, last) of (index, bias) terms, `term(it)` giving each, into the
// sorted `terms` in one pass: each index receives its additions one after another in run order,
// after the stored value (as item-by-item addition would; a sum of 0.0 stays stored).
template <class It, class Term>
void merge_sorted_run(std::vector<OneVarTerm>& terms, It first, It last, Term term) {
  if (first == last) return;
  std::vector<OneVarTerm> merged;
  merged.reserve(terms.size() + static_cast<size_t>(last - first));
  size_t i = 0;
  It k = first;
  while (i < terms.size() || k != last) {
    if (k == last || (i < terms.size() && terms[i].idx < term(k).idx)) {
      merged.push_back(terms[i++]);
      continue;
    }
    const VarIdx idx = term(k).idx;
    std::optional<OneVarTerm> t;
    if (i < terms.size() && terms[i].idx == idx) t = terms[i++];
    for (; k != last && term(k).idx == idx; ++k) {
      if (t) t->bias += term(k).bias;
      else t = term(k);
    }
    if (t) merged.push_back(*t);
  }
  terms.swap(merged);
}

// The linear and quadratic terms of the items, waiting to be added. Adding them one item at a
// time into the sorted linear part and the sorted quadratic rows costs a shift per term that
// lands below the largest stored index (per row for the quadratic part), which is quadratic for
// sums in descending, strided or random order; the batch is sorted once (stably) and merged in
// one pass. The result is that of item-by-item addition: each coefficient receives its additions
// one after another in item order (zero biases are skipped, as there), and the other parts of an
// item (constant, higher-order) go into the accumulator at once. The first quadratic part that
// meets an accumulator without one is taken over whole, as the in-place addition does.
class TermBatch {
 public:
  explicit TermBatch(bool has_quadratic) : has_quadratic_(has_quadratic) {}

  void add(VarIdx idx, double bias) { linear_.push_back({idx, bias}); }

  // Moves `item`'s linear terms, and its quadratic pairs unless its quadratic part is to be taken
  // over whole, into the batch.
  void take_terms(Expression& item) {
    for (const OneVarTerm& t : item.linear.biases.terms())
      if (!(t.bias == 0.0)) linear_.push_back(t);
    item.linear.biases.clear();
    if (!item.quadratic) return;
    if (!has_quadratic_) {
      has_quadratic_ = true;
      return;
    }
    for (const TwoVarTerm& row : item.quadratic->adj)
      for (const OneVarTerm& t : row.neighborhood.terms())
        if (!(t.bias == 0.0)) pairs_.push_back({row.idx, t});
    item.quadratic.reset();
  }

  void flush(const ExprContent& acc) {
    if (linear_.empty() && pairs_.empty()) return;
    std::stable_sort(linear_.begin(), linear_.end(),
                     [](const OneVarTerm& a, const OneVarTerm& b) { return a.idx < b.idx; });
    std::stable_sort(pairs_.begin(), pairs_.end(), [](const Pair& a, const Pair& b) {
      return a.row < b.row || (a.row == b.row && a.term.idx < b.term.idx);
    });
    acc.write([&](Expression& e) {
      merge_sorted_run(e.linear.biases.mutable_terms(), linear_.begin(), linear_.end(),
                       [](auto it) -> const OneVarTerm& { return *it; });
      if (!pairs_.empty()) {
        if (!e.quadratic) e.quadratic.emplace();
        merge_rows(e.quadratic->adj);
      }
    });
    linear_.clear();
    pairs_.clear();
  }

 private:
  struct Pair {
    VarIdx row;
    OneVarTerm term;
  };

  void merge_rows(std::vector<TwoVarTerm>& adj) const {
    std::vector<TwoVarTerm> merged;
    merged.reserve(adj.size() + pairs_.size());
    size_t i = 0;
    auto k = pairs_.begin();
    while (i < adj.size() || k != pairs_.end()) {
      if (k == pairs_.end() || (i < adj.size() && adj[i].idx < k->row)) {
        merged.push_back(std::move(adj[i++]));
        continue;
      }
      const VarIdx row = k->row;
      auto end = k;
      while (end != pairs_.end() && end->row == row) ++end;
      TwoVarTerm r{row, {}};
      if (i < adj.size() && adj[i].idx == row) r = std::move(adj[i++]);
      merge_sorted_run(r.neighborhood.mutable_terms(), k, end,
                       [](auto it) -> const OneVarTerm& { return it->term; });
      merged.push_back(std::move(r));
      k = end;
    }
    adj.swap(merged);
  }

  bool has_quadratic_;
  std::vector<OneVarTerm> linear_;
  std::vector<Pair> pairs_;
};

// Adds one operand: its linear and quadratic terms into the batch, the rest into the
// accumulator. Checks come first, so a failing operand adds nothing.
Status add_operand(const ExprContent& acc, const EnvHandle& acc_env, TermBatch& batch,
                   const OpsOther& operand) {
  if (const auto* v = std::get_if<VarRef>(&operand)) {
    OM_TRY(check_same_environment(acc_env, v->env));
    OM_TRY(variable_check_exists(*v));
    batch.add(v->idx, 1.0);
    return {};
  }
  if (const auto* n = std::get_if<double>(&operand)) {
    acc.write([&](Expression& e) { e.offset += *n; });
    return {};
  }
  const ExprContent& c = std::get<ExprContent>(operand);
  // An item sharing the accumulator's cell contributes the sum reached so far.
  if (c.same_cell(acc)) batch.flush(acc);
  Expression other = c.copy();
  OM_TRY(check_same_environment(acc_env, other.envidx));
  batch.take_terms(other);
  return acc.write([&](Expression& e) { return expression_add_assign_owned(e, std::move(other)); });
}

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
  Items items;
  if (!read_items(argv[0], items)) return PyRef();

  std::optional<ExprContent> acc = std::move(start);
  if (!acc) {
    std::optional<EnvHandle> env = active_environment();
    if (!env && !infer_environment(items, env)) return PyRef();
    if (!env) {
      return raise(PyErrValue::deferred(&py_start_cannot_be_inferred_error_type,
                                        kStartCannotBeInferredText));
    }
    acc = ExprContent::standalone(Expression(std::move(*env)));
  }

  const EnvHandle acc_env = acc->environment();
  TermBatch batch(acc->read([](const Expression& e) { return e.quadratic.has_value(); }));
  for (const PyRef& item : items.items) {
    OpsOther operand = 0.0;
    if (!item_operand(item.get(), operand)) {
      batch.flush(*acc);  // the items before the failing one stay added
      return PyRef();
    }
    Status st = add_operand(*acc, acc_env, batch, operand);
    if (!st) {
      batch.flush(*acc);
      return raise(std::move(st).error());
    }
  }
  batch.flush(*acc);
  if (items.failure) return raise(std::move(*items.failure));
  return new_py_expression(std::move(*acc));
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
