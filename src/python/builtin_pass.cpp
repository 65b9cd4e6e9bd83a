// The built-in pass classes of the variable rewrites (binary-spin, change-sense,
// reduce-inverted-binary, integer-to-binary) with their artifact classes, and the helpers of the
// shared frame.
#include "python/builtin_pass.h"

#include "binding/py_exceptions.h"
#include "python/builtin_pass_frame.h"
#include "python/enums.h"
#include "transform/binary_spin.h"
#include "transform/change_sense.h"
#include "transform/integer_to_binary.h"
#include "transform/reduce_inverted_binary.h"

namespace om::py {

// Reads a model argument as a deep clone: the handle is copied under a shared borrow, the borrow
// ends with the inner block, and only then is the model cloned, so what is done to the result
// leaves the caller's model object unchanged. Nullopt with the parameter note added when obj is
// not a model or cannot be borrowed.
std::optional<Model> private_model_of(PyObject* obj, const char* param) {
  if (downcast_py_model(obj) == nullptr) {
    add_param_note(param);
    return std::nullopt;
  }
  ModelHandle handle;
  {
    auto* inst = PyModelObject::cast(obj);
    BorrowGuard guard;
    // Fails while the object is mutably borrowed; the note naming the parameter is added to that
    // error.
    if (!guard.acquire(inst->borrow, Borrow::Shared)) {
      add_param_note(param);
      return std::nullopt;
    }
    handle = inst->value.model;
  }
  // Model lock first, then its environment's (inside the deep clone).
  return model_deep_clone(*handle.read());
}

// Same pattern as private_model_of for a solution: the handle is copied under a shared borrow, and
// the Solution value is copied from the cell after the borrow ends.
std::optional<Solution> solution_copy_of(PyObject* obj, const char* param) {
  if (!downcast_py_solution(obj)) {
    add_param_note(param);
    return std::nullopt;
  }
  SolutionHandle cell;
  {
    auto* sol = PySolutionObject::cast(obj);
    BorrowGuard guard;
    if (!guard.acquire(sol->borrow, Borrow::Shared)) {
      add_param_note(param);
      return std::nullopt;
    }
    cell = sol->value;
  }
  return Solution(*cell.read());
}

PyRef py_key_list(KeyList keys) {
  // PyList_New leaves every slot NULL; each slot is set once and PyList_SET_ITEM takes the
  // reference, hence release(). If a string fails, PyRef drops the half-filled list and the call
  // returns empty.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(keys.size())));
  if (!list) return {};
  for (size_t i = 0; i < keys.size(); ++i) {
    PyRef s = py_text(keys[i]);
    if (!s) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

PyRef raise_pass_failure(TranspilerError failure) {
  return raise_transpiler_error(std::move(failure));
}

namespace {

using Bytes = std::span<const uint8_t>;

// A dict of str -> `value(v)` built from pairs.
template <class Pairs, class Value>
PyRef dict_of(const Pairs& pairs, Value&& value) {
  // A failed key, value or insert returns empty and drops the partial dict; a repeated key keeps
  // the value of its last pair, as PyDict_SetItem overwrites.
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [k, v] : pairs) {
    PyRef key = py_text(k);
    if (!key) return {};
    PyRef val = value(v);
    if (!val) return {};
    if (PyDict_SetItem(dict.get(), key.get(), val.get()) < 0) return {};
  }
  return dict;
}

}  // namespace

// ---- binary-spin ------------------------------------------------------------------------------

template <>
struct PassBinding<BinarySpinPass> {
  using Pass = BinarySpinPass;
  using Artifact = BinarySpinArtifact;
  // Qualified names for this pass's forward, backward and deserialize methods.
  static constexpr const char* kForward = "PyBinarySpinPass.forward";
  static constexpr const char* kBackward = "PyBinarySpinPass.backward";
  static constexpr const char* kDeserialize = "PyBinarySpinPassArtifact.deserialize";
  static ClassOf<Pass>& pass_class();
  static ClassOf<Artifact>& artifact_class();
  // Engine hooks: forward runs on m, taken by non-const reference, and returns the artifact;
  // backward maps a solution back using that artifact; encode and decode turn the artifact into
  // bytes and back.
  static TResult<Artifact> forward(const Pass& p, Model& m, const PassContext&) {
    return binary_spin_forward(m, p.target(), p.prefix());
  }
  static TResult<Solution> backward(const Artifact& a, Solution s) {
    return binary_spin_backward(a, std::move(s));
  }
  static TResult<ArtifactBytes> encode(const Artifact& a) { return encode_binary_spin_artifact(a); }
  static TResult<Artifact> decode(Bytes b) { return decode_binary_spin_artifact(b); }
};
using BinarySpinTraits = PassBinding<BinarySpinPass>;

namespace {

// vtype is required; prefix defaults to None.
constexpr ParamList kBinarySpinNew{"PyBinarySpinPass", {"vtype", {"prefix", "None"}}};

PyRef binary_spin_new(PyTypeObject* cls, Args args) {
  auto argv = kBinarySpinNew.parse(args);
  if (!argv) return {};
  uint8_t vtype = 0;
  // extract_py_vtype has already failed, so the note naming vtype is added and nothing is built.
  if (!extract_py_vtype(argv[0], vtype)) {
    add_param_note("vtype");
    return {};
  }
  std::optional<std::string> prefix;
  // Left out or None means no prefix; any other value must be a str, which is copied into the
  // pass.
  if (argv[1] != nullptr && argv[1] != Py_None) {
    std::string_view text;
    if (!extract_str(argv[1], "prefix", text)) return {};
    prefix = std::string(text);
  }
  return create_instance(cls, BinarySpinPass(static_cast<Vtype>(vtype), std::move(prefix)));
}

PyRef binary_spin_vtype(Instance<BinarySpinPass>& self) {
  // The stored target is returned as its vtype variant object.
  return init_vtype_variant(static_cast<uint8_t>(self.value.target()));
}

PyRef binary_spin_prefix(Instance<BinarySpinPass>& self) {
  const auto& prefix = self.value.prefix();
  return prefix ? py_text(*prefix) : PyRef::none();
}

PyRef binary_spin_map(Instance<BinarySpinArtifact>& self) {
  // The map is copied and then turned into a new dict, so changes made to the dict never reach the
  // artifact.
  auto map = self.value.map;
  return dict_of(map, [](const std::string& v) { return py_text(v); });
}

PyRef binary_spin_old_vtype(Instance<BinarySpinArtifact>& self) {
  return init_vtype_variant(static_cast<uint8_t>(self.value.old_vtype));
}

PyRef binary_spin_new_vtype(Instance<BinarySpinArtifact>& self) {
  return init_vtype_variant(static_cast<uint8_t>(self.value.new_vtype));
}

}  // namespace

// Built once on the first call: the artifact class, then the shared artifact frame, then this
// artifact's own getters.
ClassOf<BinarySpinArtifact>& BinarySpinTraits::artifact_class() {
  static ClassOf<BinarySpinArtifact>* def = [] {
    auto* d = make_artifact_class<BinarySpinTraits>();
    add_artifact_frame<BinarySpinTraits>(*d);
    d->getter<&binary_spin_map>("map")
        .getter<&binary_spin_old_vtype>("old_vtype")
        .getter<&binary_spin_new_vtype>("new_vtype");
    return d;
  }();
  return *def;
}

// ---- change-sense -----------------------------------------------------------------------------

struct ChangeSenseArtifactValue {
  // Whether forward changed the model's sense; backward, encode and decode use only this flag.
  bool did_change = false;
};

template <>
struct PassBinding<ChangeSensePass> {
  using Pass = ChangeSensePass;
  using Artifact = ChangeSenseArtifactValue;
  static constexpr const char* kForward = "PyChangeSensePass.forward";
  static constexpr const char* kBackward = "PyChangeSensePass.backward";
  static constexpr const char* kDeserialize = "PyChangeSensePassArtifact.deserialize";
  static ClassOf<Pass>& pass_class();
  static ClassOf<Artifact>& artifact_class();
  static TResult<Artifact> forward(const Pass& p, Model& m, const PassContext&) {
    // The flag returned by change_sense_forward is wrapped as a successful artifact.
    return Artifact{change_sense_forward(p.target(), m)};
  }
  static TResult<Solution> backward(const Artifact& a, Solution s) {
    return change_sense_backward(a.did_change, std::move(s));
  }
  static TResult<ArtifactBytes> encode(const Artifact& a) {
    return encode_change_sense_artifact(a.did_change);
  }
  static TResult<Artifact> decode(Bytes b) {
    // A decode failure is passed on with its error unchanged; otherwise the decoded flag becomes
    // the artifact.
    auto flag = decode_change_sense_artifact(b);
    if (!flag) return tfail(std::move(flag).error());
    return Artifact{flag.value()};
  }
};
using ChangeSenseTraits = PassBinding<ChangeSensePass>;

namespace {

constexpr ParamList kChangeSenseNew{"PyChangeSensePass", {"sense"}};

// sense is required and has no default.
PyRef change_sense_new(PyTypeObject* cls, Args args) {
  auto argv = kChangeSenseNew.parse(args);
  if (!argv) return {};
  uint8_t sense = 0;
  // extract_py_sense has already failed, so only the note naming sense is added.
  if (!extract_py_sense(argv[0], sense)) {
    add_param_note("sense");
    return {};
  }
  return create_instance(cls, ChangeSensePass(static_cast<Sense>(sense)));
}

PyRef change_sense_sense(Instance<ChangeSensePass>& self) {
  return init_sense_variant(static_cast<uint8_t>(self.value.target()));
}

// The flag is returned as a Python bool.
PyRef change_sense_did_change(Instance<ChangeSenseArtifactValue>& self) {
  return to_py(self.value.did_change);
}

}  // namespace

ClassOf<ChangeSenseArtifactValue>& ChangeSenseTraits::artifact_class() {
  static ClassOf<ChangeSenseArtifactValue>* def = [] {
    auto* d = make_artifact_class<ChangeSenseTraits>();
    add_artifact_frame<ChangeSenseTraits>(*d);
    d->getter<&change_sense_did_change>("did_change");
    return d;
  }();
  return *def;
}

// ---- reduce-inverted-binary -------------------------------------------------------------------

struct ReduceInvertedBinaryArtifactValue {};

template <>
struct PassBinding<ReduceInvertedBinaryPass> {
  using Pass = ReduceInvertedBinaryPass;
  using Artifact = ReduceInvertedBinaryArtifactValue;
  static constexpr const char* kForward = "PyReduceInvertedBinaryPass.forward";
  static constexpr const char* kBackward = "PyReduceInvertedBinaryPass.backward";
  static constexpr const char* kDeserialize = "PyReduceInvertedBinaryPassArtifact.deserialize";
  static ClassOf<Pass>& pass_class();
  static ClassOf<Artifact>& artifact_class();
  // Only the model rewrite can fail; its error is passed on, and success yields the empty
  // artifact.
  static TResult<Artifact> forward(const Pass&, Model& m, const PassContext&) {
    auto done = reduce_inverted_binary_forward(m);
    if (!done) return tfail(std::move(done).error());
    return Artifact{};
  }
  // Nothing is recorded, so backward returns the solution unchanged, encode gives no bytes and
  // decode accepts any bytes.
  static TResult<Solution> backward(const Artifact&, Solution s) { return s; }
  static TResult<ArtifactBytes> encode(const Artifact&) { return ArtifactBytes{}; }
  static TResult<Artifact> decode(Bytes) { return Artifact{}; }
};
using ReduceInvertedBinaryTraits = PassBinding<ReduceInvertedBinaryPass>;

namespace {

constexpr ParamList kReduceNew{"PyReduceInvertedBinaryPass"};

// Takes no arguments; the pass has no configuration.
PyRef reduce_new(PyTypeObject* cls, Args args) {
  if (!kReduceNew.parse(args)) return {};
  return create_instance(cls, ReduceInvertedBinaryPass());
}

}  // namespace

// Only the shared artifact frame is added, since this artifact has no fields to expose.
ClassOf<ReduceInvertedBinaryArtifactValue>& ReduceInvertedBinaryTraits::artifact_class() {
  static ClassOf<ReduceInvertedBinaryArtifactValue>* def = [] {
    auto* d = make_artifact_class<ReduceInvertedBinaryTraits>();
    add_artifact_frame<ReduceInvertedBinaryTraits>(*d);
    return d;
  }();
  return *def;
}

// ---- integer-to-binary ------------------------------------------------------------------------

template <>
struct PassBinding<IntegerToBinaryPass> {
  using Pass = IntegerToBinaryPass;
  using Artifact = IntegerToBinaryArtifact;
  static constexpr const char* kForward = "PyIntegerToBinaryPass.forward";
  static constexpr const char* kBackward = "PyIntegerToBinaryPass.backward";
  static constexpr const char* kDeserialize = "PyArtifact.deserialize";
  static ClassOf<Pass>& pass_class();
  static ClassOf<Artifact>& artifact_class();
  static TResult<Artifact> forward(const Pass&, Model& m, const PassContext&) {
    return integer_to_binary_forward(m);
  }
  static TResult<Solution> backward(const Artifact& a, Solution s) {
    return integer_to_binary_backward(a, std::move(s));
  }
  static TResult<ArtifactBytes> encode(const Artifact& a) {
    return encode_integer_to_binary_artifact(a);
  }
  static TResult<Artifact> decode(Bytes b) { return decode_integer_to_binary_artifact(b); }
};
using IntegerToBinaryTraits = PassBinding<IntegerToBinaryPass>;

namespace {

constexpr ParamList kIntegerNew{"PyIntegerToBinaryPass"};

// Takes no arguments; the pass has no configuration.
PyRef integer_new(PyTypeObject* cls, Args args) {
  if (!kIntegerNew.parse(args)) return {};
  return create_instance(cls, IntegerToBinaryPass());
}

// Two levels: each outer key maps to a dict from inner keys to unsigned integers, both built
// through dict_of from a copy of varmap.
PyRef integer_varmap(Instance<IntegerToBinaryArtifact>& self) {
  auto varmap = self.value.varmap;
  return dict_of(varmap, [](const IntegerToBinaryArtifact::BinaryMap& binaries) {
    return dict_of(binaries, [](uint64_t c) { return to_py(c); });
  });
}

// Each key maps to a signed 64-bit value as a Python int, built from a copy of offsetmap.
PyRef integer_offsetmap(Instance<IntegerToBinaryArtifact>& self) {
  auto offsets = self.value.offsetmap;
  return dict_of(offsets, [](int64_t o) { return to_py(o); });
}

}  // namespace

ClassOf<IntegerToBinaryArtifact>& IntegerToBinaryTraits::artifact_class() {
  static ClassOf<IntegerToBinaryArtifact>* def = [] {
    auto* d = make_artifact_class<IntegerToBinaryTraits>();
    add_artifact_frame<IntegerToBinaryTraits>(*d);
    d->getter<&integer_varmap>("varmap").getter<&integer_offsetmap>("offsetmap");
    return d;
  }();
  return *def;
}

// ---- pass classes -----------------------------------------------------------------------------

ClassOf<BinarySpinPass>& BinarySpinTraits::pass_class() {
  // Built once on the first call: the constructor is set, then the shared pass frame, then this
  // pass's getters.
  static ClassOf<BinarySpinPass>* def = [] {
    auto* d = make_pass_class<BinarySpinTraits>();
    d->constructor<&binary_spin_new>(kBinarySpinNew);
    add_pass_frame<BinarySpinTraits>(*d);
    d->getter<&binary_spin_vtype>("vtype").getter<&binary_spin_prefix>("prefix");
    return d;
  }();
  return *def;
}

ClassOf<ChangeSensePass>& ChangeSenseTraits::pass_class() {
  static ClassOf<ChangeSensePass>* def = [] {
    auto* d = make_pass_class<ChangeSenseTraits>();
    d->constructor<&change_sense_new>(kChangeSenseNew);
    add_pass_frame<ChangeSenseTraits>(*d);
    d->getter<&change_sense_sense>("sense");
    return d;
  }();
  return *def;
}

ClassOf<ReduceInvertedBinaryPass>& ReduceInvertedBinaryTraits::pass_class() {
  static ClassOf<ReduceInvertedBinaryPass>* def = [] {
    auto* d = make_pass_class<ReduceInvertedBinaryTraits>();
    d->constructor<&reduce_new>(kReduceNew);
    add_pass_frame<ReduceInvertedBinaryTraits>(*d);
    return d;
  }();
  return *def;
}

ClassOf<IntegerToBinaryPass>& IntegerToBinaryTraits::pass_class() {
  static ClassOf<IntegerToBinaryPass>* def = [] {
    auto* d = make_pass_class<IntegerToBinaryTraits>();
    d->constructor<&integer_new>(kIntegerNew);
    add_pass_frame<IntegerToBinaryTraits>(*d);
    return d;
  }();
  return *def;
}

// Defines, from the traits specialization above, the four functions builtin_pass.h declares for
// this pass: its class, its step, its pass object and its artifact object.
OM_BUILTIN_PASS_BINDING(BinarySpinPass);
OM_BUILTIN_PASS_BINDING(ChangeSensePass);
OM_BUILTIN_PASS_BINDING(ReduceInvertedBinaryPass);
OM_BUILTIN_PASS_BINDING(IntegerToBinaryPass);

}  // namespace om::py
