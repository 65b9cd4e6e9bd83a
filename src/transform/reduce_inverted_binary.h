// The reduce-inverted-binary pass: every inverted binary variable becomes one minus its binary
// partner and leaves the environment. Its artifact holds nothing and its backward is the
// identity (an inverted variable's value follows from its partner's).
#pragma once

#include <span>
#include <string_view>

#include "core/model.h"
#include "core/solution.h"
#include "transform/pass_failure.h"
#include "transform/pass_ids.h"
#include "transpiler/pass.h"

namespace om {

// Rewrites the model in place, unused inverted variables included. Failures are External
// holding the kernel's error; an inverted variable without a partner fails before anything
// changes. Cost: one model substitution per inverted variable.
TStatus reduce_inverted_binary_forward(Model& model);

// Tag check only; the solution comes back as it is.
TResult<Solution> reduce_inverted_binary_registered_backward(const ErasedArtifact& artifact,
                                                             Solution solution);

class ReduceInvertedBinaryPass final : public TransformationPass {
 public:
  std::string_view id() const override { return pass_ids::kReduceInvertedBinary; }
  std::string_view name() const override { return pass_ids::kReduceInvertedBinaryName; }
  TResult<ErasedArtifact> run(Model& model, PassContext& context) const override;
};

}  // namespace om
