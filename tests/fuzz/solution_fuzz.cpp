// The bare solution message, read as version 0 and as version 1 (PySolution.decode picks by the
// envelope's marker). What either reader accepts is written as version 1, read back and written
// again, shown as text, folded, and cut to its first sample.
#include "core/model_queries.h"
#include "core/solution.h"
#include "fuzz_common.h"
#include "stream_checks.h"
#include "serializer/solution_message.h"

namespace {

using namespace om;

void seed_ok(const Status& s) { fuzz::check(s.has_value(), "seed column"); }

std::vector<fuzz::Seed> seeds() {
  Solution s;
  seed_ok(solution_add_binary_column(s, "x", {1, 0, 1}, std::nullopt));
  seed_ok(solution_add_spin_column(s, "s", {-1, 1, 1}, std::nullopt));
  seed_ok(solution_add_integer_column(s, "n", {3, -2, 0}, std::nullopt));
  seed_ok(solution_add_real_column(s, "r", {0.5, -1.25, 1e300}));
  s.counts = {2, 1, 5};
  s.raw_energies = std::vector<double>{-1.0, 0.0, 2.5};
  s.obj_values = std::vector<double>{1.0, 2.0, 3.0};
  s.feasible = std::vector<bool>{true, false, true};
  s.constraints["cap"] = {true, false, true};
  s.variable_bounds["n"] = {true, true, false};
  s.sense = Sense::Max;
  Solution empty;
  return {encode_solution_v1_message(s), encode_solution_v1_message(empty)};
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (uint32_t version : {0u, 1u}) {
    // Compressed and read as it streams, the message gives what it gives whole.
    fuzz::check_streamed_agrees<Solution>(
        {data, size}, [&](fuzz::Input m) { return decode_solution(m, version); },
        [](fuzz::Input in) { return decode_solution_enveloped(in); },
        [](const Solution& s) { return encode_solution_v1_message(s); }, version);
    std::optional<Solution> got;
    fuzz::allowing_internal_failure([&] {
      Result<Solution> r = decode_solution({data, size}, version);
      if (r) got.emplace(std::move(r).value());
    });
    if (!got) continue;
    const pb::Bytes again = encode_solution_v1_message(*got);
    fuzz::check(again.size() <= 64 * size + 65536, "re-encoding far beyond the input");
    Result<Solution> back = decode_solution_v1(again);
    fuzz::check(back.has_value(),
                "re-encoding does not decode: " + (back ? std::string() : back.error().display()));
    // The feasibility tables are hash maps: their order, not their size, may change. A version-0
    // message may carry what version 1 has no place for (a table entry without values, present
    // but empty objective values): the first round trip drops it, and then changes nothing.
    const pb::Bytes settled = encode_solution_v1_message(*back);
    if (version == 1) {
      fuzz::check(settled.size() == again.size(), "second re-encoding differs in size");
    }
    Result<Solution> back2 = decode_solution_v1(settled);
    fuzz::check(back2.has_value() && encode_solution_v1_message(*back2).size() == settled.size(),
                "re-encoding is not settled after one round trip");
    if (got->num_samples() > 0) (void)format_sample_row(*got, 0);
    // What combines or picks samples relies on one count per sample; an internal failure here
    // is not caught.
    if (!got->samples.empty()) {
      fuzz::check(got->counts.size() == got->num_samples(), "counts not one per sample");
      if (got->num_samples() > 0) (void)solution_single_sample(*got, 0);
      Solution folded = *got;
      (void)solution_aggregate(folded);
    }
  }
  return 0;
}
