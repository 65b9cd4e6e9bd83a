/*
 * Implements the getters of PyResultView and the stepping of PyResultIterator over a shared
 * solution handle. Each getter takes the solution's read lock in an inner block, copies the one
 * entry at the view's index, and builds the Python value only after the lock is released. An
 * optional list or flag table that is absent yields None, while a present list shorter than the
 * index is an internal failure. The class definitions are built once, on first use, and the
 * factory functions create instances that carry the handle and an index.
 */
#include "python/solution_results.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/result.h"
#include "python/sample_view.h"

namespace om::py {

namespace {

// An entry past the end of the list it reads is a broken invariant (a list shorter than the
// view's index).
template <class T>
T entry_at(const std::vector<T>& list, uint64_t index, const char* what) {
  // The index is unsigned, so this single comparison covers every bad value; example: a list of 3
  // entries accepts 0 to 2 and fails on 3.
  if (index >= list.size()) internal_failure(std::string("result index beyond ") + what);
  return list[index];
}

PyRef view_counts(PyResultViewObject& self) {
  uint64_t count = 0;
  {
    auto s = self.value.solution.read();
    // The inner block ends the read lock before the count becomes a Python int.
    count = entry_at(s->counts, self.value.index, "counts");
  }
  return to_py(count);
}

PyRef optional_number(PyResultViewObject& self, std::optional<std::vector<double>> Solution::*field,
                      const char* what) {
  std::optional<double> v;
  {
    auto s = self.value.solution.read();
    // The member pointer picks which optional list of the Solution is read, so the two getters
    // below share this code.
    const auto& list = (*s).*field;
    // A list that holds no values counts as absent (a decoded one may be so).
    if (list && !list->empty()) v = entry_at(*list, self.value.index, what);
  }
  return v ? to_py(*v) : PyRef::none();
}

PyRef view_obj_value(PyResultViewObject& self) {
  return optional_number(self, &Solution::obj_values, "obj_values");
}
PyRef view_raw_energy(PyResultViewObject& self) {
  return optional_number(self, &Solution::raw_energies, "raw_energies");
}

PyRef view_feasible(PyResultViewObject& self) {
  std::optional<bool> v;
  {
    auto s = self.value.solution.read();
    // Unlike the numeric lists, a present but empty feasible list is not treated as absent;
    // entry_at checks it against the index like any other.
    if (s->feasible) v = entry_at(*s->feasible, self.value.index, "feasible");
  }
  return v ? to_py(*v) : PyRef::none();
}

PyRef flag_table(PyResultViewObject& self,
                 std::unordered_map<std::string, std::vector<bool>> Solution::*field,
                 const char* what) {
  std::vector<std::pair<std::string, bool>> items;
  {
    auto s = self.value.solution.read();
    const auto& table = (*s).*field;
    // A solution with no table at all gives None, not an empty dict.
    if (table.empty()) return PyRef::none();
    items.reserve(table.size());
    for (const auto& [name, flags] : table) {
      // Each flag list is indexed by the view's sample index, and names and flags are copied so
      // the dict is built after the lock is released.
      items.emplace_back(name, entry_at(flags, self.value.index, what));
    }
  }
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  for (const auto& [name, flag] : items) {
    PyRef key = py_text(name);
    // PyDict_SetItem takes its own references to the key and to the boolean, so both are passed
    // borrowed; on failure the partly filled dict is dropped with the error set.
    if (!key || PyDict_SetItem(dict.get(), key.get(), flag ? Py_True : Py_False) < 0) return {};
  }
  return dict;
}

PyRef view_constraints(PyResultViewObject& self) {
  return flag_table(self, &Solution::constraints, "constraints");
}
PyRef view_variable_bounds(PyResultViewObject& self) {
  return flag_table(self, &Solution::variable_bounds, "variable_bounds");
}

PyRef view_sample(PyResultViewObject& self) {
  return new_py_sample_view(self.value.solution, self.value.index);
}

PyRef view_str(PyResultViewObject& self) {
  std::string text;
  {
    auto s = self.value.solution.read();
    text = format_sample_row(*s, self.value.index);
  }
  return py_text(text);
}

PyRef iterator_iter(PyResultIteratorObject& self) { return PyRef::borrow(self.as_object()); }

PyRef iterator_next(PyResultIteratorObject& self) {
  // Post-increment: `next` advances on every call, including the calls that end the iteration.
  const uint64_t index = self.value.next++;
  bool has = false;
  {
    auto s = self.value.solution.read();
    // The bound is read again on each step, so samples added or removed between steps change where
    // the iteration stops.
    has = !s->samples.empty() && index < s->num_samples();
  }
  if (!has) return {};  // ends the iteration
  return new_py_result_view(self.value.solution, index);
}

}  // namespace

ClassOf<ResultViewRef>& py_result_view_class() {
  // The lambda runs once, on the first call, and the definition it makes lives for the rest of the
  // process.
  static ClassOf<ResultViewRef>* def = [] {
    auto* d = ClassDef::make<ResultViewRef>("PyResultView");
    d->getter<&view_counts>("counts")
        .getter<&view_obj_value>("obj_value")
        .getter<&view_raw_energy>("raw_energy")
        .getter<&view_constraints>("constraints")
        .getter<&view_variable_bounds>("variable_bounds")
        .getter<&view_feasible>("feasible")
        .getter<&view_sample>("sample")
        .str<&view_str>();
    return d;
  }();
  return *def;
}

ClassOf<ResultCursor>& py_result_iterator_class() {
  static ClassOf<ResultCursor>* def = [] {
    auto* d = ClassDef::make<ResultCursor>("PyResultIterator");
    d->iter<&iterator_iter>().iternext<&iterator_next>();
    return d;
  }();
  return *def;
}

PyTypeObject* py_result_view_type() { return type_object(py_result_view_class()); }
PyTypeObject* py_result_iterator_type() { return type_object(py_result_iterator_class()); }

PyRef new_py_result_view(SolutionHandle solution, uint64_t index) {
  // The view holds a handle to the solution, which keeps the solution alive for as long as the
  // view exists.
  return create_instance(type_object_or_fail(py_result_view_class()),
                         ResultViewRef{std::move(solution), index});
}

PyRef new_py_result_iterator(SolutionHandle solution, uint64_t start) {
  return create_instance(type_object_or_fail(py_result_iterator_class()),
                         ResultCursor{std::move(solution), start});
}

}  // namespace om::py
