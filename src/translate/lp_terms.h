// LP expressions as kernel expressions: the term parser over the tokens of lp_tokenizer.h.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/expression.h"
#include "core/interrupt.h"
#include "error/error.h"
#include "translate/lp_tokenizer.h"

namespace om {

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
// symbol", "the products in this LP expression expand past {} term entries; write the expanded
// sum instead" (the products of one token list may store 65,536 + 4,096 per token term entries,
// a term of degree d counting d + 1, so that no short text demands gigabytes).
Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env,
                                 const LpResolver& resolve);
// The same, resolving names through the environment's own lookups.
Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env);
// The same for the tokens of `text` (read one at a time, never stored), read before by
// scan_lp_names, which counted `num_tokens` and entered its names into `names`: a name resolves
// to known[its id], the id taken in order from `ids` when they were kept, else looked up in
// `names`. Products of two variables of each sum are gathered and handed to it sorted
// (additions to one pair in text order), so that a long quadratic sum is built in about twice
// the memory of its result. Polls `poll` per token, so that an expression of any length can be
// interrupted.
Result<Expression> parse_lp_text(std::string_view text, size_t num_tokens, const LpNames& names,
                                 std::optional<std::span<const uint32_t>> ids,
                                 std::span<const LpVariable> known, const EnvHandle& env,
                                 InterruptPoll& poll);
// The expression of the terms of a plain linear sum that scan_lp_names gathered: the same as
// parse_lp_text of its text. O(terms); polls `poll` per batch of terms.
Result<Expression> linear_lp_expression(std::span<const LpLinearTerm> terms,
                                        std::span<const LpVariable> known, const EnvHandle& env,
                                        InterruptPoll& poll);

}  // namespace om
