// PySolution methods that add and remove sample columns in place; the keys and numbers come
// through the sample conversions (python/sample_map.h).
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "binding/args.h"
#include "binding/result.h"
#include "binding/sequence.h"
#include "core/solution_stats.h"
#include "python/enums.h"
#include "python/sample_map.h"
#include "python/solution.h"

namespace om::py {

namespace {

constexpr ParamList kAddVar{"PySolution.add_var", {"var", "data", "vtype"}};
constexpr ParamList kAddVars{"PySolution.add_vars", {"vars", "data", "vtypes"}};
constexpr ParamList kRemoveVar{"PySolution.remove_var", {"var"}};
constexpr ParamList kRemoveVars{"PySolution.remove_vars", {"vars"}};

// No vtype given: a name key builds a binary column.
constexpr uint8_t kNoVtype = 5;

// A sequence of sequences of numbers: each failure carries the note naming `param` once.
bool extract_f64_vecs(PyObject* obj, const char* param, std::vector<std::vector<double>>& out) {
  // The sequence check is given `param`, so a non-sequence fails with its note already attached
  // and none is added here.
  if (!check_sequence_arg(obj, param)) return false;
  // Getting an iterator can still fail for a sequence, for example when its `__iter__` raises,
  // hence the check and the note.
  PyRef it = PyRef::steal(PyObject_GetIter(obj));
  if (!it) {
    add_param_note(param);
    return false;
  }
  // PyIter_Next gives a new reference or null, and null means either the end or an error, told
  // apart after the loop. The row extractor is given `param` and reports itself, so a bad row
  // returns without a second note.
  while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
    std::vector<double> values;
    if (!extract_f64_vec(item.get(), param, values)) return false;
    out.push_back(std::move(values));
  }
  // An exception still pending here came from the iteration itself, not from a row.
  if (PyErr_Occurred()) {
    add_param_note(param);
    return false;
  }
  return true;
}

// None maps to the sentinel so that a name key defaults to Binary; anything else goes through the
// enum conversion, and the callers attach their own parameter name when it fails.
bool vtype_code(PyObject* obj, uint8_t& out) {
  if (obj == Py_None) {
    out = kNoVtype;
    return true;
  }
  return extract_py_vtype(obj, out);
}

// The column name and the vtype in effect: a variable's own, or the code's (None: Binary).
Result<std::pair<std::string, Vtype>> resolve_key(const SampleKey& key, uint8_t code) {
  // A name key uses the given code, while a variable key ignores the code and takes both its name
  // and its vtype from the variable, so a vtype passed with a variable has no effect.
  if (const std::string* name = std::get_if<std::string>(&key.key)) {
    const Vtype vtype = code == kNoVtype ? Vtype::Binary : static_cast<Vtype>(code);
    return std::make_pair(*name, vtype);
  }
  const VarRef& var = std::get<VarRef>(key.key);
  // Either lookup may fail, and its error is returned unchanged before any lock is taken.
  OM_ASSIGN_OR_RETURN(std::string name, variable_name(var));
  OM_ASSIGN_OR_RETURN(Vtype vtype, variable_vtype(var));
  return std::make_pair(std::move(name), vtype);
}

// The environment is read before the solution is locked; the two are never held together.
Status add_column_by_key(const SolutionHandle& cell, const SampleKey& key,
                         std::vector<double> values, uint8_t code) {
  OM_ASSIGN_OR_RETURN(auto resolved, resolve_key(key, code));
  auto& [name, vtype] = resolved;
  // The write lock is taken only now and is held for the rest of the function, covering the single
  // column call.
  auto s = cell.write();
  switch (vtype) {
    case Vtype::Binary:
      return solution_add_binary_column(*s, std::move(name), std::move(values), std::nullopt);
    case Vtype::Spin:
      return solution_add_spin_column(*s, std::move(name), std::move(values), std::nullopt);
    case Vtype::Integer:
      return solution_add_integer_column(*s, std::move(name), std::move(values), std::nullopt);
    case Vtype::Real:
      return solution_add_real_column(*s, std::move(name), std::move(values));
    case Vtype::InvertedBinary:
      return {};  // inverted binaries are read through their partner; they get no column
  }
  // Reached only when `vtype` holds a value outside the listed enumerators, since every listed
  // case returns above.
  internal_failure("vtype out of range");
}

Status remove_column_by_key(const SolutionHandle& cell, const SampleKey& key) {
  // The sentinel is passed because only the name is used: a name key removes the column of that
  // name, while a variable key still resolves its vtype and can fail on that.
  OM_ASSIGN_OR_RETURN(auto resolved, resolve_key(key, kNoVtype));
  // The write guard is a temporary, so the lock is held only for this call.
  solution_remove_column(*cell.write(), resolved.first);
  return {};
}

PyRef add_var(PySolutionObject& self, Args args) {
  // A failed parse already has its exception set, so returning null propagates it.
  auto argv = kAddVar.parse(args);
  if (!argv) return {};
  SampleKey key;
  // The key extractor takes no parameter name, so the note is added here; the same holds for the
  // vtype below.
  if (!extract_sample_key(argv[0], key)) {
    add_param_note("var");
    return {};
  }
  std::vector<double> values;
  if (!extract_f64_vec(argv[1], "data", values)) return {};
  uint8_t code = kNoVtype;
  if (!vtype_code(argv[2], code)) {
    add_param_note("vtype");
    return {};
  }
  return return_result(add_column_by_key(self.value, key, std::move(values), code),
                       [] { return PyRef::none(); });
}

PyRef add_vars(PySolutionObject& self, Args args) {
  auto argv = kAddVars.parse(args);
  if (!argv) return {};
  std::vector<SampleKey> keys;
  if (!extract_sample_keys(argv[0], "vars", keys)) return {};
  std::vector<std::vector<double>> data;
  if (!extract_f64_vecs(argv[1], "data", data)) return {};
  std::vector<uint8_t> codes;
  // None fills one sentinel per key, so that list always passes the length check below.
  if (argv[2] == Py_None) {
    codes.assign(keys.size(), kNoVtype);
  } else if (!for_each_sequence_item(argv[2], "vtypes", [&codes](PyObject* item) {
               uint8_t code = kNoVtype;
               if (!vtype_code(item, code)) return false;
               codes.push_back(code);
               return true;
             })) {
    return {};
  }
  // Lists that do not pair up are refused before any column changes.
  if (data.size() != keys.size() || codes.size() != keys.size()) {
    // Example: three keys, two data rows and vtypes None give "got 3, 2 and 3".
    return raise_value_error(("vars, data and vtypes must have the same length, got " +
                              std::to_string(keys.size()) + ", " + std::to_string(data.size()) +
                              " and " + std::to_string(codes.size()))
                                 .c_str());
  }
  // Keys are applied in order, each under its own lock; a failure at key i returns at once and
  // leaves the columns of the keys before i added.
  for (size_t i = 0; i < keys.size(); ++i) {
    if (Status st = add_column_by_key(self.value, keys[i], std::move(data[i]), codes[i]); !st) {
      return raise(std::move(st).error());
    }
  }
  return PyRef::none();
}

PyRef remove_var(PySolutionObject& self, Args args) {
  auto argv = kRemoveVar.parse(args);
  if (!argv) return {};
  SampleKey key;
  if (!extract_sample_key(argv[0], key)) {
    add_param_note("var");
    return {};
  }
  return return_result(remove_column_by_key(self.value, key), [] { return PyRef::none(); });
}

PyRef remove_vars(PySolutionObject& self, Args args) {
  auto argv = kRemoveVars.parse(args);
  if (!argv) return {};
  std::vector<SampleKey> keys;
  if (!extract_sample_keys(argv[0], "vars", keys)) return {};
  // The same order rule applies here: keys removed before a failing one stay removed.
  for (const SampleKey& key : keys) {
    if (Status st = remove_column_by_key(self.value, key); !st) return raise(std::move(st).error());
  }
  return PyRef::none();
}

}  // namespace

void add_solution_editing(ClassOf<SolutionHandle>& def) {
  // All four methods change the solution and are registered with the exclusive borrow.
  def.method<&add_var, Borrow::Exclusive>(kAddVar)
      .method<&add_vars, Borrow::Exclusive>(kAddVars)
      .method<&remove_var, Borrow::Exclusive>(kRemoveVar)
      .method<&remove_vars, Borrow::Exclusive>(kRemoveVars);
}

}  // namespace om::py
