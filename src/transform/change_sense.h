// The change-sense pass: a model whose sense differs from the target gets its objective negated
// and the target sense.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.h"
#include "core/solution.h"
#include "transform/pass_failure.h"
#include "transform/pass_ids.h"
#include "transpiler/artifact.h"
#include "transpiler/pass.h"

namespace om {

// Returns whether it changed anything (the artifact). Never fails. O(objective terms).
bool change_sense_forward(Sense target, Model& model);

// SerChangeSenseArtifact {1 did_change}: 0x08 0x01 or nothing, enveloped either way.
TResult<ArtifactBytes> encode_change_sense_artifact(bool did_change);
TResult<bool> decode_change_sense_artifact(std::span<const uint8_t> data);

// With did_change: objective values negated (when present) and the solution's own sense
// flipped; otherwise the solution as it is.
Solution change_sense_backward(bool did_change, Solution solution);
TResult<Solution> change_sense_registered_backward(const ErasedArtifact& artifact,
                                                   Solution solution);

class ChangeSensePass final : public TransformationPass {
 public:
  // The invalidated keys: the specs result, which the sense is part of.
  explicit ChangeSensePass(Sense target)
      : target_(target), invalidates_{std::string(pass_ids::kSpecs)} {}
  Sense target() const { return target_; }
  std::string_view id() const override { return pass_ids::kChangeSense; }
  std::string_view name() const override { return pass_ids::kChangeSenseName; }
  KeyList invalidates_keys() const override { return invalidates_; }
  TResult<ErasedArtifact> run(Model& model, PassContext& context) const override;

 private:
  Sense target_;
  std::vector<std::string> invalidates_;
};

}  // namespace om
