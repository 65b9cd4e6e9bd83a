// Artifacts: what a transformation leaves in the record for mapping solutions back. In the record
// an artifact is erased to a type tag and bytes (ErasedArtifact, beside the record messages); the
// engine never reads the bytes, only the backward function chosen for the entry (and the artifact
// restore of the bindings) does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "serializer/record_message.h"
#include "serializer/stream_message.h"
#include "transpiler/errors.h"

namespace om {

// A typed artifact (a built-in pass's, or an adapter's). `type_tag` is the tag its erased form
// carries; `to_bytes` its enveloped message (empty for artifacts without state).
//
// Restoring a typed artifact from its erased form goes by the tag. One tag is shared: le-to-eq
// artifacts carry the penalty pass's identifier (stored records rely on it), so under that tag
// non-empty data restores as the le-to-eq artifact (its slack names stay reachable) and empty
// data as the penalty pass's artifact.
class Artifact {
 public:
  virtual ~Artifact() = default;
  virtual std::string_view type_tag() const = 0;
  virtual TResult<ArtifactBytes> to_bytes() const = 0;
  TResult<ErasedArtifact> erase() const;
};

// The stored form of an artifact message: zstd level 3 inside SerCompressed inside SerVersioned
// (version 0). A compression failure comes back as External holding the program error.
TResult<ArtifactBytes> encode_artifact_message(ArtifactBytes message);

// A version envelope of 2 or more around stored artifact bytes, refused as External "unkown
// version" (read_versioned would treat it as a broken invariant; stored artifacts are outside
// input).
TStatus check_artifact_version(pb::ByteView stored);

// The artifact message inside stored bytes, read by `whole(message)` (a pb::ByteView) where it is
// at hand whole, and by `stream(reader)` (a pb::StreamReader) as it is decompressed when it is
// compressed and large, so that a few bytes of zstd frames never expand into memory beyond what
// the pass reads from them. Both give Result<T>; a failure of theirs comes back as External
// holding the program error. The envelopes: the version envelope (its version is not consulted,
// but a version above 1 is refused as by check_artifact_version), then the compression envelope
// (a decompression failure is External with the failure's text). Unversioned and uncompressed
// input passes through; empty input gives an empty message.
template <class T, class Whole, class Stream>
TResult<T> decode_artifact_message(pb::ByteView stored, Whole&& whole, Stream&& stream) {
  OM_ETRY(check_artifact_version(stored));
  IoResult<Result<T>> decoded = pb::decode_enveloped_stream<T>(
      stored, [&](pb::ByteView message, uint32_t) { return whole(message); },
      [&](pb::StreamReader& reader, uint32_t) { return stream(reader); });
  if (!decoded) return tfail(TranspilerError::external_text(decoded.error().text()));
  Result<T> message = std::move(decoded).value();
  if (!message) return tfail(TranspilerError::external(std::move(message).error()));
  return std::move(message).value();
}

// The artifact message itself, whole (what it holds is the caller's to read): the envelopes as
// above, a compressed message collected as it is decompressed.
TResult<ArtifactBytes> decode_artifact_message(std::span<const uint8_t> stored);

// A message of type M read whole from a stream reader, or the reader's failure.
template <class M>
Result<M> read_stream_message(pb::StreamReader& reader) {
  M m{};
  if (!pb::read_stream(m, reader)) return fail(pb::stream_failure(reader));
  return m;
}

// The frame of every registered backward function: a tag other than `expected` is
// ArtifactTypeMismatch {expected, found}.
TStatus check_artifact_tag(const ErasedArtifact& artifact, std::string_view expected);

}  // namespace om
