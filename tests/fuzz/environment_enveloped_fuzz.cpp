// An environment as PyEnvironment.decode takes it: both envelopes (zstd included), then the
// message of the version they announce.
#include "environment_checks.h"
#include "stream_checks.h"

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
  // The decode that reads a compressed message as it streams gives what decompressing it whole
  // and reading the message gives: the same environment, error, internal failure or I/O error.
  using om::fuzz::Outcome;
  const auto canonical = [](const om::Environment& e) {
    return om::encode_ser_environment(om::build_ser_environment(e));
  };
  const Outcome streamed = om::fuzz::outcome_of<om::Environment>(
      [&] { return om::decode_environment_enveloped({data, size}); }, canonical);
  std::optional<om::Environment> env;
  size_t message_size = 0;  // decompressed: the bound on what decoding may build
  const Outcome whole = om::fuzz::outcome_of<om::Environment>(
      [&]() -> om::IoResult<om::Result<om::Environment>> {
        om::IoResult<om::VersionedPayload> payload = om::decode_enveloped({data, size});
        if (!payload) return payload.error();
        message_size = payload.value().payload.size();
        om::Result<om::Environment> r =
            om::decode_environment(payload.value().payload, payload.value().version);
        if (r) env.emplace(om::Environment(*r));
        return r;
      },
      canonical);
  om::fuzz::check(streamed == whole, "streamed decoding differs from the whole decoding");
  if (env) om::fuzz::check_decoded_environment(std::move(*env), message_size);
  return 0;
}
