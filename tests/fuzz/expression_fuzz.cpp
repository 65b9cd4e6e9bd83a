// The bare expression message, as version 0 and as version 1, on the seed model's environment.
#include "core/evaluation.h"
#include "model_seeds.h"
#include "serializer/envelope.h"
#include "serializer/expression_message.h"
#include "stream_checks.h"

namespace {

using namespace om;

std::vector<fuzz::Seed> seeds() {
  Model m = fuzz::seed_model();
  std::vector<fuzz::Seed> out{encode_expression_v0(m.objective)};
  for (const auto& entry : m.constraints) out.push_back(encode_expression_v0(entry.constraint.lhs));
  return out;
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const EnvHandle env = fuzz::seed_model().environment;
  for (uint32_t version : {kVersion0, kVersion1}) {
    // Compressed and read as it streams, the message gives what it gives whole.
    fuzz::check_streamed_agrees<Expression>(
        {data, size}, [&](fuzz::Input m) { return decode_expression(m, version, env); },
        [&](fuzz::Input in) { return decode_expression_enveloped(in, env); },
        [](const Expression& v) { return encode_expression_v0(v); }, version);
    std::optional<Expression> e;
    fuzz::allowing_internal_failure([&] {
      Result<Expression> r = decode_expression({data, size}, version, env);
      if (r) e.emplace(std::move(r).value());
    });
    if (!e) continue;
    const pb::Bytes again = encode_expression_v0(*e);
    fuzz::check(again.size() <= 64 * size + 65536, "re-encoding far beyond the input");
    Result<Expression> back = decode_expression(again, kVersion0, env);
    fuzz::check(back.has_value(), "re-encoding does not decode");
    // Terms whose biases cancel while the input is read stay as zero terms, which the next
    // reading drops: from the second writing on, the bytes must stay the same.
    const pb::Bytes settled = encode_expression_v0(*back);
    Result<Expression> third = decode_expression(settled, kVersion0, env);
    fuzz::check(third.has_value() && encode_expression_v0(*third) == settled,
                "re-encodings do not settle");
    fuzz::check(expression_evaluate_by_name(*e, fuzz::all_ones).has_value(), "evaluation");
  }
  return 0;
}
