// The built-in pass classes of the constraint rewrites (ge-to-le, le-to-eq, equality penalty)
// with their artifact classes.
#include "python/builtin_pass.h"
#include "python/builtin_pass_frame.h"
#include "transform/constraint_passes.h"
#include "transform/pass_ids.h"

namespace om::py {
namespace {

using Bytes = std::span<const uint8_t>;

// Looks `key` up in the pass context and returns nullptr when the context has no entry for it.
// Otherwise it returns a pointer into the context's value, so the pointer is only good while `ctx`
// is.
template <class T>
const T* context_value(const PassContext& ctx, std::string_view key) {
  const AnalysisValue* v = ctx.find(key);
  if (v == nullptr) return nullptr;
  return v->get<T>().get();  // the context keeps the value alive
}

}  // namespace

// ---- ge-to-le -----------------------------------------------------------------------------

struct GeToLeArtifactValue {};

// The ge-to-le artifact holds nothing. Backward therefore returns the solution unchanged, encode
// produces empty bytes, and decode builds an empty artifact.
template <>
struct PassBinding<GeToLeConstraintsPass> {
  using Pass = GeToLeConstraintsPass;
  using Artifact = GeToLeArtifactValue;
  static constexpr const char* kForward = "PyGeToLeConstraintsPass.forward";
  static constexpr const char* kBackward = "PyGeToLeConstraintsPass.backward";
  static constexpr const char* kDeserialize = "PyArtifact.deserialize";
  static ClassOf<Pass>& pass_class();
  static ClassOf<Artifact>& artifact_class();
  // Rewrites only the constraints of the working model and ignores the context. The model it is
  // handed is the run's private copy (see private_model_of).
  static TResult<Artifact> forward(const Pass&, Model& m, const PassContext&) {
    ge_to_le_forward(m.constraints);
    return Artifact{};
  }
  static TResult<Solution> backward(const Artifact&, Solution s) { return s; }
  static TResult<ArtifactBytes> encode(const Artifact&) { return ArtifactBytes{}; }
  // The buffer is ignored, so any bytes, including an empty buffer, decode to the empty artifact.
  static TResult<Artifact> decode(Bytes) { return Artifact{}; }
};
using GeToLeTraits = PassBinding<GeToLeConstraintsPass>;

// Built on the first call through the static lambda and kept for the life of the process. This
// artifact class has only the shared frame members.
ClassOf<GeToLeArtifactValue>& GeToLeTraits::artifact_class() {
  static ClassOf<GeToLeArtifactValue>* def = [] {
    auto* d = make_artifact_class<GeToLeTraits>();
    add_artifact_frame<GeToLeTraits>(*d);
    return d;
  }();
  return *def;
}

namespace {

// No parameter names follow the class name, so the constructor takes no arguments.
constexpr ParamList kGeToLeNew{"PyGeToLeConstraintsPass"};

// A failed parse returns an empty reference with the parser's error left raised.
PyRef ge_to_le_new(PyTypeObject* cls, Args args) {
  if (!kGeToLeNew.parse(args)) return {};
  return create_instance(cls, GeToLeConstraintsPass());
}

}  // namespace

// ---- le-to-eq -----------------------------------------------------------------------------

struct LeToEqArtifactValue {
  // The names that le_to_eq_forward returned. Backward, encode and the `slackvars` getter all read
  // this list.
  std::vector<std::string> slackvars;
};

template <>
struct PassBinding<LeToEqConstraintsPass> {
  using Pass = LeToEqConstraintsPass;
  using Artifact = LeToEqArtifactValue;
  static constexpr const char* kForward = "PyLeToEqConstraintsPass.forward";
  static constexpr const char* kBackward = "PyLeToEqConstraintsPass.backward";
  static constexpr const char* kDeserialize = "PyArtifact.deserialize";
  static ClassOf<Pass>& pass_class();
  static ClassOf<Artifact>& artifact_class();
  // The min-value analysis is passed as nullptr when the context lacks it. An engine failure is
  // returned as tfail, and the frame then discards the working model.
  static TResult<Artifact> forward(const Pass&, Model& m, const PassContext& ctx) {
    auto slacks = le_to_eq_forward(
        m, context_value<MinConstraintValues>(ctx, pass_ids::kMinValueForConstraint));
    if (!slacks) return tfail(std::move(slacks).error());
    return Artifact{std::move(slacks).value()};
  }
  // Hands the recorded slack names to le_to_eq_backward together with the frame's copy of the
  // solution.
  static TResult<Solution> backward(const Artifact& a, Solution s) {
    return le_to_eq_backward(a.slackvars, std::move(s));
  }
  static TResult<ArtifactBytes> encode(const Artifact& a) {
    return encode_le_to_eq_artifact(a.slackvars);
  }
  // A decode failure is propagated. Through `deserialize` it is raised as PyTransformError, while
  // builtin_artifact_object turns it into an empty optional.
  static TResult<Artifact> decode(Bytes b) {
    auto names = decode_le_to_eq_artifact(b);
    if (!names) return tfail(std::move(names).error());
    return Artifact{std::move(names).value()};
  }
};
using LeToEqTraits = PassBinding<LeToEqConstraintsPass>;

namespace {

// Each call returns a new list of str built from the stored names.
PyRef le_to_eq_slackvars(Instance<LeToEqArtifactValue>& self) {
  return py_key_list(self.value.slackvars);
}

}  // namespace

// Same frame as the other artifact classes, plus the read-only `slackvars` getter.
ClassOf<LeToEqArtifactValue>& LeToEqTraits::artifact_class() {
  static ClassOf<LeToEqArtifactValue>* def = [] {
    auto* d = make_artifact_class<LeToEqTraits>();
    add_artifact_frame<LeToEqTraits>(*d);
    d->getter<&le_to_eq_slackvars>("slackvars");
    return d;
  }();
  return *def;
}

namespace {

constexpr ParamList kLeToEqNew{"PyLeToEqConstraintsPass"};

PyRef le_to_eq_new(PyTypeObject* cls, Args args) {
  if (!kLeToEqNew.parse(args)) return {};
  return create_instance(cls, LeToEqConstraintsPass());
}

}  // namespace

// ---- equality penalty ---------------------------------------------------------------------

struct EqualityPenaltyArtifactValue {};

// Like ge-to-le, the artifact is empty and backward is the identity. Forward reads the max-bias
// analysis (nullptr when absent) and the pass's own penalty scaling. Its deserialize parameter
// list carries a class-specific name, where the other two passes share "PyArtifact.deserialize".
template <>
struct PassBinding<EqualityConstraintsToQuadraticPenaltyPass> {
  using Pass = EqualityConstraintsToQuadraticPenaltyPass;
  using Artifact = EqualityPenaltyArtifactValue;
  static constexpr const char* kForward = "PyEqualityConstraintsToQuadraticPenaltyPass.forward";
  static constexpr const char* kBackward = "PyEqualityConstraintsToQuadraticPenaltyPass.backward";
  static constexpr const char* kDeserialize =
      "PyEqualityConstraintsToQuadraticPenaltyArtifact.deserialize";
  static ClassOf<Pass>& pass_class();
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
using EqualityPenaltyTraits = PassBinding<EqualityConstraintsToQuadraticPenaltyPass>;

ClassOf<EqualityPenaltyArtifactValue>& EqualityPenaltyTraits::artifact_class() {
  static ClassOf<EqualityPenaltyArtifactValue>* def = [] {
    auto* d = make_artifact_class<EqualityPenaltyTraits>();
    add_artifact_frame<EqualityPenaltyTraits>(*d);
    return d;
  }();
  return *def;
}

namespace {

// `penalty_scaling` is the one parameter and has no default listed, so it must be given.
constexpr ParamList kPenaltyNew{"PyEqualityConstraintsToQuadraticPenaltyPass", {"penalty_scaling"}};

PyRef penalty_new(PyTypeObject* cls, Args args) {
  auto argv = kPenaltyNew.parse(args);
  if (!argv) return {};
  // The 0.0 is only a placeholder: it is read only after extract_f64 succeeds, and a failed
  // extraction returns with the error raised.
  double scaling = 0.0;
  if (!extract_f64(argv[0], "penalty_scaling", scaling)) return {};
  return create_instance(cls, EqualityConstraintsToQuadraticPenaltyPass(scaling));
}

// Returns the stored scaling as a Python number.
PyRef penalty_scaling(Instance<EqualityConstraintsToQuadraticPenaltyPass>& self) {
  return to_py(self.value.penalty_scaling());
}

}  // namespace

// Each pass class is built on first use: make the class, add its constructor, then the shared
// frame, then any extra getters.
ClassOf<GeToLeConstraintsPass>& GeToLeTraits::pass_class() {
  static ClassOf<GeToLeConstraintsPass>* def = [] {
    auto* d = make_pass_class<GeToLeTraits>();
    d->constructor<&ge_to_le_new>(kGeToLeNew);
    add_pass_frame<GeToLeTraits>(*d);
    return d;
  }();
  return *def;
}

ClassOf<LeToEqConstraintsPass>& LeToEqTraits::pass_class() {
  static ClassOf<LeToEqConstraintsPass>* def = [] {
    auto* d = make_pass_class<LeToEqTraits>();
    d->constructor<&le_to_eq_new>(kLeToEqNew);
    add_pass_frame<LeToEqTraits>(*d);
    return d;
  }();
  return *def;
}

ClassOf<EqualityConstraintsToQuadraticPenaltyPass>& EqualityPenaltyTraits::pass_class() {
  static ClassOf<EqualityConstraintsToQuadraticPenaltyPass>* def = [] {
    auto* d = make_pass_class<EqualityPenaltyTraits>();
    d->constructor<&penalty_new>(kPenaltyNew);
    add_pass_frame<EqualityPenaltyTraits>(*d);
    d->getter<&penalty_scaling>("penalty_scaling");
    return d;
  }();
  return *def;
}

// Explicitly instantiates the table-reader functions for each pass. These must follow the
// PassBinding specialisations above, because the templates call PassBinding<P>::pass_class.
OM_BUILTIN_PASS_BINDING(GeToLeConstraintsPass);
OM_BUILTIN_PASS_BINDING(LeToEqConstraintsPass);
OM_BUILTIN_PASS_BINDING(EqualityConstraintsToQuadraticPenaltyPass);

}  // namespace om::py
