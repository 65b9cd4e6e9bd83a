/*
 * Turns a Python call's positional arguments, keyword-name tuple and keyword dict into a fixed
 * slot array, one slot per parameter, with TypeErrors worded like CPython's. parse_args nulls
 * every slot, copies the positionals, and places each keyword through one shared placement check.
 * It then requires the first p.required slots to be filled and leaves the other unfilled slots
 * null. The same Params also yields a text signature. The extract_* converters turn one argument
 * into a C++ value; on failure they return false with a Python exception set and a note naming the
 * parameter attached.
 */
#include "binding/args.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "error/error.h"

namespace om::py {

namespace {

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'", as CPython lists missing arguments.
std::string name_list(const std::string* names, size_t n) {
  // For example, n = 2 gives "'a' and 'b'" and n = 3 gives "'a', 'b', and 'c'".
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += n == 2 ? " and " : (i + 1 == n ? ", and " : ", ");
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

bool fail_missing(const Params& p, PyObject** out) {
  std::vector<std::string> positional, keyword;
  // Only the leading required slots are checked; a missing one before p.keyword_only counts as
  // positional.
  for (size_t i = 0; i < p.required && i < p.count; ++i) {
    if (out[i] != nullptr) continue;
    (i < p.keyword_only ? positional : keyword).push_back(p.names[i]);
  }
  // Like CPython, missing positional arguments are reported before keyword-only ones.
  const bool pos = !positional.empty();
  // When both kinds are missing, only the positional names are reported.
  const size_t n = pos ? positional.size() : keyword.size();
  const std::string* names = pos ? positional.data() : keyword.data();
  std::string text = p.fname;
  text += "() missing ";
  text += std::to_string(n);
  text += pos ? " required positional argument" : " required keyword-only argument";
  if (n != 1) text += 's';
  text += ": ";
  text += name_list(names, n);
  PyErr_SetString(PyExc_TypeError, text.c_str());
  return false;
}

bool fail_too_many(const Params& p, Py_ssize_t given) {
  // For example, count 3, keyword_only 3 and required 1 with 4 given produce "takes from 1 to 3
  // positional arguments but 4 were given".
  const size_t max_pos = p.keyword_only < p.count ? p.keyword_only : p.count;
  const size_t min_pos = p.required < max_pos ? p.required : max_pos;
  std::string text = p.fname;
  text += "() takes ";
  if (min_pos != max_pos) {
    text += "from " + std::to_string(min_pos) + " to " + std::to_string(max_pos);
  } else {
    text += std::to_string(max_pos);
  }
  text += max_pos == 1 && min_pos == max_pos ? " positional argument but "
                                             : " positional arguments but ";
  text += std::to_string(given);
  text += given == 1 ? " was given" : " were given";
  PyErr_SetString(PyExc_TypeError, text.c_str());
  return false;
}

// `name` (NUL-terminated) equals the `size` bytes at `key`, which may hold NULs. Stops at the
// first difference: most names differ from a keyword in their first byte, so no length is taken.
bool name_is(const char* name, const char* key, size_t size) {
  // For example, name "ab" against key "abc" of size 3 fails on name[2] == '\0'. A key holding a
  // NUL can never match, since a name ends at its first NUL.
  for (size_t j = 0; j < size; ++j) {
    if (name[j] == '\0' || name[j] != key[j]) return false;
  }
  return name[size] == '\0';
}

// Index of the parameter named `key`, or -1.
Py_ssize_t find_param(const Params& p, PyObject* key) {
  Py_ssize_t size = 0;
  const char* k = PyUnicode_AsUTF8AndSize(key, &size);
  // A key that cannot be encoded to UTF-8 is cleared and treated as unknown, so the caller reports
  // an unexpected keyword.
  if (k == nullptr) {
    PyErr_Clear();
    return -1;
  }
  for (size_t i = 0; i < p.count; ++i) {
    if (name_is(p.names[i], k, static_cast<size_t>(size))) return static_cast<Py_ssize_t>(i);
  }
  return -1;
}

bool place_keyword(const Params& p, PyObject* key, PyObject* value, PyObject** out) {
  if (!PyUnicode_Check(key)) {
    PyErr_SetString(PyExc_TypeError, "keywords must be strings");
    return false;
  }
  Py_ssize_t i = find_param(p, key);
  if (i < 0) {
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", p.fname, key);
    return false;
  }
  // A slot already filled by a positional argument or an earlier keyword gives the duplicate
  // error.
  if (out[i] != nullptr) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", p.fname,
                 p.names[i]);
    return false;
  }
  out[i] = value;
  return true;
}

}  // namespace

bool parse_args(const Params& p, const Args& a, PyObject** out, size_t size) {
  if (size < p.count) {
    internal_failure(std::string("argument array of ") + p.fname + " holds " +
                     std::to_string(size) + " of " + std::to_string(p.count) + " parameters");
  }
  // Null marks an unfilled slot; the duplicate and missing checks both rely on it.
  for (size_t i = 0; i < p.count; ++i) out[i] = nullptr;
  const size_t max_pos = p.keyword_only < p.count ? p.keyword_only : p.count;
  // Parameters from p.keyword_only on can only be passed by name, so they never count toward the
  // positional maximum.
  if (a.nargs < 0 || static_cast<size_t>(a.nargs) > max_pos) return fail_too_many(p, a.nargs);
  for (Py_ssize_t i = 0; i < a.nargs; ++i) out[i] = a.args[i];
  if (a.kwnames != nullptr) {
    const Py_ssize_t nkw = PyTuple_GET_SIZE(a.kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      // In the vectorcall layout, keyword values follow the positional ones in args, hence index
      // a.nargs + k.
      if (!place_keyword(p, PyTuple_GET_ITEM(a.kwnames, k), a.args[a.nargs + k], out)) {
        return false;
      }
    }
  }
  if (a.kwargs != nullptr) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(a.kwargs, &pos, &key, &value)) {
      if (!place_keyword(p, key, value, out)) return false;
    }
  }
  for (size_t i = 0; i < p.required && i < p.count; ++i) {
    if (out[i] == nullptr) return fail_missing(p, out);
  }
  return true;
}

void argument_index_out_of_range(size_t index, size_t count) {
  internal_failure("argument index " + std::to_string(index) + " out of range for " +
                   std::to_string(count) + " parameters");
}

std::string text_signature(const Params& p, const char* const* shown_defaults,
                           const char* receiver) {
  std::string_view fname(p.fname);
  const size_t dot = fname.rfind('.');
  std::string out(dot == std::string_view::npos ? fname : fname.substr(dot + 1));
  out += '(';
  bool first = true;
  auto separate = [&] {
    if (!first) out += ", ";
    first = false;
  };
  if (receiver != nullptr) {
    separate();
    out += receiver;
  }
  for (size_t i = 0; i < p.count; ++i) {
    if (i == p.keyword_only) {
      separate();
      out += '*';
    }
    separate();
    out += p.names[i];
    if (shown_defaults[i] != nullptr) {
      out += '=';
      out += shown_defaults[i];
    }
  }
  out += ")\n--\n\n";
  return out;
}

void add_param_note(const char* param) {
  // The exception is taken out, given a note such as "while processing 'x'", and restored. If the
  // note cannot be built or added, that error is cleared so the original exception survives.
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return;
  PyRef note = PyRef::steal(PyUnicode_FromFormat("while processing '%s'", param));
  if (note) {
    PyRef r = PyRef::steal(PyObject_CallMethod(exc, "add_note", "O", note.get()));
    if (!r) PyErr_Clear();
  } else {
    PyErr_Clear();
  }
  PyErr_SetRaisedException(exc);
}

std::string type_name_of(PyObject* obj) {
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(obj)));
  if (name) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(name.get(), &size);
    if (data != nullptr) return std::string(data, static_cast<size_t>(size));
  }
  PyErr_Clear();
  // This is the fallback when the type name cannot be fetched or encoded; the error is cleared
  // first.
  return Py_TYPE(obj)->tp_name;
}

PyRef raise_not_instance(PyObject* obj, const char* expected) {
  if (obj == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
  } else {
    std::string name = type_name_of(obj);
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", name.c_str(), expected);
  }
  // The result is always empty, so callers can return it directly as their failure value.
  return PyRef();
}

bool check_pair(PyObject* obj, const char* type_name) {
  if (!PyTuple_Check(obj)) {
    raise_not_instance(obj, type_name);
    return false;
  }
  // A non-tuple raises TypeError, while a tuple of the wrong length raises ValueError.
  if (PyTuple_GET_SIZE(obj) != 2) {
    PyErr_Format(PyExc_ValueError, "expected tuple of length 2, but got tuple of length %zd",
                 PyTuple_GET_SIZE(obj));
    return false;
  }
  return true;
}

namespace {

bool noted(const char* param) {
  add_param_note(param);
  return false;
}

bool overflow(const char* param) {
  PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
  return noted(param);
}

}  // namespace

bool extract_str(PyObject* obj, const char* param, std::string_view& out) {
  if (!PyUnicode_Check(obj)) {
    raise_not_instance(obj, "str");
    return noted(param);
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
  if (data == nullptr) return noted(param);
  out = std::string_view(data, static_cast<size_t>(size));
  return true;
}

bool extract_bytes(PyObject* obj, const char* param, std::string_view& out) {
  if (!PyBytes_Check(obj)) {
    raise_not_instance(obj, "bytes");
    return noted(param);
  }
  out = std::string_view(PyBytes_AS_STRING(obj), static_cast<size_t>(PyBytes_GET_SIZE(obj)));
  return true;
}

bool extract_bool(PyObject* obj, const char* param, bool& out) {
  if (PyBool_Check(obj)) {
    out = obj == Py_True;
    return true;
  }
  const char* tp = Py_TYPE(obj)->tp_name;
  // NumPy booleans are recognised by type name, so no NumPy import is needed; plain ints and other
  // truthy objects are rejected.
  if (std::strcmp(tp, "numpy.bool") == 0 || std::strcmp(tp, "numpy.bool_") == 0) {
    int truth = PyObject_IsTrue(obj);
    if (truth < 0) return noted(param);
    out = truth != 0;
    return true;
  }
  raise_not_instance(obj, "bool");
  return noted(param);
}

bool extract_i64(PyObject* obj, const char* param, int64_t& out) {
  long long v = PyLong_AsLongLong(obj);
  // -1 is also a valid result, so only a pending error marks a failure.
  if (v == -1 && PyErr_Occurred()) return noted(param);
  out = v;
  return true;
}

bool extract_i32(PyObject* obj, const char* param, int32_t& out) {
  long long v = PyLong_AsLongLong(obj);
  if (v == -1 && PyErr_Occurred()) return noted(param);
  // The range is checked on the 64-bit value; for example, 2**31 raises OverflowError with the
  // parameter note.
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
    return overflow(param);
  }
  out = static_cast<int32_t>(v);
  return true;
}

bool extract_u32(PyObject* obj, const char* param, uint32_t& out) {
  long long v = PyLong_AsLongLong(obj);
  if (v == -1 && PyErr_Occurred()) return noted(param);
  // A negative value such as -1 converts to long long but is rejected here as out of range.
  if (v < 0 || v > static_cast<long long>(std::numeric_limits<uint32_t>::max())) {
    return overflow(param);
  }
  out = static_cast<uint32_t>(v);
  return true;
}

bool extract_u64(PyObject* obj, const char* param, uint64_t& out) {
  // Going through PyNumber_Index accepts objects with __index__ and rejects floats; a negative
  // value then fails in PyLong_AsUnsignedLongLong.
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (!index) return noted(param);
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return noted(param);
  out = v;
  return true;
}

bool extract_i128(PyObject* obj, const char* param, __int128& out) {
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (!index) return noted(param);
  // rc below zero means a Python error is already set; rc above zero means the value needs more
  // than 128 bits.
  int rc = om_long_as_i128(index.get(), &out);
  if (rc < 0) return noted(param);
  if (rc > 0) {
    PyErr_SetString(PyExc_OverflowError, "Python int larger than 128 bits");
    return noted(param);
  }
  return true;
}

bool extract_f64(PyObject* obj, const char* param, double& out) {
  // Exact floats take a direct read; anything else, including subclasses and ints, goes through
  // PyFloat_AsDouble.
  if (PyFloat_CheckExact(obj)) {
    out = PyFloat_AS_DOUBLE(obj);
    return true;
  }
  double v = PyFloat_AsDouble(obj);
  if (v == -1.0 && PyErr_Occurred()) return noted(param);
  out = v;
  return true;
}

}  // namespace om::py
