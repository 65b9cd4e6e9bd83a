// The PTA1/PTB1 envelopes of artifacts made by passes written in Python, as the restore path reads
// them, and their UTF-8 check against an independent validator.
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_common.h"
#include "transform/artifact_envelope.h"

namespace {

using namespace om;

// Decodes code points one by one: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::span<const uint8_t> s) {
  size_t i = 0;
  while (i < s.size()) {
    const uint8_t b = s[i];
    size_t width;
    uint32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      width = 2, cp = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      width = 3, cp = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      width = 4, cp = b & 0x07;
    } else {
      return false;
    }
    if (s.size() - i < width) return false;
    for (size_t k = 1; k < width; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[width] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += width;
  }
  return true;
}

std::string_view as_text(std::span<const uint8_t> s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::vector<fuzz::Seed> seeds() {
  const std::vector<uint8_t> payload = {0, 1, 2, 0xff};
  auto ptb1 = write_ptb1("my_passes", "Scale.Inner").value();
  auto empty_ptb1 = write_ptb1("", "").value();
  return {write_pta1("my_passes.artifacts", "ScaleArtifact", payload, ptb1).value(), ptb1,
          write_pta1("m\xc3\xa9t\xe2\x82\xac", "\xf0\x9f\x98\x80", {}, empty_ptb1).value()};
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::Input in{data, size};

  // Whatever the readers accept carries valid text, and writes back to an envelope that reads
  // the same; the restore path relies on nothing else.
  if (auto pass = read_ptb1(in)) {
    fuzz::check(valid_utf8(as_bytes(pass->module)) && valid_utf8(as_bytes(pass->qualname)),
                "PTB1 accepted invalid UTF-8");
    auto again = write_ptb1(pass->module, pass->qualname);
    fuzz::check(again.has_value() && again->size() <= size, "PTB1 rewrite failed or grew");
    fuzz::check(std::equal(again->begin(), again->end(), data), "PTB1 rewrite is not a prefix");
  }
  if (auto got = read_pta1(in)) {
    fuzz::check(
        valid_utf8(as_bytes(got->artifact_module)) && valid_utf8(as_bytes(got->artifact_qualname)),
        "PTA1 accepted invalid UTF-8");
    auto ptb1 = write_ptb1(got->pass.module, got->pass.qualname);
    fuzz::check(ptb1.has_value(), "nested PTB1 rewrite failed");
    auto again = write_pta1(got->artifact_module, got->artifact_qualname, got->payload, *ptb1);
    fuzz::check(again.has_value() && again->size() <= size, "PTA1 rewrite failed or grew");
    auto back = read_pta1(*again);
    fuzz::check(back.has_value() && back->artifact_module == got->artifact_module &&
                    back->artifact_qualname == got->artifact_qualname &&
                    back->payload == got->payload && back->pass.module == got->pass.module &&
                    back->pass.qualname == got->pass.qualname,
                "PTA1 rewrite reads differently");
  }

  // The raw input as a class name: the reader's UTF-8 check agrees with the independent one.
  auto wrapped = write_ptb1(as_text(in), "q");
  fuzz::check(wrapped.has_value(), "PTB1 write refused a small field");
  auto read = read_ptb1(*wrapped);
  fuzz::check(read.has_value() == valid_utf8(in), "UTF-8 checks disagree");
  if (read) fuzz::check(read->module == as_text(in), "PTB1 text changed on the way");
  return 0;
}
