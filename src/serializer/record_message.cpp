#include "serializer/record_message.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "core/interrupt.h"
#include "serializer/bytes_at.h"
#include "serializer/envelope.h"
#include "serializer/stream_message.h"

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

// ---- reading ----------------------------------------------------------------------------------
//
// Each level of a record is a message of its own, nested in a bytes field of the level above.
// Read whole, a nested message is a view into the buffer of its parent; read as it streams, the
// entries at the top are kept one at a time in a spool, and every message nested in an entry is
// read from that spool where it lies (BytesAt). Nothing is copied but what the record keeps.

// Whole reading: texts copied (the record keeps them), nested messages as views. A present field
// is a view into the buffer, never a null one, so a null view is an absent field.
struct WholeParts {
  using Text = std::string;
  using OptionalText = std::optional<std::string>;
  using Content = pb::ByteView;
  using Data = pb::Bytes;
};
// Streamed reading out of a spool: texts spooled, nested messages where they lie.
struct StreamParts {
  using Text = pb::LazyBytes;
  using OptionalText = pb::LazyBytes;
  using Content = pb::BytesAt;
  using Data = pb::BytesAt;
};

bool present(pb::ByteView v) { return v.data() != nullptr; }
bool present(const pb::BytesAt& v) { return v.present; }
bool present(const std::optional<std::string>& v) { return v.has_value(); }
bool present(const pb::LazyBytes& v) { return v.present(); }

std::string take_text(std::string& s) { return std::move(s); }
std::string take_text(std::optional<std::string>& s) { return std::move(*s); }
std::string take_text(const pb::LazyBytes& s) { return s.str(); }

std::optional<EntryKind> kind_of(const std::string& text) { return entry_kind_from_name(text); }
std::optional<EntryKind> kind_of(const pb::LazyBytes& text) {
  // Only a text as short as the names can be one: a longer one is never copied out.
  size_t longest = 0;
  for (std::string_view name : kEntryNames) longest = std::max(longest, name.size());
  if (text.size() > longest) return std::nullopt;
  return entry_kind_from_name(text.str());
}

Failure too_deep() {
  return fail(ErrorKind::Decoding,
              "record nesting deeper than " + std::to_string(kMaxRecordDepth) + " levels");
}

// The first entry that failed: its error, or its internal failure (thrown once the record
// message is known to be sound, as the whole-message reading threw it).
struct EntryFailure {
  std::optional<OrvaneModelError> error;
  std::exception_ptr internal;
  bool any() const { return error || internal; }
};

// One entry handed to `decode`, its outcome kept: the entry, or the failure that ends the record.
template <class Decode>
Status take_entry(TransformationRecord& out, EntryFailure& failed, InterruptPoll& poll,
                  Decode&& decode) {
  OM_TRY(poll.add(1));
  try {
    Result<PassEntry> e = decode();
    if (e) {
      out.entries.push_back(std::move(e).value());
      return {};
    }
    if (e.error().kind() == ErrorKind::Interrupted) return fail(std::move(e).error());
    failed.error = std::move(e).error();
  } catch (const InternalFailure&) {
    failed.internal = std::current_exception();
  }
  out.entries.clear();
  return {};
}

Result<TransformationRecord> record_outcome(TransformationRecord out, EntryFailure& failed) {
  if (failed.internal) std::rethrow_exception(failed.internal);
  if (failed.error) return fail(std::move(*failed.error));
  return out;
}

Result<TransformationRecord> record_whole(pb::ByteView data, int depth);
Result<TransformationRecord> record_stored(const pb::ChunkStore& store, uint64_t begin,
                                           uint64_t end, int depth);

// The parts of an entry by its kind, from either reading of its message. `record(content)` and
// `artifact(content)` read the nested messages.
template <class Msg, class Record, class Artifact>
Result<PassEntry> assemble_entry(Msg& m, Record&& record, Artifact&& artifact) {
  std::optional<EntryKind> kind = kind_of(m.entry_type);
  if (!kind) return fail(variant_not_found_error());
  PassEntry out;
  out.kind = *kind;
  switch (*kind) {
    case EntryKind::Analysis:
    case EntryKind::MetaAnalysis:
      out.pass_name = take_text(m.name);
      break;
    case EntryKind::Pipeline: {
      out.name = take_text(m.name);
      if (!present(m.content)) internal_failure("record was not serialized");
      OM_ASSIGN_OR_RETURN(TransformationRecord rec, record(m.content));
      out.record = std::make_unique<TransformationRecord>(std::move(rec));
      break;
    }
    case EntryKind::ControlFlow: {
      out.pass_name = take_text(m.name);
      if (!present(m.id)) internal_failure("name was not serialized");
      out.name = take_text(m.id);
      if (!present(m.content)) internal_failure("record was not serialized");
      OM_ASSIGN_OR_RETURN(TransformationRecord rec, record(m.content));
      out.record = std::make_unique<TransformationRecord>(std::move(rec));
      break;
    }
    case EntryKind::Transform:
    case EntryKind::Composite: {
      out.pass_name = take_text(m.name);
      if (!present(m.id)) internal_failure("id was not serialized");
      out.pass_id = take_text(m.id);
      if (!present(m.content)) internal_failure("artifact was not serialized");
      OM_ASSIGN_OR_RETURN(out.artifact, artifact(m.content));
      break;
    }
  }
  return out;
}

Result<ErasedArtifact> artifact_whole(pb::ByteView data) {
  OM_ASSIGN_OR_RETURN(SerErasedArtifactOf<WholeParts> m,
                      pb::decode<SerErasedArtifactOf<WholeParts>>(data));
  return ErasedArtifact{std::move(m.type_tag), std::move(m.data)};
}

Result<ErasedArtifact> artifact_stored(const pb::ChunkStore& store, uint64_t begin, uint64_t end) {
  return pb::decode_stored<ErasedArtifact>(
      store, begin, end, artifact_whole, [&](pb::StreamReader& r) -> Result<ErasedArtifact> {
        SerErasedArtifactOf<StreamParts> m;
        if (!pb::read_stream(m, r)) return fail(pb::stream_failure(r));
        ErasedArtifact out{m.type_tag.str(), {}};
        out.data.resize(static_cast<size_t>(m.data.size()));
        if (!out.data.empty())
          store.copy_out(begin + m.data.begin, out.data.size(), out.data.data());
        return out;
      });
}

Result<PassEntry> entry_whole(pb::ByteView data, int depth) {
  OM_ASSIGN_OR_RETURN(SerPassEntryOf<WholeParts> m, pb::decode<SerPassEntryOf<WholeParts>>(data));
  return assemble_entry(
      m, [&](pb::ByteView content) { return record_whole(content, depth + 1); }, artifact_whole);
}

Result<PassEntry> entry_stored(const pb::ChunkStore& store, uint64_t begin, uint64_t end,
                               int depth) {
  return pb::decode_stored<PassEntry>(
      store, begin, end, [&](pb::ByteView data) { return entry_whole(data, depth); },
      [&](pb::StreamReader& r) -> Result<PassEntry> {
        SerPassEntryOf<StreamParts> m;
        if (!pb::read_stream(m, r)) return fail(pb::stream_failure(r));
        return assemble_entry(
            m,
            [&](const pb::BytesAt& c) {
              return record_stored(store, begin + c.begin, begin + c.end, depth + 1);
            },
            [&](const pb::BytesAt& c) {
              return artifact_stored(store, begin + c.begin, begin + c.end);
            });
      });
}

Result<TransformationRecord> record_whole(pb::ByteView data, int depth) {
  // Every level is a separate parse, so the wire nesting limit does not bound records: this does.
  if (depth > kMaxRecordDepth) return too_deep();
  TransformationRecord out;
  EntryFailure failed;
  InterruptPoll poll;
  pb::Reader r(data);
  while (r.has_remaining()) {
    SerTransformationRecordOf<pb::ByteView> field;
    if (!pb::detail::merge_one(field, r, pb::kRecursionLimit)) {
      return fail(decoding_error_from_protobuf(r.error()));
    }
    if (!present(field.entries) || failed.any()) continue;
    OM_TRY(take_entry(out, failed, poll, [&] { return entry_whole(field.entries, depth); }));
  }
  return record_outcome(std::move(out), failed);
}

// A record message read as it streams, each entry decoded as soon as it has been read: a field
// at a time, as read_stream reads it, with runs of small unknown fields passed over in one loop.
// `Field` keeps the entry (a spool at the top of a zstd stream, or where it lies in the store
// being read); `decode(entry)` reads it.
template <class Field, class Decode>
Result<TransformationRecord> record_stream(pb::StreamReader& r, Decode&& decode) {
  const bool* skippable = pb::detail::unknown_varint_keys<Field>();
  TransformationRecord out;
  EntryFailure failed;
  InterruptPoll poll;
  while (true) {
    r.skip_small_fields(skippable);
    if (!r.has_remaining()) break;
    if (failed.any()) {
      // Past a failed entry the rest of the message is only checked.
      SerTransformationRecordOf<pb::BytesAt> skipped;
      if (!pb::detail::merge_one(skipped, r, pb::kRecursionLimit)) {
        return fail(pb::stream_failure(r));
      }
      continue;
    }
    Field field;
    if (!pb::detail::merge_one(field, r, pb::kRecursionLimit)) return fail(pb::stream_failure(r));
    if (!present(field.entries)) continue;
    OM_TRY(take_entry(out, failed, poll, [&] { return decode(field.entries); }));
  }
  // A fault of the compressed layer at the end wins over whatever the entries gave.
  if (!r.ended_cleanly()) return fail(pb::stream_failure(r));
  return record_outcome(std::move(out), failed);
}

Result<TransformationRecord> record_stored(const pb::ChunkStore& store, uint64_t begin,
                                           uint64_t end, int depth) {
  if (depth > kMaxRecordDepth) return too_deep();
  return pb::decode_stored<TransformationRecord>(
      store, begin, end, [&](pb::ByteView data) { return record_whole(data, depth); },
      [&](pb::StreamReader& r) {
        return record_stream<SerTransformationRecordOf<pb::BytesAt>>(r, [&](const pb::BytesAt& e) {
          return entry_stored(store, begin + e.begin, begin + e.end, depth);
        });
      });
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
  return record_whole(data, 1);
}

Result<PassEntry> decode_ser_pass_entry(std::span<const uint8_t> data) {
  return entry_whole(data, 1);
}

Result<ErasedArtifact> decode_ser_erased_artifact(std::span<const uint8_t> data) {
  return artifact_whole(data);
}

Result<TransformationRecord> decode_transformation_record(pb::StreamReader& in) {
  // At the top of a zstd stream each entry is spooled while it is read, then read from there.
  return record_stream<SerTransformationRecordOf<pb::LazyBytes>>(
      in, [&](const pb::LazyBytes& e) { return entry_stored(e.store(), 0, e.size(), 1); });
}

IoResult<Result<TransformationRecord>> decode_transformation_record_enveloped(pb::ByteView input) {
  return pb::decode_enveloped_stream<TransformationRecord>(
      input, [](pb::ByteView message, uint32_t) { return decode_transformation_record(message); },
      [](pb::StreamReader& in, uint32_t) { return decode_transformation_record(in); });
}

Result<pb::Bytes> encode_transformation_record(const TransformationRecord& record, bool compress,
                                               std::optional<int32_t> level) {
  return encode_enveloped(encode_record_message(record), kVersion0, compress, level);
}

}  // namespace om
