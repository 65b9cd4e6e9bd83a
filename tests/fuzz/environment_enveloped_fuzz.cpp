// An environment as PyEnvironment.decode takes it: both envelopes (zstd included), then the
// message of the version they announce.
#include "environment_checks.h"

namespace {

std::vector<om::fuzz::Seed> seeds() {
  std::vector<om::fuzz::Seed> out;
  for (const om::fuzz::Seed& message : om::fuzz::environment_messages()) {
    for (bool compress : {false, true}) {
      om::Result<om::pb::Bytes> r = om::encode_enveloped(message, om::kVersion0, compress, 3);
      if (r) out.push_back(std::move(r).value());
    }
  }
  return out;
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<om::Environment> env;
  size_t message_size = 0;  // decompressed: the bound on what decoding may build
  om::fuzz::allowing_internal_failure([&] {
    om::IoResult<om::VersionedPayload> payload = om::decode_enveloped({data, size});
    if (!payload) return;
    message_size = payload.value().payload.size();
    om::Result<om::Environment> r =
        om::decode_environment(payload.value().payload, payload.value().version);
    if (r) env.emplace(std::move(r).value());
  });
  if (env) om::fuzz::check_decoded_environment(std::move(*env), message_size);
  return 0;
}
