// The model message.
#include "serializer/model_message.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "serializer/collection_message.h"

namespace om {
namespace {

using pb::Bytes;
using testing::hex;
using testing::ok;
using testing::Outcome;
using testing::outcome_of;
using testing::sum;
using testing::var;

// "m", Max, objective x + 2y, one constraint x + y <= 1 named "c"; x binary, y integer [0, 5].
Model sample_model() {
  EnvHandle env = EnvHandle::make();
  VarRef x = testing::add_var(env, "x", Vtype::Binary);
  VarRef y = ok(add_variable_locked(env, "y", Vtype::Integer,
                                    LazyBounds{Bound::number(0), Bound::number(5)}));
  Model m = model_new("m", Sense::Max, env);
  m.objective = sum(var(x), testing::scaled(var(y), 2.0));
  Constraint c = ok(constraint_new(sum(var(x), var(y)), Comparator::Le, 1.0, "c"));
  EXPECT_TRUE(m.constraints.insert("c", std::move(c)));
  return m;
}

TEST(ModelMessage, EmptyModelWorkedBytes) {
  Model m = model_new("m", Sense::Min, EnvHandle::make());
  Bytes message = hex("1A 03 98 01 01 22 01 6D 2A 08 4D 69 6E 69 6D 69 7A 65");
  EXPECT_EQ(encode_ser_model(build_ser_model(m)), message);
  auto enveloped = encode_model(m, false, std::nullopt);
  ASSERT_TRUE(enveloped);
  Bytes expected = hex("12 14 12 12");
  expected.insert(expected.end(), message.begin(), message.end());
  EXPECT_EQ(*enveloped, expected);

  Model back = ok(decode_model(message));
  EXPECT_EQ(back.name, "m");
  EXPECT_EQ(back.sense, Sense::Min);
  EXPECT_EQ(environment_num_variables(back.environment), 0u);
  EXPECT_EQ(back.constraints.size(), 0u);
  EXPECT_TRUE(back.objective.envidx.same_cell(back.environment));
}

TEST(ModelMessage, RoundTripOnANewEnvironment) {
  Model m = sample_model();
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    auto bytes = encode_model(m, compress, 3);
    ASSERT_TRUE(bytes);
    auto payload = decode_enveloped(*bytes);
    ASSERT_TRUE(payload);
    Model back = ok(decode_model(payload.value().payload));
    EXPECT_EQ(back.name, "m");
    EXPECT_EQ(back.sense, Sense::Max);
    EXPECT_NE(environment_id(back.environment), environment_id(m.environment));
    EXPECT_TRUE(environment_equal_contents(back.environment, m.environment));
    EXPECT_TRUE(back.objective.envidx.same_cell(back.environment));
    EXPECT_TRUE(expression_equal_contents_both(back.objective, m.objective));
    ASSERT_EQ(back.constraints.size(), 1u);
    const Constraint& c = back.constraints.entries()[0].constraint;
    EXPECT_EQ(c.name, "c");
    EXPECT_EQ(c.comparator, Comparator::Le);
    EXPECT_EQ(c.rhs, 1.0);
    EXPECT_TRUE(c.lhs.envidx.same_cell(back.environment));
    EXPECT_TRUE(expression_equal_contents_both(c.lhs, m.constraints.entries()[0].constraint.lhs));
  }
  // Two decodes of one byte string: two environments.
  Bytes message = encode_ser_model(build_ser_model(m));
  EXPECT_NE(environment_id(ok(decode_model(message)).environment),
            environment_id(ok(decode_model(message)).environment));
}

TEST(ModelMessage, NamesAndSenseTexts) {
  auto with = [](std::string name, std::string sense) {
    SerModel msg = build_ser_model(model_new("x", Sense::Min, EnvHandle::make()));
    msg.name = std::move(name);
    msg.sense = std::move(sense);
    return pb::encode(msg);
  };
  struct Case {
    const char* name;
    const char* sense;
    std::optional<Sense> want;
  } cases[] = {
      {"", "Minimize", Sense::Min},     {"unnamed", "Min", Sense::Min},
      {"m", "Maximize", Sense::Max},    {"m", "Max", Sense::Max},
      {"m", "minimize", std::nullopt},  {"m", "", std::nullopt},
      {"m", "Minimize ", std::nullopt}, {"m", "MAX", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "/" + c.sense);
    auto r = decode_model(with(c.name, c.sense));
    if (!c.want) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().display(), "decoding failed: Matching variant not found");
      continue;
    }
    ASSERT_TRUE(r);
    EXPECT_EQ(r->name, c.name);  // an absent name is the empty name, not "unnamed"
    EXPECT_EQ(r->sense, *c.want);
  }
  EXPECT_EQ(build_ser_model(model_new("m", Sense::Max, EnvHandle::make())).sense, "Maximize");
}

TEST(ModelMessage, Refusals) {
  const std::string kWire = "decoding failed: failed to decode Protobuf message: ";
  SerModel good = build_ser_model(sample_model());
  auto with = [&](auto change) {
    SerModel msg = good;
    change(msg);
    return pb::encode(msg);
  };
  struct Case {
    const char* name;
    Bytes bytes;
    Outcome::Kind kind;
    std::string text;
  } cases[] = {
      {"objective as a varint", hex("08 01"), Outcome::Error,
       kWire + "SerModel.objective: invalid wire type: Varint (expected LengthDelimited)"},
      {"name not UTF-8", hex("22 02 C3 28"), Outcome::Error,
       kWire + "SerModel.name: invalid string value: data is not UTF-8 encoded"},
      {"sense cut short", hex("2A 08 4D 69"), Outcome::Error,
       kWire + "SerModel.sense: buffer underflow"},
      {"no sense (checked before the environment)", hex("1A 01 FF"), Outcome::Error,
       "decoding failed: Matching variant not found"},
      {"environment malformed", with([](SerModel& m) { m.environment = hex("1A 05 00"); }),
       Outcome::Error, kWire + "SerEnvironment.binary: buffer underflow"},
      {"objective malformed", with([](SerModel& m) { m.objective = hex("19 00"); }), Outcome::Error,
       kWire + "SerExpression.offset: buffer underflow"},
      {"objective naming a variable the environment lacks", with([](SerModel& m) {
         m.objective = encode_expression_v0(testing::lin(testing::binaries(4), 3, 1.0));
       }),
       Outcome::Error,
       "decoding failed: SerExpression.active: variable index 3 is not in the environment"},
      {"constraint naming a variable the environment lacks", with([](SerModel& m) {
         SerConstraintCollection cc{
             {encode_expression_v0(testing::lin(testing::binaries(4), 2, 1.0))}, {1}, {0}, {"c"}};
         m.constraints = pb::encode(cc);
       }),
       Outcome::Error,
       "decoding failed: SerExpression.active: variable index 2 is not in the environment"},
      {"comparator code 5", with([](SerModel& m) {
         SerConstraintCollection cc = ok(pb::decode<SerConstraintCollection>(m.constraints));
         cc.comparators[0] = 5;
         m.constraints = pb::encode(cc);
       }),
       Outcome::Internal, "internal error: entered unreachable code: undefined comparator '5'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = outcome_of<Model>([&] { return decode_model(c.bytes); });
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.text, c.text);
  }
}

// The bare message of a model whose objective is not empty does not parse as a version envelope
// (its field 1 is length-delimited) and is read whole; one whose objective is empty starts with
// field 2 and is taken for an envelope.
TEST(ModelMessage, BareMessagesThroughTheEnvelopeReaders) {
  Bytes with_objective = encode_ser_model(build_ser_model(sample_model()));
  auto payload = decode_enveloped(with_objective);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload.value().version, kLegacyVersion);
  EXPECT_EQ(ok(decode_model(payload.value().payload)).name, "m");

  Model empty_objective = sample_model();
  empty_objective.objective = Expression(empty_objective.environment);
  auto taken = decode_enveloped(encode_ser_model(build_ser_model(empty_objective)));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken.value().version, kVersion0);
  EXPECT_FALSE(decode_model(taken.value().payload));
}

}  // namespace
}  // namespace om
