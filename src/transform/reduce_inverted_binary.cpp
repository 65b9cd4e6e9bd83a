/*
 * Replaces each inverted binary variable by one minus its binary partner. Partners are collected
 * under one read of the environment, and the substitutions run only after that read ends. The
 * backward checks the artifact tag and returns the solution unchanged.
 */
#include "transform/reduce_inverted_binary.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/substitution.h"
#include "transform/pass_ids.h"
#include "transpiler/artifact.h"

namespace om {

TStatus reduce_inverted_binary_forward(Model& model) {
  std::vector<std::pair<VarIdx, VarIdx>> pairs;  // (partner, inverted)
  std::optional<std::string> orphan;
  {
    auto env = model.environment.read();
    env->for_each([&](VarIdx idx, const Variable& var) {
      if (var.vtype != Vtype::InvertedBinary) return;
      if (!var.inverted) {
        // Only the first orphan's name is kept for the message. The failure returns before any
        // substitution, so the model is left untouched.
        if (!orphan) orphan = var.name;
        return;
      }
      pairs.emplace_back(*var.inverted, idx);
    });
  }
  if (orphan) {
    return pass_fail::program(
        OrvaneModelError(ErrorKind::InvalidInversion,
                         "inverted binary variable '" + *orphan + "' has no binary partner"));
  }
  for (const auto& [partner, inverted] : pairs) {
    // The replacement is 1 - partner: partner 1 gives the inverted variable 0, and partner 0 gives
    // it 1.
    OM_PASSIGN_PROGRAM(Expression replacement, variable_neg(VarRef{model.environment, partner}));
    expression_add_constant(replacement, 1.0);
    OM_PTRY_PROGRAM(model_substitute(model, VarRef{model.environment, inverted}, replacement));
  }
  return {};
}

TResult<Solution> reduce_inverted_binary_registered_backward(const ErasedArtifact& artifact,
                                                             Solution solution) {
  OM_ETRY(check_artifact_tag(artifact, pass_ids::kReduceInvertedBinary));
  return solution;
}

TResult<ErasedArtifact> ReduceInvertedBinaryPass::run(Model& model, PassContext&) const {
  OM_ETRY(reduce_inverted_binary_forward(model));
  return empty_artifact(pass_ids::kReduceInvertedBinaryArtifactTag);
}

}  // namespace om
