// Transformation records as values and as messages. The record value lives here, beside its
// messages, so that the encoders stay below the engine that fills records (src/transpiler).
//
// A record nests: pipeline and control-flow entries hold whole records. The reader refuses records
// nested deeper than kMaxRecordDepth, and no operation here recurses deeper than that; dropping a
// record does not recurse at all.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "serializer/io_error.h"
#include "serializer/message.h"
#include "serializer/stream_message.h"

namespace om {

using ArtifactBytes = std::vector<uint8_t>;

// An artifact as the record keeps it: a type tag and the artifact's enveloped bytes.
struct ErasedArtifact {
  std::string type_tag;
  ArtifactBytes data;
  friend bool operator==(const ErasedArtifact&, const ErasedArtifact&) = default;
};

enum class EntryKind : uint8_t {
  Transform = 0,
  Analysis = 1,
  MetaAnalysis = 2,
  Pipeline = 3,
  ControlFlow = 4,
  Composite = 5,
};
// "PassEntry::Transform", ..., "PassEntry::Composite".
std::string_view entry_kind_name(EntryKind kind);
// Byte-for-byte match of the six names.
std::optional<EntryKind> entry_kind_from_name(std::string_view name);

inline constexpr int kMaxRecordDepth = 64;

struct TransformationRecord;

// One recorded step. The fields a kind does not use stay empty.
struct PassEntry {
  EntryKind kind = EntryKind::Analysis;
  std::string pass_id;      // Transform, Composite
  std::string pass_name;    // all but Pipeline
  std::string name;         // Pipeline (the pipeline's), ControlFlow (the plan's)
  ErasedArtifact artifact;  // Transform, Composite
  std::unique_ptr<TransformationRecord> record;  // Pipeline, ControlFlow: never null there

  static PassEntry transform(std::string pass_id, std::string pass_name, ErasedArtifact artifact);
  static PassEntry composite(std::string pass_id, std::string pass_name, ErasedArtifact artifact);
  static PassEntry analysis(std::string pass_name);
  static PassEntry meta_analysis(std::string pass_name);
  static PassEntry pipeline(std::string name, TransformationRecord record);
  static PassEntry control_flow(std::string pass_name, std::string name,
                                TransformationRecord record);

  bool has_record() const { return kind == EntryKind::Pipeline || kind == EntryKind::ControlFlow; }
  bool has_artifact() const { return kind == EntryKind::Transform || kind == EntryKind::Composite; }
};

// The entries of one run, in the order the steps finished. Move-only: clone_record copies.
struct TransformationRecord {
  std::vector<PassEntry> entries;

  TransformationRecord() = default;
  explicit TransformationRecord(std::vector<PassEntry> e) : entries(std::move(e)) {}
  TransformationRecord(TransformationRecord&&) noexcept = default;
  TransformationRecord& operator=(TransformationRecord&& other) noexcept;
  TransformationRecord(const TransformationRecord&) = delete;
  TransformationRecord& operator=(const TransformationRecord&) = delete;
  // Frees nested records without recursion, however deep.
  ~TransformationRecord();
};

// Nesting depth: 1 for a record without nested records; counting stops past kMaxRecordDepth + 1.
int record_depth(const TransformationRecord& record);
// A deep copy; an internal failure past kMaxRecordDepth (records that deep are never built).
TransformationRecord clone_record(const TransformationRecord& record);
PassEntry clone_entry(const PassEntry& entry);
// Structural equality (kinds, texts, artifacts, nested records).
bool records_equal(const TransformationRecord& a, const TransformationRecord& b);

// ---- messages ---------------------------------------------------------------------------------

// The messages' string and bytes fields are of the types P names: owned strings and bytes for the
// writers (RecordWriteParts), views or spooled members for the readers (record_message.cpp).
struct RecordWriteParts {
  using Text = std::string;
  using OptionalText = std::optional<std::string>;
  using Content = std::optional<pb::Bytes>;
  using Data = pb::Bytes;
};

template <class P>
struct SerErasedArtifactOf {
  static constexpr std::string_view kName = "SerErasedArtifact";
  typename P::Text type_tag;
  typename P::Data data;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "type_tag", pb::string, m.type_tag);
    f(2, "data", pb::bytes, m.data);
  }
};
using SerErasedArtifact = SerErasedArtifactOf<RecordWriteParts>;

template <class P>
struct SerPassEntryOf {
  static constexpr std::string_view kName = "SerPassEntry";
  typename P::Text entry_type;
  typename P::OptionalText id;
  typename P::Text name;
  typename P::Content content;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "entry_type", pb::string, m.entry_type);
    f(2, "id", pb::string, m.id);
    f(3, "name", pb::string, m.name);
    f(4, "content", pb::bytes, m.content);
  }
};
using SerPassEntry = SerPassEntryOf<RecordWriteParts>;

// `E` is the writers' list of entries; the readers read one occurrence of the field at a time
// (a singular member), so that each entry is decoded as soon as it has been read.
template <class E>
struct SerTransformationRecordOf {
  static constexpr std::string_view kName = "SerTransformationRecord";
  E entries;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "entries", pb::bytes, m.entries);
  }
};
using SerTransformationRecord = SerTransformationRecordOf<std::vector<pb::Bytes>>;

pb::Bytes encode_ser_erased_artifact(const ErasedArtifact& artifact);
// One SerPassEntry per entry, in order; nested records are written whole into `content`.
std::vector<pb::Bytes> encode_pass_entries(const std::vector<PassEntry>& entries);
pb::Bytes encode_ser_transformation_record(std::vector<pb::Bytes> entries);
// The record message of a record (no envelopes).
pb::Bytes encode_record_message(const TransformationRecord& record);

// Wire faults are Decoding errors naming the message and field; an unknown entry type is
// Decoding "Matching variant not found"; a record nested deeper than kMaxRecordDepth is Decoding
// "record nesting deeper than 64 levels". An entry without the parts its kind needs is an
// internal failure ("id was not serialized", "name was not serialized", "artifact was not
// serialized", "record was not serialized"). A wire fault of the record message wins over a
// failure of one of its entries; of the entries, the first that fails is reported. Nested records
// and artifacts are read in place (nothing but the object is copied), so memory beyond the record
// built stays small at any depth.
Result<TransformationRecord> decode_transformation_record(std::span<const uint8_t> data);
Result<PassEntry> decode_ser_pass_entry(std::span<const uint8_t> data);
Result<ErasedArtifact> decode_ser_erased_artifact(std::span<const uint8_t> data);
// The same reading the record message from a stream (stream_message.h): the same record or
// error. Entries and the messages nested in them up to the whole-read size (stream_tuning.h) are
// read whole, larger ones as they stream out of the spool that holds them.
Result<TransformationRecord> decode_transformation_record(pb::StreamReader& in);
// The full decoding of an encoded record: both envelopes (the version is not consulted), then the
// record message, read as it is decompressed when it is large. The I/O error is a fault of the
// compressed layer.
IoResult<Result<TransformationRecord>> decode_transformation_record_enveloped(pb::ByteView input);

// The full encoding: the record message in both envelopes (version 0). Fails only with the
// Compression kind.
Result<pb::Bytes> encode_transformation_record(const TransformationRecord& record, bool compress,
                                               std::optional<int32_t> level);

}  // namespace om
