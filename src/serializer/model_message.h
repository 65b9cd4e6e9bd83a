// The model message: objective, constraints and environment as bare nested messages, the name
// and the sense text. The metadata beside a Python model, the environment's identifier and the
// automatic-name marks of constraints are not carried.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/model.h"
#include "serializer/io_error.h"
#include "serializer/message.h"

namespace om {

// Where the fields live: the nested messages as bytes of type B (pb::Bytes as writers build them,
// pb::ByteView into the input as the whole-buffer reader takes them) and the texts as strings; a
// streamed read keeps other parts (model_message.cpp).
template <class B>
struct ModelParts {
  using Nested = B;
  using Constraints = B;
  using Text = std::string;
};

template <class S>
struct SerModelOf {
  static constexpr std::string_view kName = "SerModel";
  typename S::Nested objective;         // SerExpression, version 0
  typename S::Constraints constraints;  // SerConstraintCollection
  typename S::Nested environment;       // SerEnvironment, version 0
  typename S::Text name;
  typename S::Text sense;  // "Minimize" or "Maximize"

  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "objective", pb::bytes, m.objective);
    f(2, "constraints", pb::bytes, m.constraints);
    f(3, "environment", pb::bytes, m.environment);
    f(4, "name", pb::string, m.name);
    f(5, "sense", pb::string, m.sense);
  }
};
using SerModel = SerModelOf<ModelParts<pb::Bytes>>;

// "Minimize" and "Min" give Min, "Maximize" and "Max" give Max, byte for byte; any other text
// (the empty one included) is the Decoding error "Matching variant not found".
Result<Sense> sense_from_text(std::string_view text);

// The message of a model. The caller holds the model's read lock; the environment's read lock is
// taken for the environment field (and by each expression for its variables), never before the
// model's. Cannot fail.
SerModel build_ser_model(const Model& model);
pb::Bytes encode_ser_model(const SerModel& msg);
// The full encoding: the message in both envelopes (version 0). Fails only with the Compression
// kind.
Result<pb::Bytes> encode_model(const Model& model, bool compress, std::optional<int32_t> level);

// The full encoding of a model, as encode_model gives it, streamed into memory that `alloc`
// hands out once for the exact length of the result (the buffer of a Python bytes object, say):
// the plain message is written straight into it; a compressed one is compressed window by
// window, so the whole message never exists in memory. `alloc` returning null stops the call
// with `false` (the allocator keeps its own failure). Fails only with the Compression kind.
// The caller holds the model's read lock throughout.
Result<bool> encode_model_into(const Model& model, bool compress, std::optional<int32_t> level,
                               const std::function<uint8_t*(size_t)>& alloc);

// A new model from a bare message, on a new environment (new identifier) that its objective and
// every constraint share. In order: the message (Decoding naming SerModel and the field), the
// sense text, the environment (its reader's errors), the objective, the constraints (their
// readers' errors, indices checked against the new environment). An absent name is the empty
// name. Nothing of a failed decode remains.
Result<Model> decode_model(std::span<const uint8_t> data);

// The full decoding of an encoded input (both envelopes). A large compressed message is read as
// it is decompressed: a first pass keeps the name and sense, the environment and objective when
// they are small (else where they lie), and gives the constraint collection its first pass in
// place; the nested messages are then decoded in decode_model's order, the collection's
// left-hand sides one at a time in a second pass. The same model or error as decode_model; the
// I/O error is a fault of the compressed layer.
IoResult<Result<Model>> decode_model_enveloped(pb::ByteView input);

}  // namespace om
