// The LP reader on any text. What it reads, the writer writes, and the written text reads back
// to a model that the writer writes the same way from then on.
#include "model_seeds.h"
#include "translate/lp_reader.h"
#include "translate/lp_writer.h"

namespace {

using namespace om;

std::vector<fuzz::Seed> seeds() {
  Result<std::string> text = write_lp(fuzz::seed_linear_model());
  fuzz::check(text.has_value(), "seed LP text");
  std::vector<fuzz::Seed> out = {fuzz::Seed(text->begin(), text->end())};
  // Texts of other writers: exponents, headers with text, INTEGER, reversed bounds, tabs,
  // groups, a right-hand side on the next line.
  for (std::string_view other : {
           "Maximize obj: 8.3e-05 x + 3E+2 y - - z\nSubject To c1: x + y <=\n 4\n c2:\tx - y >= "
           "-1e-3\nBounds\n 40 <= x\n 5 >= y\n z free\nBinaries\n b\nINTEGER\n i\nEnd\n",
           "Minimize\n obj: [ 2 x ^ 2 + 4 x * y ] / 2 + (2 (x + y) + 1) z\nSubject  To\n c: x y + "
           "3 z = 2\nGenerals x\nEnd\n",
       }) {
    out.emplace_back(other.begin(), other.end());
  }
  return out;
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<Model> got = build_lp_model(text);
  if (!got) return 0;
  Result<std::string> written = write_lp(*got);
  if (!written) return 0;
  Result<Model> back = build_lp_model(*written);
  fuzz::check(back.has_value(), "written LP text does not read back: " +
                                    (back ? std::string() : back.error().display()));
  // Zero terms of the first model (kept when biases cancel) are dropped by reading, and with
  // them the declarations of variables only they used: from the second writing on, the text
  // must stay the same.
  Result<std::string> again = write_lp(*back);
  fuzz::check(again.has_value(), "LP text read back cannot be written");
  Result<Model> third = build_lp_model(*again);
  fuzz::check(third.has_value(), "second LP text does not read back");
  Result<std::string> settled = write_lp(*third);
  fuzz::check(settled.has_value() && *settled == *again, "LP texts do not settle");
  return 0;
}
