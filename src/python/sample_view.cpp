/*
 * Implements the Python types over a solution's sample table: a view of one row, an iterator over
 * that row's values, and an iterator and indexer over the rows. Each object holds only a
 * SolutionHandle and positions. Every call takes the cell's read lock in a short scope, copies
 * what it needs, and releases the lock before building Python objects. sample_key_of resolves a
 * Python key, including a `_v` lookup, before any lock is taken. Each class definition is built
 * once on first use, and the constructor functions create instances of it.
 */
#include "python/sample_view.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "binding/args.h"
#include "binding/borrow.h"
#include "binding/py_exceptions.h"
#include "binding/result.h"
#include "python/convert.h"
#include "python/variable.h"

namespace om::py {

PyRef col_element_to_py(const ColElement& e) {
  // Real cells become Python floats; every other kind is read from the whole-number field.
  if (e.kind == SampleKind::Real) return to_py(e.real);
  return to_py(e.whole);
}

namespace {

// Digits are prepended one at a time. -120 gives u = 120, then "0", "20", "120", and finally
// "-120". Negating through the unsigned type keeps the most negative value representable.
std::string i128_text(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : v;
  std::string digits;
  while (u != 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + digits : digits;
}

PyRef raise_index_error(const std::string& text) {
  PyErr_SetString(PyExc_IndexError, text.c_str());
  // The empty reference lets callers return the raised error directly.
  return {};
}

PyRef raise_negative(const std::string& value) {
  return raise_value_error(("Expected a non-negative number, received: " + value).c_str());
}

// ---- PySampleView ------------------------------------------------------------------------------

// The key of a sample view, tried as a position, a name, a variable, then through `_v`.
bool sample_key_of(PyObject* key, SampleKey& out) {
  // An object with __index__ is tried as a column position first. A negative or too-large integer
  // fails the unsigned conversion, and its error is cleared below so the object is tried in the
  // other forms.
  if (PyRef index = PyRef::steal(PyNumber_Index(key))) {
    const unsigned long long p = PyLong_AsUnsignedLongLong(index.get());
    if (!(p == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
      out.key = static_cast<size_t>(p);
      return true;
    }
  }
  PyErr_Clear();
  if (PyUnicode_Check(key)) {
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &n);
    if (text != nullptr) {
      out.key = std::string(text, static_cast<size_t>(n));
      return true;
    }
    PyErr_Clear();
  }
  // A PyVariable is read under a shared borrow. When try_shared does not give one, the object is
  // next tried through `_v`.
  if (is_py_variable(key)) {
    auto& var = *PyVariableObject::cast(key);
    BorrowGuard borrow;
    if (borrow.try_shared(var.borrow)) {
      out.key = var.value;
      return true;
    }
  }
  // Any other object names a variable through `_v`, looked up before the solution is locked.
  PyRef attr = PyRef::steal(PyObject_GetAttrString(key, "_v"));
  // A missing `_v` propagates the attribute lookup's own exception.
  if (!attr) return false;
  if (!is_py_variable(attr.get())) {
    raise_not_instance(attr.get(), "PyVariable");
    return false;
  }
  auto& var = *PyVariableObject::cast(attr.get());
  BorrowGuard borrow;
  // Unlike the direct path above, a failed borrow here ends the lookup with acquire's error.
  if (!borrow.acquire(var.borrow, Borrow::Shared)) return false;
  out.key = var.value;
  return true;
}

PyRef lookup_sample_value(const SolutionHandle& solution, uint64_t index, const SampleKey& key) {
  // The lambda bounds the read lock, so it is released before return_result turns the cell or its
  // error into Python.
  Result<ColElement> cell = [&] {
    auto s = solution.read();
    return solution_value(*s, static_cast<size_t>(index), key);
  }();
  return return_result(std::move(cell), &col_element_to_py);
}

PyRef view_getitem(PySampleViewObject& self, PyObject* key) {
  SampleKey k;
  if (!sample_key_of(key, k)) return {};
  return lookup_sample_value(self.value.solution, self.value.index, k);
}

// The length of a row view is its number of columns, not the number of samples.
Py_ssize_t view_len(PySampleViewObject& self) {
  return static_cast<Py_ssize_t>(self.value.solution.read()->samples.size());
}

// The iterator shares this view's handle and sample and starts at column 0.
PyRef view_iter(PySampleViewObject& self) {
  return create_instance(type_object_or_fail(py_sample_iterator_class()),
                         SampleCursor{self.value.solution, self.value.index, 0});
}

PyRef view_str(PySampleViewObject& self) {
  std::string text;
  {
    auto s = self.value.solution.read();
    // The row text is formatted under the lock and becomes a Python str only after the lock is
    // released.
    text = format_sample_row(*s, static_cast<size_t>(self.value.index));
  }
  return py_text(text);
}

PyRef view_to_dict(PySampleViewObject& self) {
  std::vector<std::pair<std::string, ColElement>> items;
  {
    auto s = self.value.solution.read();
    items.reserve(s->samples.size());
    for (const auto& entry : s->samples) {
      // Each column's name and this row's cell are copied under the lock; the dict is filled
      // afterwards.
      items.emplace_back(entry.name, sample_col_get(entry.col, self.value.index));
    }
  }
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return dict;
  for (const auto& [name, cell] : items) {
    PyRef key = py_text(name);
    PyRef value = col_element_to_py(cell);
    // A failed conversion or insert returns an empty reference, and the partly filled dict is
    // dropped with it.
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) < 0) return {};
  }
  return dict;
}

// ---- PySampleIterator --------------------------------------------------------------------------

PyRef sample_iter_self(PySampleIteratorObject& self) { return PyRef::borrow(self.as_object()); }

PyRef sample_iter_next(PySampleIteratorObject& self) {
  // The position advances before the read, so each call moves on one column whether or not it
  // yields a value.
  const uint64_t position = self.value.position++;
  Result<ColElement> cell = [&] {
    auto s = self.value.solution.read();
    return solution_value(*s, static_cast<size_t>(self.value.index),
                          SampleKey{static_cast<size_t>(position)});
  }();
  if (!cell) return {};  // past the last column, or the sample is gone: the iteration ends
  return col_element_to_py(*cell);
}

// This reports the total column count, not the number of columns still to come.
Py_ssize_t sample_iter_len(PySampleIteratorObject& self) {
  return static_cast<Py_ssize_t>(self.value.solution.read()->samples.size());
}

// ---- PySamplesIterator -------------------------------------------------------------------------

PyRef samples_iter_self(PySamplesIteratorObject& self) { return PyRef::borrow(self.as_object()); }

PyRef samples_next(PySamplesIteratorObject& self) {
  const uint64_t position = self.value.position++;
  bool has = false;
  {
    auto s = self.value.solution.read();
    // A solution with no columns yields no rows here, even when num_samples is nonzero.
    has = !s->samples.empty() && position < s->num_samples();
  }
  if (!has) return {};
  return new_py_sample_view(self.value.solution, position);
}

Py_ssize_t samples_len(PySamplesIteratorObject& self) {
  return static_cast<Py_ssize_t>(self.value.solution.read()->num_samples());
}

PyRef with_index_note(PyRef r) {
  // The note is added only when the result is empty, that is, when an error was raised.
  if (!r) add_param_note("index");
  return r;
}

// An integer key gives a row view. Otherwise a (row, column) pair gives that column's stored value
// as a float. With 3 samples and 4 columns, (2, 5) fails because 5 ≥ 4, raising IndexError "index
// '(2, 5)' out of bounds for '(3, 4)' (num samples, sample len)".
PyRef samples_getitem(PySamplesIteratorObject& self, PyObject* key) {
  __int128 i = 0;
  if (extract_i128(key, "index", i)) {
    if (i < 0) return with_index_note(raise_negative(i128_text(i)));
    const size_t n = self.value.solution.read()->num_samples();
    if (i >= static_cast<__int128>(n)) {
      return raise_index_error("index '" + i128_text(i) + "' out of bounds for '" +
                               std::to_string(n) + "' num samples");
    }
    return new_py_sample_view(self.value.solution, static_cast<uint64_t>(i));
  }
  // The integer attempt's error is cleared before the key is tried as a pair.
  PyErr_Clear();
  if (!check_pair(key, "tuple")) return with_index_note(PyRef());
  __int128 pair[2] = {0, 0};
  for (int e = 0; e < 2; ++e) {
    // A bad element returns extract_i128's own error without the extra index note.
    if (!extract_i128(PyTuple_GET_ITEM(key, e), "index", pair[e])) return {};
  }
  for (int e = 0; e < 2; ++e) {
    if (pair[e] < 0) return with_index_note(raise_negative(i128_text(pair[e])));
  }
  std::optional<double> value;
  size_t n = 0, m = 0;
  {
    auto s = self.value.solution.read();
    n = s->num_samples();
    m = s->samples.size();
    if (pair[0] < static_cast<__int128>(n) && pair[1] < static_cast<__int128>(m)) {
      const SampleCol& col = s->samples.at(static_cast<size_t>(pair[1])).col;
      const auto row = static_cast<size_t>(pair[0]);
      // A row past the column's stored values leaves value empty and gets the same out-of-bounds
      // error as an index that is too large.
      if (row < col.values.size()) value = col.values[row];
    }
  }
  if (!value) {
    return raise_index_error("index '(" + i128_text(pair[0]) + ", " + i128_text(pair[1]) +
                             ")' out of bounds for '(" + std::to_string(n) + ", " +
                             std::to_string(m) + ")' (num samples, sample len)");
  }
  return to_py(*value);
}

PyRef samples_str(PySamplesIteratorObject& self) {
  std::string text = "{\n";
  {
    auto s = self.value.solution.read();
    // Each row is printed with its count. Rows stop at the shorter of num_samples and counts, so
    // counts is never read past its end.
    const size_t rows = std::min(s->num_samples(), s->counts.size());
    for (size_t i = 0; i < rows; ++i) {
      if (i != 0) text += ",\n";
      text += "  " + format_sample_row(*s, i) + ": " + std::to_string(s->counts[i]);
    }
  }
  text += "\n}";
  return py_text(text);
}

PyRef samples_tolist(PySamplesIteratorObject& self) {
  // The columns are copied under the lock; the Python objects are made after it.
  std::vector<SampleCol> cols;
  size_t n = 0;
  {
    auto s = self.value.solution.read();
    n = s->num_samples();
    cols.reserve(s->samples.size());
    for (const auto& entry : s->samples) cols.push_back(entry.col);
  }
  // n rows of one value per column are built. PyList_SET_ITEM steals the released reference, and
  // on failure the partly filled list is dropped along with its still-empty slots.
  PyRef out = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!out) return out;
  for (size_t i = 0; i < n; ++i) {
    PyRef row = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(cols.size())));
    if (!row) return {};
    for (size_t c = 0; c < cols.size(); ++c) {
      PyRef value = col_element_to_py(sample_col_get(cols[c], i));
      if (!value) return {};
      PyList_SET_ITEM(row.get(), static_cast<Py_ssize_t>(c), value.release());
    }
    PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), row.release());
  }
  return out;
}

}  // namespace

ClassOf<SampleViewRef>& py_sample_view_class() {
  // The definition is built once on first call, and the static pointer keeps it for the process's
  // life.
  static ClassOf<SampleViewRef>* def = [] {
    auto* d = ClassDef::make<SampleViewRef>("PySampleView");
    d->getitem<&view_getitem>()
        .length<&view_len>()
        .iter<&view_iter, Guard::On>()
        .str<&view_str>()
        .method_noargs<&view_to_dict>("to_dict");
    return d;
  }();
  return *def;
}

ClassOf<SampleCursor>& py_sample_iterator_class() {
  static ClassOf<SampleCursor>* def = [] {
    auto* d = ClassDef::make<SampleCursor>("PySampleIterator");
    d->iter<&sample_iter_self>().iternext<&sample_iter_next>().length<&sample_iter_len>();
    return d;
  }();
  return *def;
}

ClassOf<SamplesCursor>& py_samples_iterator_class() {
  static ClassOf<SamplesCursor>* def = [] {
    auto* d = ClassDef::make<SamplesCursor>("PySamplesIterator");
    d->iter<&samples_iter_self>()
        .iternext<&samples_next>()
        .length<&samples_len>()
        .getitem<&samples_getitem>()
        .str<&samples_str>()
        .method_noargs<&samples_tolist>("tolist");
    return d;
  }();
  return *def;
}

PyTypeObject* py_sample_view_type() { return type_object(py_sample_view_class()); }
PyTypeObject* py_sample_iterator_type() { return type_object(py_sample_iterator_class()); }
PyTypeObject* py_samples_iterator_type() { return type_object(py_samples_iterator_class()); }

PyRef new_py_sample_view(SolutionHandle solution, uint64_t index) {
  return create_instance(type_object_or_fail(py_sample_view_class()),
                         SampleViewRef{std::move(solution), index});
}

PyRef new_py_samples_iterator(SolutionHandle solution) {
  return create_instance(type_object_or_fail(py_samples_iterator_class()),
                         SamplesCursor{std::move(solution), 0});
}

bool extract_sample_view(PyObject* obj, SolutionHandle& solution, uint64_t& index) {
  // Only instances of the view class pass; no attribute is consulted.
  if (!is_instance_of(obj, py_sample_view_class())) {
    raise_not_instance(obj, "PySampleView");
    return false;
  }
  auto& view = *PySampleViewObject::cast(obj);
  BorrowGuard borrow;
  // The shared borrow guards only the copy. The copied handle keeps the cell alive after the
  // borrow ends.
  if (!borrow.acquire(view.borrow, Borrow::Shared)) return false;
  solution = view.value.solution;
  index = view.value.index;
  return true;
}

}  // namespace om::py
