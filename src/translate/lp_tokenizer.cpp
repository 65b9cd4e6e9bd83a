#include "translate/lp_tokenizer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/expression_builder.h"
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
      if (!parens) parens = std::make_unique<ParenMatcher>(text);
      const size_t close = parens->match(i);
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

// The end of the number that starts at `start`: digits and points, then an exponent when an e or
// E, an optional sign and at least one digit follow directly ("8.3e-05"); "2e x" and "3ex" keep
// the e for a name.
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

// A number run read exactly when it fits the fast path: at most 15 significant digits (so the
// digits are an exact double) scaled by at most 10^22 (an exact double too); one division or
// multiplication then rounds once, as the full conversion does. nullopt otherwise.
std::optional<double> fast_decimal(std::string_view run) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  uint64_t mantissa = 0;
  int digits = 0;
  int scale = 0;  // digits after the point
  bool point = false;
  bool any = false;
  size_t i = 0;
  for (; i < run.size(); ++i) {
    const char c = run[i];
    if (c == '.') {
      if (point) return std::nullopt;
      point = true;
      continue;
    }
    if (!is_ascii_digit(static_cast<unsigned char>(c))) break;
    any = true;
    if (mantissa == 0 && c == '0') {
      if (point) ++scale;
      continue;
    }
    if (++digits > 15) return std::nullopt;
    mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
    if (point) ++scale;
  }
  if (!any) return std::nullopt;
  int exponent = 0;
  if (i < run.size()) {
    ++i;  // e or E
    bool negative = false;
    if (run[i] == '+' || run[i] == '-') negative = run[i++] == '-';
    if (run.size() - i > 3) return std::nullopt;
    for (; i < run.size(); ++i) {
      if (!is_ascii_digit(static_cast<unsigned char>(run[i]))) return std::nullopt;
      exponent = exponent * 10 + (run[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  const int e = exponent - scale;
  const auto m = static_cast<double>(mantissa);
  if (e >= 0 && e <= 22) return m * kPow10[e];
  if (e < 0 && e >= -22) return m / kPow10[-e];
  return std::nullopt;
}

}  // namespace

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
      case '[': {
        // Written directly after a name ("x[1]"), a bracket is part of a name the format does
        // not allow; read as a group it would multiply the name ("x[1] + x[2]" as 2 x).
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
        const size_t close = text.find(']', i_);
        halved_ = false;
        if (close == std::string_view::npos) {
          group_end_ = n;
          resume_ = n;
          return true;
        }
        group_end_ = close;
        resume_ = close + 1;
        size_t j = resume_;
        while (size_t w = white_space_length(text.substr(j))) j += w;
        if (j < n && text[j] == '/') {
          ++j;
          while (size_t w = white_space_length(text.substr(j))) j += w;
          if (j < n && text[j] == '2') {
            halved_ = true;
            resume_ = j + 1;
          }
        }
        if (halved_) {
          queued_head_ = queued_count_ = 0;
          LpToken half = LpToken::of(Kind::Number);
          half.number = 0.5;
          queue(half);
          queue(LpToken::of(Kind::Mul));
          queue(LpToken::of(Kind::LParen));
        }
        return true;
      }
      default:
        break;
    }
    if (is_ascii_digit(b) || b == '.') {
      // The common form first: at most 15 digits with at most one point and no exponent,
      // exact as an integer and divided once by an exact power of ten.
      {
        uint64_t mantissa = 0;
        int digits = 0;
        int fraction = -1;  // digits after the point, -1 before it
        size_t j = i_;
        for (; j < limit; ++j) {
          const auto c = static_cast<unsigned char>(text[j]);
          if (is_ascii_digit(c)) {
            mantissa = mantissa * 10 + (c - '0');
            ++digits;
            if (fraction >= 0) ++fraction;
          } else if (c == '.' && fraction < 0) {
            fraction = 0;
          } else {
            break;
          }
          if (digits > 15) break;
        }
        if (digits > 0 && digits <= 15 &&
            (j >= limit || (text[j] != 'e' && text[j] != 'E' && text[j] != '.' &&
                            !is_ascii_digit(static_cast<unsigned char>(text[j]))))) {
          static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                              1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
          tok = LpToken::of(Kind::Number);
          const auto m = static_cast<double>(mantissa);
          tok.number = fraction > 0 ? m / kPow10[fraction] : m;
          i_ = j;
          return true;
        }
      }
      const size_t j = number_end(text, i_, limit);
      const std::string_view run = text.substr(i_, j - i_);
      auto value = fast_decimal(run);
      if (!value) value = parse_number(run);
      if (!value) return translation_error("Invalid number: " + std::string(run));
      tok = LpToken::of(Kind::Number);
      tok.number = *value;
      i_ = j;
      return true;
    }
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

Result<LpScan> scan_lp_names(std::string_view text, LpNames& names, std::vector<uint32_t>* ids,
                             std::vector<LpLinearTerm>* linear) {
  LpTokenizer tokenizer(text, &names);
  LpToken tok = LpToken::of(Kind::Mul);
  LpScan scan;
  // The term being read, as the parser would: its sign, its number, its name.
  const size_t first_term = linear != nullptr ? linear->size() : 0;
  bool plain = linear != nullptr;
  // The number is 1 until one is read: a plain double, since g++ 12 misreads an optional here
  // as used uninitialised in some builds (ThreadSanitizer's).
  double sign = 1.0;
  bool has_number = false;
  double number = 1.0;
  uint32_t name = LpToken::kNoId;
  auto finish = [&] {
    if (name != LpToken::kNoId || has_number) {
      linear->push_back(LpLinearTerm{name, sign * number});
    }
  };
  while (true) {
    OM_ASSIGN_OR_RETURN(bool more, tokenizer.next(tok));
    if (!more) break;
    ++scan.tokens;
    if (tok.kind == Kind::Ident && ids != nullptr) ids->push_back(tok.id);
    if (!plain) continue;
    switch (tok.kind) {
      case Kind::Plus:
      case Kind::Minus: {
        const double s = tok.kind == Kind::Plus ? 1.0 : -1.0;
        if (has_number || name != LpToken::kNoId) {
          finish();
          sign = s;
          has_number = false;
          number = 1.0;
          name = LpToken::kNoId;
        } else {
          sign *= s;
        }
        break;
      }
      case Kind::Number:
        // A second number, or one after the name, multiplies: left to the parser, as are
        // zero and non-finite numbers, which it takes through the kernel's products.
        plain =
            !has_number && name == LpToken::kNoId && std::isfinite(tok.number) && tok.number != 0.0;
        has_number = true;
        number = tok.number;
        break;
      case Kind::Ident:
        plain = name == LpToken::kNoId;
        name = tok.id;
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
  if (plain) {
    finish();
    scan.linear = true;
  } else if (linear != nullptr) {
    linear->resize(first_term);
  }
  return scan;
}

Expression linear_lp_expression(std::span<const LpLinearTerm> terms,
                                std::span<const LpVariable> known, const EnvHandle& env) {
  ExpressionBuilder sum(env);
  sum.reserve_linear(terms.size());
  for (const LpLinearTerm& t : terms) {
    if (t.id == LpToken::kNoId) {
      sum.add_constant(t.coefficient);
    } else {
      sum.add_linear(known[t.id].idx, t.coefficient);
    }
  }
  return sum.finish();
}

bool lp_name_reads_back(std::string_view name) {
  auto tokens = tokenize_lp(name);
  return tokens && tokens->size() == 1 && (*tokens)[0].kind == Kind::Ident &&
         (*tokens)[0].name == name;
}

namespace {

constexpr std::string_view kCaretNumber = "expected a number after the caret (^) symbol";
constexpr std::string_view kCaretPlacement =
    "expected a number or a variable before the caret (^) symbol";

// One factor of a term, kept until the term ends so that the common products (a number times
// at most two variables) go straight into the sum.
struct Factor {
  enum class Type : uint8_t { Number, Variable, Squared, Group };
  Type type;
  double number = 0.0;
  LpVariable var{};
  size_t group = 0;  // position in PendingTerm::groups
};

struct PendingTerm {
  double sign = 1.0;
  bool has_factor = false;
  std::vector<Factor> factors;
  std::vector<Expression> groups;

  void reset(double s) {
    sign = s;
    has_factor = false;
    factors.clear();
    groups.clear();
  }
};

bool plain_type(Vtype t) { return t == Vtype::Binary || t == Vtype::Integer || t == Vtype::Real; }

// Adds the product c · a · b of two variables of plain type as the kernel's rules give it.
void add_pair(ExpressionBuilder& sum, double c, const LpVariable& a, const LpVariable& b) {
  if (a.idx != b.idx) {
    sum.add_quadratic(a.idx, b.idx, c);
  } else if (a.vtype == Vtype::Binary) {
    sum.add_linear(a.idx, c);
  } else {
    sum.add_quadratic(a.idx, a.idx, c);
  }
}

// What the kernel's products of one token list may produce, in term entries (a term of degree d
// counts d + 1): a product of written groups multiplies their sizes, so a few hundred bytes of
// "(a + b + c)(d + e + f)..." would otherwise demand gigabytes. The allowance grows with the
// list, far above what products of two written sums need.
class ProductBudget {
 public:
  explicit ProductBudget(size_t tokens)
      : limit_(kFloor + kPerToken * uint64_t{tokens}), left_(limit_) {}

  // Charges a product of `a` and an operand of `b_terms` terms and degree `b_degree`, before it
  // is computed: its terms times its degree bounds what it stores and the work it does.
  Status charge(const Expression& a, uint64_t b_terms, uint64_t b_degree) {
    const uint64_t terms = saturating_mul(expression_term_count(a) + 1, b_terms + 1);
    const uint64_t cost = saturating_mul(terms, expression_degree(a) + b_degree + 1);
    if (cost > left_) {
      return fail(ErrorKind::Translation, "the products in this LP expression expand past " +
                                              std::to_string(limit_) +
                                              " term entries; write the expanded sum instead");
    }
    left_ -= cost;
    return {};
  }

 private:
  static constexpr uint64_t kFloor = 65536;
  static constexpr uint64_t kPerToken = 4096;
  static uint64_t saturating_mul(uint64_t a, uint64_t b) {
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
  }
  const uint64_t limit_;
  uint64_t left_;
};

// Products of two variables of a whole sum, held back in text order and handed to the sum
// sorted by row and partner (stably: additions to one pair keep their order), so that the sum
// appends each pair to its last row instead of keeping pairs of earlier rows waiting. Large
// sets are sorted by row through per-row slots (12 bytes a pair besides the 16 of the held
// pair), then each row by partner.
class DeferredPairs {
 public:
  void add(VarIdx i, VarIdx j, double bias) {
    pairs_.push_back(Pair{std::min(i, j), std::max(i, j), bias});
  }
  bool empty() const { return pairs_.empty(); }

  // Hands every held pair to `sum`, as if each had been added where it was written, provided
  // nothing else added pairs to `sum` since the first held one.
  void flush(ExpressionBuilder& sum) {
    if (pairs_.empty()) return;
    if (pairs_.size() <= kSmall) {
      std::stable_sort(pairs_.begin(), pairs_.end(), [](const Pair& a, const Pair& b) {
        return a.row < b.row || (a.row == b.row && a.partner < b.partner);
      });
      for (const Pair& p : pairs_) sum.add_quadratic(p.row, p.partner, p.bias);
      pairs_.clear();
      return;
    }
    uint32_t rows = 0;
    for (const Pair& p : pairs_) rows = std::max(rows, p.row.v + 1);
    std::vector<size_t> start(size_t{rows} + 1, 0);
    for (const Pair& p : pairs_) ++start[p.row.v + 1];
    for (size_t r = 0; r < rows; ++r) start[r + 1] += start[r];
    std::vector<VarIdx> partner(pairs_.size());
    std::vector<double> bias(pairs_.size());
    {
      std::vector<size_t> fill(start.begin(), start.end() - 1);
      for (const Pair& p : pairs_) {
        const size_t at = fill[p.row.v]++;
        partner[at] = p.partner;
        bias[at] = p.bias;
      }
    }
    std::vector<Pair>().swap(pairs_);
    std::vector<size_t> order;
    for (uint32_t r = 0; r < rows; ++r) {
      order.clear();
      for (size_t k = start[r]; k < start[r + 1]; ++k) order.push_back(k);
      std::stable_sort(order.begin(), order.end(),
                       [&](size_t a, size_t b) { return partner[a] < partner[b]; });
      for (size_t k : order) sum.add_quadratic(VarIdx{r}, partner[k], bias[k]);
    }
  }

 private:
  struct Pair {
    VarIdx row;
    VarIdx partner;
    double bias;
  };
  static constexpr size_t kSmall = 4096;
  std::vector<Pair> pairs_;
};

// True when scaling `g` by `c` (finite, not zero) gives exactly the product of the constant c
// and g: no higher-order part, no stored zero and no bias that the scaling turns into zero
// (the product drops those terms), and no quadratic part without pairs.
bool scales_as_product(const Expression& g, double c) {
  if (g.higher_order) return false;
  for (const OneVarTerm& t : g.linear.biases.terms()) {
    if (t.bias == 0.0 || t.bias * c == 0.0) return false;
  }
  if (g.quadratic) {
    const auto& rows = g.quadratic->adj();
    if (rows.empty()) return false;
    for (const TwoVarTerm& row : rows) {
      const auto& terms = row.neighborhood.terms();
      if (terms.empty()) return false;
      for (const OneVarTerm& t : terms) {
        if (t.bias == 0.0 || t.bias * c == 0.0) return false;
      }
    }
  }
  return true;
}

// The term added into the sum. A product of non-zero finite numbers and at most two variables
// of binary, integer or real type is added directly (a pair of two variables into `deferred`
// when given); every other term is built by the kernel's operations, factor by factor, as
// written, after the deferred pairs went into the sum.
Status finish_term(PendingTerm& term, ExpressionBuilder& sum, const EnvHandle& env,
                   ProductBudget& budget, DeferredPairs* deferred = nullptr) {
  if (!term.has_factor) return {};
  double coefficient = term.sign;
  const LpVariable* vars[2] = {nullptr, nullptr};
  size_t num_vars = 0;
  bool direct = true;
  for (const Factor& f : term.factors) {
    switch (f.type) {
      case Factor::Type::Number:
        if (f.number == 0.0 || !std::isfinite(f.number)) direct = false;
        coefficient *= f.number;
        break;
      case Factor::Type::Variable:
      case Factor::Type::Squared: {
        const size_t units = f.type == Factor::Type::Squared ? 2 : 1;
        if (!plain_type(f.var.vtype) || num_vars + units > 2) {
          direct = false;
          break;
        }
        for (size_t k = 0; k < units; ++k) vars[num_vars++] = &f.var;
        break;
      }
      case Factor::Type::Group:
        direct = false;
        break;
    }
    if (!direct) break;
  }
  if (direct && std::isfinite(coefficient) && coefficient != 0.0) {
    if (num_vars == 0) {
      sum.add_constant(coefficient);
    } else if (num_vars == 1) {
      sum.add_linear(vars[0]->idx, coefficient);
    } else if (deferred != nullptr &&
               (vars[0]->idx != vars[1]->idx || vars[0]->vtype != Vtype::Binary)) {
      deferred->add(vars[0]->idx, vars[1]->idx, coefficient);
    } else {
      add_pair(sum, coefficient, *vars[0], *vars[1]);
    }
    return {};
  }
  if (deferred != nullptr) deferred->flush(sum);
  // Numbers, then one group ("0.5 * ( ... )", the halved bracket): the product with the
  // constant scales the group, which is done in place rather than through a copy of it.
  if (term.factors.back().type == Factor::Type::Group && std::isfinite(coefficient) &&
      coefficient != 0.0) {
    bool numbers_first = true;
    for (size_t k = 0; k + 1 < term.factors.size(); ++k) {
      numbers_first = numbers_first && term.factors[k].type == Factor::Type::Number;
    }
    Expression& g = term.groups[term.factors.back().group];
    if (numbers_first && scales_as_product(g, coefficient)) {
      Expression constant(env);
      constant.offset = coefficient;
      OM_TRY(budget.charge(constant, expression_term_count(g), expression_degree(g)));
      expression_scale_in_place(g, coefficient);
      g.offset = 0.0 + g.offset;  // as the product's constant: -0.0 becomes 0.0
      return sum.add_expression_owned(std::move(g));
    }
  }
  Expression e(env);
  e.offset = term.sign;
  for (Factor& f : term.factors) {
    switch (f.type) {
      case Factor::Type::Number:
        expression_scale_in_place(e, f.number);
        break;
      case Factor::Type::Variable:
        OM_TRY(budget.charge(e, 1, 1));
        OM_TRY(expression_mul_variable(e, VarRef{env, f.var.idx}));
        break;
      case Factor::Type::Squared: {
        OM_TRY(budget.charge(e, 1, 2));
        OM_ASSIGN_OR_RETURN(Expression sq, variable_pow(VarRef{env, f.var.idx}, 2));
        OM_TRY(expression_mul_assign(e, sq));
        break;
      }
      case Factor::Type::Group: {
        const Expression& g = term.groups[f.group];
        OM_TRY(budget.charge(e, expression_term_count(g), expression_degree(g)));
        OM_TRY(expression_mul_assign(e, g));
        break;
      }
    }
  }
  return sum.add_expression_owned(std::move(e));
}

// A sum being read: the whole list, or a parenthesised group of it.
struct Frame {
  ExpressionBuilder sum;
  PendingTerm term;
  DeferredPairs pairs;  // products of two variables of this sum, held back
};

template <class Resolve>
Result<LpVariable> lookup(const LpToken& tok, const EnvHandle& env, const Resolve& resolve) {
  if (auto v = resolve(tok)) return *v;
  // Not among the variables read: the environment's own lookup gives the error.
  OM_ASSIGN_OR_RETURN(VarRef ref, environment_get_variable(env, tok.name));
  OM_ASSIGN_OR_RETURN(Vtype vt, variable_vtype(ref));
  return LpVariable{ref.idx, vt};
}

// Tokens of a list already made.
class ListSource {
 public:
  explicit ListSource(const std::vector<LpToken>& tokens) : tokens_(tokens) {}
  Result<bool> next(LpToken& tok) {
    if (i_ >= tokens_.size()) return false;
    tok = tokens_[i_++];
    return true;
  }

 private:
  const std::vector<LpToken>& tokens_;
  size_t i_ = 0;
};

// Up to three tokens of look-ahead over a source.
template <class Source>
class Lookahead {
 public:
  explicit Lookahead(Source& source) : source_(source) {}

  // The k-th token ahead (k < 3), or null at the end.
  Result<const LpToken*> peek(size_t k) {
    while (count_ <= k) {
      LpToken& slot = buf_[(head_ + count_) % 3];
      OM_ASSIGN_OR_RETURN(bool more, source_.next(slot));
      if (!more) return static_cast<const LpToken*>(nullptr);
      ++count_;
    }
    return &buf_[(head_ + k) % 3];
  }
  void pop() {
    head_ = (head_ + 1) % 3;
    --count_;
  }

 private:
  Source& source_;
  LpToken buf_[3] = {LpToken::of(Kind::Mul), LpToken::of(Kind::Mul), LpToken::of(Kind::Mul)};
  size_t head_ = 0;
  size_t count_ = 0;
};

// The tokens of `source` as an expression. A ')' closes the innermost open group (one outside
// every group is ignored); groups still open at the end close there, innermost first.
template <class Source, class Resolve>
Result<Expression> parse_tokens(Source& source, size_t num_tokens, size_t linear_hint,
                                const EnvHandle& env, const Resolve& resolve) {
  ProductBudget budget(num_tokens);
  Lookahead<Source> in(source);
  std::vector<Frame> frames;
  frames.push_back(Frame{ExpressionBuilder(env), PendingTerm{}, {}});
  frames.back().sum.reserve_linear(linear_hint);
  auto close_group = [&]() -> Status {
    Frame& f = frames.back();
    OM_TRY(finish_term(f.term, f.sum, env, budget, &f.pairs));
    f.pairs.flush(f.sum);
    Expression group = f.sum.finish();
    frames.pop_back();
    PendingTerm& parent = frames.back().term;
    parent.groups.push_back(std::move(group));
    parent.factors.push_back(Factor{Factor::Type::Group, 0.0, {}, parent.groups.size() - 1});
    return {};
  };
  // After a number or a name: the power it is raised to, consumed with its caret; nullopt when
  // no caret follows.
  auto power = [&]() -> Result<std::optional<double>> {
    OM_ASSIGN_OR_RETURN(const LpToken* caret, in.peek(0));
    if (caret == nullptr || caret->kind != Kind::Pow) return std::optional<double>();
    OM_ASSIGN_OR_RETURN(const LpToken* exponent, in.peek(1));
    if (exponent == nullptr || exponent->kind != Kind::Number) {
      return fail(ErrorKind::Translation, std::string(kCaretNumber));
    }
    const double value = exponent->number;
    in.pop();
    in.pop();
    return std::optional<double>(value);
  };
  while (true) {
    OM_ASSIGN_OR_RETURN(const LpToken* next, in.peek(0));
    if (next == nullptr) break;
    const LpToken tok = *next;
    in.pop();
    Frame& f = frames.back();
    switch (tok.kind) {
      case Kind::Plus:
      case Kind::Minus: {
        // Signs before a term's first factor combine: "- - x" is x, "x - -3 y" is x + 3 y.
        const double sign = tok.kind == Kind::Plus ? 1.0 : -1.0;
        if (f.term.has_factor) {
          OM_TRY(finish_term(f.term, f.sum, env, budget, &f.pairs));
          f.term.reset(sign);
        } else {
          f.term.sign *= sign;
        }
        break;
      }
      case Kind::Number: {
        OM_ASSIGN_OR_RETURN(std::optional<double> p, power());
        const double value = p ? std::pow(tok.number, *p) : tok.number;
        f.term.factors.push_back(Factor{Factor::Type::Number, value, {}, 0});
        f.term.has_factor = true;
        break;
      }
      case Kind::Ident: {
        OM_ASSIGN_OR_RETURN(LpVariable v, lookup(tok, env, resolve));
        OM_ASSIGN_OR_RETURN(std::optional<double> p, power());
        if (p && *p != 2.0) {
          return fail(ErrorKind::Translation,
                      "LP files do not support powering a variable with a power != 2.0, is '" +
                          lp_number(*p) + "' a number after the caret (^) symbol");
        }
        f.term.factors.push_back(
            Factor{p ? Factor::Type::Squared : Factor::Type::Variable, 0.0, v, 0});
        f.term.has_factor = true;
        break;
      }
      case Kind::LParen:
        f.term.has_factor = true;
        frames.push_back(Frame{ExpressionBuilder(env), PendingTerm{}, {}});
        break;
      case Kind::RParen:
        if (frames.size() > 1) OM_TRY(close_group());
        break;
      case Kind::Pow:
        // Not after a number or a variable: "(x + y) ^ 2" or "x ^ 2 ^ 2" would otherwise read
        // as a product with the number.
        return fail(ErrorKind::Translation, std::string(kCaretPlacement));
      case Kind::Mul:
        break;
    }
  }
  while (frames.size() > 1) OM_TRY(close_group());
  Frame& top = frames.back();
  OM_TRY(finish_term(top.term, top.sum, env, budget, &top.pairs));
  top.pairs.flush(top.sum);
  return top.sum.finish();
}

}  // namespace

Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env,
                                 const LpResolver& resolve) {
  ListSource source(tokens);
  return parse_tokens(source, tokens.size(), 0, env, resolve);
}

Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env) {
  return parse_lp_term(tokens, env, [](const LpToken&) { return std::optional<LpVariable>(); });
}

Result<Expression> parse_lp_text(std::string_view text, size_t num_tokens, const LpNames& names,
                                 std::optional<std::span<const uint32_t>> ids,
                                 std::span<const LpVariable> known, const EnvHandle& env) {
  LpTokenizer tokenizer(text, nullptr, ids.value_or(std::span<const uint32_t>()),
                        ids ? nullptr : &names);
  auto resolve = [known](const LpToken& tok) -> std::optional<LpVariable> {
    if (tok.id >= known.size()) return std::nullopt;
    return known[tok.id];
  };
  // Room for every name as a linear term, up to a bound: a long sum of products has far fewer.
  return parse_tokens(tokenizer, num_tokens, std::min<size_t>(num_tokens, 256), env, resolve);
}

}  // namespace om
