/*
 * Defines the PyVariable Python type over a VarRef, which pairs an environment handle with a
 * variable index. The constructor parses a name, a vtype and either a bounds object or
 * `lower`/`upper`, falls back to the active environment, and adds the variable through
 * add_variable_locked. Getters, str, repr and hash look the variable up in its environment on each
 * call and raise VariableNotExisting once it is gone. `_to_capsule` produces an (index, capsule)
 * pair over the shared environment, and `_from_capsule` rebuilds a variable from that pair. The
 * operators come from variable_ops through add_variable_operators while the class definition is
 * being built.
 */
#include "python/variable.h"

#include <optional>
#include <string>

#include "binding/capsule.h"
#include "binding/py_exceptions.h"
#include "binding/result.h"
#include "core/expression.h"
#include "hashing/siphash.h"
#include "io/text_variable.h"
#include "python/bounds.h"
#include "python/convert.h"
#include "python/enums.h"
#include "python/environment.h"
#include "python/variable_ops.h"

namespace om::py {

namespace {

// read_cell_capsule checks the capsule against this name, so the writer and the reader must use
// the same string.
constexpr const char* kCapsuleName = "builtins.capsule.PyVar";
constexpr const char* kBoundsConflictText =
    "`bounds` cannot be combined with `lower` or `upper`; pass either `bounds=` or "
    "`lower=`/`upper=`";

// `lower` and `upper` default to "..." rather than None, so an omitted argument arrives as null
// and is skipped. Any value given explicitly, None included, reaches extract_bound.
constexpr ParamList kNew{
    "PyVariable",
    {"name", "vtype", {"bounds", "None"}, {"env", "None"}, {"lower", "..."}, {"upper", "..."}}};
constexpr ParamList kFromCapsule{"PyVariable._from_capsule", {"capsule"}};

PyRef variable_new(PyTypeObject* cls, Args args) {
  auto argv = kNew.parse(args);
  if (!argv) return {};

  std::string_view name;
  if (!extract_str(argv[0], "name", name)) return {};
  uint8_t vtype_value = 0;
  if (!extract_py_vtype(argv[1], vtype_value)) {
    add_param_note("vtype");
    return {};
  }
  std::optional<BoundsHandle> bounds;
  if (argv[2] != nullptr && argv[2] != Py_None) {
    BoundsHandle b;
    if (!extract_bounds(argv[2], "bounds", b)) return {};
    bounds = std::move(b);
  }
  std::optional<EnvHandle> env;
  if (argv[3] != nullptr && argv[3] != Py_None) {
    EnvHandle e;
    if (!extract_environment_arg(argv[3], "env", e)) return {};
    env = std::move(e);
  }
  std::optional<Bound> lower, upper;
  if (argv[4] != nullptr && !extract_bound(argv[4], "lower", lower)) return {};
  if (argv[5] != nullptr && !extract_bound(argv[5], "upper", upper)) return {};

  const auto vtype = static_cast<Vtype>(vtype_value);
  // Inverted-binary variables cannot be created directly. The error is raised before any
  // environment is read.
  if (vtype == Vtype::InvertedBinary) {
    return raise(
        OrvaneModelError(ErrorKind::UnsupportedOperation, std::string(kNoDirectInvertedBinary)));
  }

  // `lazy` stays empty when no bound is given. For example, `bounds=b` together with `lower=0`
  // raises TypeError, while `lower=0` alone gives LazyBounds{0, empty}.
  std::optional<LazyBounds> lazy;
  if (bounds) {
    if (lower || upper) return raise_type_error(kBoundsConflictText);
    // The sides of the bounds object are copied out under its read guard.
    lazy = bounds->read()->sides;
  } else if (lower || upper) {
    lazy = LazyBounds{lower, upper};
  }

  // An explicit `env` takes priority; otherwise the active environment is used, and with none
  // active the call raises.
  if (!env) {
    env = active_environment();
    if (!env) {
      raise_no_active_environment();
      return {};
    }
  }

  // The instance is created with `cls`, so a Python subclass constructs its own type; a failure
  // from add_variable_locked is raised instead.
  return return_result(add_variable_locked(std::move(*env), name, vtype, lazy),
                       [cls](VarRef var) { return create_instance(cls, std::move(var)); });
}

// Existence is checked first, so a removed variable raises rather than reporting an index that no
// longer refers to anything.
PyRef variable_id(PyVariableObject& self) {
  if (auto ok = variable_check_exists(self.value); !ok) return raise(std::move(ok).error());
  return PyRef::steal(PyLong_FromUnsignedLong(self.value.idx.v));
}

PyRef variable_name_get(PyVariableObject& self) {
  // variable_name checks existence (VariableNotExisting with the index) in the same lookup.
  return return_result(variable_name(self.value));
}

// Each access wraps the bounds in a new PyBounds object.
PyRef variable_bounds_get(PyVariableObject& self) {
  return return_result(variable_bounds(self.value),
                       [](const Bounds& bounds) { return new_py_bounds(bounds); });
}

PyRef variable_vtype_get(PyVariableObject& self) {
  return return_result(variable_vtype(self.value), [](Vtype vtype) {
    return enum_member(EnumClass::Vtype, static_cast<uint8_t>(vtype));
  });
}

PyRef variable_environment_get(PyVariableObject& self) {
  if (auto ok = variable_check_exists(self.value); !ok) return raise(std::move(ok).error());
  return new_py_environment(self.value.env);
}

// SipHash-1-3 (zero keys) of the name's UTF-8 bytes and one 0xFF byte: depends on the name alone,
// so it is the same for a name in every environment and every process.
// Variables are dictionary keys of samples, so the name is hashed in place under one lookup.
Py_hash_t variable_hash(PyVariableObject& self) {
  // `digest` stays empty when the lookup misses. The name is hashed while the read guard is held,
  // so it is never copied out.
  std::optional<uint64_t> digest;
  {
    auto env = self.value.env.read();
    if (const Variable* var = env->find(self.value.idx)) {
      SipHasher hasher(0, 0, 1, 3);
      hasher.write(std::string_view(var->name));
      hasher.write_u8(0xFF);
      digest = hasher.finish();
    }
  }
  // Raised after the lock is let go: making the exception may run Python code.
  if (!digest) {
    raise(OrvaneModelError(ErrorKind::VariableNotExisting, std::to_string(self.value.idx.v)));
    return -1;
  }
  const auto hash = static_cast<Py_hash_t>(*digest);
  // CPython treats a hash of -1 as an error signal, so a digest that casts to -1 is reported as
  // -2.
  return hash == -1 ? -2 : hash;
}

PyRef variable_str(PyVariableObject& self) {
  if (auto ok = variable_check_exists(self.value); !ok) return raise(std::move(ok).error());
  return py_text(variable_text(self.value));
}

PyRef variable_repr(PyVariableObject& self) {
  if (auto ok = variable_check_exists(self.value); !ok) return raise(std::move(ok).error());
  return py_text(variable_repr_text(self.value));
}

PyRef variable_inv(PyVariableObject& self) {
  return return_result(variable_invert(self.value), &new_py_variable);
}

// No existence check is made here. The capsule shares the environment cell, which keeps the
// environment alive for as long as the pair exists.
PyRef variable_to_capsule(PyVariableObject& self) {
  PyRef index = PyRef::steal(PyLong_FromUnsignedLong(self.value.idx.v));
  if (!index) return {};
  PyRef capsule = make_cell_capsule(kCapsuleName, self.value.env.share_erased());
  if (!capsule) return {};
  return PyRef::steal(PyTuple_Pack(2, index.get(), capsule.get()));
}

PyRef variable_from_capsule(Args args) {
  auto argv = kFromCapsule.parse(args);
  if (!argv) return {};
  PyObject* arg = argv[0];
  // Only a two-item tuple passes check_pair, and the unchecked PyTuple_GET_ITEM calls below rely
  // on that.
  if (!check_pair(arg, "PyTuple")) {
    add_param_note("capsule");
    return {};
  }
  uint32_t index = 0;
  // An index that does not fit in 32 bits is rejected with the "capsule" parameter named.
  if (!extract_u32(PyTuple_GET_ITEM(arg, 0), "capsule", index)) return {};
  PyObject* capsule = PyTuple_GET_ITEM(arg, 1);
  if (!check_capsule_arg(capsule, "capsule")) return {};
  auto cell = read_cell_capsule(capsule, kCapsuleName);
  if (!cell) return {};
  // The index is not checked against the environment here, so a stale index only fails when the
  // variable is used.
  return new_py_variable(VarRef{EnvHandle::from_erased(cell), VarIdx(index)});
}

}  // namespace

ClassOf<VarRef>& py_variable_class() {
  static ClassOf<VarRef>* def = [] {
    auto* d = ClassDef::make<VarRef>("PyVariable");
    d->vectorcall_constructor<&variable_new>(kNew)
        .getter<&variable_id>("id")
        .getter<&variable_name_get>("name")
        .getter<&variable_bounds_get>("bounds")
        .getter<&variable_vtype_get>("vtype")
        .getter<&variable_environment_get>("environment")
        .hash<&variable_hash>()
        .str<&variable_str>()
        .repr<&variable_repr>()
        .method_noargs<&variable_inv>("inv")
        .method_noargs<&variable_to_capsule>("_to_capsule")
        .static_method<&variable_from_capsule>(kFromCapsule);
    // The operators are attached while the definition is still open, before the static pointer is
    // first returned.
    add_variable_operators(*d);
    return d;
  }();
  return *def;
}

PyTypeObject* py_variable_type() { return type_object(py_variable_class()); }

PyRef new_py_variable(VarRef var) {
  return create_instance(type_object_or_fail(py_variable_class()), std::move(var));
}

// Each VarRef is moved into its PyVariable. If one fails, the PyRef drops the partly filled list.
PyRef var_refs_to_py_list(std::vector<VarRef> vars) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(vars.size())));
  if (!list) return {};
  for (size_t i = 0; i < vars.size(); ++i) {
    PyRef item = new_py_variable(std::move(vars[i]));
    if (!item) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list;
}

}  // namespace om::py
