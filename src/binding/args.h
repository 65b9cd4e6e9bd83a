// Argument parsing for fast-call methods and constructors, and the conversions of single
// arguments. A conversion that fails leaves its exception set, with the note
// "while processing '{param}'" added (class and message unchanged).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "binding/pyref.h"

namespace om::py {

// The arguments of one call: the vectorcall form (`args`, `nargs`, `kwnames` with the keyword
// values after the positional ones) or the tuple/dict form of tp_new.
struct Args {
  PyObject* const* args = nullptr;
  Py_ssize_t nargs = 0;
  PyObject* kwnames = nullptr;  // tuple of str, or null
  PyObject* kwargs = nullptr;   // dict, or null (tuple/dict form only)

  static Args vectorcall(PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    return Args{args, PyVectorcall_NARGS(nargsf), kwnames, nullptr};
  }
  static Args tuple_dict(PyObject* tuple, PyObject* dict) {
    return Args{tuple == nullptr ? nullptr : &PyTuple_GET_ITEM(tuple, 0),
                tuple == nullptr ? 0 : PyTuple_GET_SIZE(tuple), nullptr, dict};
  }
  bool empty() const {
    return nargs == 0 && (kwnames == nullptr || PyTuple_GET_SIZE(kwnames) == 0) &&
           (kwargs == nullptr || PyDict_GET_SIZE(kwargs) == 0);
  }
};

// A parameter list: `names` in order, the first `required` of them required, those from
// `keyword_only` on accepted by keyword only. `fname` is the name used in the TypeError texts
// ("PyVtype._from_capsule" gives "PyVtype._from_capsule() missing 1 required ...").
struct Params {
  const char* fname;
  const char* const* names;
  size_t count;
  size_t required;
  size_t keyword_only;

  template <size_t N>
  constexpr Params(const char* f, const char* const (&n)[N], size_t req)
      : fname(f), names(n), count(N), required(req), keyword_only(N) {}
  template <size_t N>
  constexpr Params(const char* f, const char* const (&n)[N], size_t req, size_t kw_only)
      : fname(f), names(n), count(N), required(req), keyword_only(kw_only) {}
  // No parameters at all.
  constexpr explicit Params(const char* f)
      : fname(f), names(nullptr), count(0), required(0), keyword_only(0) {}
};

// Matches `args` to `params`: out[i] receives the argument of parameter i (borrowed) or null
// when not given. False with TypeError set for too many positional arguments, an unknown or
// repeated keyword, or a missing required argument (CPython's texts).
bool parse_args(const Params& params, const Args& args, PyObject** out);

// Adds "while processing '{param}'" to the raised exception's notes.
void add_param_note(const char* param);

// The type-mismatch TypeError: "'{type}' object is not an instance of '{expected}'" ("'None' is
// not an instance of '{expected}'" for None). Returns an empty PyRef.
PyRef raise_not_instance(PyObject* obj, const char* expected);
// The __name__ of an object's type, as UTF-8.
std::string type_name_of(PyObject* obj);

// Single-argument conversions. Each returns false with the exception set and the note added.
bool extract_str(PyObject* obj, const char* param, std::string_view& out);  // str or subclass
bool extract_bytes(PyObject* obj, const char* param, std::string_view& out);  // bytes or subclass
bool extract_bool(PyObject* obj, const char* param, bool& out);  // bool or NumPy bool
bool extract_i64(PyObject* obj, const char* param, int64_t& out);
bool extract_i32(PyObject* obj, const char* param, int32_t& out);
bool extract_u32(PyObject* obj, const char* param, uint32_t& out);
bool extract_u64(PyObject* obj, const char* param, uint64_t& out);
bool extract_f64(PyObject* obj, const char* param, double& out);
// An int, or an object with __index__; more than 128 bits: OverflowError
// "Python int larger than 128 bits".
bool extract_i128(PyObject* obj, const char* param, __int128& out);

// Lengths reported by Python objects only cap a pre-reservation; this is the cap.
inline constexpr size_t kMaxReserveHint = size_t{1} << 16;
inline size_t reserve_hint(Py_ssize_t reported) {
  if (reported <= 0) return 0;
  return static_cast<size_t>(reported) < kMaxReserveHint ? static_cast<size_t>(reported)
                                                          : kMaxReserveHint;
}

}  // namespace om::py
