// The class constructor and the constructors from dictionaries.
// from dictionaries.
#include "python/solution_constructors.h"

#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/py_exceptions.h"
#include "binding/pyerr.h"
#include "binding/result.h"
#include "binding/sequence.h"
#include "core/evaluation.h"
#include "python/convert.h"
#include "python/enums.h"
#include "python/environment.h"
#include "python/solution.h"
#include "python/solution_constructors_shared.h"
#include "python/solution_timing.h"

namespace om::py {

// ---- dictionaries of samples ---------------------------------------------------------------

namespace {

// Sample dictionaries converted before any other work: names interned (copied, so that Python
// code run by a conversion cannot take them away), variables kept as handles, values as doubles.
// A key is a name id, or kVarKey | position in `vars`.
constexpr uint32_t kVarKey = 0x80000000u;

// Lookups by string_view without making a string.
struct NameHash {
  using is_transparent = void;
  // Hashes through string_view, so a std::string key and a string_view probe of the same text give
  // the same hash. With `is_transparent` and `std::equal_to<>`, `name_ids.find` can take a view
  // without building a string.
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// All samples in flat form. A name key is an index into `names`, and a variable key is `kVarKey`
// or'ed with an index into `vars`.
struct DictSamples {
  std::vector<std::string> names;
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> name_ids;
  std::vector<VarRef> vars;
  struct Entry {
    uint32_t key;
    double value;
  };
  std::vector<Entry> entries;
  // Starts as {0}. Each dict read appends its end, so three dicts of 3, 2 and 3 entries give {0,
  // 3, 5, 8}.
  std::vector<size_t> starts{0};  // sample i holds entries[starts[i], starts[i + 1])
  // The str key met at each dict position and its name id: dicts built alike share their key
  // objects, which then need no hashing. Held, so an address is never reused meanwhile.
  std::vector<std::pair<PyRef, uint32_t>> key_cache;

  // One sample per appended end: with starts {0, 3, 5}, size() is 2 and length(1) is 5 - 3 = 2.
  size_t size() const { return starts.size() - 1; }
  size_t length(size_t i) const { return starts[i + 1] - starts[i]; }

  // Returns the id already given to this text, or the next id. Ids stay below `kVarKey` so a name
  // key never has the top bit set. The map key is its own copy of the string, so growth of `names`
  // does not disturb lookups.
  uint32_t intern(std::string_view name) {
    auto it = name_ids.find(name);
    if (it != name_ids.end()) return it->second;
    if (names.size() >= kVarKey) internal_failure("too many distinct names");
    const auto id = static_cast<uint32_t>(names.size());
    names.emplace_back(name);
    name_ids.emplace(names.back(), id);
    return id;
  }
};

// Two variable keys match when their indices are equal and their environments are either the same
// cell or equal in content.
bool same_variable(const VarRef& a, const VarRef& b) {
  return a.idx.v == b.idx.v && (a.env.same_cell(b.env) || environment_equal_contents(a.env, b.env));
}

// One dict (or subclass): keys in dict order, a repeated variable key keeps its first position
// and takes the later value. TypeError naming `dict` for another object. The dict is walked in
// place; key and value are held while a conversion may run Python code (`_v`, `__float__`),
// and a dict that changes size meanwhile is refused.
bool read_sample_dict(PyObject* obj, DictSamples& out) {
  if (!PyDict_Check(obj)) {
    raise_not_instance(obj, "dict");
    return false;
  }
  // Size taken before the walk, compared after each conversion that may run Python code.
  const Py_ssize_t size = PyDict_GET_SIZE(obj);
  // Maps a variable index to the entry of its first key in this dict. `emplace` keeps that first
  // entry for later matches.
  std::unordered_map<uint32_t, size_t> var_pos;  // variable index -> entry, for repeats
  // Counts every dict position on both paths, so a cache slot always refers to the same position
  // across dicts.
  size_t at = 0;                                 // position in the dict, for the key cache
  Py_ssize_t pos = 0;
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  while (PyDict_Next(obj, &pos, &k, &v)) {
    uint32_t key = 0;
    std::optional<size_t> repeat;
    double value = 0.0;
    // Fast path: exact str key and exact float or int value.
    if (PyUnicode_CheckExact(k) && (PyFloat_CheckExact(v) || PyLong_CheckExact(v))) {
      // The plain case: nothing here runs Python code. The key first, then the value.
      if (at < out.key_cache.size() && out.key_cache[at].first.get() == k) {
        key = out.key_cache[at].second;
      } else {
        Py_ssize_t n = 0;
        // Fails with the exception set for a string that has no UTF-8 form, such as one holding
        // lone surrogates.
        const char* text = PyUnicode_AsUTF8AndSize(k, &n);
        if (text == nullptr) return false;
        key = out.intern(std::string_view(text, static_cast<size_t>(n)));
        // Grows the cache only as far as this position, so slot `at` always corresponds to dict
        // position `at`.
        if (at >= out.key_cache.size()) out.key_cache.resize(at + 1);
        out.key_cache[at] = {PyRef::borrow(k), key};
      }
      if (PyFloat_CheckExact(v)) {
        value = PyFloat_AS_DOUBLE(v);
      } else {
        // An int too large for a double raises OverflowError. The -1.0 result is ambiguous, so the
        // error indicator decides.
        value = PyLong_AsDouble(v);
        if (value == -1.0 && PyErr_Occurred()) return false;
      }
      ++at;
      out.entries.push_back({key, value});
      continue;
    }
    ++at;
    // Owned references: the conversions below may run Python code that changes the dict and would
    // otherwise drop the last reference to `k` or `v`.
    PyRef key_obj = PyRef::borrow(k);
    PyRef value_obj = PyRef::borrow(v);
    // Accepts str subclasses too. Their names are interned but never cached, since their hashing
    // or equality may be overridden.
    if (PyUnicode_Check(k)) {
      Py_ssize_t n = 0;
      const char* text = PyUnicode_AsUTF8AndSize(k, &n);
      if (text == nullptr) return false;
      key = out.intern(std::string_view(text, static_cast<size_t>(n)));
    } else if (std::optional<VarRef> var = try_extract_variable(k)) {
      // A repeat needs both a matching index and the same variable. The stored variable is found
      // through the key of the first entry.
      auto it = var_pos.find(var->idx.v);
      if (it != var_pos.end() &&
          same_variable(out.vars[out.entries[it->second].key & ~kVarKey], *var)) {
        repeat = it->second;
      } else {
        // Top bit marks a variable key. The low bits are the variable's position in `vars`.
        key = kVarKey | static_cast<uint32_t>(out.vars.size());
        out.vars.push_back(std::move(*var));
      }
    } else {
      raise_type_error("keys have to be 'str' or 'Variable'");
      return false;
    }
    // Non-float values go through `PyFloat_AsDouble`, which may call `__float__` or `__index__`.
    value = PyFloat_CheckExact(v) ? PyFloat_AS_DOUBLE(v) : PyFloat_AsDouble(v);
    if (value == -1.0 && PyErr_Occurred()) return false;
    if (PyDict_GET_SIZE(obj) != size) internal_failure("dictionary changed size during iteration");
    // A repeated variable updates the value at its first position and adds no entry, so it counts
    // once toward the sample's length.
    if (repeat) {
      out.entries[*repeat].value = value;
      continue;
    }
    if ((key & kVarKey) != 0) var_pos.emplace(out.vars.back().idx.v, out.entries.size());
    out.entries.push_back({key, value});
  }
  // Closes this sample, even for an empty dict. A successful call therefore always adds exactly
  // one sample.
  out.starts.push_back(out.entries.size());
  return true;
}

// Each item of the sequence becomes one sample, in sequence order.
bool read_sample_dicts(PyObject* obj, const char* param, DictSamples& out) {
  return for_each_sequence_item(obj, param,
                                [&out](PyObject* item) { return read_sample_dict(item, out); });
}

// The name of a key (a variable's current name; its failure is returned).
Result<std::string> key_name(const DictSamples& d, uint32_t key) {
  // Name keys resolve without failure. Variable keys ask for the variable's name at this moment.
  if ((key & kVarKey) == 0) return d.names[key];
  return variable_name(d.vars[key & ~kVarKey]);
}

std::string inverted_text(const std::string& name) {
  return "cannot set values for inverted binary variables directly. Value is determined based "
         "on it's counterpart '" +
         name + "'";
}

// from_dict / from_dicts after the conversions: the columns of the names of the first sample in
// environment order, then every value through the typed push.
PyRef build_from_dicts(const DictSamples& d, const ResolvedContext& ctx,
                       std::optional<Timing> timing, std::optional<std::vector<uint64_t>> counts,
                       std::optional<std::vector<double>> energies,
                       const std::optional<PyModelPayload>& model, std::optional<double> tol,
                       bool empty_is_final) {
  // Sense and timing are set first, so an empty batch still carries them.
  Solution s;
  s.sense = ctx.sense;
  s.timing = timing;
  const size_t n = d.size();
  // Only for from_dicts. from_dict always reads exactly one sample, so n is 1 there.
  if (n == 0 && empty_is_final) return new_py_solution(std::move(s));
  // Per-sample lists out of step are refused before anything is folded.
  if (counts && counts->size() != n) {
    raise_length_mismatch("counts");
    return {};
  }
  if (energies && energies->size() != n) {
    raise_length_mismatch("energies");
    return {};
  }
  // Without counts, each sample counts once. For n = 3 this gives {1, 1, 1}.
  s.counts = counts ? std::move(*counts) : std::vector<uint64_t>(n, 1);
  if (energies) s.raw_energies = std::move(energies);

  // Names of the first sample.
  std::unordered_map<std::string, size_t> first_names;
  // Only the first sample's names choose the columns. Later samples must use the same set.
  if (n > 0) {
    for (size_t e = d.starts[0]; e < d.starts[1]; ++e) {
      Result<std::string> name = key_name(d, d.entries[e].key);
      if (!name) return raise_constructor_error(std::move(name).error(), true);
      first_names.emplace(std::move(*name), 0);
    }
  }
  // Columns in environment order.
  std::vector<EnvVar> vars = environment_snapshot(ctx.env);
  std::unordered_map<std::string_view, size_t> column_of;
  std::vector<SampleCol> cols;
  std::vector<std::string> col_names;
  // Environment variables that the first sample does not name get no column. An inverted binary
  // named by the first sample is refused.
  for (const EnvVar& v : vars) {
    if (first_names.count(v.name) == 0) continue;
    if (v.vtype == Vtype::InvertedBinary) {
      return raise(OrvaneModelError(ErrorKind::SampleUnexpectedVariable, inverted_text(v.name)));
    }
    col_names.push_back(v.name);
    cols.push_back(SampleCol{sample_kind_of(v.vtype), {}});
    cols.back().values.reserve(n);
  }
  // Filled only after `col_names` is complete. Growing the vector could move the strings that
  // these views point into.
  for (size_t c = 0; c < col_names.size(); ++c) column_of.emplace(col_names[c], c);

  // Column of every key, found once.
  constexpr size_t kUnknown = SIZE_MAX - 1;
  constexpr size_t kNotLooked = SIZE_MAX;
  std::vector<size_t> name_col(d.names.size(), kNotLooked);
  std::vector<size_t> var_col(d.vars.size(), kNotLooked);
  // Holds the last sample index that wrote each column. The initial SIZE_MAX matches no sample.
  std::vector<size_t> written(cols.size(), SIZE_MAX);
  // Validated once; reported at the first binary, spin or integer value, where it applies.
  const Result<double> resolved = resolve_tolerance(tol);
  // Every sample must have the first sample's entry count. A sample with fewer entries would leave
  // some columns short.
  const size_t width = n > 0 ? d.length(0) : 0;
  for (size_t i = 0; i < n; ++i) {
    if (d.length(i) != width) {
      return raise(OrvaneModelError(
          ErrorKind::SampleIncorrectLength,
          "expected " + std::to_string(width) + ", is " + std::to_string(d.length(i))));
    }
    for (size_t e = d.starts[i]; e < d.starts[i + 1]; ++e) {
      const uint32_t key = d.entries[e].key;
      // Reference into the per-key cache, so each distinct key resolves its name and column once
      // for all samples.
      size_t& slot = (key & kVarKey) ? var_col[key & ~kVarKey] : name_col[key];
      if (slot == kNotLooked) {
        Result<std::string> name = key_name(d, key);
        if (!name) return raise_constructor_error(std::move(name).error(), true);
        auto it = column_of.find(*name);
        slot = it == column_of.end() ? kUnknown : it->second;
      }
      // A name outside the chosen columns: either a first-sample name missing from the
      // environment, or a later sample naming another variable.
      if (slot == kUnknown) {
        Result<std::string> name = key_name(d, key);
        if (!name) return raise_constructor_error(std::move(name).error(), true);
        return raise(OrvaneModelError(ErrorKind::SampleUnexpectedVariable, *name));
      }
      if (written[slot] == i) {
        // A str key and a variable key naming one variable: two values for one cell.
        raise_value_error(("sample at index '" + std::to_string(i) + "' assigns '" +
                           col_names[slot] + "' more than once.")
                              .c_str());
        return {};
      }
      written[slot] = i;
      SampleCol& col = cols[slot];
      double stored = 0.0;
      // Real columns need no tolerance, so a bad `tol` is only an error once a binary, spin or
      // integer value is stored.
      if (col.kind != SampleKind::Real && !resolved) return raise(resolved.error());
      // Converts the value for the column's kind within the tolerance. A value the kind cannot
      // hold is refused.
      if (!typed_sample_value(col.kind, d.entries[e].value, resolved ? *resolved : 0.0, stored)) {
        return raise(OrvaneModelError(ErrorKind::SampleIncompatibleVtype));
      }
      col.values.push_back(stored);
    }
  }
  for (size_t c = 0; c < cols.size(); ++c)
    s.samples.insert(std::move(col_names[c]), std::move(cols[c]));
  // Columns are handed over in environment order before the solution is finished with the model
  // and tolerance.
  return finish_solution(std::move(s), model, tol, true);
}

// ---- from_dict, from_dicts ------------------------------------------------------------------

constexpr ParamList kFromDict{
    "PySolution.from_dict", {"data", "env", "model", "timing", "counts", "sense", "energy", "tol"}};
constexpr ParamList kFromDicts{
    "PySolution.from_dicts",
    {"data", "env", "model", "timing", "counts", "sense", "energies", "tol"}};

// A single dict makes one sample. The scalar `counts` and `energy` become one-element lists so
// they match that one sample.
PyRef from_dict(Args args) {
  auto argv = kFromDict.parse(args);
  if (!argv) return {};
  DictSamples d;
  // Adds a note naming the parameter to the exception already set by the dict reading.
  if (!read_sample_dict(argv[0], d)) {
    add_param_note("data");
    return {};
  }
  std::optional<EnvHandle> env;
  std::optional<PyModelPayload> model;
  std::optional<Timing> timing;
  std::optional<std::vector<uint64_t>> counts;
  std::optional<Sense> sense;
  std::optional<std::vector<double>> energies;
  std::optional<double> tol;
  if (!read_env_arg(argv[1], env) || !read_model_arg(argv[2], model) ||
      !read_timing_arg(argv[3], timing)) {
    return {};
  }
  if (argv[4] != Py_None) {
    uint64_t c = 0;
    if (!extract_u64(argv[4], "counts", c)) return {};
    counts = std::vector<uint64_t>{c};
  }
  if (!read_sense_arg(argv[5], sense)) return {};
  if (argv[6] != Py_None) {
    double e = 0.0;
    if (!extract_f64(argv[6], "energy", e)) return {};
    energies = std::vector<double>{e};
  }
  if (!read_tol_arg(argv[7], tol)) return {};
  ResolvedContext ctx;
  // Resolves environment, model and sense together into the context that chooses columns and
  // sense.
  if (!resolve_solution_context(env, model, sense, ctx)) return {};
  return build_from_dicts(d, ctx, timing, std::move(counts), std::move(energies), model, tol,
                          false);
}

// The same build as from_dict, except that an empty sequence returns an empty solution before any
// length checks.
PyRef from_dicts(Args args) {
  auto argv = kFromDicts.parse(args);
  if (!argv) return {};
  DictSamples d;
  if (!read_sample_dicts(argv[0], "data", d)) return {};
  BatchArgs a;
  // Reads the remaining parameters in order, starting at `env`, as one batch.
  if (!read_batch_args(argv, 1, a)) return {};
  return build_from_dicts(d, a.ctx, a.timing, std::move(a.counts), std::move(a.energies), a.model,
                          a.tol, true);
}

// ---- the class constructor ------------------------------------------------------------------

constexpr ParamList kNew{
    "PySolution",
    {"samples", "counts", "raw_energies", "obj_values", "feasible", "constraints",
     "variables_bounds", "timing", "sense", "env", "vtypes", "tol"}};

// A flag as `extract_bool` reads it: a bool, or a NumPy bool by its truth value; anything else is
// the type-mismatch TypeError naming bool (a truthy object is no flag).
bool read_flag(PyObject* item, bool& out) {
  // Only the two bool singletons pass here, compared by identity.
  if (PyBool_Check(item)) {
    out = item == Py_True;
    return true;
  }
  // NumPy bools are recognised by type name, so NumPy is never imported.
  const std::string_view tp = Py_TYPE(item)->tp_name;
  if (tp == "numpy.bool" || tp == "numpy.bool_") {
    // Truth testing can run Python code and fail, giving a negative result with the exception set.
    const int truth = PyObject_IsTrue(item);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
  }
  raise_not_instance(item, "bool");
  return false;
}

bool read_bools(PyObject* obj, const char* param, std::vector<bool>& out) {
  // The sequence reading adds the note once.
  return for_each_sequence_item(obj, param, [&out](PyObject* item) {
    bool flag = false;
    if (!read_flag(item, flag)) return false;
    out.push_back(flag);
    return true;
  });
}

// A dict (or subclass) of str to flags: pairs in dict order.
bool read_flag_dict(PyObject* obj, std::vector<std::pair<std::string, bool>>& out) {
  // Only dicts and their subclasses are accepted. The error names the expected type.
  if (!PyDict_Check(obj)) {
    raise_not_instance(obj, "dict");
    return false;
  }
  Py_ssize_t pos = 0;
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  while (PyDict_Next(obj, &pos, &k, &v)) {
    // Each key must be a str or str subclass. A value must pass `read_flag`.
    if (!PyUnicode_Check(k)) {
      raise_not_instance(k, "str");
      return false;
    }
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(k, &n);
    if (text == nullptr) return false;
    bool flag = false;
    if (!read_flag(v, flag)) return false;
    out.emplace_back(std::string(text, static_cast<size_t>(n)), flag);
  }
  return true;
}

using FlagMaps = std::vector<std::vector<std::pair<std::string, bool>>>;
using FlagLists = std::vector<std::pair<std::string, std::vector<bool>>>;

// Reads and type-checks every argument before building. Samples become raw value lists by name,
// and those lists become typed columns. Per-sample lists are then checked against the sample
// count, and the result is aggregated.
PyRef solution_new(PyTypeObject* cls, Args args) {
  auto argv = kNew.parse(args);
  if (!argv) return {};
  DictSamples d;
  if (!read_sample_dicts(argv[0], "samples", d)) return {};
  std::optional<std::vector<uint64_t>> counts;
  std::optional<std::vector<double>> raw_energies;
  std::optional<std::vector<double>> obj_values;
  std::optional<std::vector<bool>> feasible;
  std::optional<FlagMaps> constraints;
  std::optional<FlagLists> bounds;
  std::optional<Timing> timing;
  std::optional<Sense> sense;
  std::optional<EnvHandle> env;
  std::optional<std::vector<Vtype>> vtypes;
  std::optional<double> tol;
  if (!read_counts_arg(argv[1], "counts", counts) ||
      !read_f64s_arg(argv[2], "raw_energies", raw_energies) ||
      !read_f64s_arg(argv[3], "obj_values", obj_values)) {
    return {};
  }
  // `emplace` engages the optional only when the argument is given, so None leaves `feasible`
  // unset.
  if (argv[4] != Py_None && !read_bools(argv[4], "feasible", feasible.emplace())) return {};
  if (argv[5] != Py_None &&
      !for_each_sequence_item(argv[5], "constraints", [&constraints](PyObject* item) {
        if (!constraints) constraints.emplace();
        constraints->emplace_back();
        return read_flag_dict(item, constraints->back());
      })) {
    return {};
  }
  // An empty sequence never runs the callback. This still engages `constraints`, so the empty list
  // is checked against the sample count.
  if (argv[5] != Py_None && !constraints) constraints.emplace();
  if (argv[6] != Py_None) {
    PyObject* obj = argv[6];
    if (!PyDict_Check(obj)) {
      raise_not_instance(obj, "dict");
      add_param_note("variables_bounds");
      return {};
    }
    bounds.emplace();
    Py_ssize_t pos = 0;
    PyObject* k = nullptr;
    PyObject* v = nullptr;
    while (PyDict_Next(obj, &pos, &k, &v)) {
      PyRef key_obj = PyRef::borrow(k);  // held while the flags are read
      PyRef value_obj = PyRef::borrow(v);
      std::string_view name;
      // The view points into the key object held by `key_obj`. It is copied into a std::string
      // below, before the next key.
      if (!extract_str(k, "variables_bounds", name)) return {};
      std::vector<bool> flags;
      if (!read_bools(v, "variables_bounds", flags)) return {};
      bounds->emplace_back(std::string(name), std::move(flags));
    }
  }
  if (!read_timing_arg(argv[7], timing) || !read_sense_arg(argv[8], sense) ||
      !read_env_arg(argv[9], env)) {
    return {};
  }
  if (argv[10] != Py_None) {
    vtypes.emplace();
    if (!for_each_sequence_item(argv[10], "vtypes", [&vtypes](PyObject* item) {
          uint8_t v = 0;
          if (!extract_py_vtype(item, v)) return false;
          vtypes->push_back(static_cast<Vtype>(v));
          return true;
        })) {
      return {};
    }
  }
  if (!read_tol_arg(argv[11], tol)) return {};

  Solution s;
  s.timing = timing;
  // Minimisation unless a sense is given.
  s.sense = sense.value_or(Sense::Min);
  const size_t n = d.size();
  // Builds through `cls`, so a subclass call gets an instance of the subclass.
  auto make = [cls](Solution sol) {
    return create_instance(cls, SolutionHandle::make(std::move(sol)));
  };
  // No samples: an empty solution is returned, and counts, energies and the flag arguments are
  // never checked.
  if (n == 0) return make(std::move(s));
  const size_t k = d.length(0);
  // The number of types must equal the first sample's entry count.
  if (vtypes && vtypes->size() != k) {
    return raise_value_error(
        "The number of variables does not match the number of variable types.");
  }
  if (counts && counts->size() != n) return raise_length_mismatch("counts"), PyRef();
  if (raw_energies && raw_energies->size() != n) return raise_length_mismatch("energies"), PyRef();
  if (obj_values && obj_values->size() != n) return raise_length_mismatch("obj_values"), PyRef();
  s.counts = counts ? std::move(*counts) : std::vector<uint64_t>(n, 1);
  s.raw_energies = std::move(raw_energies);
  s.obj_values = std::move(obj_values);

  // Environment (its absence is reported only when the types are needed from it).
  std::optional<EnvHandle> the_env = env;
  if (!the_env) the_env = active_environment();
  std::vector<std::string> column_list;
  std::vector<EnvVar> vars;
  // With an environment, candidate columns are all its names in its order. Without one, they are
  // the first sample's names in dict order.
  if (the_env) {
    vars = environment_snapshot(*the_env);
    for (const EnvVar& v : vars) column_list.push_back(v.name);
  } else {
    for (size_t e = d.starts[0]; e < d.starts[1]; ++e) {
      Result<std::string> name = key_name(d, d.entries[e].key);
      if (!name) return raise(std::move(name).error());
      column_list.push_back(std::move(*name));
    }
  }
  std::vector<std::string> raw_names;
  std::unordered_map<std::string, size_t> raw_of;
  for (const std::string& name : column_list) {
    // Keeps each name at its first position. A repeated name is listed once.
    if (raw_of.emplace(name, raw_names.size()).second) raw_names.push_back(name);
  }
  std::vector<std::vector<double>> raw(raw_names.size());
  for (size_t i = 0; i < n; ++i) {
    if (d.length(i) != k) return raise_value_error("samples have different lengths.");
    // Values are appended to the raw list of their name. A name outside the candidate columns is
    // refused as a variable that does not exist.
    for (size_t e = d.starts[i]; e < d.starts[i + 1]; ++e) {
      Result<std::string> name = key_name(d, d.entries[e].key);
      if (!name) return raise(std::move(name).error());
      auto it = raw_of.find(*name);
      if (it == raw_of.end()) {
        return raise(OrvaneModelError(ErrorKind::VariableNotExisting, *name));
      }
      raw[it->second].push_back(d.entries[e].value);
    }
  }
  // Type table.
  std::unordered_map<std::string, Vtype> types;
  // Types pair with `column_list` by position, stopping at the shorter of the two lists.
  if (vtypes) {
    for (size_t i = 0; i < column_list.size() && i < vtypes->size(); ++i) {
      types[column_list[i]] = (*vtypes)[i];
    }
  } else if (the_env) {
    for (const EnvVar& v : vars) types[v.name] = v.vtype;
  } else {
    raise_no_active_environment();
    return {};
  }
  // Typed columns.
  for (size_t c = 0; c < raw_names.size(); ++c) {
    auto t = types.find(raw_names[c]);
    if (t == types.end()) {
      return raise_value_error(
          "The number of variables does not match the number of variable types.");
    }
    if (t->second == Vtype::InvertedBinary) continue;
    if (raw[c].size() != n) {
      // A variable the samples leave out, or one assigned twice in a sample.
      return raise_length_mismatch(("variable '" + raw_names[c] + "'").c_str()), PyRef();
    }
    Status st;
    // Binary, spin and integer columns are checked against the tolerance. Real columns take their
    // values as they are.
    switch (t->second) {
      case Vtype::Binary:
        st = solution_add_binary_column(s, raw_names[c], std::move(raw[c]), tol);
        break;
      case Vtype::Spin:
        st = solution_add_spin_column(s, raw_names[c], std::move(raw[c]), tol);
        break;
      case Vtype::Integer:
        st = solution_add_integer_column(s, raw_names[c], std::move(raw[c]), tol);
        break;
      case Vtype::Real:
        st = solution_add_real_column(s, raw_names[c], std::move(raw[c]));
        break;
      case Vtype::InvertedBinary:
        break;
    }
    if (!st) return raise(std::move(st).error());
  }
  if (feasible) {
    if (feasible->size() != n) return raise_length_mismatch("feasible"), PyRef();
    s.feasible = std::move(feasible);
  }
  // Turns per-sample maps into one flag list per constraint name. For [{a: True}, {a: False, b:
  // True}], `a` gets [True, False] and `b` gets [True], so `b` fails the length check.
  if (constraints) {
    if (constraints->size() != n) return raise_length_mismatch("constraints"), PyRef();
    for (const auto& map : *constraints) {
      for (const auto& [name, flag] : map) s.constraints[name].push_back(flag);
    }
    for (const auto& [name, flags] : s.constraints) {
      // Maps that name different constraints leave lists out of step with the samples.
      if (flags.size() != n) return raise_length_mismatch("constraints"), PyRef();
    }
  }
  if (bounds) {
    for (size_t i = 0; i < bounds->size(); ++i) {
      // Each variable's flag list must hold one flag per sample. The error gives the dict
      // position.
      if ((*bounds)[i].second.size() != n) {
        return raise_value_error(("variables_bounds at index '" + std::to_string(i) +
                                  "' length does not match number of samples.")
                                     .c_str());
      }
    }
    for (auto& [name, flags] : *bounds) s.variable_bounds[name] = std::move(flags);
  }
  // Aggregation runs last, after every column and per-sample list has been stored and checked.
  if (Status st = solution_aggregate(s); !st) return raise(std::move(st).error());
  return make(std::move(s));
}

}  // namespace

// Registers the constructor and the two static builders with their parameter lists, which are also
// used for parsing.
void add_solution_constructors(ClassOf<SolutionHandle>& def) {
  def.constructor<&solution_new>(kNew)
      .static_method<&from_dict>(kFromDict)
      .static_method<&from_dicts>(kFromDicts);
}

}  // namespace om::py
