// The integer-to-binary pass: every integer variable x in [l, u] becomes l + Σ c_i·x_b{i} over
// new binary variables whose coefficients 1, 2, 4, ..., and the remainder reach every whole
// number of the range.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/model.h"
#include "core/solution.h"
#include "transform/pass_failure.h"
#include "transform/pass_ids.h"
#include "transpiler/artifact.h"
#include "transpiler/pass.h"

namespace om {

struct IntegerToBinaryArtifact {
  using BinaryMap = std::vector<std::pair<std::string, uint64_t>>;  // binary name -> coefficient
  // Integer name -> its binaries; integer name -> offset (the lower bound). Unordered maps with
  // unique keys, kept in the order the forward met the variables.
  std::vector<std::pair<std::string, BinaryMap>> varmap;
  std::vector<std::pair<std::string, int64_t>> offsetmap;
};

// 1, 2, ..., 2^(k-1), r - 2^k + 1 for k = floor(log2 r); empty for r = 0.
std::vector<uint64_t> integer_to_binary_coefficients(uint64_t range);

// Rewrites the model in place, every integer variable of the environment included. Refused,
// naming the variable: an unbounded side, and bounds whose range or magnitude exceeds 2^53
// (whole numbers are not exact in doubles there). Cost: one pass over the environment and one
// over the model, plus the new variables.
TResult<IntegerToBinaryArtifact> integer_to_binary_forward(Model& model);

// SerIntegerToBinaryArtifact, enveloped.
TResult<ArtifactBytes> encode_integer_to_binary_artifact(const IntegerToBinaryArtifact& a);
TResult<IntegerToBinaryArtifact> decode_integer_to_binary_artifact(std::span<const uint8_t> data);

// Each integer column rebuilt from its binary columns (which go), then identical samples merged.
// Cost: O(samples × binary columns) plus one rebuild of the column map and the merge.
TResult<Solution> integer_to_binary_backward(const IntegerToBinaryArtifact& artifact,
                                             Solution solution);
TResult<Solution> integer_to_binary_registered_backward(const ErasedArtifact& artifact,
                                                        Solution solution);

class IntegerToBinaryPass final : public TransformationPass {
 public:
  std::string_view id() const override { return pass_ids::kIntegerToBinary; }
  std::string_view name() const override { return pass_ids::kIntegerToBinaryName; }
  TResult<ErasedArtifact> run(Model& model, PassContext& context) const override;
};

}  // namespace om
