// LP expressions as tokens: the number reader, the tokenizer and the first-pass scanner that
// gathers names (and the terms of plain linear sums) before any variable exists. The term
// parser that turns tokens into a kernel expression is in lp_terms.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/interrupt.h"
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

// Interrupt-poll work of one token read or built (core/interrupt.h).
inline constexpr uint64_t kLpTokenWork = 16;

// A number of an expression, read at text[start] up to `limit`: the run of digits and points,
// then an exponent when an e or E, an optional sign and a digit follow directly (its digits and
// any points after them belong to the run: "1e5.3" is one run, no number). "2e x" and "3ex"
// end the run before the e, which starts a name. No sign, and no inf or nan: those are names
// here. `value` is the nearest double of the run, nullopt when the run is no decimal number
// (two points, no digit, an empty run). `general_only` skips the exact first branch, for the
// test that holds the two branches to one answer.
struct LpNumberRun {
  size_t end = 0;  // one past the run
  std::optional<double> value;
  bool fast = false;  // read by the exact first branch
};
LpNumberRun read_lp_number(std::string_view text, size_t start, size_t limit,
                           bool general_only = false);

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
  Result<bool> open_bracket_group(LpToken& tok);
  Result<bool> read_number_token(LpToken& tok, size_t limit);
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
// run read by read_lp_number; a name starts with a letter and goes on over letters, digits,
// '_', ',' and '.'; a '(' written directly after a name character continues the name up to its
// matching ')' when that closes it within the same run of name characters ("x(1)", "y(2,3)"),
// otherwise it opens a group. A bracket group "[ e ]" reads as "( e )", and "[ e ] / 2" as
// "( 0.5 * ( e ) )", where the divisor is one whole number of the same rule that equals 2
// ("2", "2.0", "20e-1"). No recursion: any nesting is read in one pass. Translation errors:
// "Unexpected character: {}", "Unexpected character: / (a bracket group can only be divided by
// 2: '{}')" naming the divisor as written, "Invalid number: {}" for a run that is no decimal
// number, and the refusal of two numbers side by side. With `names`, every name is entered
// there and its token carries its id too.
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
  bool lean = false;    // read by the lean first reading
};

// Reads the text as tokenize_lp does, entering every name into `names` and appending its id to
// `ids` when given; returns the number of tokens. With `linear`, a text that is a plain linear
// sum (each term a run of signs, then at most one finite non-zero number, an optional '*' and
// at most one name) has its terms appended there, exactly as parse_lp_term would add them;
// for any other text nothing stays appended. Polls `poll` per token, so that an expression of
// any length can be interrupted. O(length of the text). A plain linear sum in ASCII is read
// first by a lean reading of that form alone; `general_only` skips it, for the test that holds
// the two readings to one answer.
Result<LpScan> scan_lp_names(std::string_view text, LpNames& names, std::vector<uint32_t>* ids,
                             std::vector<LpLinearTerm>* linear, InterruptPoll& poll,
                             bool general_only = false);

// True when `name` reads back from LP text as exactly this one name.
bool lp_name_reads_back(std::string_view name);

}  // namespace om
