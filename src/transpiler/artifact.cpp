#include "transpiler/artifact.h"

#include <utility>

#include "serializer/envelope.h"

namespace om {

TResult<ErasedArtifact> Artifact::erase() const {
  OM_EASSIGN_OR_RETURN(ArtifactBytes data, to_bytes());
  return ErasedArtifact{std::string(type_tag()), std::move(data)};
}

TResult<ArtifactBytes> encode_artifact_message(ArtifactBytes message) {
  auto compressed = compress_envelope(std::move(message), true, kDefaultCompressionLevel);
  if (!compressed) return tfail(TranspilerError::external(std::move(compressed).error()));
  return write_versioned(std::move(compressed).value(), kVersion0);
}

TResult<ArtifactBytes> decode_artifact_message(std::span<const uint8_t> stored) {
  // read_versioned treats a version it cannot read as a broken invariant; stored artifacts are
  // outside input, so the version is checked here first and refused as an error value.
  SerVersioned env;
  pb::DecodeError ignored;
  VersionedPayload versioned;
  if (pb::merge(env, stored, ignored)) {
    if (env.version >= kLegacyVersion)
      return tfail(TranspilerError::external_text("unkown version"));
    versioned = VersionedPayload{std::move(env.data), env.version};
  } else {
    versioned = VersionedPayload{pb::Bytes(stored.begin(), stored.end()), kLegacyVersion};
  }
  auto plain = read_compressed(std::move(versioned));
  if (!plain) return tfail(TranspilerError::external_text(plain.error().text()));
  return std::move(plain).value().payload;
}

TStatus check_artifact_tag(const ErasedArtifact& artifact, std::string_view expected) {
  if (artifact.type_tag != expected) {
    return tfail(TranspilerError::artifact_type_mismatch(std::string(expected), artifact.type_tag));
  }
  return {};
}

}  // namespace om
