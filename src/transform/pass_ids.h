// Identifiers and names of the built-in passes and analyses, made from their table
// (transform/builtin_passes.def). An identifier is "orvane_model::" followed by the name; it is
// the record's pass id, the backward registry's key and, for every pass but le-to-eq, the
// artifact's type tag.
#pragma once

#include <string_view>

namespace om::pass_ids {

#define OM_BUILTIN_PASS(Key, name, ...)                             \
  inline constexpr std::string_view k##Key = "orvane_model::" name; \
  inline constexpr std::string_view k##Key##Name = name;
#define OM_BUILTIN_ANALYSIS(Key, name, ...)                         \
  inline constexpr std::string_view k##Key = "orvane_model::" name; \
  inline constexpr std::string_view k##Key##Name = name;
#include "transform/builtin_passes.def"

// The type tag of each pass's artifacts: k<Key>ArtifactTag. Le-to-eq artifacts carry the penalty
// pass's identifier as their tag: stored records rely on it.
#define OM_BUILTIN_PASS(Key, name, Pass, PyClass, PyArtifact, TagKey, backward) \
  inline constexpr std::string_view k##Key##ArtifactTag = k##TagKey;
#include "transform/builtin_passes.def"

}  // namespace om::pass_ids
