#include "translate/lp_tokenizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/unicode.h"
#include "translate/text_rules.h"

namespace om {

namespace {

using Kind = LpToken::Kind;

constexpr bool is_ascii_letter(unsigned char b) {
  return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}
constexpr bool is_ascii_digit(unsigned char b) { return b >= '0' && b <= '9'; }

// Bytes that may stand inside a run of name characters (non-ASCII bytes are judged by the
// character they belong to when the name is read).
bool is_name_run_byte(unsigned char b) {
  return b >= 0x80 || is_ascii_letter(b) || is_ascii_digit(b) || b == '_' || b == ',' || b == '.' ||
         b == '(' || b == ')';
}

}  // namespace

// Matching parentheses of a run of name characters, found once per run so that reading names
// stays linear however many '(' a run holds.
class ParenMatcher {
 public:
  explicit ParenMatcher(std::string_view text) : text_(text) {}

  // The position of the ')' that closes the '(' at `open` within its run, or npos.
  size_t match(size_t open) {
    if (open < from_ || open >= to_) scan(open);
    auto it = matches_.find(open);
    return it == matches_.end() ? std::string_view::npos : it->second;
  }

 private:
  // A ')' closes the nearest unclosed '(' before it; what stands before `open` cannot change
  // which ')' closes `open` or any '(' after it.
  void scan(size_t open) {
    matches_.clear();
    stack_.clear();
    size_t i = open;
    for (; i < text_.size() && is_name_run_byte(static_cast<unsigned char>(text_[i])); ++i) {
      if (text_[i] == '(') {
        stack_.push_back(i);
      } else if (text_[i] == ')' && !stack_.empty()) {
        matches_.emplace(stack_.back(), i);
        stack_.pop_back();
      }
    }
    from_ = open;
    to_ = i;
  }

  std::string_view text_;
  size_t from_ = 1;
  size_t to_ = 0;
  std::unordered_map<size_t, size_t> matches_;
  std::vector<size_t> stack_;
};

namespace {

Failure translation_error(std::string message) {
  return fail(ErrorKind::Translation, std::move(message));
}

// The character at `i` and its length.
DecodedChar char_at(std::string_view text, size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  if (b < 0x80) return {b, 1};
  return utf8_first_char(text.substr(i));
}

bool is_name_start(char32_t c) {
  return c < 0x80 ? is_ascii_letter(static_cast<unsigned char>(c)) : is_unicode_alphabetic(c);
}

// ASCII characters that continue a name. A point continues a name ("x.1" is one name, which
// the kernel's name rule then judges) rather than starting a number inside it.
constexpr std::array<bool, 128> kAsciiNameContinue = [] {
  std::array<bool, 128> t{};
  for (int c = 0; c < 128; ++c) {
    const auto b = static_cast<unsigned char>(c);
    t[c] = is_ascii_letter(b) || is_ascii_digit(b) || b == '_' || b == ',' || b == '.';
  }
  return t;
}();

bool is_name_continue(char32_t c) {
  return c < 0x80 ? kAsciiNameContinue[c] : is_unicode_alphabetic(c);
}

// The end of the name that starts at `start`.
// The parenthesis matcher is made on the first '(' met in a name run.
size_t name_end(std::string_view text, size_t start, size_t limit,
                std::unique_ptr<ParenMatcher>& parens) {
  size_t i = start;
  while (i < limit) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80 && b != '(') {
      if (!kAsciiNameContinue[b]) break;
      ++i;
      continue;
    }
    if (b == '(') {
      // The common run, "x(1,2)": when no other '(' comes before the first ')' of the run, that
      // ')' closes this one, and when the run ends first nothing does, as the matcher finds.
      size_t k = i + 1;
      while (k < text.size() && text[k] != '(' && text[k] != ')' &&
             is_name_run_byte(static_cast<unsigned char>(text[k]))) {
        ++k;
      }
      size_t close = std::string_view::npos;
      if (k < text.size() && text[k] == ')') {
        close = k;
      } else if (k < text.size() && text[k] == '(') {
        if (!parens) parens = std::make_unique<ParenMatcher>(text);
        close = parens->match(i);
      }
      if (close == std::string_view::npos || close >= limit) break;
      i = close + 1;
      continue;
    }
    const DecodedChar d = char_at(text, i);
    if (!is_name_continue(d.value)) break;
    i += d.length;
  }
  return i;
}

// The end of the run read by the general branch of read_lp_number.
size_t number_end(std::string_view text, size_t start, size_t limit) {
  size_t j = start;
  while (j < limit && (is_ascii_digit(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
  if (j < limit && (text[j] == 'e' || text[j] == 'E')) {
    size_t k = j + 1;
    if (k < limit && (text[k] == '+' || text[k] == '-')) ++k;
    if (k < limit && is_ascii_digit(static_cast<unsigned char>(text[k]))) {
      // A point after the exponent belongs to the run, which is then no number ("1e5.3").
      while (k < limit && (is_ascii_digit(static_cast<unsigned char>(text[k])) || text[k] == '.')) {
        ++k;
      }
      j = k;
    }
  }
  return j;
}

// Digits from `j` on, appended to `m` (which wraps past 19 digits; the caller then gives up);
// returns where they end.
[[gnu::always_inline]] inline size_t append_digits(std::string_view text, size_t j, size_t limit,
                                                   uint64_t& m) {
  for (; j < limit && is_ascii_digit(static_cast<unsigned char>(text[j])); ++j) {
    m = m * 10 + static_cast<uint64_t>(text[j] - '0');
  }
  return j;
}

// The number reader; read_lp_number below. Inlined into the tokenizer, whose numbers nearly all
// take the first branch.
template <bool kGeneralOnly>
[[gnu::always_inline]] inline LpNumberRun read_number(std::string_view text, size_t start,
                                                      size_t limit) {
  // The exact branch: a run of at most 19 digits whose digits, read as an integer m, are at most
  // 2^53, with one point at most and an exponent of at most three digits, whose decimal exponent
  // e (the exponent less the digits after the point) lies within [-22, 22]. 19 digits cannot
  // wrap m (10^19 < 2^64), m <= 2^53 is an exact double, and so is 10^|e| (5^22 < 2^53): m * 10^e
  // or m / 10^-e is one IEEE operation on exact operands, rounded once to nearest, which is the
  // nearest double of the run, as the general branch gives it. The run ends where the general
  // branch ends it: this branch gives up (breaks out to the general one) wherever the two rules
  // could part, which is a second point, a 4th exponent digit, or a point after the exponent.
  if constexpr (!kGeneralOnly) {
    do {
      uint64_t m = 0;
      size_t j = append_digits(text, start, limit, m);
      size_t digits = j - start;
      size_t scale = 0;  // digits after the point
      if (j < limit && text[j] == '.') {
        const size_t fraction = ++j;
        j = append_digits(text, j, limit, m);
        scale = j - fraction;
        digits += scale;
        if (j < limit && text[j] == '.') break;
      }
      if (digits == 0 || digits > 19 || m > (uint64_t{1} << 53)) break;
      int64_t e = -static_cast<int64_t>(scale);
      if (j < limit && (text[j] == 'e' || text[j] == 'E')) {
        size_t k = j + 1;
        bool negative = false;
        if (k < limit && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
        if (k < limit && is_ascii_digit(static_cast<unsigned char>(text[k]))) {
          uint64_t exponent = 0;
          const size_t exponent_digits = append_digits(text, k, limit, exponent) - k;
          k += exponent_digits;
          if (exponent_digits > 3 || (k < limit && text[k] == '.')) break;
          e += negative ? -static_cast<int64_t>(exponent) : static_cast<int64_t>(exponent);
          j = k;
        }
        // Otherwise the e starts a name and the run ends before it.
      }
      if (e < -22 || e > 22) break;
      const auto value = static_cast<double>(m);
      return LpNumberRun{j, e >= 0 ? value * kExactPow10[e] : value / kExactPow10[-e], true};
    } while (false);
  }
  const size_t end = number_end(text, start, limit);
  return LpNumberRun{end, parse_number(text.substr(start, end - start)), false};
}

}  // namespace

LpNumberRun read_lp_number(std::string_view text, size_t start, size_t limit, bool general_only) {
  return general_only ? read_number<true>(text, start, limit)
                      : read_number<false>(text, start, limit);
}

LpTokenizer::LpTokenizer(std::string_view text, LpNames* names, std::span<const uint32_t> replay,
                         const LpNames* lookup)
    : text_(text), names_(names), lookup_(lookup), replay_(replay) {}

LpTokenizer::~LpTokenizer() = default;

void LpTokenizer::queue(LpToken tok) { queued_[queued_count_++] = tok; }

Result<bool> LpTokenizer::next(LpToken& tok) {
  const size_t from = i_;
  OM_ASSIGN_OR_RETURN(bool more, next_token(tok));
  if (!more) return false;
  const bool number = tok.kind == Kind::Number;
  // Two numbers with nothing but white space between them are refused rather than multiplied:
  // they are what a name beginning with a digit becomes ("+1 0001" is a coefficient and a
  // variable named 0001 to other writers), and their product would silently drop the variable.
  if (number && after_number_) {
    const size_t start = std::min(number_from_, i_);
    return translation_error(
        "two numbers side by side in an LP expression (a variable name cannot begin with a "
        "digit): '" +
        std::string(trim_white_space(std::string_view(text_).substr(start, i_ - start))) + "'");
  }
  if (number) number_from_ = from;
  after_number_ = number;
  return true;
}

[[gnu::always_inline]] inline Result<bool> LpTokenizer::read_number_token(LpToken& tok,
                                                                          size_t limit) {
  const LpNumberRun run = read_number<false>(text_, i_, limit);
  if (!run.value) {
    return translation_error("Invalid number: " + std::string(text_.substr(i_, run.end - i_)));
  }
  tok = LpToken::of(Kind::Number);
  tok.number = *run.value;
  i_ = run.end;
  return true;
}

Result<bool> LpTokenizer::next_token(LpToken& tok) {
  if (queued_head_ < queued_count_) {
    tok = queued_[queued_head_++];
    return true;
  }
  if (closing_ > 0) {
    --closing_;
    tok = LpToken::of(Kind::RParen);
    return true;
  }
  const std::string_view text = text_;
  const size_t n = text.size();
  while (true) {
    if (open_groups_ > 0 && i_ >= group_end_) {
      // The group's ')' tokens, one more for the "/ 2" that halves it.
      closing_ = open_groups_ + (halved_ ? 1 : 0) - 1;
      open_groups_ = 0;
      i_ = resume_;
      tok = LpToken::of(Kind::RParen);
      return true;
    }
    const size_t limit = open_groups_ > 0 ? group_end_ : n;
    if (i_ >= n) return false;
    const auto b = static_cast<unsigned char>(text[i_]);
    switch (b) {
      case ' ':
      case '\t':
        ++i_;
        while (i_ < limit && (text[i_] == ' ' || text[i_] == '\t')) ++i_;
        continue;
      case '(':
        ++i_;
        tok = LpToken::of(Kind::LParen);
        return true;
      case ')':
      case ']':
        ++i_;
        tok = LpToken::of(Kind::RParen);
        return true;
      case '*':
        ++i_;
        tok = LpToken::of(Kind::Mul);
        return true;
      case '+':
        ++i_;
        tok = LpToken::of(Kind::Plus);
        return true;
      case '-':
        ++i_;
        tok = LpToken::of(Kind::Minus);
        return true;
      case '^':
        ++i_;
        tok = LpToken::of(Kind::Pow);
        return true;
      case '[':
        return open_bracket_group(tok);
      default:
        break;
    }
    if (is_ascii_digit(b) || b == '.') return read_number_token(tok, limit);
    const DecodedChar d = char_at(text, i_);
    if (is_name_start(d.value)) {
      const size_t end = name_end(text, i_ + d.length, limit, parens_);
      tok = LpToken::of(Kind::Ident);
      tok.name = text.substr(i_, end - i_);
      if (names_ != nullptr) {
        tok.id = names_->intern(tok.name);
      } else if (lookup_ != nullptr) {
        tok.id = lookup_->find(tok.name).value_or(LpToken::kNoId);
      } else if (replayed_ < replay_.size()) {
        tok.id = replay_[replayed_++];
      }
      i_ = end;
      return true;
    }
    return translation_error("Unexpected character: " + std::string(text.substr(i_, d.length)));
  }
}

// The '[' at i_. Outside a group it opens one that runs to the next ']' (or the end of the
// text); a "/" after that ']' must be followed by a number equal to 2, which halves the group.
Result<bool> LpTokenizer::open_bracket_group(LpToken& tok) {
  const std::string_view text = text_;
  const size_t n = text.size();
  // Written directly after a name ("x[1]"), a bracket is part of a name the format does not
  // allow; read as a group it would multiply the name ("x[1] + x[2]" as 2 x).
  if (i_ > 0 && static_cast<unsigned char>(text[i_ - 1]) < 0x80 &&
      (kAsciiNameContinue[static_cast<unsigned char>(text[i_ - 1])] || text[i_ - 1] == ')')) {
    size_t start = i_;
    while (start > 0 && static_cast<unsigned char>(text[start - 1]) < 0x80 &&
           kAsciiNameContinue[static_cast<unsigned char>(text[start - 1])]) {
      --start;
    }
    return translation_error("Unexpected character: [ (directly after '" +
                             std::string(text.substr(start, i_ - start)) +
                             "': names cannot hold brackets)");
  }
  ++i_;
  tok = LpToken::of(Kind::LParen);
  if (open_groups_ > 0) {
    // A '[' inside a group runs to the group's end.
    ++open_groups_;
    return true;
  }
  open_groups_ = 1;
  halved_ = false;
  const size_t close = text.find(']', i_);
  if (close == std::string_view::npos) {
    group_end_ = n;
    resume_ = n;
    return true;
  }
  group_end_ = close;
  resume_ = close + 1;
  size_t j = resume_;
  while (size_t w = white_space_length(text.substr(j))) j += w;
  if (j >= n || text[j] != '/') return true;
  // The divisor is one whole number: reading only its first digit would leave the rest to
  // multiply the group ("/ 20" as "/ 2" times 0, "/ 2.5" as "/ 2" times .5).
  const size_t slash = j++;
  while (size_t w = white_space_length(text.substr(j))) j += w;
  size_t end = j;
  if (j < n) {
    const auto c = static_cast<unsigned char>(text[j]);
    if (is_ascii_digit(c) || c == '.') {
      const LpNumberRun run = read_number<false>(text, j, n);
      if (run.value && *run.value == 2.0) {
        halved_ = true;
        resume_ = run.end;
        queued_head_ = queued_count_ = 0;
        LpToken half = LpToken::of(Kind::Number);
        half.number = 0.5;
        queue(half);
        queue(LpToken::of(Kind::Mul));
        queue(LpToken::of(Kind::LParen));
        return true;
      }
      end = run.end;
    } else {
      end = j + char_at(text, j).length;
    }
  }
  return translation_error("Unexpected character: / (a bracket group can only be divided by 2: '" +
                           std::string(text.substr(slash, end - slash)) + "')");
}

Result<std::vector<LpToken>> tokenize_lp(std::string_view text, LpNames* names) {
  std::vector<LpToken> out;
  LpTokenizer tokenizer(text, names);
  LpToken tok = LpToken::of(Kind::Mul);
  while (true) {
    OM_ASSIGN_OR_RETURN(bool more, tokenizer.next(tok));
    if (!more) break;
    out.push_back(tok);
  }
  return out;
}

namespace {

constexpr size_t kScanPollBatch = 64;

// The term of a plain linear sum being read, as the parser would read it: its sign, its number,
// its name. Plain doubles, not an optional: g++ 12 misreads an optional here as used
// uninitialised in some builds (ThreadSanitizer's).
struct PlainTerm {
  double sign = 1.0;
  bool has_number = false;
  double number = 1.0;
  uint32_t name = LpToken::kNoId;

  bool started() const { return has_number || name != LpToken::kNoId; }
  // Appends the term when one was begun.
  void finish(std::vector<LpLinearTerm>& out) const {
    if (started()) out.push_back(LpLinearTerm{name, sign * number});
  }
  // A '+' or '-': ends the term begun (the sign then opens the next one), or turns the sign of
  // the term not yet begun.
  void on_sign(double s, std::vector<LpLinearTerm>& out) {
    if (!started()) {
      sign *= s;
      return;
    }
    finish(out);
    *this = PlainTerm{};
    sign = s;
  }
};

// The first reading of scan_lp_names, for the texts that are plain linear sums written with
// ASCII spaces, tabs, signs, '*', numbers and names of ASCII name characters with subscripts
// ("x(1,2)"): the same tokens counted, names entered and ids appended, terms gathered and polls
// made as the general reading (below), in one pass without token values. It reads only what the
// general reading reads the same way, and gives up (false) at the first byte or token where the
// two could part: any other character, a name that a '[' or a non-ASCII character continues, a
// '(' after a name that a ')' does not close before any other character but name characters, a
// number that is no number, a second number or a second name in a term, a number after the
// name, a zero or non-finite number. The caller then drops what was appended and reads the text
// again with the general reading; the names entered so far are names that reading enters too.
Result<bool> scan_plain_linear(std::string_view text, LpNames& names, std::vector<uint32_t>* ids,
                               std::vector<LpLinearTerm>& linear, InterruptPoll& poll,
                               LpScan& scan) {
  const size_t n = text.size();
  PlainTerm term;
  size_t tokens = 0;
  size_t i = 0;
  while (true) {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= n) break;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '+' || b == '-') {
      ++i;
      term.on_sign(b == '+' ? 1.0 : -1.0, linear);
    } else if (b == '*') {
      ++i;
    } else if (is_ascii_digit(b) || b == '.') {
      if (term.started()) return false;
      const LpNumberRun run = read_number<false>(text, i, n);
      if (!run.value || !std::isfinite(*run.value) || *run.value == 0.0) return false;
      term.has_number = true;
      term.number = *run.value;
      i = run.end;
    } else if (is_ascii_letter(b)) {
      if (term.name != LpToken::kNoId) return false;
      auto name_char = [&](size_t k) {
        const auto c = static_cast<unsigned char>(text[k]);
        return c < 0x80 && kAsciiNameContinue[c];
      };
      size_t end = i + 1;
      while (true) {
        while (end < n && name_char(end)) ++end;
        if (end >= n || text[end] != '(') break;
        // A subscript of name characters closed by ')' before any other '(' continues the name.
        size_t k = end + 1;
        while (k < n && name_char(k)) ++k;
        if (k >= n || text[k] != ')') return false;
        end = k + 1;
      }
      if (end < n && (text[end] == '[' || static_cast<unsigned char>(text[end]) >= 0x80)) {
        return false;
      }
      term.name = names.intern(text.substr(i, end - i));
      if (ids != nullptr) ids->push_back(term.name);
      i = end;
    } else {
      return false;
    }
    ++tokens;
    if (tokens % kScanPollBatch == 0) OM_TRY(poll.add(kScanPollBatch * kLpTokenWork));
  }
  OM_TRY(poll.add(tokens % kScanPollBatch * kLpTokenWork));
  term.finish(linear);
  scan.tokens = tokens;
  scan.linear = true;
  scan.lean = true;
  return true;
}

}  // namespace

Result<LpScan> scan_lp_names(std::string_view text, LpNames& names, std::vector<uint32_t>* ids,
                             std::vector<LpLinearTerm>* linear, InterruptPoll& poll,
                             bool general_only) {
  if (linear != nullptr && !general_only) {
    const size_t first_term = linear->size();
    const size_t first_id = ids != nullptr ? ids->size() : 0;
    LpScan scan;
    OM_ASSIGN_OR_RETURN(bool plain, scan_plain_linear(text, names, ids, *linear, poll, scan));
    if (plain) return scan;
    linear->resize(first_term);
    if (ids != nullptr) ids->resize(first_id);
  }
  LpTokenizer tokenizer(text, &names);
  LpToken tok = LpToken::of(Kind::Mul);
  LpScan scan;
  constexpr size_t kPollBatch = kScanPollBatch;
  const size_t first_term = linear != nullptr ? linear->size() : 0;
  bool plain = linear != nullptr;  // `linear` is not null while this holds
  PlainTerm term;
  while (true) {
    OM_ASSIGN_OR_RETURN(bool more, tokenizer.next(tok));
    if (!more) break;
    ++scan.tokens;
    // Polled once per batch of tokens, counted by the token count itself: the caller's poll
    // lives in memory, and a poll per token would load and store it each time.
    if (scan.tokens % kPollBatch == 0) OM_TRY(poll.add(kPollBatch * kLpTokenWork));
    if (tok.kind == Kind::Ident && ids != nullptr) ids->push_back(tok.id);
    if (!plain) continue;
    switch (tok.kind) {
      case Kind::Plus:
      case Kind::Minus:
        term.on_sign(tok.kind == Kind::Plus ? 1.0 : -1.0, *linear);
        break;
      case Kind::Number:
        // A second number, or one after the name, multiplies: left to the parser, as are
        // zero and non-finite numbers, which it takes through the kernel's products.
        plain = !term.started() && std::isfinite(tok.number) && tok.number != 0.0;
        term.has_number = true;
        term.number = tok.number;
        break;
      case Kind::Ident:
        plain = term.name == LpToken::kNoId;
        term.name = tok.id;
        break;
      case Kind::Mul:
        break;
      case Kind::Pow:
      case Kind::LParen:
      case Kind::RParen:
        plain = false;
        break;
    }
  }
  OM_TRY(poll.add(scan.tokens % kPollBatch * kLpTokenWork));
  if (plain) {
    term.finish(*linear);
    scan.linear = true;
  } else if (linear != nullptr) {
    linear->resize(first_term);
  }
  return scan;
}

bool lp_name_reads_back(std::string_view name) {
  auto tokens = tokenize_lp(name);
  return tokens && tokens->size() == 1 && (*tokens)[0].kind == Kind::Ident &&
         (*tokens)[0].name == name;
}

}  // namespace om
