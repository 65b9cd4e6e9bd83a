#include "transform/artifact_codec.h"

#include <string>
#include <utility>

#include "serializer/envelope.h"
#include "serializer/message.h"

namespace om {

PassResult<ArtifactData> store_artifact_message(std::vector<uint8_t> message) {
  auto enveloped = encode_enveloped(std::move(message), kVersion0, true, kDefaultCompressionLevel);
  if (!enveloped) return PassFailure::program(std::move(enveloped).error());
  return std::move(enveloped).value();
}

PassResult<ArtifactData> load_artifact_message(std::span<const uint8_t> stored) {
  // The envelope reader treats an unknown version as a broken invariant; stored artifacts are
  // outside data, so the version is looked at here first and refused as an error.
  SerVersioned probe;
  pb::DecodeError ignored;
  if (pb::merge(probe, stored, ignored) && probe.version >= kLegacyVersion) {
    return PassFailure::io("unkown version");
  }
  auto plain = decode_enveloped(stored);
  if (!plain) return PassFailure::io(plain.error().text());
  return std::move(std::move(plain).value().payload);
}

PassStatus expect_artifact_tag(std::string_view found, std::string_view expected) {
  if (found != expected) {
    return PassFailure::artifact_type_mismatch(std::string(expected), std::string(found));
  }
  return Done{};
}

}  // namespace om
