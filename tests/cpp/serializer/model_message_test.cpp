// The model message.
#include "serializer/model_message.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "serializer/collection_message.h"
#include "serializer/envelope.h"
#include "stream_test_util.h"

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
  // The environment is made first and shared: both variables are added to it, and the model,
  // objective and constraint all refer to it.
  EnvHandle env = EnvHandle::make();
  VarRef x = testing::add_var(env, "x", Vtype::Binary);
  // Unlike x, y gets explicit bounds of 0 and 5, so the environment holds both a default-bounded
  // and a bounded variable.
  VarRef y = ok(add_variable_locked(env, "y", Vtype::Integer,
                                    LazyBounds{Bound::number(0), Bound::number(5)}));
  Model m = model_new("m", Sense::Max, env);
  m.objective = sum(var(x), testing::scaled(var(y), 2.0));
  Constraint c = ok(constraint_new(sum(var(x), var(y)), Comparator::Le, 1.0, "c"));
  // insert returns true only for a name not yet in the collection.
  EXPECT_TRUE(m.constraints.insert("c", std::move(c)));
  return m;
}

TEST(ModelMessage, EmptyModelWorkedBytes) {
  Model m = model_new("m", Sense::Min, EnvHandle::make());
  // No objective and no constraints, so fields 1 and 2 are absent: field 3 (1A, 3 bytes) is the
  // environment, field 4 (22, 1 byte) the name, field 5 (2A, 8 bytes) the sense text, 5 + 3 + 10 =
  // 18 bytes in all.
  Bytes message = hex("1A 03 98 01 01 22 01 6D 2A 08 4D 69 6E 69 6D 69 7A 65");
  EXPECT_EQ(encode_ser_model(build_ser_model(m)), message);
  auto enveloped = encode_model(m, false, std::nullopt);
  ASSERT_TRUE(enveloped);
  // Uncompressed, the envelope's field 2 of 0x14 = 20 bytes holds a field 2 of 0x12 = 18 bytes,
  // which is the message itself: 2 key and length bytes plus 18.
  Bytes expected = hex("12 14 12 12");
  expected.insert(expected.end(), message.begin(), message.end());
  EXPECT_EQ(*enveloped, expected);

  // The bare message is decoded directly, without going through the envelope reader.
  Model back = ok(decode_model(message));
  EXPECT_EQ(back.name, "m");
  EXPECT_EQ(back.sense, Sense::Min);
  EXPECT_EQ(environment_num_variables(back.environment), 0u);
  EXPECT_EQ(back.constraints.size(), 0u);
  // The decoded objective is bound to the decoded model's own environment, not to the one the
  // original was built on.
  EXPECT_TRUE(back.objective.envidx.same_cell(back.environment));
}

TEST(ModelMessage, RoundTripOnANewEnvironment) {
  Model m = sample_model();
  // Each pass encodes at level 3, once stored and once compressed, and both must decode to the
  // same model.
  for (bool compress : {false, true}) {
    SCOPED_TRACE(compress);
    auto bytes = encode_model(m, compress, 3);
    ASSERT_TRUE(bytes);
    auto payload = decode_enveloped(*bytes);
    ASSERT_TRUE(payload);
    Model back = ok(decode_model(payload.value().payload));
    EXPECT_EQ(back.name, "m");
    EXPECT_EQ(back.sense, Sense::Max);
    // Decoding builds a fresh environment: a different id, but the same variables.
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
  // Decoding the same bytes twice yields two distinct environments, so decoded models never share
  // one.
  EXPECT_NE(environment_id(ok(decode_model(message)).environment),
            environment_id(ok(decode_model(message)).environment));
}

TEST(ModelMessage, NamesAndSenseTexts) {
  // Starts from a valid empty model message and overwrites only the name and sense strings, so
  // each case varies just those two fields.
  auto with = [](std::string name, std::string sense) {
    SerModel msg = build_ser_model(model_new("x", Sense::Min, EnvHandle::make()));
    msg.name = std::move(name);
    msg.sense = std::move(sense);
    return pb::encode(msg);
  };
  // Sense texts match exactly: the long and short forms are accepted, while a change of letter
  // case, a trailing space or an empty text is refused.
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
  // The builder always writes the long form of the sense.
  EXPECT_EQ(build_ser_model(model_new("m", Sense::Max, EnvHandle::make())).sense, "Maximize");
}

TEST(ModelMessage, Refusals) {
  // Prefix of every failure raised while parsing the wire format, as opposed to failures in the
  // decoded content.
  const std::string kWire = "decoding failed: failed to decode Protobuf message: ";
  SerModel good = build_ser_model(sample_model());
  // Copies the valid sample message and applies one change, so each case breaks a single field.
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
         // The expression is built on four variables and names index 3, while the sample
         // environment has only x and y.
         m.objective = encode_expression_v0(testing::lin(testing::binaries(4), 3, 1.0));
       }),
       Outcome::Error,
       "decoding failed: SerExpression.active: variable index 3 is not in the environment"},
      {"constraint naming a variable the environment lacks", with([](SerModel& m) {
         // The aggregate's lists are positional: left-hand sides, right-hand sides, comparator
         // codes and names, one entry each.
         SerConstraintCollection cc{
             {encode_expression_v0(testing::lin(testing::binaries(4), 2, 1.0))}, {1}, {0}, {"c"}};
         m.constraints = pb::encode(cc);
       }),
       Outcome::Error,
       "decoding failed: SerExpression.active: variable index 2 is not in the environment"},
      {"comparator code 5", with([](SerModel& m) {
         SerConstraintCollection cc = ok(pb::decode<SerConstraintCollection>(m.constraints));
         // An out-of-range comparator code is an internal failure, not a decoding error, as the
         // expected kind below shows.
         cc.comparators[0] = 5;
         m.constraints = pb::encode(cc);
       }),
       Outcome::Internal, "internal error: entered unreachable code: undefined comparator '5'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // outcome_of records either a returned error or an internal failure, so both kinds of case are
    // checked by the same two comparisons.
    Outcome o = outcome_of<Model>([&] { return decode_model(c.bytes); });
    EXPECT_EQ(o.kind, c.kind);
    EXPECT_EQ(o.text, c.text);
  }
}

// The bare message of a model whose objective is not empty does not parse as a version envelope
// (its field 1 is length-delimited) and is read whole; one whose objective is empty starts with
// field 2 and is taken for an envelope.
TEST(ModelMessage, BareMessagesThroughTheEnvelopeReaders) {
  // The objective is field 1, length-delimited, so the bytes do not parse as an envelope and are
  // returned whole under the legacy version.
  Bytes with_objective = encode_ser_model(build_ser_model(sample_model()));
  auto payload = decode_enveloped(with_objective);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload.value().version, kLegacyVersion);
  EXPECT_EQ(ok(decode_model(payload.value().payload)).name, "m");

  Model empty_objective = sample_model();
  // With an empty objective the message starts with the constraints, field 2, the field the
  // envelope uses for its payload.
  empty_objective.objective = Expression(empty_objective.environment);
  auto taken = decode_enveloped(encode_ser_model(build_ser_model(empty_objective)));
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken.value().version, kVersion0);
  // The payload taken out of the misread envelope is not a model, so decoding it fails.
  EXPECT_FALSE(decode_model(taken.value().payload));
}

// Takes the left side by value and appends the right, so operands are never modified.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A length-delimited field: key, length, body.
Bytes field(uint32_t number, const Bytes& body) {
  // The key is wire type 2 in one byte, which holds only for field numbers below 16.
  Bytes out = {static_cast<uint8_t>(number << 3 | 2)};
  // The length is written as a varint, low seven bits first: a length of 300 gives AC then 02.
  for (size_t n = body.size();; n >>= 7) {
    out.push_back(static_cast<uint8_t>(n >= 0x80 ? (n & 0x7F) | 0x80 : n));
    if (n < 0x80) break;
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// A compressed model message is read as it is decompressed, whatever its layout, and gives what
// the whole-message reader gives.
TEST(ModelMessage, StreamedDecodeOfCompressedMessages) {
  // Dense rows: 40 constraints over 3 of 300 variables each.
  EnvHandle env = testing::binaries(300);
  Model dense = model_new("dense", Sense::Min, env);
  dense.objective = sum(testing::lin(env, 0, 1.0), testing::quad(env, 1, 299, -2.0));
  // Constraint k uses variables k, k + 100 and 299 - k with right-hand side 0.5k; for k = 39 these
  // are 39, 139 and 260, with 19.5.
  for (uint32_t k = 0; k < 40; ++k) {
    Expression lhs = sum(sum(testing::lin(env, k, 1.0), testing::lin(env, k + 100, 2.0)),
                         testing::lin(env, 299 - k, -1.0));
    std::string name = "c" + std::to_string(k);
    EXPECT_TRUE(dense.constraints.insert(
        name, ok(constraint_new(std::move(lhs), Comparator::Ge, 0.5 * k, name))));
  }
  const SerModel sample = build_ser_model(sample_model());
  // The top-level fields are rebuilt by hand so that the cases below can reorder, repeat or omit
  // them.
  const Bytes objective = field(1, sample.objective);
  const Bytes constraints = field(2, sample.constraints);
  const Bytes rest =
      field(3, sample.environment) + field(4, Bytes{'m'}) + field(5, Bytes{'M', 'a', 'x'});
  // Right-hand sides written one element at a time (fixed64, unpacked) read alike.
  SerConstraintCollection unpacked_cc = ok(pb::decode<SerConstraintCollection>(sample.constraints));
  // The first left-hand side, then key 0x11 (field 2, wire type fixed64) with the eight
  // little-endian bytes of 1.0, then one comparator byte 0 in field 3 and the name in field 4.
  Bytes unpacked = field(1, unpacked_cc.lhsides[0]);
  unpacked.push_back(0x11);
  for (int i = 0; i < 8; ++i)
    unpacked.push_back(static_cast<uint8_t>(std::bit_cast<uint64_t>(1.0) >> (8 * i)));
  unpacked = unpacked + hex("1A 01 00") + field(4, Bytes{'c'});
  // A length written in more bytes than it needs (the first left-hand side's) reads alike.
  ASSERT_EQ(sample.constraints[0], 0x0A);
  ASSERT_LT(sample.constraints[1], 0x80);
  // Setting the continuation bit and adding a zero byte keeps the same length value: a length of
  // 0x20 becomes A0 00.
  Bytes long_length = {0x0A, static_cast<uint8_t>(sample.constraints[1] | 0x80), 0x00};
  long_length.insert(long_length.end(), sample.constraints.begin() + 2, sample.constraints.end());
  // A left-hand side past the shortest list is never read whole, so its fault is no fault.
  Bytes extra = sample.constraints + field(1, hex("19 00"));

  struct Case {
    const char* name;
    Bytes message;
  } cases[] = {
      {"sample", encode_ser_model(build_ser_model(sample_model()))},
      {"dense rows", encode_ser_model(build_ser_model(dense))},
      {"empty model",
       encode_ser_model(build_ser_model(model_new("m", Sense::Min, EnvHandle::make())))},
      {"no objective", constraints + rest},
      {"no constraints", objective + rest},
      {"unpacked right-hand sides", objective + field(2, unpacked) + rest},
      {"a length in more bytes than it needs", objective + field(2, long_length) + rest},
      {"constraints before the objective", constraints + objective + rest},
      {"constraints twice", objective + constraints + constraints + rest},
      {"an unknown field", objective + constraints + rest + hex("48 01")},
      {"a left-hand side past the shortest list", objective + field(2, extra) + rest},
      {"an unknown index",
       objective +
           field(2, field(1, encode_expression_v0(testing::lin(testing::binaries(4), 3, 1.0)))) +
           rest},
  };
  // The whole reader, the enveloped streaming reader and a canonical re-encoding are passed to the
  // helper, which compares the two readers' results.
  const auto whole = [](pb::ByteView m) { return decode_model(m); };
  const auto enveloped = [](pb::ByteView input) { return decode_model_enveloped(input); };
  const auto canonical = [](const Model& m) { return encode_ser_model(build_ser_model(m)); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is run with split both off and on.
    for (bool split : {false, true}) {
      testing::expect_enveloped_agrees<Model>(c.message, whole, enveloped, canonical, split);
    }
  }
  // Frames cut short, or none: the fault of the compressed layer.
  const Bytes message = encode_ser_model(build_ser_model(dense));
  // A level 3 zstd frame with its last byte removed is incomplete.
  Bytes cut = testing::zstd_frame(message, 3);
  ASSERT_FALSE(cut.empty());
  cut.pop_back();
  for (const Bytes& frames : {cut, Bytes{}}) {
    // Field 1 set to 1 marks the payload as compressed, and field 2 holds the frames; the whole is
    // written under version 0.
    const Bytes input = write_versioned(hex("08 01") + field(2, frames), 0);
    // Under every narrow tuning, the cut or missing frame must surface as the outer I/O error,
    // never as a decoded result or a decoding error.
    for (const StreamTuning& tuning : testing::narrow_tunings()) {
      StreamTuningScope scope(tuning);
      IoResult<Result<Model>> r = decode_model_enveloped(input);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().text(), "incomplete frame");
    }
  }
}

}  // namespace
}  // namespace om
