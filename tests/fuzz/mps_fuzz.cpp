// The MPS reader on any text. What it reads, the writer writes, and the written text reads back
// to a model that the writer writes the same way from then on.
#include "model_seeds.h"
#include "translate/mps_reader.h"
#include "translate/mps_writer.h"

namespace {

using namespace om;

std::vector<fuzz::Seed> seeds() {
  Model m = fuzz::seed_linear_model();
  Result<std::string> text = write_mps(m);
  fuzz::check(text.has_value(), "seed MPS text");
  return {fuzz::Seed(text->begin(), text->end())};
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<Model> got = read_mps(text);
  if (!got) return 0;
  Result<std::string> written = write_mps(*got);
  if (!written) return 0;
  Result<Model> back = read_mps(*written);
  fuzz::check(back.has_value(), "written MPS text does not read back: " +
                                    (back ? std::string() : back.error().display()));
  // Zero terms of the first model (kept when biases cancel) are dropped by reading, and with
  // them the declarations of variables only they used: from the second writing on, the text
  // must stay the same.
  Result<std::string> again = write_mps(*back);
  fuzz::check(again.has_value(), "MPS text read back cannot be written");
  Result<Model> third = read_mps(*again);
  fuzz::check(third.has_value(), "second MPS text does not read back");
  Result<std::string> settled = write_mps(*third);
  fuzz::check(settled.has_value() && *settled == *again, "MPS texts do not settle");
  return 0;
}
