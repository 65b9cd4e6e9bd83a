/*
 * Negates the objective and sets the target sense when the model's sense differs, recording only
 * whether it did so. The backward step undoes that on a solution by negating the objective values
 * and flipping the solution's sense. The flag is stored as a single-field message that both
 * artifact readings decode the same way.
 */
#include "transform/change_sense.h"

#include <utility>

#include "core/expression.h"
#include "core/interrupt.h"
#include "serializer/message.h"
#include "serializer/stream_message.h"
#include "transform/pass_ids.h"

namespace om {
namespace {

struct SerChangeSenseArtifact {
  static constexpr std::string_view kName = "SerChangeSenseArtifact";
  bool did_change = false;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "did_change", pb::boolean, m.did_change);
  }
};

}  // namespace

bool change_sense_forward(Sense target, Model& model) {
  // Already at the target: the model is untouched and false is recorded, so the backward step
  // leaves solutions as they are.
  if (model.sense == target) return false;
  // A sign flip of every stored number: no term is merged or dropped.
  expression_neg_in_place(model.objective);
  model.sense = target;
  return true;
}

TResult<ArtifactBytes> encode_change_sense_artifact(bool did_change) {
  SerChangeSenseArtifact msg;
  msg.did_change = did_change;
  return encode_artifact_message(pb::encode(msg));
}

TResult<bool> decode_change_sense_artifact(std::span<const uint8_t> data) {
  // One flag: the same message struct serves both readings.
  return decode_artifact_message<bool>(
      data,
      [](pb::ByteView message) -> Result<bool> {
        OM_ASSIGN_OR_RETURN(SerChangeSenseArtifact msg,
                            pb::decode<SerChangeSenseArtifact>(message));
        return msg.did_change;
      },
      [](pb::StreamReader& reader) -> Result<bool> {
        OM_ASSIGN_OR_RETURN(SerChangeSenseArtifact msg,
                            read_stream_message<SerChangeSenseArtifact>(reader));
        return msg.did_change;
      });
}

Solution change_sense_backward(bool did_change, Solution solution) {
  if (!did_change) return solution;
  if (solution.obj_values) {
    for (double& v : *solution.obj_values) v = -v;
  }
  // Flips rather than sets, so the result depends on the sense the solution arrived with.
  solution.sense = solution.sense == Sense::Min ? Sense::Max : Sense::Min;
  return solution;
}

TResult<Solution> change_sense_registered_backward(const ErasedArtifact& artifact,
                                                   Solution solution) {
  // Fails on a wrong tag before the data are read.
  OM_ETRY(check_artifact_tag(artifact, pass_ids::kChangeSense));
  OM_EASSIGN_OR_RETURN(bool did_change, decode_change_sense_artifact(artifact.data));
  return change_sense_backward(did_change, std::move(solution));
}

TResult<ErasedArtifact> ChangeSensePass::run(Model& model, PassContext&) const {
  const bool changed = change_sense_forward(target_, model);
  // Runs in every case; an unchanged model still yields an artifact, with the flag false.
  return erased_artifact(pass_ids::kChangeSenseArtifactTag, encode_change_sense_artifact(changed));
}

}  // namespace om
