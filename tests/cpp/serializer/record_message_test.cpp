/*
 * Tests the transformation record message: the exact bytes of each entry kind, round trips of
 * nested records both bare and through the envelope, and the rules for reading entries. Unknown
 * entry types and wire faults are decoding errors, while an entry missing a part its kind requires
 * throws InternalFailure. A further test checks that nesting is refused once it reaches
 * kMaxRecordDepth. The small helpers build expected byte strings and one-entry records.
 */
#include "serializer/record_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serializer/envelope.h"
#include "serializer_test_util.h"

namespace om::testing {
namespace {

pb::Bytes text_bytes(std::string_view s) { return pb::Bytes(s.begin(), s.end()); }

pb::Bytes cat(std::initializer_list<pb::Bytes> parts) {
  pb::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TransformationRecord one(PassEntry e) {
  TransformationRecord r;
  r.entries.push_back(std::move(e));
  return r;
}

TEST(RecordMessage, Bytes) {
  struct Case {
    const char* label;
    TransformationRecord record;
    pb::Bytes bytes;
  };
  std::vector<Case> cases;
  // A record with no entries encodes to zero bytes.
  cases.push_back({"empty record", TransformationRecord{}, {}});
  // Field 1 (0A) has 0x13 = 19 bytes of entry type and field 3 (1A) has 8 bytes of name: 2 + 19 +
  // 2 + 8 = 31 = 0x1F, the record's entry length below.
  pb::Bytes analysis_entry =
      cat({hex("0A 13"), text_bytes("PassEntry::Analysis"), hex("1A 08"), text_bytes("max-bias")});
  EXPECT_EQ(analysis_entry.size(), 31u);
  cases.push_back(
      {"one analysis", one(PassEntry::analysis("max-bias")), cat({hex("0A 1F"), analysis_entry})});
  // A transform whose artifact has no data: content holds only the tag.
  cases.push_back(
      {"transform with empty artifact data",
       one(PassEntry::transform("i", "n", ErasedArtifact{"t", {}})),
       cat({hex("0A 21 0A 14"), text_bytes("PassEntry::Transform"), hex("12 01"), text_bytes("i"),
            hex("1A 01"), text_bytes("n"), hex("22 03 0A 01"), text_bytes("t")})});
  // Empty id and content are written, so their presence survives; the empty name is left out.
  cases.push_back(
      {"composite with empty id, name and artifact",
       one(PassEntry::composite("", "", ErasedArtifact{})),
       cat({hex("0A 1A 0A 14"), text_bytes("PassEntry::Composite"), hex("12 00 22 00")})});
  // A pipeline writes no id; its content is the nested record, here empty, so it is written as 22
  // 00.
  cases.push_back({"pipeline with an empty record", one(PassEntry::pipeline("p", {})),
                   cat({hex("0A 1A 0A 13"), text_bytes("PassEntry::Pipeline"), hex("1A 01"),
                        text_bytes("p"), hex("22 00")})});
  // The first constructor argument is written as field 3 (name) and the second as field 2 (id);
  // the entry length 0x27 = 39 is 24 + 9 + 4 + 2.
  cases.push_back({"control flow: id is the plan name, name the pass name",
                   one(PassEntry::control_flow("ie", "ie-then", {})),
                   cat({hex("0A 27 0A 16"), text_bytes("PassEntry::ControlFlow"), hex("12 07"),
                        text_bytes("ie-then"), hex("1A 02"), text_bytes("ie"), hex("22 00")})});
  // Each case must encode to exactly the listed bytes and decode back to an equal record.
  for (Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(encode_record_message(c.record), c.bytes);
    auto back = decode_transformation_record(c.bytes);
    ASSERT_TRUE(back.has_value()) << back.error().display();
    EXPECT_TRUE(records_equal(*back, c.record));
  }
}

// Three pipelines deep, plus a control flow and a composite, with artifact bytes that include 0
// and 255.
TEST(RecordMessage, RoundTripsNestedShapes) {
  TransformationRecord inner3;
  inner3.entries.push_back(PassEntry::transform(
      "orvane_model::binary-spin", "binary-spin",
      ErasedArtifact{"orvane_model::binary-spin", ArtifactBytes{0, 1, 2, 255}}));
  inner3.entries.push_back(PassEntry::meta_analysis("meta"));
  TransformationRecord inner2 = one(PassEntry::pipeline("three", std::move(inner3)));
  TransformationRecord inner1 = one(PassEntry::pipeline("two", std::move(inner2)));
  TransformationRecord plan;
  plan.entries.push_back(PassEntry::analysis("in-plan"));
  TransformationRecord r;
  r.entries.push_back(PassEntry::pipeline("one", std::move(inner1)));
  r.entries.push_back(PassEntry::control_flow("pass-name", "plan-name", std::move(plan)));
  r.entries.push_back(PassEntry::composite("orvane_model::PyCompositePassAdapter", "c",
                                           ErasedArtifact{"tag", ArtifactBytes{9}}));

  auto back = decode_transformation_record(encode_record_message(r));
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(records_equal(*back, r));
  // The control flow's two names come back in their own places, not swapped.
  EXPECT_EQ(back->entries[1].pass_name, "pass-name");
  EXPECT_EQ(back->entries[1].name, "plan-name");

  for (bool compress : {true, false}) {
    SCOPED_TRACE(compress);
    auto enveloped = encode_transformation_record(r, compress, std::nullopt);
    ASSERT_TRUE(enveloped.has_value());
    auto payload = decode_enveloped(*enveloped);
    ASSERT_TRUE(payload.has_value());
    auto again = decode_transformation_record(payload.value().payload);
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(records_equal(*again, r));
  }
}

TEST(RecordMessage, EntryReading) {
  // An analysis entry that also carries id and content: both are ignored.
  SerPassEntry extra;
  extra.entry_type = "PassEntry::Analysis";
  extra.id = "ignored";
  extra.name = "a";
  extra.content = hex("FF FF");
  // An analysis entry keeps only its name: the id is dropped, and the content is never parsed, so
  // FF FF causes no error.
  auto e = decode_ser_pass_entry(pb::encode(extra));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->kind, EntryKind::Analysis);
  EXPECT_EQ(e->pass_name, "a");
  EXPECT_TRUE(e->pass_id.empty());
  EXPECT_EQ(e->record, nullptr);

  // Exactly one of text and panic is set; panic marks an InternalFailure instead of a returned
  // error.
  struct Refused {
    const char* label;
    std::string entry_type;
    std::optional<std::string> id;
    std::optional<pb::Bytes> content;
    std::string text;   // decoding error text, or
    std::string panic;  // internal failure text
  };
  // An entry type must match a kind exactly, or the entry is a decoding error; a known kind
  // missing a required part throws instead. For a control flow the missing id is reported as the
  // name.
  const std::vector<Refused> cases = {
      {"wrong letter case", "PassEntry::analysis", std::nullopt, std::nullopt,
       "decoding failed: Matching variant not found", ""},
      {"unknown kind", "Transform", "i", pb::Bytes{}, "decoding failed: Matching variant not found",
       ""},
      {"transform without content", "PassEntry::Transform", "i", std::nullopt, "",
       "artifact was not serialized"},
      {"composite without id", "PassEntry::Composite", std::nullopt, pb::Bytes{}, "",
       "id was not serialized"},
      {"control flow without id", "PassEntry::ControlFlow", std::nullopt, pb::Bytes{}, "",
       "name was not serialized"},
      {"control flow without content", "PassEntry::ControlFlow", "n", std::nullopt, "",
       "record was not serialized"},
      {"pipeline without content", "PassEntry::Pipeline", std::nullopt, std::nullopt, "",
       "record was not serialized"},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.label);
    SerPassEntry m;
    m.entry_type = c.entry_type;
    m.id = c.id;
    m.content = c.content;
    m.name = "x";
    // Each entry is wrapped in a one-entry record and decoded through the record reader.
    pb::Bytes record = encode_ser_transformation_record({pb::encode(m)});
    if (!c.panic.empty()) {
      try {
        (void)decode_transformation_record(record);
        ADD_FAILURE() << "no internal failure";
      } catch (const InternalFailure& f) {
        EXPECT_EQ(std::string(f.what()), c.panic);
      }
    } else {
      auto r = decode_transformation_record(record);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().kind(), ErrorKind::Decoding);
      EXPECT_EQ(r.error().display(), c.text);
    }
  }
}

TEST(RecordMessage, MalformedBytesNameMessageAndField) {
  struct Case {
    const char* label;
    pb::Bytes bytes;
    std::string where;
  };
  // The second case gives an entry length of 5 with only 3 bytes following, so the fault is
  // reported on the record; in the last case, 0x1C = 28 is 22 + 2 + 4.
  const std::vector<Case> cases = {
      {"entries with a varint", hex("08 01"), "SerTransformationRecord.entries"},
      {"entry cut short", hex("0A 05 0A 02 41"), "SerTransformationRecord"},
      {"entry type not UTF-8", cat({hex("0A 04 0A 02 FF FE")}), "SerPassEntry.entry_type"},
      {"artifact tag with a varint",
       cat({hex("0A 1C 0A 14"), text_bytes("PassEntry::Transform"), hex("12 00 22 02 08 01")}),
       "SerErasedArtifact.type_tag"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = decode_transformation_record(c.bytes);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), ErrorKind::Decoding);
    EXPECT_NE(r.error().display().find(c.where), std::string::npos) << r.error().display();
  }
}

// Crafted records nested far deeper than any run builds: refused at the bound, without
// exhausting the stack.
TEST(RecordMessage, NestingDepthIsBounded) {
  // Builds outward from an empty record, wrapping each level as the content of a single pipeline
  // entry.
  auto nested = [](int levels) {
    pb::Bytes record;  // the innermost: an empty record
    for (int i = 0; i < levels; ++i) {
      SerPassEntry m;
      m.entry_type = "PassEntry::Pipeline";
      m.content = record;
      record = encode_ser_transformation_record({pb::encode(m)});
    }
    return record;
  };
  struct Case {
    int pipelines;  // the record is one level deeper than its number of pipeline entries
    bool ok;
  };
  // kMaxRecordDepth - 1 pipelines reach exactly the bound; kMaxRecordDepth pipelines are one level
  // past it.
  const Case cases[] = {{kMaxRecordDepth - 1, true}, {kMaxRecordDepth, false}, {1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pipelines);
    auto r = decode_transformation_record(nested(c.pipelines));
    if (c.ok) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(record_depth(*r), kMaxRecordDepth);
      // The deepest record that decodes encodes back to the same bytes.
      EXPECT_EQ(encode_record_message(*r), nested(c.pipelines));
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), "decoding failed: record nesting deeper than 64 levels");
    }
  }
}

}  // namespace
}  // namespace om::testing
