/*
 * Gives Python the PyEnvironment class over a shared environment handle: construction, identifier
 * and variable lookups, equality, encoding and decoding, capsule transfer, and use as a `with`
 * block. `__enter__` puts a handle into a per-thread slot and refuses while the slot is occupied,
 * `__exit__` empties it, and `_from_ctx` and `active_environment` read it. The class definition is
 * built once, on first request, by `py_environment_class`. Every path that hands back an
 * environment, including decode, enter and the capsule import, wraps a handle through
 * `new_py_environment`.
 */
#include "python/environment.h"

#include <string>

#include "binding/capsule.h"
#include "binding/py_exceptions.h"
#include "binding/result.h"
#include "io/text_environment.h"
#include "python/convert.h"
#include "python/encoding_args.h"
#include "python/variable.h"
#include "serializer/envelope.h"
#include "serializer/environment_message.h"

namespace om::py {

namespace {

// One name serves both when a capsule is made and when one is checked on import, so a capsule from
// any other source is refused.
constexpr const char* kCapsuleName = "builtins.capsule.PyEnvironment";

// ---- the per-thread active environment ---------------------------------------------------
//
// The slot holds its own handle, so an entered environment stays alive until the block ends
// even when Python drops every reference to it. The flag is trivially destructible and so stays
// readable while the thread's other thread-locals are torn down: code running then (a
// destructor of another thread-local) must not touch the destroyed slot.
struct ActiveSlot {
  std::optional<EnvHandle> env;
  ~ActiveSlot();
};
thread_local bool t_slot_destroyed = false;
thread_local ActiveSlot t_slot;
// The flag is raised before the handle is released, so anything reached during that release that
// calls touch_slot reports a failure instead of using a slot that is being destroyed.
ActiveSlot::~ActiveSlot() {
  t_slot_destroyed = true;
  env.reset();
}

// Every access to the slot goes through this check, so nothing reaches t_slot after its
// thread-local destructor has run.
ActiveSlot& touch_slot() {
  if (t_slot_destroyed) {
    internal_failure("the active-environment slot of this thread is destroyed");
  }
  return t_slot;
}

// ---- members -------------------------------------------------------------------------------

constexpr ParamList kNew{"PyEnvironment"};
constexpr ParamList kGetVariable{"PyEnvironment.get_variable", {"name"}};
// kEncode and kSerialize differ only in name, so argument errors name the method that was actually
// called; both default to compression at level 3.
constexpr ParamList kEncode{"PyEnvironment.encode", {{"compress", "True"}, {"level", "3"}}};
constexpr ParamList kSerialize{"PyEnvironment.serialize", {{"compress", "True"}, {"level", "3"}}};
constexpr ParamList kDecode{"PyEnvironment.decode", {"data"}};
constexpr ParamList kDeserialize{"PyEnvironment.deserialize", {"data"}};
constexpr ParamList kEqualContents{"PyEnvironment.equal_contents", {"other"}};
constexpr ParamList kExit{"PyEnvironment.__exit__", {"_exc_type", "_exc_value", "_traceback"}};
constexpr ParamList kFromCtx{"PyEnvironment._from_ctx"};
constexpr ParamList kFromCapsule{"PyEnvironment._from_capsule", {"capsule"}};

// kNew declares no parameters, so any argument is refused before an environment is made.
PyRef env_new(PyTypeObject* cls, Args args) {
  if (!kNew.parse(args)) return {};
  return create_instance(cls, EnvHandle::make());
}

PyRef env_id(PyEnvironmentObject& self) {
  return PyRef::steal(om_long_from_u128(environment_id(self.value)));
}

PyRef env_num_variables(PyEnvironmentObject& self) {
  return PyRef::steal(PyLong_FromUnsignedLongLong(environment_num_variables(self.value)));
}

PyRef env_get_variable(PyEnvironmentObject& self, Args args) {
  auto argv = kGetVariable.parse(args);
  if (!argv) return {};
  std::string_view name;
  if (!extract_str(argv[0], "name", name)) return {};
  return return_result(environment_get_variable(self.value, name), &new_py_variable);
}

PyRef env_variables(PyEnvironmentObject& self) {
  // Collected under one read lock, wrapped after it is released.
  return var_refs_to_py_list(environment_variables(self.value));
}

// Follows the containment protocol: -1 with the TypeError set for a key that is not a string,
// otherwise 1 or 0 depending on whether the name resolves.
int env_contains(PyEnvironmentObject& self, PyObject* key) {
  std::string_view name;
  if (!extract_str(key, "varname", name)) return -1;
  return environment_get_variable(self.value, name).has_value() ? 1 : 0;
}

PyRef env_str(PyEnvironmentObject& self) {
  // The read guard is a temporary, so the lock is held only while the text is built and is
  // released before the Python string is created.
  std::string text = environment_text(*self.value.read());
  return py_text(text);
}

PyRef env_encode_as(const ParamList<2>& params, PyEnvironmentObject& self, Args args) {
  EncodeArgs how;
  if (!parse_encode_args(params, args, how)) return {};
  // The lambda scopes the read guard, so the lock is released before the bytes object is built or
  // the error is raised.
  Result<pb::Bytes> bytes = [&] {
    auto env = self.value.read();
    return encode_environment(*env, how.compress, how.level);
  }();
  if (!bytes) return raise(std::move(bytes).error());
  return py_bytes(*bytes);
}
PyRef env_encode(PyEnvironmentObject& self, Args args) {
  return env_encode_as(kEncode, self, args);
}
PyRef env_serialize(PyEnvironmentObject& self, Args args) {
  return env_encode_as(kSerialize, self, args);
}

// A successful decode always produces a new handle; the decoded environment is moved into it, not
// shared with anything else.
PyRef env_decode_as(const ParamList<1>& params, Args args) {
  auto argv = params.parse(args);
  if (!argv) return {};
  std::string_view data;
  if (!extract_bytes(argv[0], "data", data)) return {};
  // `data` stays alive (the argument holds it) while the decode reads it.
  return return_decoded(decode_environment_enveloped(byte_view(data)), [](Environment env) {
    return new_py_environment(EnvHandle::make(std::move(env)));
  });
}
PyRef env_decode(PyTypeObject*, Args args) { return env_decode_as(kDecode, args); }
PyRef env_deserialize(PyTypeObject*, Args args) { return env_decode_as(kDeserialize, args); }

PyRef env_richcompare(PyEnvironmentObject& self, PyObject* other, int op) {
  // `!=` is answered by negating `==`; ordering comparisons and operands that are not environments
  // give NotImplemented, so Python falls back to its default handling.
  if (op == Py_NE) return not_equal_via_eq(self.as_object(), other);
  if (op != Py_EQ) return PyRef::borrow(Py_NotImplemented);
  std::optional<EnvHandle> rhs = try_extract_environment(other);
  if (!rhs) return PyRef::borrow(Py_NotImplemented);
  // Each identifier under its own read lock, never both at once.
  const bool equal = environment_id(self.value) == environment_id(*rhs) &&
                     environment_equal_contents(self.value, *rhs);
  return PyRef::borrow(equal ? Py_True : Py_False);
}

// Unlike `==`, this ignores identifiers and compares contents only, and it raises rather than
// returning NotImplemented when `other` is not an environment.
PyRef env_equal_contents(PyEnvironmentObject& self, Args args) {
  auto argv = kEqualContents.parse(args);
  if (!argv) return {};
  EnvHandle other;
  if (!extract_environment_arg(argv[0], "other", other)) return {};
  return to_py(environment_equal_contents(self.value, other));
}

PyRef env_enter(PyEnvironmentObject& self) {
  ActiveSlot& slot = touch_slot();
  // Entry is refused whenever the slot is occupied, even when it holds this same environment, so
  // `with env:` cannot nest on one thread.
  if (slot.env) {
    return raise(PyErrValue::deferred(&py_multiple_active_environments_error_type,
                                      kMultipleActiveEnvironmentsText));
  }
  slot.env = self.value;
  // The value bound by `with env as e` is a new wrapper sharing this handle, not `self`.
  return new_py_environment(self.value);
}

// The slot is emptied whatever it holds and whatever the exception arguments are. Returning None,
// which is falsy, lets any exception from the block propagate.
PyRef env_exit(PyEnvironmentObject&, Args args) {
  if (!kExit.parse(args)) return {};
  // The handle may be the environment's last; releasing it runs no Python.
  touch_slot().env.reset();
  return PyRef::none();
}

PyRef env_from_ctx(PyTypeObject*, Args args) {
  if (!kFromCtx.parse(args)) return {};
  std::optional<EnvHandle> active = active_environment();
  if (!active) {
    raise_no_active_environment();
    return {};
  }
  // The active handle is moved into the wrapper, so the caller's object shares the environment
  // while the slot keeps its own handle.
  return new_py_environment(std::move(*active));
}

PyRef env_to_capsule(PyEnvironmentObject& self) {
  // The capsule carries a shared, type-erased handle, so the environment stays alive for as long
  // as the capsule or any wrapper does.
  return make_cell_capsule(kCapsuleName, self.value.share_erased());
}

PyRef env_from_capsule(Args args) {
  auto cell = cell_from_capsule_args(args, kFromCapsule.fname(), kCapsuleName);
  if (!cell) return {};
  return new_py_environment(EnvHandle::from_erased(cell));
}

constexpr const char* kIdDoc =
    "Return the internal environment identifier.\n\n"
    "The identifier is assigned by the core and is mainly useful when debugging environment\n"
    "mismatches across wrappers.";
constexpr const char* kNumVariablesDoc =
    "Return the number of variables currently registered in the environment.";
constexpr const char* kEncodeDoc =
    "Serialize the environment into a compact binary format.\n\n"
    "This is the preferred method for persisting an environment's state.\n\n"
    "Parameters\n----------\n"
    "compress : bool, optional\n    Whether to compress the result. Default is `True`.\n"
    "level : int, optional\n    Compression level (e.g., from 0 to 9). Default is `3`.\n\n"
    "Returns\n-------\nbytes\n    The encoded representation of the environment.\n\n"
    "Raises\n------\nIOError\n    If serialization fails.";
constexpr const char* kSerializeDoc =
    "Alias for `encode()`.\n\n"
    "See `encode()` for full usage details.";
constexpr const char* kDecodeDoc =
    "Reconstruct an environment from the bytes returned by `encode()`.\n\n"
    "Parameters\n----------\n"
    "data : bytes\n    The encoded environment.\n\n"
    "Returns\n-------\nPyEnvironment\n    The reconstructed environment.\n\n"
    "Raises\n------\nDecodeError\n    If decoding fails due to corruption or incompatibility.";
constexpr const char* kDeserializeDoc =
    "Alias for `decode()`.\n\n"
    "See `decode()` for full usage details.";
constexpr const char* kEnterDoc =
    "Enter this environment as the active thread-local construction context.\n\n"
    "Nested active environments are rejected because many Python constructors\n"
    "implicitly resolve through this context, and ambiguous scoping would make\n"
    "accidental cross-environment objects difficult to diagnose.";
constexpr const char* kExitDoc =
    "Clear the active thread-local construction context on block exit.";
constexpr const char* kFromCtxDoc =
    "Resolve the currently active environment from thread-local context.\n\n"
    "This exists mainly so other Python wrapper constructors can share one\n"
    "implementation path for explicit and implicit environment lookup.";

}  // namespace

ClassOf<EnvHandle>& py_environment_class() {
  // Function-local static initialisation runs once even under concurrent first calls; the
  // definition is never freed, and each getter, method and slot below registers one Python-visible
  // member.
  static ClassOf<EnvHandle>* def = [] {
    auto* d = ClassDef::make<EnvHandle>("PyEnvironment");
    d->constructor<&env_new>(kNew)
        .getter<&env_id>("id", kIdDoc)
        .getter<&env_num_variables>("num_variables", kNumVariablesDoc)
        .method<&env_get_variable>(kGetVariable,
                                   "Look up a variable by name and wrap the resulting `VarRef`.")
        .method_noargs<&env_variables>(
            "variables",
            "Materialize all variables currently stored in the environment.\n\n"
            "Each variable is wrapped eagerly so callers can iterate without keeping the\n"
            "environment's read lock open.")
        .richcompare<&env_richcompare>()
        .method<&env_equal_contents>(kEqualContents)
        .str<&env_str>()
        .method<&env_encode>(kEncode, kEncodeDoc)
        .method<&env_serialize>(kSerialize, kSerializeDoc)
        .class_method<&env_decode>(kDecode, kDecodeDoc)
        .class_method<&env_deserialize>(kDeserialize, kDeserializeDoc)
        .method_noargs<&env_enter>("__enter__", kEnterDoc)
        .method<&env_exit>(kExit, kExitDoc)
        .class_method<&env_from_ctx>(kFromCtx, kFromCtxDoc)
        .method_noargs<&env_to_capsule>("_to_capsule")
        .static_method<&env_from_capsule>(kFromCapsule)
        .contains<&env_contains>();
    return d;
  }();
  return *def;
}

PyTypeObject* py_environment_type() { return type_object(py_environment_class()); }

PyRef new_py_environment(EnvHandle env) {
  // Uses the failing form of the type lookup, unlike py_environment_type, which returns null when
  // type creation fails.
  return create_instance(type_object_or_fail(py_environment_class()), std::move(env));
}

// The optional is copied, so the caller gets its own handle while the slot keeps the one it holds.
std::optional<EnvHandle> active_environment() { return touch_slot().env; }

bool raise_no_active_environment() {
  // Always returns false so callers in bool-returning code can return its result directly after
  // the error is set.
  raise(PyErrValue::deferred(&py_no_active_environment_found_error_type, kNoActiveEnvironmentText));
  return false;
}

}  // namespace om::py
