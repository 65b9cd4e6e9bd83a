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
[[noreturn]] void argument_index_out_of_range(size_t index, size_t count);
}  // namespace om::py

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
  constexpr Params(const char* f, const char* const* n, size_t c, size_t req, size_t kw_only)
      : fname(f), names(n), count(c), required(req), keyword_only(kw_only) {}
};

// Matches `args` to `params`: out[i] receives the argument of parameter i (borrowed) or null
// when not given. False with TypeError set for too many positional arguments, an unknown or
// repeated keyword, or a missing required argument (CPython's texts). `out` holds `size`
// entries: fewer than the parameters is an internal failure, never a write past its end.
bool parse_args(const Params& params, const Args& args, PyObject** out, size_t size);
template <size_t M>
bool parse_args(const Params& params, const Args& args, PyObject* (&out)[M]) {
  return parse_args(params, args, out, M);
}
// A function without parameters.
inline bool parse_args(const Params& params, const Args& args, std::nullptr_t) {
  return parse_args(params, args, nullptr, 0);
}

// ---- parameter lists declared once --------------------------------------------------------
//
// One declaration gives the names and required count that parsing matches against, the size of
// the argument array, and the text signature the registration puts into the docstring:
//
//   constexpr ParamList kEncode{"PyEnvironment.encode", {{"compress", "True"}, {"level", "3"}}};
//   constexpr ParamList kGetLinear{"PyExpression.get_linear", {"var"}};
//   auto argv = kEncode.parse(args);          // ArgValues<2>; false with TypeError set
//   .method<&env_encode>(kEncode, "Text")    // doc "encode($self, compress=True, level=3)
//                                            //      \n--\n\nText"
//
// A parameter without a shown default is required; required parameters come first and
// keyword-only ones last (checked while the declaration is compiled).

struct Param {
  constexpr Param(const char* n, const char* shown = nullptr, bool kw_only = false)
      : name(n), shown_default(shown), keyword_only(kw_only) {}
  const char* name;
  const char* shown_default;  // the default as the signature shows it; null: required
  bool keyword_only;
};

// The arguments of one call matched to a ParamList: `argv[i]` is borrowed, null when not given.
template <size_t N>
class ArgValues {
 public:
  explicit operator bool() const { return ok_; }
  PyObject* operator[](size_t i) const {
    if (i >= N) argument_index_out_of_range(i, N);
    return values_[i];
  }

 private:
  template <size_t>
  friend class ParamList;
  bool ok_ = false;
  PyObject* values_[N == 0 ? 1 : N] = {};
};

// The text signature "{name}({receiver, }{a, b=None, *, c=1})\n--\n\n" of a parameter list;
// `name` is the part of `fname` after its last dot, `receiver` "$self", "$cls" or null.
std::string text_signature(const Params& params, const char* const* shown_defaults,
                           const char* receiver);

template <size_t N>
class ParamList {
 public:
  constexpr ParamList(const char* fname, const Param (&params)[N]) : fname_(fname) {
    bool optional_seen = false;
    bool keyword_seen = false;
    for (size_t i = 0; i < N; ++i) {
      names_[i] = params[i].name;
      defaults_[i] = params[i].shown_default;
      const bool optional = params[i].shown_default != nullptr;
      if (params[i].keyword_only) {
        if (!keyword_seen) keyword_only_ = i;
        keyword_seen = true;
      } else if (keyword_seen) {
        throw "a positional parameter follows a keyword-only one";
      }
      if (!optional) {
        if (optional_seen) throw "a required parameter follows an optional one";
        required_ = i + 1;
      }
      optional_seen = optional_seen || optional;
    }
    if (!keyword_seen) keyword_only_ = N;
  }
  constexpr explicit ParamList(const char* fname) : fname_(fname), keyword_only_(0) {}

  static constexpr size_t size() { return N; }
  constexpr const char* fname() const { return fname_; }
  constexpr Params params() const {
    return Params(fname_, N == 0 ? nullptr : names_, N, required_, keyword_only_);
  }
  // False with TypeError set on a mismatch (CPython's texts).
  ArgValues<N> parse(const Args& args) const {
    ArgValues<N> out;
    out.ok_ = parse_args(params(), args, out.values_);
    return out;
  }
  std::string signature(const char* receiver) const {
    return text_signature(params(), N == 0 ? nullptr : defaults_, receiver);
  }

 private:
  const char* fname_;
  const char* names_[N == 0 ? 1 : N] = {};
  const char* defaults_[N == 0 ? 1 : N] = {};
  size_t required_ = 0;
  size_t keyword_only_ = N;
};

template <size_t N>
ParamList(const char*, const Param (&)[N]) -> ParamList<N>;
ParamList(const char*)->ParamList<0>;

// Adds "while processing '{param}'" to the raised exception's notes.
void add_param_note(const char* param);

// The type-mismatch TypeError: "'{type}' object is not an instance of '{expected}'" ("'None' is
// not an instance of '{expected}'" for None). Returns an empty PyRef.
PyRef raise_not_instance(PyObject* obj, const char* expected);
// Whether `obj` is a tuple of two items. False with the type-mismatch TypeError naming
// `type_name`, or ValueError "expected tuple of length 2, but got tuple of length {n}"; no note.
bool check_pair(PyObject* obj, const char* type_name);
// The __name__ of an object's type, as UTF-8.
std::string type_name_of(PyObject* obj);

// Single-argument conversions. Each returns false with the exception set and the note added.
bool extract_str(PyObject* obj, const char* param, std::string_view& out);    // str or subclass
bool extract_bytes(PyObject* obj, const char* param, std::string_view& out);  // bytes or subclass
bool extract_bool(PyObject* obj, const char* param, bool& out);               // bool or NumPy bool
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
