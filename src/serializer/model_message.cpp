/*
 * Turns a model into its wire message and back, with two routes each way. For writing,
 * build_ser_model builds the whole message. ModelStreamWriter instead works out each field's
 * length first, so encode_model_into can hand the exact size to the envelope writer and then write
 * straight into the caller's memory. For reading, decode_model parses a whole buffer. For a
 * streamed input, decode_model_enveloped fills SerModelStreamed in one first pass, and
 * assemble_streamed rereads the regions that were not cached. Both readers decode the sense, then
 * the environment, take KnownIndices from it before sharing it, then the objective and the
 * constraints.
 */
#include "serializer/model_message.h"

#include <utility>

#include "serializer/collection_message.h"
#include "serializer/envelope.h"
#include "serializer/environment_message.h"
#include "serializer/expression_message.h"
#include "serializer/stream_message.h"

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
    // The braces end the read guard as soon as the environment message is built, so the lock is
    // not held while the name and sense are copied.
    auto env = model.environment.read();
    msg.environment = encode_ser_environment(build_ser_environment(*env));
  }
  msg.name = model.name;
  msg.sense = std::string(sense_text(model.sense));
  return msg;
}

pb::Bytes encode_ser_model(const SerModel& msg) { return pb::encode(msg); }

namespace {

// SerModel streamed: the objective and the constraints are written from the model, the
// environment message (small beside a dense constraint matrix) is built whole.
class ModelStreamWriter {
 public:
  // The initialisation of objective_ calls into expressions_, which is only safe because
  // expressions_ is declared above objective_; reordering the fields would plan with an
  // unconstructed writer.
  explicit ModelStreamWriter(const Model& model)
      : model_(model),
        objective_(expressions_.plan(model.objective)),
        constraints_(model.constraints),
        sense_(sense_text(model.sense)) {
    {
      auto env = model.environment.read();
      environment_ = encode_ser_environment(build_ser_environment(*env));
    }
    // Each field costs key, length varint and payload. A 300-byte environment gives 1 + 2 + 300 =
    // 303; an empty field gives 0 because nothing is written for it.
    len_ = field_len(objective_.len) + field_len(constraints_.len()) +
           field_len(environment_.size()) + field_len(model.name.size()) + field_len(sense_.size());
  }

  size_t len() const { return len_; }

  void write(ByteSink& sink) {
    // The envelope has already sized its buffer from len(), so the bytes written here are measured
    // from this starting point and compared with the plan.
    const size_t start = sink.written();
    if (objective_.len != 0) {
      // The keys are protobuf tags for length-delimited fields: 0x0A is field 1, 0x12 field 2, and
      // so on up to 0x2A for field 5.
      sink.delimited_head(0x0A, objective_.len);
      expressions_.write(model_.objective, objective_, sink);
    }
    if (constraints_.len() != 0) {
      sink.delimited_head(0x12, constraints_.len());
      constraints_.write(sink);
    }
    put_field(sink, 0x1A, environment_.data(), environment_.size());
    put_field(sink, 0x22, model_.name.data(), model_.name.size());
    put_field(sink, 0x2A, sense_.data(), sense_.size());
    if (sink.written() - start != len_) {
      internal_failure("streamed model message differs from its planned length");
    }
  }

 private:
  // The single key byte holds because every tag used here fits in one varint byte.
  static size_t field_len(size_t n) { return n == 0 ? 0 : 1 + pb::varint_len(n) + n; }
  static void put_field(ByteSink& sink, uint8_t key, const void* data, size_t n) {
    if (n == 0) return;
    sink.delimited_head(key, n);
    sink.put(data, n);
  }

  const Model& model_;
  ExpressionStreamWriter expressions_;
  ExpressionStreamWriter::Plan objective_;
  CollectionStreamWriter constraints_;
  pb::Bytes environment_;
  std::string_view sense_;
  size_t len_ = 0;
};

}  // namespace

Result<bool> encode_model_into(const Model& model, bool compress, std::optional<int32_t> level,
                               const std::function<uint8_t*(size_t)>& alloc) {
  // The writer plans its lengths on construction and lives until the call returns, so the lambda's
  // reference to it stays valid for the whole write.
  ModelStreamWriter writer(model);
  return write_enveloped_stream(
      writer.len(), [&](ByteSink& sink) { writer.write(sink); }, kVersion0, compress, level, alloc);
}

Result<pb::Bytes> encode_model(const Model& model, bool compress, std::optional<int32_t> level) {
  pb::Bytes out;
  // The allocator resizes `out` to the exact length asked for and hands back its storage; the
  // boolean result is dropped, and only a failure is passed on.
  OM_TRY(encode_model_into(model, compress, level, [&](size_t n) {
    out.resize(n);
    return out.data();
  }));
  return out;
}

namespace {

using SerModelView = SerModelOf<ModelParts<pb::ByteView>>;

}  // namespace

Result<Model> decode_model(std::span<const uint8_t> data) {
  OM_ASSIGN_OR_RETURN(SerModelView m, pb::decode<SerModelView>(data));
  OM_ASSIGN_OR_RETURN(Sense sense, sense_from_text(m.sense));
  OM_ASSIGN_OR_RETURN(Environment decoded_env, decode_environment_v0(m.environment));
  // Known before the environment is shared: the terms are checked against what it holds.
  KnownIndices known(decoded_env);
  // From here the objective and every constraint share this one environment handle.
  EnvHandle env = EnvHandle::make(std::move(decoded_env));
  Model model = model_new(std::move(m.name), sense, env);
  OM_ASSIGN_OR_RETURN(model.objective, decode_expression_v0(m.objective, env, known));
  OM_ASSIGN_OR_RETURN(model.constraints, decode_constraint_collection(m.constraints, env, known));
  return model;
}

namespace {

// SerModel for a streamed read: the nested messages as regions (the collection with its first
// pass done in place), the name and sense spooled.
struct StreamedModelParts {
  using Nested = pb::Region;
  using Constraints = pb::EagerRegion<SerConstraintCollectionFraming>;
  using Text = pb::LazyBytes;
};
using SerModelStreamed = SerModelOf<StreamedModelParts>;

// The message of a region, decoded whole from its cached bytes (an absent one is the empty
// message) or read again from the model message.
template <class T, class Whole, class Stream>
Result<T> decode_region(const pb::Region& region, pb::Rereader& again, Whole&& whole,
                        Stream&& stream) {
  // An absent region decodes as the empty message, the same as an absent field in the whole-buffer
  // reader.
  if (!region.present()) return whole(pb::ByteView());
  if (region.cached()) return whole(region.bytes());
  if (!again.seek(region.offset())) return fail(ErrorKind::Interrupted);
  pb::RereadSource source(again, region.length());
  pb::StreamReader reader(source, region.length());
  Result<T> out = stream(reader);
  // A reread cut short reports Interrupted even when the stream decoder returned its own result.
  if (reader.interrupted()) return fail(ErrorKind::Interrupted);
  return out;
}

Result<Model> assemble_streamed(const SerModelStreamed& m, pb::Rereader& again) {
  // Longer texts match no member; only short ones are worth reading out.
  OM_ASSIGN_OR_RETURN(Sense sense, sense_from_text(m.sense.size() <= 16 ? m.sense.str() : ""));
  OM_ASSIGN_OR_RETURN(
      Environment decoded_env,
      decode_region<Environment>(
          m.environment, again, [](pb::ByteView bytes) { return decode_environment_v0(bytes); },
          [](pb::StreamReader& in) { return decode_environment_v0(in); }));
  KnownIndices known(decoded_env);
  EnvHandle env = EnvHandle::make(std::move(decoded_env));
  Model model = model_new(m.name.str(), sense, env);
  OM_ASSIGN_OR_RETURN(
      model.objective,
      decode_region<Expression>(
          m.objective, again,
          [&](pb::ByteView bytes) { return decode_expression_v0(bytes, env, known); },
          [&](pb::StreamReader& in) { return decode_expression_v0(in, env, known); }));
  const auto& c = m.constraints;
  // A constraint collection that is absent or small enough to be cached is decoded whole, as
  // decode_model does it.
  if (!c.present() || c.cached()) {
    OM_ASSIGN_OR_RETURN(model.constraints, decode_constraint_collection(c.bytes(), env, known));
    return model;
  }
  // The first pass's outcome is checked before any rereading: an interruption first, then a
  // decoding error.
  if (c.first_interrupted) return fail(ErrorKind::Interrupted);
  if (!c.first_ok) return fail(pb::decoding_error_from_protobuf(c.first_error));
  OM_ASSIGN_OR_RETURN(model.constraints, decode_region<ConstraintCollection>(
                                             c, again,
                                             [](pb::ByteView) -> Result<ConstraintCollection> {
                                               // This branch is never reached, because a region
                                               // that is present but not cached always takes the
                                               // stream branch.
                                               internal_failure("a large region read whole");
                                             },
                                             [&](pb::StreamReader& walker) {
                                               // The result of the first pass, held in c.first,
                                               // goes to the walk, so the second pass reads only
                                               // the left-hand sides.
                                               return decode_constraint_collection_walk(
                                                   walker, c.first, env, known);
                                             }));
  return model;
}

}  // namespace

IoResult<Result<Model>> decode_model_enveloped(pb::ByteView input) {
  return pb::decode_enveloped_stream<Model>(
      input, [](pb::ByteView message, uint32_t) { return decode_model(message); },
      [](pb::StreamReader& first, uint32_t, pb::Rereader& again) -> Result<Model> {
        SerModelStreamed m;
        if (!pb::read_stream(m, first)) return fail(pb::stream_failure(first));
        return assemble_streamed(m, again);
      });
}

}  // namespace om
