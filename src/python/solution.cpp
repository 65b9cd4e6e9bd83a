/*
 * Defines PySolution, the Python class over a shared solution cell. Getters copy a field under a
 * short read lock and build the Python object afterwards. Setters convert the value first, then
 * take the object's exclusive borrow, then write under the cell's write lock. Indexing, iteration
 * and `results` hand the same handle to result views and iterators, and `samples` hands it to the
 * sample-row iterator. The class is registered once, with method groups from other files added to
 * the same definition.
 */
#include "python/solution.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/borrow.h"
#include "binding/capsule.h"
#include "binding/numpy.h"
#include "binding/result.h"
#include "core/solution_stats.h"
#include "io/text_solution.h"
#include "python/enums.h"
#include "python/sample_view.h"
#include "python/solution_constructors.h"
#include "python/solution_results.h"
#include "python/solution_timing.h"

namespace om::py {

namespace {

// Both _to_capsule and _from_capsule use this name, so a capsule is accepted only if it carries
// it.
constexpr const char* kCapsuleName = "builtins.capsule.PySolution";

// The argument order here is the argv order solution_print indexes: 0 layout through 5
// show_metadata.
constexpr ParamList kPrint{
    "PySolution.print",
    {"layout", "max_line_len", "max_col_len", "max_lines", "max_var_name_len", "show_metadata"}};
constexpr ParamList kFromCapsule{"PySolution._from_capsule", {"capsule"}};

PyRef raise_index_error(const std::string& text) {
  PyErr_SetString(PyExc_IndexError, text.c_str());
  return {};
}

// ---- properties ------------------------------------------------------------------------------

// Values are copied out under the lock and become Python objects after it: making an object
// may run Python code (a collection), which must never meet a held cell lock.
PyRef counts_get(PySolutionObject& self) {
  // The read guard lives only for this statement, so the vector is copied before the array is
  // made.
  std::vector<uint64_t> counts = self.value.read()->counts;
  return new_u64_array(counts);
}

PyRef optional_array(const SolutionHandle& cell,
                     std::optional<std::vector<double>> Solution::*field) {
  // The member pointer selects which optional field is read. An unset field gives None.
  std::optional<std::vector<double>> values = (*cell.read()).*field;
  if (!values) return PyRef::none();
  return new_f64_array(*values);
}

PyRef obj_values_get(PySolutionObject& self) {
  return optional_array(self.value, &Solution::obj_values);
}
PyRef raw_energies_get(PySolutionObject& self) {
  return optional_array(self.value, &Solution::raw_energies);
}

// The setters convert the value first and only then take the object's exclusive borrow (they
// are registered without one): a value of the wrong type is reported as such even while the
// object is in use.
bool set_optional_array(PySolutionObject& self, PyObject* value,
                        std::optional<std::vector<double>> Solution::*field) {
  // None clears the field. A non-None value is copied only after the borrow is held, and a failed
  // copy returns before the write, leaving the field unchanged.
  std::optional<std::vector<double>> values;
  if (value != Py_None && !check_f64_vector_array(value, "values")) return false;
  BorrowGuard borrow;
  if (!borrow.acquire(self.borrow, Borrow::Exclusive)) return false;
  if (value != Py_None) {
    values.emplace();
    if (!copy_f64_vector_array(value, *values)) return false;
  }
  // The write lock is taken only after the copy, so no Python code runs while it is held.
  auto s = self.value.write();
  (*s).*field = std::move(values);
  return true;
}

bool obj_values_set(PySolutionObject& self, PyObject* value) {
  return set_optional_array(self, value, &Solution::obj_values);
}
bool raw_energies_set(PySolutionObject& self, PyObject* value) {
  return set_optional_array(self, value, &Solution::raw_energies);
}

PyRef runtime_get(PySolutionObject& self) {
  std::optional<Timing> timing = self.value.read()->timing;
  if (!timing) return PyRef::none();
  return new_py_timing(*timing);
}

bool runtime_set(PySolutionObject& self, PyObject* value) {
  Timing timing;
  // A value that is not a valid timing gets the note "timing" and never touches the borrow.
  if (!read_py_timing(value, timing)) {
    add_param_note("timing");
    return false;
  }
  BorrowGuard borrow;
  if (!borrow.acquire(self.borrow, Borrow::Exclusive)) return false;
  self.value.write()->timing = timing;
  return true;
}

PyRef sense_get(PySolutionObject& self) {
  const Sense sense = self.value.read()->sense;
  // The stored sense is passed as its byte value to build the Python enum variant.
  return init_sense_variant(static_cast<uint8_t>(sense));
}

bool sense_set(PySolutionObject& self, PyObject* value) {
  uint8_t sense = 0;
  if (!extract_py_sense(value, sense)) {
    add_param_note("sense");
    return false;
  }
  BorrowGuard borrow;
  if (!borrow.acquire(self.borrow, Borrow::Exclusive)) return false;
  self.value.write()->sense = static_cast<Sense>(sense);
  return true;
}

// Both `results` and iteration start a result iterator at row 0 over the same handle.
PyRef results_get(PySolutionObject& self) { return new_py_result_iterator(self.value, 0); }
PyRef samples_get(PySolutionObject& self) { return new_py_samples_iterator(self.value); }

PyRef variable_names_get(PySolutionObject& self) {
  std::vector<std::string> names;
  {
    auto s = self.value.read();
    names.reserve(s->samples.size());
    for (const auto& entry : s->samples) names.push_back(entry.name);
  }
  // Names are copied under the lock first. Each PyList_SET_ITEM steals the released str, and a
  // failure drops the partly filled list.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!list) return list;
  for (size_t i = 0; i < names.size(); ++i) {
    PyRef name = py_text(names[i]);
    if (!name) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name.release());
  }
  return list;
}

// The first sample `best` returns, or None when it returns none.
PyRef best_sample_idx_get(PySolutionObject& self) {
  std::optional<std::vector<size_t>> best = solution_best_samples(*self.value.read());
  // Both "no best computed" and "an empty best list" give None.
  if (!best || best->empty()) return PyRef::none();
  return to_py(best->front());
}

// ---- comparison, length, iteration, indexing ---------------------------------------------------

bool equal_solutions(const SolutionHandle& a, const SolutionHandle& b) {
  // Both cells are read together through read_both, and equality is decided by solution_equal.
  return read_both(a, b, [](const Solution& x, const Solution& y) { return solution_equal(x, y); });
}

PyRef solution_richcompare(PySolutionObject& self, PyObject* other, int op) {
  // != is derived from ==. Other comparisons, and objects that are not solutions (directly or
  // through `_s`), give NotImplemented so Python can try the other operand.
  if (op == Py_NE) return not_equal_via_eq(self.as_object(), other);
  if (op != Py_EQ) return PyRef::borrow(Py_NotImplemented);
  std::optional<SolutionHandle> rhs = try_extract_solution(other);
  if (!rhs) return PyRef::borrow(Py_NotImplemented);
  return to_py(equal_solutions(self.value, *rhs));
}

// The length is the number of samples (rows).
Py_ssize_t solution_len(PySolutionObject& self) {
  return static_cast<Py_ssize_t>(self.value.read()->num_samples());
}

PyRef solution_iter(PySolutionObject& self) { return new_py_result_iterator(self.value, 0); }

PyRef solution_getitem(PySolutionObject& self, PyObject* key) {
  long long index = 0;
  {
    PyRef as_int = PyRef::steal(PyNumber_Index(key));
    if (as_int) index = PyLong_AsLongLong(as_int.get());
    // Any key without __index__, or one outside long long, becomes the same TypeError, with the
    // conversion's own error cleared.
    if (!as_int || (index == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return raise_type_error("unsupported type for indexing");
    }
  }
  uint64_t checked = 0;
  if (!check_non_negative(index, checked)) return {};
  bool in_range = false;
  {
    auto s = self.value.read();
    // With 3 samples, index 3 fails here with IndexError "Index 3 out of bounds". A solution with
    // no columns rejects every index.
    in_range = !s->samples.empty() && checked < s->num_samples();
  }
  if (!in_range) return raise_index_error("Index " + std::to_string(checked) + " out of bounds");
  return new_py_result_view(self.value, checked);
}

// ---- texts -------------------------------------------------------------------------------------

PyRef solution_str(PySolutionObject& self) {
  std::string text = solution_text(*self.value.read(), RenderMode::plain());
  return py_text(text);
}

PyRef solution_repr(PySolutionObject& self) {
  std::string text = solution_repr_text(*self.value.read(), RenderMode::plain());
  return py_text(text);
}

// A name is mapped to its position in `names`: for show_metadata, "before" is 0, "after" 1 and
// "hide" 2. Any other text raises ValueError listing `expected`, with the parameter's note.
bool spec_choice(PyObject* obj, const char* param, std::initializer_list<std::string_view> names,
                 const char* expected, uint8_t& out) {
  std::string_view text;
  if (!extract_str(obj, param, text)) return false;
  uint8_t code = 0;
  for (std::string_view name : names) {
    if (text == name) {
      out = code;
      return true;
    }
    ++code;
  }
  raise_value_error(
      ("Invalid spec '" + std::string(text) + "'. Expected one of " + expected + ".").c_str());
  add_param_note(param);
  return false;
}

// The value is read as a signed integer first; a negative one raises ValueError and then gets the
// parameter's note.
bool limit_arg(PyObject* obj, const char* param, uint64_t& out) {
  int64_t value = 0;
  if (!extract_i64(obj, param, value)) return false;
  if (check_non_negative(value, out)) return true;
  add_param_note(param);
  return false;
}

PyRef solution_print(PySolutionObject& self, Args args) {
  auto argv = kPrint.parse(args);
  if (!argv) return {};
  uint8_t layout = 0;  // row 0, column 1
  if (!spec_choice(argv[0], "layout", {"row", "column"}, "'row', 'column'", layout)) return {};
  PrintOptions options;
  // The four limits are read in order, and the first failure stops parsing.
  if (!limit_arg(argv[1], "max_line_len", options.max_line_len) ||
      !limit_arg(argv[2], "max_col_len", options.max_col_len) ||
      !limit_arg(argv[3], "max_lines", options.max_lines) ||
      !limit_arg(argv[4], "max_var_name_len", options.max_var_name_len)) {
    return {};
  }
  uint8_t placement = 0;
  if (!spec_choice(argv[5], "show_metadata", {"before", "after", "hide"},
                   "'before', 'after', 'hide'", placement)) {
    return {};
  }
  // The placement code is cast straight to the enum, in the order of the names list above.
  options.show_metadata = static_cast<MetadataPlacement>(placement);
  auto too_small = [](const char* text, uint64_t value) {
    return raise_value_error((text + std::to_string(value)).c_str());
  };
  // Minimums are checked only after every argument has parsed. For example, max_line_len = 4
  // raises ValueError ending in "actual value: 4".
  if (options.max_line_len < 5) {
    return too_small("`max_line_len needs` to be at least 5; actual value: ", options.max_line_len);
  }
  if (options.max_col_len == 0) {
    return too_small("`max_col_len` needs to be at least 1; actual value: ", 0);
  }
  if (options.max_lines == 0) {
    return too_small("`max_lines` needs to be at least 1; actual value: ", 0);
  }
  if (options.max_var_name_len == 0) {
    return too_small("`max_var_name_len` needs to be at least 1; actual value: ", 0);
  }
  // Layout code 0 ("row") renders by rows; 1 ("column") renders by columns.
  const RenderMode mode = layout == 0 ? RenderMode::row(options) : RenderMode::column(options);
  std::string text = solution_text(*self.value.read(), mode);
  return py_text(text);
}

// ---- capsules
// ------------------------------------------------------------------------------------

PyRef solution_to_capsule(PySolutionObject& self) {
  // The capsule carries the shared cell, so a solution rebuilt from it refers to this same cell.
  return make_cell_capsule(kCapsuleName, self.value.share_erased());
}

PyRef solution_from_capsule(Args args) {
  auto cell = cell_from_capsule_args(args, kFromCapsule.fname(), kCapsuleName);
  if (!cell) return {};
  // The new PySolution wraps the cell taken from the capsule and does not copy it.
  return new_py_solution(SolutionHandle::from_erased(cell));
}

}  // namespace

ClassOf<SolutionHandle>& py_solution_class() {
  static ClassOf<SolutionHandle>* def = [] {
    auto* d = ClassDef::make<SolutionHandle>("PySolution");
    d->getter<&counts_get>("counts")
        .getter<&obj_values_get>("obj_values")
        .setter<&obj_values_set, Guard::On, Borrow::None>("obj_values")
        .getter<&raw_energies_get>("raw_energies")
        .setter<&raw_energies_set, Guard::On, Borrow::None>("raw_energies")
        .getter<&runtime_get>("runtime")
        .setter<&runtime_set, Guard::On, Borrow::None>("runtime")
        .getter<&sense_get>("sense")
        .setter<&sense_set, Guard::On, Borrow::None>("sense")
        .getter<&results_get>("results")
        .getter<&samples_get>("samples")
        .getter<&variable_names_get>("variable_names")
        .getter<&best_sample_idx_get>("best_sample_idx")
        .richcompare<&solution_richcompare>()
        .length<&solution_len>()
        .iter<&solution_iter, Guard::On>()
        .getitem<&solution_getitem>()
        .str<&solution_str>()
        .repr<&solution_repr>()
        .method<&solution_print>(kPrint)
        .method_noargs<&solution_to_capsule>("_to_capsule")
        .static_method<&solution_from_capsule>(kFromCapsule);
    // The other method groups are added to this definition before it is first returned.
    add_solution_constructors(*d);
    add_solution_array_constructors(*d);
    add_solution_merging(*d);
    add_solution_encoding(*d);
    add_solution_statistics(*d);
    add_solution_editing(*d);
    return d;
  }();
  return *def;
}

PyTypeObject* py_solution_type() { return type_object(py_solution_class()); }

PyRef new_py_solution(Solution solution) {
  // A plain Solution is moved into a new cell, which the new object holds.
  return new_py_solution(SolutionHandle::make(std::move(solution)));
}

PyRef new_py_solution(SolutionHandle cell) {
  return create_instance(type_object_or_fail(py_solution_class()), std::move(cell));
}

std::optional<SolutionHandle> try_extract_solution(PyObject* obj) {
  std::optional<SolutionHandle> out;
  // Both a PySolution and an object whose `_s` attribute holds one are accepted; anything else
  // leaves the result empty.
  read_instance_or_attr(obj, py_solution_class(), "_s",
                        [&out](PySolutionObject& s) { out = s.value; });
  return out;
}

bool extract_solution(PyObject* obj, SolutionHandle& out) {
  std::optional<SolutionHandle> found = try_extract_solution(obj);
  // Every failure of the lookup ends in the same TypeError.
  if (!found) {
    raise_type_error("Expected (Py)Solution");
    return false;
  }
  out = std::move(*found);
  return true;
}

bool downcast_py_solution(PyObject* obj) {
  if (is_instance_of(obj, py_solution_class())) return true;
  raise_not_instance(obj, "PySolution");
  return false;
}

bool check_non_negative(int64_t value, uint64_t& out) {
  // On a negative value `out` is left unchanged and ValueError is raised; zero is accepted.
  if (value < 0) {
    raise_value_error(
        ("Expected a non-negative number, received: " + std::to_string(value)).c_str());
    return false;
  }
  out = static_cast<uint64_t>(value);
  return true;
}

}  // namespace om::py
