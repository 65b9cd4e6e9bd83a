/*
 * Turns Python data into sample keys, key and number lists, and an insertion-ordered SampleMap.
 * extract_sample_key is the single key reader: the sequence extractor and dict_to_sample call it
 * for each key, and extract_f64_vec reads numbers through the float protocol. SampleMap keeps
 * entries in a vector and indexes them by key hash in a multimap, so insert can find an equal key
 * among same-hash entries and overwrite it in place. dict_to_sample feeds each converted pair of a
 * dict into insert in dict order.
 */
#include "python/sample_map.h"

#include <functional>
#include <string_view>
#include <variant>

#include "binding/args.h"
#include "binding/pyerr.h"
#include "binding/sequence.h"
#include "python/convert.h"

namespace om::py {

bool extract_sample_key(PyObject* obj, SampleKey& out) {
  if (PyUnicode_Check(obj)) {
    Py_ssize_t n = 0;
    if (const char* text = PyUnicode_AsUTF8AndSize(obj, &n)) {
      out.key = std::string(text, static_cast<size_t>(n));
      return true;
    }
    // A str that cannot be encoded as UTF-8 is not reported as such: its error is cleared and it
    // falls through to the variable check, ending in the generic key TypeError.
    PyErr_Clear();
  }
  if (std::optional<VarRef> var = try_extract_variable(obj)) {
    out.key = std::move(*var);
    return true;
  }
  raise_type_error("keys have to be 'str' or 'Variable'");
  return false;
}

bool extract_sample_keys(PyObject* obj, const char* param, std::vector<SampleKey>& out) {
  return for_each_sequence_item(obj, param, [&out](PyObject* item) {
    SampleKey key;
    if (!extract_sample_key(item, key)) return false;
    out.push_back(std::move(key));
    return true;
  });
}

bool extract_f64_vec(PyObject* obj, const char* param, std::vector<double>& out) {
  return for_each_sequence_item(obj, param, [&out](PyObject* item) {
    // Exact floats are read directly; anything else goes through the float protocol, where -1.0
    // with an error set is the only failure signal because -1.0 is itself a valid value.
    const double v = PyFloat_CheckExact(item) ? PyFloat_AS_DOUBLE(item) : PyFloat_AsDouble(item);
    if (v == -1.0 && PyErr_Occurred()) return false;
    out.push_back(v);
    return true;
  });
}

namespace {

// A variable hashes as its name does, so the name key "x" and a variable named x land in the same
// hash bucket; same_key still tells them apart.
size_t key_hash(const SampleKey& key) {
  if (const std::string* name = std::get_if<std::string>(&key.key)) {
    return std::hash<std::string_view>{}(*name);
  }
  Result<std::string> name = variable_name(std::get<VarRef>(key.key));
  if (!name) internal_failure("a variable key whose variable no longer exists");
  return std::hash<std::string_view>{}(*name);
}

bool same_key(const SampleKey& a, const SampleKey& b) {
  const std::string* na = std::get_if<std::string>(&a.key);
  const std::string* nb = std::get_if<std::string>(&b.key);
  // A name never equals a variable: mixed kinds return false here, and only two names compare
  // their bytes.
  if (na != nullptr || nb != nullptr) return na != nullptr && nb != nullptr && *na == *nb;
  const VarRef& va = std::get<VarRef>(a.key);
  const VarRef& vb = std::get<VarRef>(b.key);
  // One environment is equal to itself without walking it.
  return va.idx.v == vb.idx.v &&
         (va.env.same_cell(vb.env) || environment_equal_contents(va.env, vb.env));
}

}  // namespace

void SampleMap::reserve(size_t n) {
  entries_.reserve(n);
  by_hash_.reserve(n);
}

// Inserting "a"=1, "b"=2, then "a"=3 leaves [a=3, b=2]: the first key and its position stay, only
// the value changes.
void SampleMap::insert(SampleKey key, double value) {
  const size_t h = key_hash(key);
  auto [first, last] = by_hash_.equal_range(h);
  for (auto it = first; it != last; ++it) {
    if (same_key(entries_[it->second].key, key)) {
      entries_[it->second].value = value;
      return;
    }
  }
  entries_.push_back(Entry{std::move(key), value});
  // The position recorded is the index just appended, size() - 1.
  by_hash_.emplace(h, entries_.size() - 1);
}

bool dict_to_sample(PyObject* obj, SampleMap& out) {
  if (!PyDict_Check(obj)) {
    raise_not_instance(obj, "dict");
    return false;
  }
  // The items are walked from a list of their own: converting a key or a value may run Python
  // code (`_v`, `__float__`) that changes the dict, which is then refused below.
  const Py_ssize_t size = PyDict_GET_SIZE(obj);
  // The items list owns every pair, so the tuple items borrowed below stay alive even if
  // converting runs code that edits the dict.
  PyRef items = PyRef::steal(PyDict_Items(obj));
  if (!items) return false;
  out.reserve(reserve_hint(size));
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* pair = PyList_GET_ITEM(items.get(), i);
    SampleKey key;
    if (!extract_sample_key(PyTuple_GET_ITEM(pair, 0), key)) return false;
    PyObject* v = PyTuple_GET_ITEM(pair, 1);
    const double value = PyFloat_CheckExact(v) ? PyFloat_AS_DOUBLE(v) : PyFloat_AsDouble(v);
    if (value == -1.0 && PyErr_Occurred()) return false;
    if (PyDict_GET_SIZE(obj) != size) internal_failure("dictionary changed size during iteration");
    out.insert(std::move(key), value);
  }
  return true;
}

}  // namespace om::py
