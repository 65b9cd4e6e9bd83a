// LP expressions: the tokenizer and the parser that turns tokens into a kernel expression.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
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
  Kind kind;
  uint32_t id = 0;      // Ident read with a name table: the name's id in it
  double number = 0.0;  // Number
  std::string name;     // Ident read without a name table

  static LpToken of(Kind kind) { return LpToken{kind, 0, 0.0, {}}; }
};

// The names of an LP document.
using LpNames = NameTable;

// The tokens of one expression text, left to right. Spaces and tabs are skipped; a number is a
// run of digits and points with an optional exponent (e or E, an optional sign and at least one
// digit, written directly after it: "8.3e-05"); a name starts with a letter and goes on over
// letters, digits, '_', ',' and '.'; a '(' written directly
// after a name character continues the name up to its matching ')' when that closes it within
// the same run of name characters ("x(1)", "y(2,3)"), otherwise it opens a group. A bracket
// group "[ e ]" reads as "( e )", and "[ e ] / 2" as "( 0.5 * ( e ) )". No recursion: any
// nesting is read in one pass. Translation errors: "Unexpected character: {}", and
// "Invalid number: {}" for a run of digits and points that is no decimal number.
// With `names`, every name is entered there and its token carries the id instead of the text.
Result<std::vector<LpToken>> tokenize_lp(std::string_view text, LpNames* names = nullptr);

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
// variable before the caret (^) symbol" (a caret after a group or a power), "LP files do not support
// powering a variable with a power != 2.0, is '{}' a number after the caret (^) symbol", "the
// products in this LP expression expand past {} term entries; write the expanded sum instead"
// (the products of one token list may store 65,536 + 4,096 per token term entries, a term of
// degree d counting d + 1, so that no short text demands gigabytes).
Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env,
                                 const LpResolver& resolve);
// The same, resolving names through the environment's own lookups.
Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env);

// True when `name` reads back from LP text as exactly this one name.
bool lp_name_reads_back(std::string_view name);

}  // namespace om
