#include "serializer/record_message.h"

#include <array>
#include <utility>

#include "serializer/envelope.h"

namespace om {

namespace {

constexpr std::array<std::string_view, 6> kEntryNames = {
    "PassEntry::Transform", "PassEntry::Analysis",    "PassEntry::MetaAnalysis",
    "PassEntry::Pipeline",  "PassEntry::ControlFlow", "PassEntry::Composite"};

void check_depth(int depth) {
  // Records deeper than the bound are refused when decoded and never built by a run.
  if (depth > kMaxRecordDepth) internal_failure("record nested deeper than the depth bound");
}

TransformationRecord clone_at(const TransformationRecord& record, int depth);

PassEntry clone_entry_at(const PassEntry& e, int depth) {
  PassEntry out;
  out.kind = e.kind;
  out.pass_id = e.pass_id;
  out.pass_name = e.pass_name;
  out.name = e.name;
  out.artifact = e.artifact;
  if (e.record) out.record = std::make_unique<TransformationRecord>(clone_at(*e.record, depth + 1));
  return out;
}

TransformationRecord clone_at(const TransformationRecord& record, int depth) {
  check_depth(depth);
  TransformationRecord out;
  out.entries.reserve(record.entries.size());
  for (const PassEntry& e : record.entries) out.entries.push_back(clone_entry_at(e, depth));
  return out;
}

bool equal_at(const TransformationRecord& a, const TransformationRecord& b, int depth) {
  check_depth(depth);
  if (a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const PassEntry& x = a.entries[i];
    const PassEntry& y = b.entries[i];
    if (x.kind != y.kind || x.pass_id != y.pass_id || x.pass_name != y.pass_name ||
        x.name != y.name || !(x.artifact == y.artifact)) {
      return false;
    }
    if ((x.record == nullptr) != (y.record == nullptr)) return false;
    if (x.record && !equal_at(*x.record, *y.record, depth + 1)) return false;
  }
  return true;
}

int depth_at(const TransformationRecord& record, int depth) {
  if (depth > kMaxRecordDepth) return depth;
  int deepest = depth;
  for (const PassEntry& e : record.entries) {
    if (e.record) deepest = std::max(deepest, depth_at(*e.record, depth + 1));
    if (deepest > kMaxRecordDepth) break;
  }
  return deepest;
}

pb::Bytes encode_record_at(const TransformationRecord& record, int depth);

pb::Bytes encode_entry(const PassEntry& e, int depth) {
  SerPassEntry m;
  m.entry_type = std::string(entry_kind_name(e.kind));
  switch (e.kind) {
    case EntryKind::Transform:
    case EntryKind::Composite:
      m.id = e.pass_id;
      m.name = e.pass_name;
      m.content = encode_ser_erased_artifact(e.artifact);
      break;
    case EntryKind::Analysis:
    case EntryKind::MetaAnalysis:
      m.name = e.pass_name;
      break;
    case EntryKind::Pipeline:
      m.name = e.name;
      m.content = e.record ? encode_record_at(*e.record, depth + 1) : pb::Bytes{};
      break;
    case EntryKind::ControlFlow:
      m.id = e.name;
      m.name = e.pass_name;
      m.content = e.record ? encode_record_at(*e.record, depth + 1) : pb::Bytes{};
      break;
  }
  return pb::encode(m);
}

pb::Bytes encode_record_at(const TransformationRecord& record, int depth) {
  check_depth(depth);
  std::vector<pb::Bytes> entries;
  entries.reserve(record.entries.size());
  for (const PassEntry& e : record.entries) entries.push_back(encode_entry(e, depth));
  return encode_ser_transformation_record(std::move(entries));
}

Result<TransformationRecord> decode_record_at(std::span<const uint8_t> data, int depth);

Result<PassEntry> decode_entry_at(std::span<const uint8_t> data, int depth) {
  OM_ASSIGN_OR_RETURN(SerPassEntry m, pb::decode<SerPassEntry>(data));
  std::optional<EntryKind> kind = entry_kind_from_name(m.entry_type);
  if (!kind) return fail(variant_not_found_error());
  PassEntry out;
  out.kind = *kind;
  switch (*kind) {
    case EntryKind::Analysis:
    case EntryKind::MetaAnalysis:
      out.pass_name = std::move(m.name);
      break;
    case EntryKind::Pipeline: {
      out.name = std::move(m.name);
      if (!m.content) internal_failure("record was not serialized");
      OM_ASSIGN_OR_RETURN(TransformationRecord rec, decode_record_at(*m.content, depth + 1));
      out.record = std::make_unique<TransformationRecord>(std::move(rec));
      break;
    }
    case EntryKind::ControlFlow: {
      out.pass_name = std::move(m.name);
      if (!m.id) internal_failure("name was not serialized");
      out.name = std::move(*m.id);
      if (!m.content) internal_failure("record was not serialized");
      OM_ASSIGN_OR_RETURN(TransformationRecord rec, decode_record_at(*m.content, depth + 1));
      out.record = std::make_unique<TransformationRecord>(std::move(rec));
      break;
    }
    case EntryKind::Transform:
    case EntryKind::Composite: {
      out.pass_name = std::move(m.name);
      if (!m.id) internal_failure("id was not serialized");
      out.pass_id = std::move(*m.id);
      if (!m.content) internal_failure("artifact was not serialized");
      OM_ASSIGN_OR_RETURN(out.artifact, decode_ser_erased_artifact(*m.content));
      break;
    }
  }
  return out;
}

Result<TransformationRecord> decode_record_at(std::span<const uint8_t> data, int depth) {
  // Every level is a separate parse, so the wire nesting limit does not bound records: this does.
  if (depth > kMaxRecordDepth) {
    return fail(ErrorKind::Decoding,
                "record nesting deeper than " + std::to_string(kMaxRecordDepth) + " levels");
  }
  OM_ASSIGN_OR_RETURN(SerTransformationRecord m, pb::decode<SerTransformationRecord>(data));
  TransformationRecord out;
  out.entries.reserve(m.entries.size());
  for (const pb::Bytes& bytes : m.entries) {
    OM_ASSIGN_OR_RETURN(PassEntry e, decode_entry_at(bytes, depth));
    out.entries.push_back(std::move(e));
  }
  return out;
}

}  // namespace

std::string_view entry_kind_name(EntryKind kind) {
  auto i = static_cast<size_t>(kind);
  if (i >= kEntryNames.size()) internal_failure("unknown pass entry kind");
  return kEntryNames[i];
}

std::optional<EntryKind> entry_kind_from_name(std::string_view name) {
  for (size_t i = 0; i < kEntryNames.size(); ++i) {
    if (kEntryNames[i] == name) return static_cast<EntryKind>(i);
  }
  return std::nullopt;
}

PassEntry PassEntry::transform(std::string pass_id, std::string pass_name,
                               ErasedArtifact artifact) {
  PassEntry e;
  e.kind = EntryKind::Transform;
  e.pass_id = std::move(pass_id);
  e.pass_name = std::move(pass_name);
  e.artifact = std::move(artifact);
  return e;
}
PassEntry PassEntry::composite(std::string pass_id, std::string pass_name,
                               ErasedArtifact artifact) {
  PassEntry e = transform(std::move(pass_id), std::move(pass_name), std::move(artifact));
  e.kind = EntryKind::Composite;
  return e;
}
PassEntry PassEntry::analysis(std::string pass_name) {
  PassEntry e;
  e.kind = EntryKind::Analysis;
  e.pass_name = std::move(pass_name);
  return e;
}
PassEntry PassEntry::meta_analysis(std::string pass_name) {
  PassEntry e;
  e.kind = EntryKind::MetaAnalysis;
  e.pass_name = std::move(pass_name);
  return e;
}
PassEntry PassEntry::pipeline(std::string name, TransformationRecord record) {
  PassEntry e;
  e.kind = EntryKind::Pipeline;
  e.name = std::move(name);
  e.record = std::make_unique<TransformationRecord>(std::move(record));
  return e;
}
PassEntry PassEntry::control_flow(std::string pass_name, std::string name,
                                  TransformationRecord record) {
  PassEntry e;
  e.kind = EntryKind::ControlFlow;
  e.pass_name = std::move(pass_name);
  e.name = std::move(name);
  e.record = std::make_unique<TransformationRecord>(std::move(record));
  return e;
}

TransformationRecord& TransformationRecord::operator=(TransformationRecord&& other) noexcept {
  // The old entries go through ~TransformationRecord of a temporary, which does not recurse.
  if (this == &other) return *this;
  TransformationRecord old(std::move(*this));
  entries = std::move(other.entries);
  return *this;
}

TransformationRecord::~TransformationRecord() {
  // Nested records are detached before they die, so each destructor below sees a record whose
  // entries hold no records any more: the depth of the call chain stays at two.
  std::vector<std::unique_ptr<TransformationRecord>> pending;
  for (PassEntry& e : entries) {
    if (e.record) pending.push_back(std::move(e.record));
  }
  while (!pending.empty()) {
    std::unique_ptr<TransformationRecord> r = std::move(pending.back());
    pending.pop_back();
    for (PassEntry& e : r->entries) {
      if (e.record) pending.push_back(std::move(e.record));
    }
  }
}

int record_depth(const TransformationRecord& record) { return depth_at(record, 1); }

TransformationRecord clone_record(const TransformationRecord& record) {
  return clone_at(record, 1);
}
PassEntry clone_entry(const PassEntry& entry) { return clone_entry_at(entry, 1); }
bool records_equal(const TransformationRecord& a, const TransformationRecord& b) {
  return equal_at(a, b, 1);
}

pb::Bytes encode_ser_erased_artifact(const ErasedArtifact& artifact) {
  SerErasedArtifact m;
  m.type_tag = artifact.type_tag;
  m.data = artifact.data;
  return pb::encode(m);
}

std::vector<pb::Bytes> encode_pass_entries(const std::vector<PassEntry>& entries) {
  std::vector<pb::Bytes> out;
  out.reserve(entries.size());
  for (const PassEntry& e : entries) out.push_back(encode_entry(e, 1));
  return out;
}

pb::Bytes encode_ser_transformation_record(std::vector<pb::Bytes> entries) {
  SerTransformationRecord m;
  m.entries = std::move(entries);
  return pb::encode(m);
}

pb::Bytes encode_record_message(const TransformationRecord& record) {
  return encode_record_at(record, 1);
}

Result<TransformationRecord> decode_transformation_record(std::span<const uint8_t> data) {
  return decode_record_at(data, 1);
}

Result<PassEntry> decode_ser_pass_entry(std::span<const uint8_t> data) {
  return decode_entry_at(data, 1);
}

Result<ErasedArtifact> decode_ser_erased_artifact(std::span<const uint8_t> data) {
  OM_ASSIGN_OR_RETURN(SerErasedArtifact m, pb::decode<SerErasedArtifact>(data));
  return ErasedArtifact{std::move(m.type_tag), std::move(m.data)};
}

Result<pb::Bytes> encode_transformation_record(const TransformationRecord& record, bool compress,
                                               std::optional<int32_t> level) {
  return encode_enveloped(encode_record_message(record), kVersion0, compress, level);
}

}  // namespace om
