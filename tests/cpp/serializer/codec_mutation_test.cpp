// Damaged encodings of expressions, collections and models: every decode ends in a value, an
// error value or an internal failure (the panic boundary's case), never in a crash or another
// exception.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "serializer/collection_message.h"
#include "serializer/envelope.h"
#include "serializer/expression_message.h"
#include "serializer/model_message.h"
#include "stream_test_util.h"

namespace om {
namespace {

using pb::Bytes;
using testing::binaries;
using testing::byte_by_byte;
using testing::cubic;
using testing::lin;
using testing::mutate;
using testing::ok;
using testing::quad;
using testing::sum;

// A model over every variable type with linear, quadratic and higher-order terms, several
// constraints and an inverted binary.
Model rich_model() {
  EnvHandle env = binaries(4);
  VarRef s = testing::add_var(env, "s", Vtype::Spin);
  VarRef i = ok(add_variable_locked(env, "i", Vtype::Integer,
                                    LazyBounds{Bound::number(-3), Bound::number(9)}));
  VarRef r = testing::add_var(env, "r", Vtype::Real);
  VarRef inv = ok(variable_invert(testing::ref(env, 1)));
  Model m = model_new("rich", Sense::Max, env);
  m.objective = sum(sum(sum(lin(env, 0, 1.5), quad(env, 2, 3, -2.0)), cubic(env, 0, 1, 3, 4.0)),
                    testing::mul(testing::var(s), testing::var(r)));
  m.objective.offset = 7.0;
  auto add = [&](Expression lhs, Comparator cmp, double rhs, const char* name) {
    Constraint c = ok(constraint_new(std::move(lhs), cmp, rhs, name));
    EXPECT_TRUE(m.constraints.insert(name, std::move(c)));
  };
  add(sum(testing::var(i), testing::var(inv)), Comparator::Le, 4.0, "a");
  add(quad(env, 0, 1, 1.0), Comparator::Eq, 1.0, "b");
  add(sum(testing::var(r), cubic(env, 1, 2, 3, -1.0)), Comparator::Ge, -2.5, "c");
  return m;
}

enum class Target { Expression, Collection, Model };

// Decodes through the envelopes as the Python methods do. An error value must be of a kind a
// decoder gives; an internal failure is the panic boundary's.
void decode_any(Target target, const Bytes& input, const EnvHandle& env) {
  try {
    auto plain = decode_enveloped(input);
    if (!plain) return;  // OSError in Python
    const Bytes& payload = plain.value().payload;
    Status st;
    switch (target) {
      case Target::Expression: {
        auto r = decode_expression(payload, plain.value().version, env);
        if (r) (void)encode_expression_v0(*r);  // what decodes also encodes again
        if (!r) st = fail(std::move(r).error());
        break;
      }
      case Target::Collection: {
        auto r = decode_constraint_collection(payload, env);
        if (r) (void)encode_ser_constraint_collection(build_ser_constraint_collection(*r));
        if (!r) st = fail(std::move(r).error());
        break;
      }
      case Target::Model: {
        auto r = decode_model(payload);
        if (r) (void)encode_ser_model(build_ser_model(*r));
        if (!r) st = fail(std::move(r).error());
        break;
      }
    }
    if (!st) {
      EXPECT_EQ(st.error().kind(), ErrorKind::Decoding) << st.error().display();
    }
  } catch (const InternalFailure&) {
  }
}

TEST(CodecMutation, DamagedEncodingsNeverCrash) {
  Model m = rich_model();
  EnvHandle env = m.environment;
  struct Base {
    Target target;
    Bytes bytes;
  };
  std::vector<Base> bases;
  for (bool compress : {false, true}) {
    bases.push_back({Target::Expression, ok(encode_expression(m.objective, compress, 3))});
    bases.push_back(
        {Target::Collection, ok(encode_constraint_collection(m.constraints, compress, 3))});
    bases.push_back({Target::Model, ok(encode_model(m, compress, 3))});
  }
  // The bare messages too (read as unversioned input where they do not parse as envelopes).
  bases.push_back({Target::Expression, encode_expression_v0(m.objective)});
  bases.push_back({Target::Collection, encode_ser_constraint_collection(
                                           build_ser_constraint_collection(m.constraints))});
  bases.push_back({Target::Model, encode_ser_model(build_ser_model(m))});

  for (const Base& base : bases) {
    for (const Bytes& damaged : byte_by_byte(base.bytes)) {
      decode_any(base.target, damaged, env);
    }
  }
  testing::XorShift next(0xC0DEC5EEDull);
  for (int round = 0; round < 30000; ++round) {
    const Base& base = bases[static_cast<size_t>(round) % bases.size()];
    decode_any(base.target, mutate(base.bytes, next), env);
  }
}

// A damaged model message, compressed, read as it streams (under every tuning) gives exactly what
// reading the bare message whole gives.
void expect_streamed_agrees(const Bytes& message) {
  testing::expect_enveloped_agrees<Model>(
      message, [](pb::ByteView m) { return decode_model(m); },
      [](pb::ByteView input) { return decode_model_enveloped(input); },
      [](const Model& m) { return encode_ser_model(build_ser_model(m)); });
}

// The same for a collection message, on the environment of its model.
void expect_streamed_collection_agrees(const Bytes& message, const EnvHandle& env) {
  testing::expect_enveloped_agrees<ConstraintCollection>(
      message, [&](pb::ByteView m) { return decode_constraint_collection(m, env); },
      [&](pb::ByteView input) { return decode_constraint_collection_enveloped(input, env); },
      [](const ConstraintCollection& c) {
        return encode_ser_constraint_collection(build_ser_constraint_collection(c));
      });
}

TEST(CodecMutation, StreamedDecodesAgreeWithTheWholeMessage) {
  const Model m = rich_model();
  const Bytes message = encode_ser_model(build_ser_model(m));
  const Bytes collection =
      encode_ser_constraint_collection(build_ser_constraint_collection(m.constraints));
  for (const Bytes& damaged : byte_by_byte(message)) expect_streamed_agrees(damaged);
  for (const Bytes& damaged : byte_by_byte(collection)) {
    expect_streamed_collection_agrees(damaged, m.environment);
  }
  testing::XorShift next(0x5EA3ED5EEDull);
  for (int round = 0; round < 1000; ++round) {
    expect_streamed_agrees(mutate(message, next));
    expect_streamed_collection_agrees(mutate(collection, next), m.environment);
  }
}

}  // namespace
}  // namespace om
