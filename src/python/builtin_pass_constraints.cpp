// The built-in pass classes of the constraint rewrites (ge-to-le, le-to-eq, equality penalty)
// with their artifact classes.
#include "python/builtin_pass.h"
#include "python/builtin_pass_frame.h"
#include "transform/constraint_passes.h"
#include "transform/pass_ids.h"

namespace om::py {
namespace {

using Bytes = std::span<const uint8_t>;

template <class T>
const T* context_value(const PassContext& ctx, std::string_view key) {
  const AnalysisValue* v = ctx.find(key);
  if (v == nullptr) return nullptr;
  return v->get<T>().get();  // the context keeps the value alive
}

// ---- ge-to-le ---------------------------------------------------------------------------------

struct GeToLeTraits {
  using Pass = GeToLeConstraintsPass;
  using Artifact = GeToLeArtifactValue;
  static constexpr const char* kArtifactName = "PyArtifact";
  static constexpr const char* kForward = "PyGeToLeConstraintsPass.forward";
  static constexpr const char* kBackward = "PyGeToLeConstraintsPass.backward";
  static constexpr const char* kDeserialize = "PyArtifact.deserialize";
  static ClassOf<Artifact>& artifact_class();
  static TResult<Artifact> forward(const Pass&, Model& m, const PassContext&) {
    ge_to_le_forward(m.constraints);
    return Artifact{};
  }
  static TResult<Solution> backward(const Artifact&, Solution s) { return s; }
  static TResult<ArtifactBytes> encode(const Artifact&) { return ArtifactBytes{}; }
  static TResult<Artifact> decode(Bytes) { return Artifact{}; }
};

ClassOf<GeToLeArtifactValue>& GeToLeTraits::artifact_class() {
  static ClassOf<GeToLeArtifactValue>* def = [] {
    auto* d = ClassDef::make<GeToLeArtifactValue>("PyArtifact");
    add_artifact_frame<GeToLeTraits>(*d);
    return d;
  }();
  return *def;
}

constexpr ParamList kGeToLeNew{"PyGeToLeConstraintsPass"};

PyRef ge_to_le_new(PyTypeObject* cls, Args args) {
  if (!kGeToLeNew.parse(args)) return {};
  return create_instance(cls, GeToLeConstraintsPass());
}

// ---- le-to-eq ---------------------------------------------------------------------------------

struct LeToEqTraits {
  using Pass = LeToEqConstraintsPass;
  using Artifact = LeToEqArtifactValue;
  static constexpr const char* kArtifactName = "PyArtifact";
  static constexpr const char* kForward = "PyLeToEqConstraintsPass.forward";
  static constexpr const char* kBackward = "PyLeToEqConstraintsPass.backward";
  static constexpr const char* kDeserialize = "PyArtifact.deserialize";
  static ClassOf<Artifact>& artifact_class();
  static TResult<Artifact> forward(const Pass&, Model& m, const PassContext& ctx) {
    auto slacks = le_to_eq_forward(
        m, context_value<MinConstraintValues>(ctx, pass_ids::kMinValueForConstraint));
    if (!slacks) return tfail(std::move(slacks).error());
    return Artifact{std::move(slacks).value()};
  }
  static TResult<Solution> backward(const Artifact& a, Solution s) {
    return le_to_eq_backward(a.slackvars, std::move(s));
  }
  static TResult<ArtifactBytes> encode(const Artifact& a) {
    return encode_le_to_eq_artifact(a.slackvars);
  }
  static TResult<Artifact> decode(Bytes b) {
    auto names = decode_le_to_eq_artifact(b);
    if (!names) return tfail(std::move(names).error());
    return Artifact{std::move(names).value()};
  }
};

PyRef le_to_eq_slackvars(Instance<LeToEqArtifactValue>& self) {
  return py_key_list(self.value.slackvars);
}

ClassOf<LeToEqArtifactValue>& LeToEqTraits::artifact_class() {
  static ClassOf<LeToEqArtifactValue>* def = [] {
    auto* d = ClassDef::make<LeToEqArtifactValue>("PyArtifact");
    add_artifact_frame<LeToEqTraits>(*d);
    d->getter<&le_to_eq_slackvars>("slackvars");
    return d;
  }();
  return *def;
}

constexpr ParamList kLeToEqNew{"PyLeToEqConstraintsPass"};

PyRef le_to_eq_new(PyTypeObject* cls, Args args) {
  if (!kLeToEqNew.parse(args)) return {};
  return create_instance(cls, LeToEqConstraintsPass());
}

// ---- equality penalty -------------------------------------------------------------------------

struct EqualityPenaltyTraits {
  using Pass = EqualityConstraintsToQuadraticPenaltyPass;
  using Artifact = EqualityPenaltyArtifactValue;
  static constexpr const char* kArtifactName = "PyEqualityConstraintsToQuadraticPenaltyArtifact";
  static constexpr const char* kForward = "PyEqualityConstraintsToQuadraticPenaltyPass.forward";
  static constexpr const char* kBackward = "PyEqualityConstraintsToQuadraticPenaltyPass.backward";
  static constexpr const char* kDeserialize =
      "PyEqualityConstraintsToQuadraticPenaltyArtifact.deserialize";
  static ClassOf<Artifact>& artifact_class();
  static TResult<Artifact> forward(const Pass& p, Model& m, const PassContext& ctx) {
    auto done = equality_penalty_forward(m, context_value<MaxBias>(ctx, pass_ids::kMaxBias),
                                         p.penalty_scaling());
    if (!done) return tfail(std::move(done).error());
    return Artifact{};
  }
  static TResult<Solution> backward(const Artifact&, Solution s) { return s; }
  static TResult<ArtifactBytes> encode(const Artifact&) { return ArtifactBytes{}; }
  static TResult<Artifact> decode(Bytes) { return Artifact{}; }
};

ClassOf<EqualityPenaltyArtifactValue>& EqualityPenaltyTraits::artifact_class() {
  static ClassOf<EqualityPenaltyArtifactValue>* def = [] {
    auto* d = ClassDef::make<EqualityPenaltyArtifactValue>(
        "PyEqualityConstraintsToQuadraticPenaltyArtifact");
    add_artifact_frame<EqualityPenaltyTraits>(*d);
    return d;
  }();
  return *def;
}

constexpr ParamList kPenaltyNew{"PyEqualityConstraintsToQuadraticPenaltyPass", {"penalty_scaling"}};

PyRef penalty_new(PyTypeObject* cls, Args args) {
  auto argv = kPenaltyNew.parse(args);
  if (!argv) return {};
  double scaling = 0.0;
  if (!extract_f64(argv[0], "penalty_scaling", scaling)) return {};
  return create_instance(cls, EqualityConstraintsToQuadraticPenaltyPass(scaling));
}

PyRef penalty_scaling(Instance<EqualityConstraintsToQuadraticPenaltyPass>& self) {
  return to_py(self.value.penalty_scaling());
}

}  // namespace

ClassOf<GeToLeConstraintsPass>& py_ge_to_le_pass_class() {
  static ClassOf<GeToLeConstraintsPass>* def = [] {
    auto* d = ClassDef::make<GeToLeConstraintsPass>("PyGeToLeConstraintsPass");
    d->constructor<&ge_to_le_new>(kGeToLeNew);
    add_pass_frame<GeToLeTraits>(*d);
    return d;
  }();
  return *def;
}

ClassOf<LeToEqConstraintsPass>& py_le_to_eq_pass_class() {
  static ClassOf<LeToEqConstraintsPass>* def = [] {
    auto* d = ClassDef::make<LeToEqConstraintsPass>("PyLeToEqConstraintsPass");
    d->constructor<&le_to_eq_new>(kLeToEqNew);
    add_pass_frame<LeToEqTraits>(*d);
    return d;
  }();
  return *def;
}

ClassOf<EqualityConstraintsToQuadraticPenaltyPass>& py_equality_penalty_pass_class() {
  static ClassOf<EqualityConstraintsToQuadraticPenaltyPass>* def = [] {
    auto* d = ClassDef::make<EqualityConstraintsToQuadraticPenaltyPass>(
        "PyEqualityConstraintsToQuadraticPenaltyPass");
    d->constructor<&penalty_new>(kPenaltyNew);
    add_pass_frame<EqualityPenaltyTraits>(*d);
    d->getter<&penalty_scaling>("penalty_scaling");
    return d;
  }();
  return *def;
}

PyTypeObject* py_ge_to_le_pass_type() { return type_object(py_ge_to_le_pass_class()); }
PyTypeObject* py_le_to_eq_pass_type() { return type_object(py_le_to_eq_pass_class()); }
PyTypeObject* py_equality_penalty_pass_type() {
  return type_object(py_equality_penalty_pass_class());
}

PyRef new_py_ge_to_le_pass() {
  return create_instance(type_object_or_fail(py_ge_to_le_pass_class()), GeToLeConstraintsPass());
}
PyRef new_py_le_to_eq_pass() {
  return create_instance(type_object_or_fail(py_le_to_eq_pass_class()), LeToEqConstraintsPass());
}
PyRef new_py_equality_penalty_pass(const EqualityConstraintsToQuadraticPenaltyPass& pass) {
  return create_instance(type_object_or_fail(py_equality_penalty_pass_class()),
                         EqualityConstraintsToQuadraticPenaltyPass(pass));
}

PyRef new_py_equality_penalty_artifact() { return new_artifact_object<EqualityPenaltyTraits>({}); }
PyRef new_py_ge_to_le_artifact() { return new_artifact_object<GeToLeTraits>({}); }
PyRef new_py_le_to_eq_artifact(std::vector<std::string> slackvars) {
  return new_artifact_object<LeToEqTraits>(LeToEqArtifactValue{std::move(slackvars)});
}

}  // namespace om::py
