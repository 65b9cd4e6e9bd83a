#include "serializer/model_message.h"

#include <utility>

#include "serializer/collection_message.h"
#include "serializer/envelope.h"
#include "serializer/environment_message.h"
#include "serializer/expression_message.h"

namespace om {

Result<Sense> sense_from_text(std::string_view text) {
  if (text == "Minimize" || text == "Min") return Sense::Min;
  if (text == "Maximize" || text == "Max") return Sense::Max;
  return fail(variant_not_found_error());
}

SerModel build_ser_model(const Model& model) {
  SerModel msg;
  msg.objective = encode_expression_v0(model.objective);
  msg.constraints =
      encode_ser_constraint_collection(build_ser_constraint_collection(model.constraints));
  {
    auto env = model.environment.read();
    msg.environment = encode_ser_environment(build_ser_environment(*env));
  }
  msg.name = model.name;
  msg.sense = std::string(sense_text(model.sense));
  return msg;
}

pb::Bytes encode_ser_model(const SerModel& msg) { return pb::encode(msg); }

Result<pb::Bytes> encode_model(const Model& model, bool compress, std::optional<int32_t> level) {
  return encode_enveloped(encode_ser_model(build_ser_model(model)), kVersion0, compress, level);
}

Result<Model> decode_model(std::span<const uint8_t> data) {
  OM_ASSIGN_OR_RETURN(SerModel m, pb::decode<SerModel>(data));
  OM_ASSIGN_OR_RETURN(Sense sense, sense_from_text(m.sense));
  OM_ASSIGN_OR_RETURN(Environment decoded_env, decode_environment_v0(m.environment));
  // Known before the environment is shared: the terms are checked against what it holds.
  KnownIndices known(decoded_env);
  EnvHandle env = EnvHandle::make(std::move(decoded_env));
  Model model = model_new(std::move(m.name), sense, env);
  OM_ASSIGN_OR_RETURN(model.objective, decode_expression_v0(m.objective, env, known));
  OM_ASSIGN_OR_RETURN(model.constraints, decode_constraint_collection(m.constraints, env, known));
  return model;
}

}  // namespace om
