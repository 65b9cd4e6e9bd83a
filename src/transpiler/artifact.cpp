/*
 * Turns artifacts into their stored form and back. erase pairs the tag with the bytes from
 * to_bytes, and encode_artifact_message wraps a message in a compression envelope and then a
 * version envelope. The decoders first run check_artifact_version, then unwrap both envelopes.
 * check_artifact_tag is the guard a backward function applies before it reads any bytes.
 */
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
  // The compression failure is kept as the boxed program error rather than being flattened to
  // text.
  if (!compressed) return tfail(TranspilerError::external(std::move(compressed).error()));
  return write_versioned(std::move(compressed).value(), kVersion0);
}

TStatus check_artifact_version(pb::ByteView stored) {
  SerVersionedOf<pb::ByteView> env;
  pb::DecodeError ignored;
  // Input that is not a version envelope passes on whole, as read_versioned passes it.
  if (pb::merge(env, stored, ignored) && env.version >= kLegacyVersion) {
    return tfail(TranspilerError::external_text("unkown version"));
  }
  return {};
}

TResult<ArtifactBytes> decode_artifact_message(std::span<const uint8_t> stored) {
  return decode_artifact_message<ArtifactBytes>(
      stored,
      [](pb::ByteView message) -> Result<ArtifactBytes> {
        return ArtifactBytes(message.begin(), message.end());
      },
      [](pb::StreamReader& reader) -> Result<ArtifactBytes> {
        ArtifactBytes out;
        while (reader.has_remaining()) {
          // Takes whatever contiguous run the reader holds. Advancing by that run's size moves to
          // the next run; without the advance, the loop would never end.
          const pb::ByteView piece = reader.contiguous(UINT64_MAX);
          out.insert(out.end(), piece.begin(), piece.end());
          reader.advance(piece.size());
        }
        return out;
      });
}

TStatus check_artifact_tag(const ErasedArtifact& artifact, std::string_view expected) {
  if (artifact.type_tag != expected) {
    return tfail(TranspilerError::artifact_type_mismatch(std::string(expected), artifact.type_tag));
  }
  return {};
}

}  // namespace om
