// The stored form of a built-in pass's artifact message: zstd at level 3 inside SerCompressed
// inside SerVersioned at version 0.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "transform/pass_failure.h"

namespace om {

using ArtifactData = std::vector<uint8_t>;

// A compression failure is External holding the Compression program error.
PassResult<ArtifactData> store_artifact_message(std::vector<uint8_t> message);

// The message inside stored bytes. The version is not consulted, except that a version the
// envelope reader does not know (2 or more) is refused ("unkown version"); a decompression
// failure is External with its text. Unversioned and uncompressed input passes through.
PassResult<ArtifactData> load_artifact_message(std::span<const uint8_t> stored);

// The frame of every backward function: another tag is ArtifactTypeMismatch {expected, found}.
PassStatus expect_artifact_tag(std::string_view found, std::string_view expected);

}  // namespace om
