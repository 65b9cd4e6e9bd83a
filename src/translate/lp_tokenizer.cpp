#include "translate/lp_tokenizer.h"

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

bool is_ascii_letter(unsigned char b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }
bool is_ascii_digit(unsigned char b) { return b >= '0' && b <= '9'; }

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

bool is_name_continue(char32_t c) {
  if (c < 0x80) {
    const auto b = static_cast<unsigned char>(c);
    // A point continues a name ("x.1" is one name, which the kernel's name rule then judges)
    // rather than starting a number inside it.
    return is_ascii_letter(b) || is_ascii_digit(b) || b == '_' || b == ',' || b == '.';
  }
  return is_unicode_alphabetic(c);
}

// The end of the name that starts at `start`.
// The parenthesis matcher is made on the first '(' met in a name run.
size_t name_end(std::string_view text, size_t start, size_t limit,
                std::unique_ptr<ParenMatcher>& parens) {
  size_t i = start;
  while (i < limit) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80 && b != '(') {
      if (!is_name_continue(b)) break;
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

LpTokenizer::LpTokenizer(std::string_view text, LpNames* names, std::span<const uint32_t> replay)
    : text_(text), names_(names), replay_(replay) {}

LpTokenizer::~LpTokenizer() = default;

void LpTokenizer::queue(LpToken tok) { queued_[queued_count_++] = tok; }

Result<bool> LpTokenizer::next(LpToken& tok) {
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

Result<size_t> scan_lp_names(std::string_view text, LpNames& names, std::vector<uint32_t>& ids) {
  LpTokenizer tokenizer(text, &names);
  LpToken tok = LpToken::of(Kind::Mul);
  size_t count = 0;
  while (true) {
    OM_ASSIGN_OR_RETURN(bool more, tokenizer.next(tok));
    if (!more) return count;
    if (tok.kind == Kind::Ident) ids.push_back(tok.id);
    ++count;
  }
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
      return fail(ErrorKind::Translation,
                  "the products in this LP expression expand past " + std::to_string(limit_) +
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

// The term added into the sum. A product of non-zero finite numbers and at most two variables
// of binary, integer or real type is added directly; every other term is built by the kernel's
// operations, factor by factor, as written.
Status finish_term(PendingTerm& term, ExpressionBuilder& sum, const EnvHandle& env,
                   ProductBudget& budget) {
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
    } else {
      add_pair(sum, coefficient, *vars[0], *vars[1]);
    }
    return {};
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
Result<Expression> parse_tokens(Source& source, size_t num_tokens, const EnvHandle& env,
                                const Resolve& resolve) {
  ProductBudget budget(num_tokens);
  Lookahead<Source> in(source);
  std::vector<Frame> frames;
  frames.push_back(Frame{ExpressionBuilder(env), PendingTerm{}});
  auto close_group = [&]() -> Status {
    Frame& f = frames.back();
    OM_TRY(finish_term(f.term, f.sum, env, budget));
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
          OM_TRY(finish_term(f.term, f.sum, env, budget));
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
        frames.push_back(Frame{ExpressionBuilder(env), PendingTerm{}});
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
  OM_TRY(finish_term(frames.back().term, frames.back().sum, env, budget));
  return frames.back().sum.finish();
}

}  // namespace

Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env,
                                 const LpResolver& resolve) {
  ListSource source(tokens);
  return parse_tokens(source, tokens.size(), env, resolve);
}

Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env) {
  return parse_lp_term(tokens, env, [](const LpToken&) { return std::optional<LpVariable>(); });
}

Result<Expression> parse_lp_text(std::string_view text, size_t num_tokens,
                                 std::span<const uint32_t> ids, std::span<const LpVariable> known,
                                 const EnvHandle& env) {
  LpTokenizer tokenizer(text, nullptr, ids);
  auto resolve = [known](const LpToken& tok) -> std::optional<LpVariable> {
    if (tok.id >= known.size()) return std::nullopt;
    return known[tok.id];
  };
  return parse_tokens(tokenizer, num_tokens, env, resolve);
}

}  // namespace om
