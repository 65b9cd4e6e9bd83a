// LP expressions: the tokenizer and the parser that turns tokens into a kernel expression.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/environment.h"
#include "core/expression.h"
#include "error/error.h"
#include "translate/text_rules.h"

namespace om {

struct LpToken {
  enum class Kind : uint8_t { Number, Ident, Plus, Minus, Mul, Pow, LParen, RParen };
  static constexpr uint32_t kNoId = UINT32_MAX;
  Kind kind;
  uint32_t id = kNoId;    // Ident read with a name table: the name's id in it
  double number = 0.0;    // Number
  std::string_view name;  // Ident: the name, a view into the text that was read

  static LpToken of(Kind kind) { return LpToken{kind, kNoId, 0.0, {}}; }
};

// The names of an LP document.
using LpNames = NameTable;

class ParenMatcher;

// The tokens of one expression text, one at a time, by the rules of tokenize_lp below; nothing
// is stored per token, so an expression of any length is read in constant memory. With a name
// table, every name is entered there; with `replay`, names take the ids it lists, in order (as
// an earlier reading of the same text entered them); with `lookup`, names take their ids there
// (kNoId when missing).
class LpTokenizer {
 public:
  LpTokenizer(std::string_view text, LpNames* names, std::span<const uint32_t> replay = {},
              const LpNames* lookup = nullptr);
  ~LpTokenizer();
  LpTokenizer(const LpTokenizer&) = delete;
  LpTokenizer& operator=(const LpTokenizer&) = delete;

  // The next token into `tok`; false at the end of the text. The errors of tokenize_lp.
  Result<bool> next(LpToken& tok);

 private:
  Result<bool> next_token(LpToken& tok);
  void queue(LpToken tok);

  std::string_view text_;
  LpNames* names_;
  const LpNames* lookup_;
  std::span<const uint32_t> replay_;
  size_t replayed_ = 0;
  std::unique_ptr<ParenMatcher> parens_;
  size_t i_ = 0;
  // The open bracket group: how many '[' it holds (a '[' inside a group runs to the group's
  // end), where it ends (its ']' or the end of the text), whether "/ 2" follows, and where
  // reading resumes after it.
  size_t open_groups_ = 0;
  size_t group_end_ = 0;
  bool halved_ = false;
  size_t resume_ = 0;
  size_t closing_ = 0;  // ')' tokens still to give for a group that ended
  LpToken queued_[3] = {LpToken::of(LpToken::Kind::Mul), LpToken::of(LpToken::Kind::Mul),
                        LpToken::of(LpToken::Kind::Mul)};
  size_t queued_head_ = 0;
  size_t queued_count_ = 0;
  bool after_number_ = false;  // the last token given was a number
  size_t number_from_ = 0;     // where the text of that number's token began
};

// The tokens of one expression text, left to right. Spaces and tabs are skipped; a number is a
// run of digits and points with an optional exponent (e or E, an optional sign and at least one
// digit, written directly after it: "8.3e-05"); a name starts with a letter and goes on over
// letters, digits, '_', ',' and '.'; a '(' written directly after a name character continues
// the name up to its matching ')' when that closes it within the same run of name characters
// ("x(1)", "y(2,3)"), otherwise it opens a group. A bracket group "[ e ]" reads as "( e )", and
// "[ e ] / 2" as "( 0.5 * ( e ) )". No recursion: any nesting is read in one pass. Translation
// errors: "Unexpected character: {}", and "Invalid number: {}" for a run that is no decimal
// number. With `names`, every name is entered there and its token carries its id too.
Result<std::vector<LpToken>> tokenize_lp(std::string_view text, LpNames* names = nullptr);

// A term of a plain linear sum: the coefficient times the name of id `id`, or a constant when
// the id is kNoId.
struct LpLinearTerm {
  uint32_t id;
  double coefficient;
};

struct LpScan {
  size_t tokens = 0;
  bool linear = false;  // the terms were appended to `linear` (see scan_lp_names)
};

// Reads the text as tokenize_lp does, entering every name into `names` and appending its id to
// `ids` when given; returns the number of tokens. With `linear`, a text that is a plain linear
// sum (each term a run of signs, then at most one finite non-zero number, an optional '*' and
// at most one name) has its terms appended there, exactly as parse_lp_term would add them;
// for any other text nothing stays appended. O(length of the text).
Result<LpScan> scan_lp_names(std::string_view text, LpNames& names, std::vector<uint32_t>* ids,
                             std::vector<LpLinearTerm>* linear = nullptr);

// Resolves a name to a variable of the environment being built (index and type).
struct LpVariable {
  VarIdx idx;
  Vtype vtype;
};
using LpResolver = std::function<std::optional<LpVariable>(const LpToken&)>;

// The expression a token list denotes, in `env`: a sum of terms, each term the product of the
// factors written side by side (numbers, variables, "n ^ m", "x ^ 2", a parenthesised group up
// to its matching ')', or to the end of the sum it stands in when none closes it). Signs before
// a term's first factor combine. Products follow the kernel's rules. A name the resolver does
// not know fails with the environment's lookup error. Groups are read with an explicit stack,
// so no token list can exhaust the call stack. Cost: linear in the tokens, plus the products.
// Translation errors: "expected a number after the caret (^) symbol", "expected a number or a
// variable before the caret (^) symbol" (a caret after a group or a power), "LP files do not
// support powering a variable with a power != 2.0, is '{}' a number after the caret (^)
// symbol", "the
// products in this LP expression expand past {} term entries; write the expanded sum instead"
// (the products of one token list may store 65,536 + 4,096 per token term entries, a term of
// degree d counting d + 1, so that no short text demands gigabytes).
Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env,
                                 const LpResolver& resolve);
// The same, resolving names through the environment's own lookups.
Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env);
// The same for the tokens of `text` (read one at a time, never stored), read before by
// scan_lp_names, which counted `num_tokens` and entered its names into `names`: a name resolves
// to known[its id], the id taken in order from `ids` when they were kept, else looked up in
// `names`. Products of two variables of each sum are gathered and handed to it sorted
// (additions to one pair in text order), so that a long quadratic sum is built in about twice
// the memory of its result.
Result<Expression> parse_lp_text(std::string_view text, size_t num_tokens, const LpNames& names,
                                 std::optional<std::span<const uint32_t>> ids,
                                 std::span<const LpVariable> known, const EnvHandle& env);
// The expression of the terms of a plain linear sum that scan_lp_names gathered: the same as
// parse_lp_text of its text. O(terms).
Expression linear_lp_expression(std::span<const LpLinearTerm> terms,
                                std::span<const LpVariable> known, const EnvHandle& env);

// True when `name` reads back from LP text as exactly this one name.
bool lp_name_reads_back(std::string_view name);

}  // namespace om
