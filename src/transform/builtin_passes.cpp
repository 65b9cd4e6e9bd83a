/*
 * Expands the rows of builtin_passes.def three times. The first expansion declares the backward
 * functions. The second builds a table of pass ids and backward functions, which is sorted and
 * handed to the registry. The third builds a table that maps a stored artifact tag to its pass,
 * where a pass that borrows another pass's tag supplies an ownership check. The two built-in
 * pipelines are assembled from shared pointers to the pass classes.
 */
#include "transform/builtin_passes.h"

#include <algorithm>
#include <concepts>
#include <utility>

namespace om {

// The backward functions the rows name (each declared by its pass's own header too).
#define OM_BUILTIN_PASS(Key, name, Pass, PyClass, PyArtifact, TagKey, backward) \
  TResult<Solution> backward(const ErasedArtifact& artifact, Solution solution);
#include "transform/builtin_passes.def"

std::vector<BuiltinBackward> builtin_backwards() {
  std::vector<BuiltinBackward> out = {
#define OM_BUILTIN_PASS(Key, name, Pass, PyClass, PyArtifact, TagKey, backward) \
  {pass_ids::k##Key, backward},
#include "transform/builtin_passes.def"
  };
  // Sorted by identifier text, so the registration order does not depend on the order of the rows.
  std::sort(out.begin(), out.end(), [](const BuiltinBackward& a, const BuiltinBackward& b) {
    return a.pass_id < b.pass_id;
  });
  return out;
}

void register_builtin_backwards() {
  for (auto& entry : builtin_backwards()) {
    // Each function is moved into the registry; the vector is a temporary and is not read again.
    registry_insert(std::string(entry.pass_id), std::move(entry.fn));
  }
}

namespace {

using OwnsArtifactData = bool (*)(std::span<const uint8_t>);

// Null for a pass under its own tag. A pass that borrows another pass's tag must say which data
// under it are its own, or two passes would claim the same artifacts.
template <class P, bool kBorrowsTag>
constexpr OwnsArtifactData owns_artifact_data() {
  // A row borrows when its pass id differs from the id of the tag it names; a borrowing pass
  // without a static bool owns_artifact_data stops the build.
  if constexpr (kBorrowsTag) {
    static_assert(
        requires(std::span<const uint8_t> data) {
          { P::owns_artifact_data(data) } -> std::same_as<bool>;
        },
        "a pass that stores its artifacts under another pass's tag needs a static "
        "owns_artifact_data(std::span<const uint8_t>)");
    return &P::owns_artifact_data;
  } else {
    return nullptr;
  }
}

}  // namespace

std::optional<BuiltinArtifactKind> builtin_artifact_kind(std::string_view type_tag,
                                                         std::span<const uint8_t> data) {
  struct Row {
    BuiltinArtifactKind kind;
    std::string_view tag;
    OwnsArtifactData borrower_owns;  // null for the tag's own pass
  };
  static constexpr Row kRows[] = {
#define OM_BUILTIN_PASS(Key, name, Pass, PyClass, PyArtifact, TagKey, backward) \
  {BuiltinArtifactKind::Key, pass_ids::k##Key##ArtifactTag,                     \
   owns_artifact_data<Pass, pass_ids::k##Key != pass_ids::k##TagKey>()},
#include "transform/builtin_passes.def"
  };
  // The passes that borrow the tag first, then its own pass.
  for (const Row& row : kRows) {
    // Borrowers are asked first because the tag's own row accepts any data; asked first, it would
    // claim every artifact under a shared tag. With several borrowers, the first in row order that
    // claims the data wins.
    if (row.tag == type_tag && row.borrower_owns != nullptr && row.borrower_owns(data)) {
      return row.kind;
    }
  }
  for (const Row& row : kRows) {
    if (row.tag == type_tag && row.borrower_owns == nullptr) return row.kind;
  }
  return std::nullopt;
}

namespace {

ModelSpecs allowed_vtypes(std::optional<uint64_t> max_constraint_degree) {
  ModelSpecs specs;
  specs.vtypes = static_cast<VtypeSet>(vtype_bit(Vtype::Binary) | vtype_bit(Vtype::Spin) |
                                       vtype_bit(Vtype::Integer));
  specs.max_constraint_degree = max_constraint_degree;
  return specs;
}

// Wraps the pass in a pointer to AnalysisPass or TransformationPass, chosen at compile time by its
// base class.
template <class P, class... Args>
Pass step(Args&&... args) {
  if constexpr (std::is_base_of_v<AnalysisPass, P>) {
    return Pass(
        std::shared_ptr<const AnalysisPass>(std::make_shared<P>(std::forward<Args>(args)...)));
  } else {
    return Pass(std::shared_ptr<const TransformationPass>(
        std::make_shared<P>(std::forward<Args>(args)...)));
  }
}

}  // namespace

std::shared_ptr<const Pipeline> to_binary_minimization_pipeline() {
  StepList steps;
  steps.push_back(step<CheckModelSpecsAnalysis>(allowed_vtypes(std::nullopt)));
  steps.push_back(step<ChangeSensePass>(Sense::Min));
  steps.push_back(step<BinarySpinPass>(Vtype::Binary, std::string("b")));
  steps.push_back(step<IntegerToBinaryPass>());
  return std::make_shared<const Pipeline>(Pipeline{"to-binary-minimization", std::move(steps)});
}

// The order follows what the passes require. Ge-to-le runs before le-to-eq, which converts only Le
// constraints. Min-value runs before le-to-eq, which fails without its result. Max-bias runs
// before the penalty pass, which fails without its value or on any constraint that is not yet an
// equality.
std::shared_ptr<const Pipeline> constrained_to_unconstrained_pipeline(double penalty_scaling) {
  StepList steps;
  steps.push_back(step<CheckModelSpecsAnalysis>(allowed_vtypes(1)));
  steps.push_back(step<BinarySpinPass>(Vtype::Binary, std::string("b")));
  steps.push_back(step<ChangeSensePass>(Sense::Min));
  steps.push_back(step<SpecsAnalysis>());
  steps.push_back(step<GeToLeConstraintsPass>());
  steps.push_back(step<MinValueForConstraintAnalysis>());
  steps.push_back(step<LeToEqConstraintsPass>());
  steps.push_back(step<IntegerToBinaryPass>());
  steps.push_back(step<MaxBiasAnalysis>());
  steps.push_back(step<EqualityConstraintsToQuadraticPenaltyPass>(penalty_scaling));
  return std::make_shared<const Pipeline>(
      Pipeline{"constrained-to-unconstrained", std::move(steps)});
}

}  // namespace om
