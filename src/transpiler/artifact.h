// Artifacts: what a transformation leaves in the record for mapping solutions back. In the record
// an artifact is erased to a type tag and bytes (ErasedArtifact, beside the record messages); the
// engine never reads the bytes, only the backward function chosen for the entry (and the artifact
// restore of the bindings) does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "serializer/record_message.h"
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

// The artifact message inside stored bytes: the version envelope (its version is not consulted,
// but a version above 1 is refused as External "unkown version"), then the compression envelope
// (a decompression failure is External with the failure's text). Unversioned and uncompressed
// input passes through; empty input gives an empty message.
TResult<ArtifactBytes> decode_artifact_message(std::span<const uint8_t> stored);

// The frame of every registered backward function: a tag other than `expected` is
// ArtifactTypeMismatch {expected, found}.
TStatus check_artifact_tag(const ErasedArtifact& artifact, std::string_view expected);

}  // namespace om
