// The bare environment message, read as version 0 and as version 1.
#include "environment_checks.h"
#include "stream_checks.h"

namespace {

std::vector<om::fuzz::Seed> seeds() {
  std::vector<om::fuzz::Seed> out = om::fuzz::environment_messages();
  // Version 1: binary a, b with b's partner at 5, next index 9.
  out.push_back({0x1a, 0x02, 0x00, 0x01, 0x3a, 0x01, 'a',  0x3a, 0x01, 'b',  0xaa,
                 0x01, 0x01, 0x05, 0xba, 0x01, 0x02, 0x00, 0x01, 0xc0, 0x01, 0x09});
  return out;
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const om::fuzz::Input input(data, size);
  for (uint32_t version : {om::kVersion0, om::kVersion1}) {
    // Compressed and read as it streams, the message gives what it gives whole.
    om::fuzz::check_streamed_agrees<om::Environment>(
        input, [&](om::fuzz::Input m) { return om::decode_environment(m, version); },
        [](om::fuzz::Input in) { return om::decode_environment_enveloped(in); },
        [](const om::Environment& e) {
          return om::encode_ser_environment(om::build_ser_environment(e));
        },
        version);
    std::optional<om::Environment> env;
    om::fuzz::allowing_internal_failure([&] {
      om::Result<om::Environment> r = om::decode_environment(input, version);
      if (r) env.emplace(std::move(r).value());
    });
    if (env) om::fuzz::check_decoded_environment(std::move(*env), size);
  }
  return 0;
}
