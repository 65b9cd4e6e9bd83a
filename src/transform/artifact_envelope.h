// The envelopes of artifacts made by passes written in Python. "PTA1" names the artifact's class
// (module and qualified name), carries the bytes its `serialize()` returned and nests a "PTB1"
// that names the class of the pass that made it:
//
//   PTA1: "PTA1" 0x01 | L module | L qualname | L payload | L PTB1      (L: u32 big-endian length)
//   PTB1: "PTB1" 0x01 | L module | L qualname
//
// No Python here: the writers and readers work on their arguments alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace om {

inline constexpr std::string_view kAdapterArtifactTag =
    "orvane_model::PyTransformationPassAdapterArtifact";

using EnvelopeBytes = std::vector<uint8_t>;

// Whether a field of `size` bytes fits its 4-byte length; UnsupportedOperation naming `field`
// otherwise. The writers check every field with it before they write anything.
Status check_envelope_field(std::string_view field, size_t size);

// A field longer than a 4-byte length can describe is refused (UnsupportedOperation naming the
// field), never cut short.
Result<EnvelopeBytes> write_ptb1(std::string_view pass_module, std::string_view pass_qualname);
Result<EnvelopeBytes> write_pta1(std::string_view artifact_module,
                                 std::string_view artifact_qualname,
                                 std::span<const uint8_t> payload, std::span<const uint8_t> ptb1);

struct PassClassName {
  std::string module;
  std::string qualname;
};

struct AdapterArtifactFields {
  std::string artifact_module;
  std::string artifact_qualname;
  std::vector<uint8_t> payload;
  PassClassName pass;
};

// Decoding errors: "invalid artifact header", "unsupported artifact version: {}", "truncated
// artifact field length", "truncated artifact field content", "invalid utf-8 sequence of {} bytes
// from index {}", "incomplete utf-8 byte sequence from index {}". Bytes after the last field are
// ignored.
Result<PassClassName> read_ptb1(std::span<const uint8_t> data);
Result<AdapterArtifactFields> read_pta1(std::span<const uint8_t> data);

}  // namespace om
