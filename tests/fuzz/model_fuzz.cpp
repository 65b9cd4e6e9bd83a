// The bare model message (objective, constraints and environment nested in it).
#include <algorithm>
#include <string_view>

#include "core/evaluation.h"
#include "model_seeds.h"
#include "serializer/envelope.h"
#include "serializer/model_message.h"
#include "stream_checks.h"

namespace {

using namespace om;

pb::Bytes encode(const Model& m) { return encode_ser_model(build_ser_model(m)); }

std::vector<fuzz::Seed> seeds() {
  Model m = fuzz::seed_model();
  Model empty = model_new_with_environment(std::nullopt);
  return {encode(m), encode(empty)};
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<Model> got;
  fuzz::allowing_internal_failure([&] {
    Result<Model> r = decode_model({data, size});
    if (r) got.emplace(std::move(r).value());
  });
  // Compressed and read as it streams, the message gives what it gives whole; "<NN>" names draw
  // provisional names, which differ between readings.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.find("<NN>") == std::string_view::npos) {
    fuzz::check_streamed_agrees<Model>(
        {data, size}, [&](fuzz::Input m) { return decode_model(m); },
        [&](fuzz::Input in) { return decode_model_enveloped(in); },
        [](const Model& v) { return encode(v); });
  }
  if (!got) return 0;
  const pb::Bytes again = encode(*got);
  fuzz::check(again.size() <= 64 * size + 65536, "re-encoding far beyond the input");
  // The streamed writer gives the whole writer's bytes.
  Result<pb::Bytes> streamed = encode_model(*got, false, std::nullopt);
  fuzz::check(
      streamed.has_value() && *streamed == *encode_enveloped(again, kVersion0, false, std::nullopt),
      "streamed model bytes differ");
  // The envelope reader that views its input finds the message again.
  IoResult<EnvelopedView> view = decode_enveloped_view(*streamed);
  fuzz::check(
      view.has_value() && std::equal(view.value().message.begin(), view.value().message.end(),
                                     again.begin(), again.end()),
      "viewed envelopes lose the message");
  Result<Model> back = decode_model(again);
  fuzz::check(back.has_value(), "re-encoding does not decode");
  // Bytes, not model_equal_contents: a NaN bias, which decodes as written, equals nothing.
  // Cancelling terms leave zero terms that the next reading drops: the second writing settles.
  const pb::Bytes settled = encode(*back);
  Result<Model> third = decode_model(settled);
  fuzz::check(third.has_value() && encode(*third) == settled, "re-encodings do not settle");
  fuzz::check(expression_evaluate_by_name(got->objective, fuzz::all_ones).has_value(),
              "evaluation of the objective");
  return 0;
}
