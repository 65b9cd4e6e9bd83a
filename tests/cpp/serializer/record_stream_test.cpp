// Records read as they stream: the top of a zstd stream, entries spooled one at a time, and the
// records and artifacts nested in them read where they lie, must give exactly what reading the
// whole message gives, whatever the damage.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "serializer/envelope.h"
#include "serializer/record_message.h"
#include "serializer/stream_message.h"
#include "serializer_test_util.h"
#include "stream_test_util.h"

namespace om {
namespace {

using pb::Bytes;
using testing::hex;

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes field_bytes(uint32_t number, const Bytes& content) {
  SerTransformationRecordOf<std::vector<Bytes>> one;  // any bytes field will do: key, length
  one.entries.push_back(content);
  Bytes out = pb::encode(one);
  out[0] = static_cast<uint8_t>(number << 3 | 2);
  return out;
}

TransformationRecord record_of(std::vector<PassEntry> entries) {
  return TransformationRecord(std::move(entries));
}

std::vector<PassEntry> entries_of(PassEntry a, PassEntry b) {
  std::vector<PassEntry> out;
  out.push_back(std::move(a));
  out.push_back(std::move(b));
  return out;
}

// Records of every kind of entry, nested, and hand-made messages that fail at each level.
std::vector<Bytes> record_messages() {
  std::vector<Bytes> out;
  const ErasedArtifact artifact{"orvane_model::binary-spin", hex("12 05 0A 03 61 62 63 FF 00")};
  out.push_back(encode_record_message(record_of(
      entries_of(PassEntry::transform("orvane_model::binary-spin", "binary-spin", artifact),
                 PassEntry::analysis("max-bias")))));
  TransformationRecord inner = record_of(entries_of(
      PassEntry::composite("c", "comp", ErasedArtifact{"t", {}}), PassEntry::meta_analysis("m")));
  TransformationRecord middle =
      record_of(entries_of(PassEntry::control_flow("ie", "ie-then", std::move(inner)),
                           PassEntry::pipeline("empty", {})));
  out.push_back(encode_record_message(
      record_of(entries_of(PassEntry::pipeline("outer", std::move(middle)),
                           PassEntry::transform("x", "y", ErasedArtifact{"", hex("01 02")})))));
  out.push_back({});
  const Bytes analysis =
      cat({field_bytes(1, text("PassEntry::Analysis")), field_bytes(3, text("a"))});
  // Unknown fields at every level; an analysis entry carrying an id and a content it ignores; a
  // content given twice (the last wins) holding an artifact whose data is given twice.
  out.push_back(cat(
      {hex("78 01"), field_bytes(1, analysis), hex("7D 00 00 00 00"),
       field_bytes(
           1, cat({analysis, field_bytes(2, text("i")), field_bytes(4, hex("FF")), hex("28 07")})),
       field_bytes(1,
                   cat({field_bytes(1, text("PassEntry::Composite")), field_bytes(2, text("id")),
                        field_bytes(4, hex("0A 01")),
                        field_bytes(4, cat({field_bytes(1, text("tag")), field_bytes(2, hex("01")),
                                            field_bytes(2, hex("02 03"))}))}))}));
  // A failing entry, then a wire fault of the record message: the record's fault wins.
  out.push_back(cat({field_bytes(1, field_bytes(1, text("PassEntry::Nothing"))), hex("0B")}));
  // An entry that is an internal failure (no content), then a wire fault of the record message.
  out.push_back(cat({field_bytes(1, cat({field_bytes(1, text("PassEntry::Transform")),
                                         field_bytes(2, text("i"))})),
                     hex("0A 05 00")}));
  // The same entries without the fault: the first failure of the two is the one reported.
  out.push_back(cat(
      {field_bytes(1, cat({field_bytes(1, text("PassEntry::ControlFlow")), field_bytes(4, {})})),
       field_bytes(1, field_bytes(1, text("PassEntry::Nothing")))}));
  return out;
}

void expect_record_agrees(const Bytes& message) {
  // Nested messages read whole where they are small, and (limit 0) every one of them streamed
  // out of the spool that holds it.
  for (size_t limit : {pb::kWholeReadLimit, size_t{0}}) {
    SCOPED_TRACE("whole limit " + std::to_string(limit));
    StreamTuning tuning;
    tuning.whole_read = limit;
    testing::expect_stream_agrees<TransformationRecord>(
        message, [](pb::ByteView m) { return decode_transformation_record(m); },
        [&](pb::StreamReader& r) {
          StreamTuningScope scope(tuning);
          return decode_transformation_record(r);
        },
        [](const TransformationRecord& r) { return encode_record_message(r); });
  }
}

TEST(StreamedRecord, AgreesWithTheWholeMessageOnEveryDamage) {
  testing::XorShift next(0x2EC);
  for (const Bytes& base : record_messages()) {
    expect_record_agrees(base);
    for (const Bytes& damaged : testing::byte_by_byte(base)) expect_record_agrees(damaged);
    for (int k = 0; k < 300; ++k) expect_record_agrees(testing::mutate(base, next));
  }
}

// Entries are decoded as the record message reaches them, yet what is reported is what reading
// the whole message first gives: its own wire fault before any entry's failure, then the first
// entry that fails (an error or an internal failure alike). Cases from record_messages().
TEST(StreamedRecord, TheRecordsFaultWinsThenTheFirstFailingEntry) {
  struct Case {
    size_t message;
    testing::Outcome::Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {4, testing::Outcome::Error,
       "decoding failed: failed to decode Protobuf message: SerTransformationRecord.entries: "
       "invalid wire type: StartGroup (expected LengthDelimited)"},
      {5, testing::Outcome::Error,
       "decoding failed: failed to decode Protobuf message: SerTransformationRecord.entries: "
       "buffer underflow"},
      {6, testing::Outcome::Internal, "name was not serialized"},
  };
  const std::vector<Bytes> messages = record_messages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const testing::Decoded got = testing::decoded_of<TransformationRecord>(
        [&] { return decode_transformation_record(messages[c.message]); },
        [](const TransformationRecord& r) { return encode_record_message(r); });
    EXPECT_EQ(got.outcome.kind, c.kind);
    EXPECT_EQ(got.outcome.text, c.text);
  }
}

// Records nested to the bound and one level past it, each level a pipeline around the next.
TEST(StreamedRecord, NestingBoundHoldsOnEveryPath) {
  for (int depth : {kMaxRecordDepth, kMaxRecordDepth + 1}) {
    SCOPED_TRACE(depth);
    Bytes message = encode_record_message(record_of({}));
    for (int level = 1; level < depth; ++level) {
      message = field_bytes(
          1, cat({field_bytes(1, text("PassEntry::Pipeline")), field_bytes(4, message)}));
    }
    const auto whole = decode_transformation_record(message);
    EXPECT_EQ(whole.has_value(), depth <= kMaxRecordDepth);
    expect_record_agrees(message);
  }
}

// The encoded input: compressed records past the whole-read limit are read as they stream, and
// decode as the plain envelope of the same message does.
TEST(StreamedRecord, EncodedInputsDecodeAlikeThroughEveryPath) {
  // Padding: an unknown field large enough to put the compressed message on the stream path.
  const Bytes padding = field_bytes(15, Bytes(pb::kWholeReadLimit + 1, 0));
  testing::XorShift next(0xE7C);
  for (const Bytes& base : record_messages()) {
    for (int k = 0; k < 40; ++k) {
      const Bytes message = cat({padding, k == 0 ? base : testing::mutate(base, next)});
      const Bytes plain = write_versioned(testing::ok(compress_envelope(message, false, 3)), 0);
      const Bytes packed = write_versioned(testing::ok(compress_envelope(message, true, 3)), 0);
      const testing::Decoded expected = testing::decoded_of<TransformationRecord>(
          [&] { return decode_transformation_record_enveloped(plain).value(); },
          [](const TransformationRecord& r) { return encode_record_message(r); });
      const testing::Decoded got = testing::decoded_of<TransformationRecord>(
          [&] { return decode_transformation_record_enveloped(packed).value(); },
          [](const TransformationRecord& r) { return encode_record_message(r); });
      testing::expect_same(expected, got, "mutation " + std::to_string(k));
    }
  }
  // A frame cut short is the I/O error, whatever the message held before the cut.
  for (const Bytes& base : record_messages()) {
    SerCompressed cut;
    cut.compressed = true;
    cut.data = testing::zstd_frame(cat({padding, base}));
    ASSERT_GT(cut.data.size(), 3u);
    cut.data.erase(cut.data.end() - 3, cut.data.end());
    const auto decoded =
        decode_transformation_record_enveloped(write_versioned(pb::encode(cut), 0));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().text(), "incomplete frame");
  }
}

}  // namespace
}  // namespace om
