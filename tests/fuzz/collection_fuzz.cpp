// The bare constraint collection message, on the seed model's environment.
#include <string_view>

#include "core/evaluation.h"
#include "model_seeds.h"
#include "serializer/collection_message.h"
#include "serializer/envelope.h"
#include "stream_checks.h"

namespace {

using namespace om;

std::vector<fuzz::Seed> seeds() {
  Model m = fuzz::seed_model();
  return {encode_ser_constraint_collection(build_ser_constraint_collection(m.constraints))};
}

pb::Bytes encode(const ConstraintCollection& c) {
  return encode_ser_constraint_collection(build_ser_constraint_collection(c));
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const EnvHandle env = fuzz::seed_model().environment;
  std::optional<ConstraintCollection> got;
  fuzz::allowing_internal_failure([&] {
    Result<ConstraintCollection> r = decode_constraint_collection({data, size}, env);
    if (r) got.emplace(std::move(r).value());
  });
  // Compressed and read as it streams, the message gives what it gives whole; "<NN>" names draw
  // provisional names, which differ between readings.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.find("<NN>") == std::string_view::npos) {
    fuzz::check_streamed_agrees<ConstraintCollection>(
        {data, size}, [&](fuzz::Input m) { return decode_constraint_collection(m, env); },
        [&](fuzz::Input in) { return decode_constraint_collection_enveloped(in, env); },
        [](const ConstraintCollection& v) { return encode(v); });
  }
  if (!got) return 0;
  const pb::Bytes again = encode(*got);
  fuzz::check(again.size() <= 64 * size + 65536, "re-encoding far beyond the input");
  // The streamed writer gives the whole writer's bytes.
  Result<pb::Bytes> streamed = encode_constraint_collection(*got, false, std::nullopt);
  fuzz::check(
      streamed.has_value() && *streamed == *encode_enveloped(again, kVersion0, false, std::nullopt),
      "streamed collection bytes differ");
  Result<ConstraintCollection> back = decode_constraint_collection(again, env);
  fuzz::check(back.has_value(), "re-encoding does not decode");
  // Cancelling terms leave zero terms that the next reading drops: the second writing settles.
  const pb::Bytes settled = encode(*back);
  Result<ConstraintCollection> third = decode_constraint_collection(settled, env);
  fuzz::check(third.has_value() && encode(*third) == settled, "re-encodings do not settle");
  for (const auto& entry : *got) {
    fuzz::check(expression_evaluate_by_name(entry.constraint.lhs, fuzz::all_ones).has_value(),
                "evaluation of a left-hand side");
  }
  (void)collection_debug(*got);
  return 0;
}
