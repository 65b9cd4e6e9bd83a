/*
 * Writes and reads the two length-prefixed envelope formats: a four-byte magic and a version byte,
 * then fields, each prefixed by a big-endian 32-bit length. The writers check every field size
 * first, so nothing is built when one fails, and then append the header and the fields in order.
 * The readers check the header, walk the fields with Reader from offset 5, and validate text
 * fields as UTF-8. read_pta1 hands its last field to read_ptb1.
 */
#include "transform/artifact_envelope.h"

#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace om {
namespace {

constexpr uint8_t kVersion = 1;

Failure decoding(std::string text) {
  return Failure(OrvaneModelError(ErrorKind::Decoding, std::move(text)));
}

}  // namespace

Status check_envelope_field(std::string_view field, size_t size) {
  if (size > std::numeric_limits<uint32_t>::max()) {
    return Failure(OrvaneModelError(ErrorKind::UnsupportedOperation,
                                    "artifact envelope field '" + std::string(field) + "' of " +
                                        std::to_string(size) +
                                        " bytes does not fit its 4-byte length"));
  }
  return {};
}

namespace {

void append_field(EnvelopeBytes& out, const void* data, size_t size) {
  const auto n = static_cast<uint32_t>(size);  // checked by check_field
  // Most significant byte first: a size of 258 is written as 00 00 01 02.
  out.push_back(static_cast<uint8_t>(n >> 24));
  out.push_back(static_cast<uint8_t>(n >> 16));
  out.push_back(static_cast<uint8_t>(n >> 8));
  out.push_back(static_cast<uint8_t>(n));
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + size);
}

void append_header(EnvelopeBytes& out, std::string_view magic) {
  out.insert(out.end(), magic.begin(), magic.end());
  out.push_back(kVersion);
}

// The first invalid sequence of `s`, as the texts of the readers describe it; nullopt when valid.
std::optional<std::string> utf8_error(std::span<const uint8_t> s) {
  const size_t len = s.size();
  size_t i = 0;
  auto invalid = [&](size_t n) {
    return "invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " +
           std::to_string(i);
  };
  auto incomplete = [&] {
    return "incomplete utf-8 byte sequence from index " + std::to_string(i);
  };
  auto cont = [](uint8_t b) { return b >= 0x80 && b <= 0xBF; };
  while (i < len) {
    const uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t width = 0;
    // 0xC0, 0xC1, 0xF5 and above, and a lone continuation byte 0x80–0xBF never start a sequence;
    // each keeps width 0 and is reported as one invalid byte.
    if (b >= 0xC2 && b <= 0xDF)
      width = 2;
    else if (b >= 0xE0 && b <= 0xEF)
      width = 3;
    else if (b >= 0xF0 && b <= 0xF4)
      width = 4;
    if (width == 0) return invalid(1);
    // Running out of input before a sequence ends is reported as incomplete rather than invalid,
    // even when the bytes present are well formed.
    if (i + 1 >= len) return incomplete();
    const uint8_t b1 = s[i + 1];
    bool second_ok = cont(b1);
    // The second byte's range is narrowed for E0 and F0 to refuse overlong forms, for ED to refuse
    // surrogates, and for F4 to stay at or below U+10FFFF.
    if (width == 3) {
      if (b == 0xE0)
        second_ok = b1 >= 0xA0 && b1 <= 0xBF;
      else if (b == 0xED)
        second_ok = b1 >= 0x80 && b1 <= 0x9F;
    } else if (width == 4) {
      if (b == 0xF0)
        second_ok = b1 >= 0x90 && b1 <= 0xBF;
      else if (b == 0xF4)
        second_ok = b1 >= 0x80 && b1 <= 0x8F;
    }
    if (!second_ok) return invalid(1);
    for (size_t k = 2; k < width; ++k) {
      if (i + k >= len) return incomplete();
      // k counts the bytes already accepted, so E2 82 41 at index i is an invalid sequence of 2
      // bytes from index i.
      if (!cont(s[i + k])) return invalid(k);
    }
    i += width;
  }
  return std::nullopt;
}

struct Reader {
  std::span<const uint8_t> data;
  size_t pos = 0;

  Result<std::span<const uint8_t>> field() {
    // pos never exceeds data.size(): it starts at 5 only after check_header has shown at least 5
    // bytes, and it only advances past lengths already checked. The subtraction therefore cannot
    // wrap.
    if (data.size() - pos < 4) return decoding("truncated artifact field length");
    const uint32_t n = (uint32_t{data[pos]} << 24) | (uint32_t{data[pos + 1]} << 16) |
                       (uint32_t{data[pos + 2]} << 8) | uint32_t{data[pos + 3]};
    pos += 4;
    // Comparing what is left against n, rather than pos + n against the size, avoids overflow in
    // pos + n.
    if (data.size() - pos < n) return decoding("truncated artifact field content");
    auto out = data.subspan(pos, n);
    pos += n;
    return out;
  }

  Result<std::string> text() {
    OM_ASSIGN_OR_RETURN(auto bytes, field());
    if (auto err = utf8_error(bytes)) return decoding(std::move(*err));
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
};

Status check_header(std::span<const uint8_t> data, std::string_view magic) {
  // At least five bytes are needed, four for the magic and one for the version; only the first
  // four characters of magic are compared.
  if (data.size() <= 4 || std::memcmp(data.data(), magic.data(), 4) != 0) {
    return decoding("invalid artifact header");
  }
  if (data[4] != kVersion) {
    return decoding("unsupported artifact version: " + std::to_string(data[4]));
  }
  return {};
}

}  // namespace

Result<EnvelopeBytes> write_ptb1(std::string_view pass_module, std::string_view pass_qualname) {
  OM_TRY(check_envelope_field("pass module", pass_module.size()));
  OM_TRY(check_envelope_field("pass qualified name", pass_qualname.size()));
  EnvelopeBytes out;
  // 13 is the 5-byte header plus two 4-byte lengths; write_pta1 reserves 21 for its four lengths.
  out.reserve(13 + pass_module.size() + pass_qualname.size());
  append_header(out, "PTB1");
  append_field(out, pass_module.data(), pass_module.size());
  append_field(out, pass_qualname.data(), pass_qualname.size());
  return out;
}

Result<EnvelopeBytes> write_pta1(std::string_view artifact_module,
                                 std::string_view artifact_qualname,
                                 std::span<const uint8_t> payload, std::span<const uint8_t> ptb1) {
  OM_TRY(check_envelope_field("artifact module", artifact_module.size()));
  OM_TRY(check_envelope_field("artifact qualified name", artifact_qualname.size()));
  OM_TRY(check_envelope_field("payload", payload.size()));
  OM_TRY(check_envelope_field("pass envelope", ptb1.size()));
  EnvelopeBytes out;
  out.reserve(21 + artifact_module.size() + artifact_qualname.size() + payload.size() +
              ptb1.size());
  append_header(out, "PTA1");
  append_field(out, artifact_module.data(), artifact_module.size());
  append_field(out, artifact_qualname.data(), artifact_qualname.size());
  append_field(out, payload.data(), payload.size());
  append_field(out, ptb1.data(), ptb1.size());
  return out;
}

Result<PassClassName> read_ptb1(std::span<const uint8_t> data) {
  OM_TRY(check_header(data, "PTB1"));
  Reader r{data, 5};
  PassClassName out;
  OM_ASSIGN_OR_RETURN(out.module, r.text());
  OM_ASSIGN_OR_RETURN(out.qualname, r.text());
  return out;
}

Result<AdapterArtifactFields> read_pta1(std::span<const uint8_t> data) {
  OM_TRY(check_header(data, "PTA1"));
  Reader r{data, 5};
  AdapterArtifactFields out;
  OM_ASSIGN_OR_RETURN(out.artifact_module, r.text());
  OM_ASSIGN_OR_RETURN(out.artifact_qualname, r.text());
  // The payload and the nested envelope are raw fields and get no UTF-8 check.
  OM_ASSIGN_OR_RETURN(auto payload, r.field());
  out.payload.assign(payload.begin(), payload.end());
  OM_ASSIGN_OR_RETURN(auto ptb1, r.field());
  // The nested envelope is fully decoded too, so a damaged inner PTB1 fails the whole read.
  OM_ASSIGN_OR_RETURN(out.pass, read_ptb1(ptb1));
  return out;
}

}  // namespace om
