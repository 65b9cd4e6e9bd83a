// One LP expression text, read the three ways the LP reader reads expressions: the token list
// parsed (parse_lp_term), the text streamed after the first-pass scan with the scan's name ids
// and with names looked up again (parse_lp_text), and the terms the scan gathers for a plain
// linear sum (linear_lp_expression). All must give one expression, or one refusal; and the
// scan's lean first reading of plain linear sums gives what its general reading gives.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/expression_debug.h"
#include "fuzz_common.h"
#include "translate/lp_terms.h"
#include "translate/lp_tokenizer.h"

namespace {

using namespace om;

std::vector<fuzz::Seed> seeds() {
  std::vector<fuzz::Seed> out;
  for (std::string_view text : {
           "3 x + 2.5 y - - z + 8.3e-05 b",
           "[ x ^ 2 + 4 x * y ] / 2.0 + (2 (x + y) + 1) z - i b",
           "[ x ^ 2 ] / 20e-1 - 3 i ^ 2 + 2 ^ 3 x + [ b i ]",
           "x y z + 0 x + 1e400 y - .5",
       }) {
    out.emplace_back(text.begin(), text.end());
  }
  return out;
}

template <class T>
std::string shown(const Result<T>& r) {
  return r ? expression_debug(*r) : "refused: " + r.error().display();
}

void same(const std::string& a, const std::string& b, const char* what) {
  fuzz::check(a == b, std::string(what) + " differs:\n" + a + "\n" + b);
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  LpNames names;
  std::vector<uint32_t> ids;
  std::vector<LpLinearTerm> linear;
  InterruptPoll poll;
  Result<LpScan> scan = scan_lp_names(text, names, &ids, &linear, poll);
  Result<std::vector<LpToken>> tokens = tokenize_lp(text);
  if (!scan) {
    fuzz::check(!tokens, "the scan refuses what the tokenizer reads");
    LpNames general_names;
    Result<LpScan> general = scan_lp_names(text, general_names, nullptr, nullptr, poll, true);
    fuzz::check(!general && general.error().display() == scan.error().display(),
                "the lean scan refuses otherwise than the general one");
    same("refused: " + scan.error().display(), "refused: " + tokens.error().display(),
         "the refusal");
    return 0;
  }
  fuzz::check(tokens.has_value() && tokens->size() == scan->tokens,
              "the scan and the tokenizer count different tokens");
  {
    // The scan's lean first reading against its general one: the same names in the same order,
    // ids, terms and token count.
    LpNames general_names;
    std::vector<uint32_t> general_ids;
    std::vector<LpLinearTerm> general_linear;
    Result<LpScan> general =
        scan_lp_names(text, general_names, &general_ids, &general_linear, poll, true);
    fuzz::check(general.has_value() && general->tokens == scan->tokens &&
                    general->linear == scan->linear &&
                    general_names.names() == names.names() && general_ids == ids &&
                    general_linear.size() == linear.size(),
                "the lean scan differs from the general one");
    for (size_t k = 0; k < linear.size(); ++k) {
      fuzz::check(general_linear[k].id == linear[k].id &&
                      std::memcmp(&general_linear[k].coefficient, &linear[k].coefficient,
                                  sizeof(double)) == 0,
                  "the lean scan gathers other terms");
    }
  }
  // The builder's variables: each name once, binaries and integers by their first letter.
  EnvHandle env = EnvHandle::make();
  std::vector<LpVariable> known;
  for (const std::string& name : names.names()) {
    const Vtype vtype = name[0] == 'b'   ? Vtype::Binary
                        : name[0] == 'i' ? Vtype::Integer
                                         : Vtype::Real;
    std::optional<LazyBounds> bounds;
    if (vtype != Vtype::Binary) bounds = LazyBounds{Bound::unbounded(), Bound::unbounded()};
    Result<VarIdx> idx = [&] {
      auto guard = env.write();
      return guard->add_variable(name, vtype, bounds);
    }();
    if (!idx) return 0;  // a name the kernel refuses: the builder stops there
    known.push_back(LpVariable{*idx, vtype});
  }
  const std::string listed = shown(parse_lp_term(*tokens, env));
  same(shown(parse_lp_text(text, scan->tokens, names, std::span<const uint32_t>(ids), known, env,
                           poll)),
       listed, "the streamed reading with ids");
  same(shown(parse_lp_text(text, scan->tokens, names, std::nullopt, known, env, poll)), listed,
       "the streamed reading by name");
  if (scan->linear) {
    same(shown(linear_lp_expression(linear, known, env, poll)), listed,
         "the linear terms of the scan");
  }
  return 0;
}
