// The binary-spin pass: every variable of one two-valued type becomes a new variable of the other
// type (Spin to Binary: old = 1 - 2·new; Binary to Spin: old = 0.5 - 0.5·new).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/environment.h"
#include "core/model.h"
#include "core/solution.h"
#include "transform/pass_failure.h"
#include "transform/pass_ids.h"
#include "transpiler/artifact.h"
#include "transpiler/pass.h"

namespace om {

struct BinarySpinArtifact {
  // Old name -> new name, one entry per replaced variable (an unordered map: keys are unique,
  // and the order is the one the forward met them in).
  std::vector<std::pair<std::string, std::string>> map;
  Vtype old_vtype = Vtype::Binary;
  Vtype new_vtype = Vtype::Spin;
};

// Rewrites the model in place, all variables of its environment included. `prefix` absent
// means "x" for target Binary and "s" for target Spin. A target other than Binary or Spin fails
// before anything changes. Cost: one pass over the environment and one over the model.
TResult<BinarySpinArtifact> binary_spin_forward(Model& model, Vtype target,
                                                const std::optional<std::string>& prefix);

// SerBinSpinArtifact {1 keys, 2 vals, 3 old_vtype, 4 new_vtype}, enveloped.
TResult<ArtifactBytes> encode_binary_spin_artifact(const BinarySpinArtifact& artifact);
TResult<BinarySpinArtifact> decode_binary_spin_artifact(std::span<const uint8_t> data);

// Each column of a new name becomes the column of its old name (spin s -> (1 - s)/2, binary
// x -> 1 - 2x) and the new column goes. A missing column adds nothing; a column of another kind
// fails naming the variable. Cost: O(samples) per replaced variable plus the column removals.
TResult<Solution> binary_spin_backward(const BinarySpinArtifact& artifact, Solution solution);
// The registered form: tag check, decoding, then binary_spin_backward.
TResult<Solution> binary_spin_registered_backward(const ErasedArtifact& artifact,
                                                  Solution solution);

// "Binary", ... "Real" back to the type; any other text (case matters) is nullopt.
std::optional<Vtype> vtype_from_text(std::string_view text);

// The engine pass: holds the target type and the optional prefix.
class BinarySpinPass final : public TransformationPass {
 public:
  BinarySpinPass(Vtype target, std::optional<std::string> prefix)
      : target_(target), prefix_(std::move(prefix)) {}
  Vtype target() const { return target_; }
  const std::optional<std::string>& prefix() const { return prefix_; }
  std::string_view id() const override { return pass_ids::kBinarySpin; }
  std::string_view name() const override { return pass_ids::kBinarySpinName; }
  TResult<ErasedArtifact> run(Model& model, PassContext& context) const override;

 private:
  Vtype target_;
  std::optional<std::string> prefix_;
};

}  // namespace om
