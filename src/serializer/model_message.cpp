#include "serializer/model_message.h"

#include <utility>

#include "serializer/collection_message.h"
#include "serializer/envelope.h"
#include "serializer/environment_message.h"
#include "serializer/expression_message.h"
#include "serializer/zstd_reader.h"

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

namespace {

// SerModel streamed: the objective and the constraints are written from the model, the
// environment message (small beside a dense constraint matrix) is built whole.
class ModelStreamWriter {
 public:
  explicit ModelStreamWriter(const Model& model)
      : model_(model),
        objective_(expressions_.plan(model.objective)),
        constraints_(model.constraints),
        sense_(sense_text(model.sense)) {
    {
      auto env = model.environment.read();
      environment_ = encode_ser_environment(build_ser_environment(*env));
    }
    len_ = field_len(objective_.len) + field_len(constraints_.len()) +
           field_len(environment_.size()) + field_len(model.name.size()) + field_len(sense_.size());
  }

  size_t len() const { return len_; }

  void write(ByteSink& sink) {
    const size_t start = sink.written();
    if (objective_.len != 0) {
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
  ModelStreamWriter writer(model);
  return write_enveloped_stream(
      writer.len(), [&](ByteSink& sink) { writer.write(sink); }, kVersion0, compress, level, alloc);
}

Result<pb::Bytes> encode_model(const Model& model, bool compress, std::optional<int32_t> level) {
  pb::Bytes out;
  OM_TRY(encode_model_into(model, compress, level, [&](size_t n) {
    out.resize(n);
    return out.data();
  }));
  return out;
}

namespace {

using SerModelView = SerModelOf<pb::ByteView>;

}  // namespace

Result<Model> decode_model(std::span<const uint8_t> data) {
  OM_ASSIGN_OR_RETURN(SerModelView m, pb::decode<SerModelView>(data));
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

namespace {

// The top-level fields of SerModel as our writers lay them out: each of the five at most once,
// length-delimited, the objective before the constraints. The objective and the constraints go
// to `big`, which reads or skips exactly their `len` bytes; the environment, name and sense are
// put whole into `kept` (they are small beside a dense constraint matrix) or, without `kept`,
// skipped. False on any other layout, or when `big` or the stream fails.
template <class Big>
bool scan_model_fields(ZstdReader& in, pb::Bytes (*kept)[3], Big&& big) {
  bool seen[6] = {};
  while (!in.peek().empty()) {
    pb::Bytes head;
    uint64_t key;
    uint64_t len;
    if (!in.varint(key, &head) || !in.varint(len, &head)) return false;
    const uint64_t number = key >> 3;
    if ((key & 7) != 2 || number < 1 || number > 5 || seen[number]) return false;
    if (number == 1 && seen[2]) return false;
    seen[number] = true;
    if (number <= 2) {
      if (!big(number, len)) return false;
    } else if (kept == nullptr) {
      if (!in.skip(len)) return false;
    } else {
      pb::Bytes& field = (*kept)[number - 3];
      field = std::move(head);
      if (!in.append(len, field)) return false;
    }
  }
  return in.at_clean_end();
}

}  // namespace

std::optional<Model> decode_model_streamed(pb::ByteView frames) {
  // First pass: the framing of the whole message, and the environment, name and sense.
  pb::Bytes kept[3];
  {
    ZstdReader in(frames);
    if (!scan_model_fields(in, &kept, [&](uint64_t, uint64_t len) { return in.skip(len); })) {
      return std::nullopt;
    }
  }
  SerModelView m;
  pb::DecodeError err;
  for (const pb::Bytes& field : kept) {
    if (!pb::merge(m, field, err)) return std::nullopt;
  }
  // From here on, the order of decode_model.
  Result<Sense> sense = sense_from_text(m.sense);
  if (!sense) return std::nullopt;
  Result<Environment> decoded_env = decode_environment_v0(m.environment);
  if (!decoded_env) return std::nullopt;
  pb::Bytes().swap(kept[0]);
  KnownIndices known(*decoded_env);
  EnvHandle env = EnvHandle::make(std::move(decoded_env).value());

  // Second pass: the objective, then the constraints, each decoded as it is read.
  std::optional<Expression> objective;
  std::optional<ConstraintCollection> constraints;
  const auto read_big = [&](ZstdReader& in, uint64_t number, uint64_t len) {
    if (number == 1) {
      pb::Bytes body;
      if (!in.append(len, body)) return false;
      Result<Expression> e = decode_expression_v0(body, env, known);
      if (!e) return false;
      objective = std::move(e).value();
      return true;
    }
    constraints = decode_constraint_collection_streamed(in, len, env, known);
    return constraints.has_value();
  };
  {
    ZstdReader in(frames);
    if (!scan_model_fields(in, nullptr, [&](uint64_t number, uint64_t len) {
          return read_big(in, number, len);
        })) {
      return std::nullopt;
    }
  }
  // An absent objective or constraint list is the empty one.
  if (!objective) {
    Result<Expression> e = decode_expression_v0({}, env, known);
    if (!e) return std::nullopt;
    objective = std::move(e).value();
  }
  if (!constraints) {
    Result<ConstraintCollection> c = decode_constraint_collection({}, env, known);
    if (!c) return std::nullopt;
    constraints = std::move(c).value();
  }
  Model model = model_new(std::move(m.name), *sense, env);
  model.objective = std::move(*objective);
  model.constraints = std::move(*constraints);
  return model;
}

}  // namespace om
