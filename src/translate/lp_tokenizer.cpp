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
size_t name_end(std::string_view text, size_t start, size_t limit, ParenMatcher& parens) {
  size_t i = start;
  while (i < limit) {
    if (text[i] == '(') {
      const size_t close = parens.match(i);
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

}  // namespace

Result<std::vector<LpToken>> tokenize_lp(std::string_view text, LpNames* names) {
  std::vector<LpToken> out;
  ParenMatcher parens(text);
  const size_t n = text.size();
  // The open bracket group: how many '[' it holds (a '[' inside a group runs to the group's
  // end), where it ends (its ']' or the end of the text), whether "/ 2" follows, and where
  // reading resumes after it.
  size_t open_groups = 0;
  size_t group_end = 0;
  bool halved = false;
  size_t resume = 0;
  size_t i = 0;
  while (true) {
    if (open_groups > 0 && i >= group_end) {
      for (size_t k = 0; k < open_groups; ++k) out.push_back(LpToken::of(Kind::RParen));
      if (halved) out.push_back(LpToken::of(Kind::RParen));
      open_groups = 0;
      i = resume;
      continue;
    }
    const size_t limit = open_groups > 0 ? group_end : n;
    if (i >= n) break;
    const auto b = static_cast<unsigned char>(text[i]);
    switch (b) {
      case ' ':
      case '\t':
        ++i;
        continue;
      case '(':
        out.push_back(LpToken::of(Kind::LParen));
        ++i;
        continue;
      case ')':
      case ']':
        out.push_back(LpToken::of(Kind::RParen));
        ++i;
        continue;
      case '*':
        out.push_back(LpToken::of(Kind::Mul));
        ++i;
        continue;
      case '+':
        out.push_back(LpToken::of(Kind::Plus));
        ++i;
        continue;
      case '-':
        out.push_back(LpToken::of(Kind::Minus));
        ++i;
        continue;
      case '^':
        out.push_back(LpToken::of(Kind::Pow));
        ++i;
        continue;
      case '[': {
        out.push_back(LpToken::of(Kind::LParen));
        ++i;
        if (open_groups > 0) {
          ++open_groups;
          continue;
        }
        open_groups = 1;
        const size_t close = text.find(']', i);
        halved = false;
        if (close == std::string_view::npos) {
          group_end = n;
          resume = n;
          continue;
        }
        group_end = close;
        resume = close + 1;
        size_t j = resume;
        while (size_t w = white_space_length(text.substr(j))) j += w;
        if (j < n && text[j] == '/') {
          ++j;
          while (size_t w = white_space_length(text.substr(j))) j += w;
          if (j < n && text[j] == '2') {
            halved = true;
            resume = j + 1;
          }
        }
        if (halved) {
          LpToken half = LpToken::of(Kind::Number);
          half.number = 0.5;
          out.push_back(std::move(half));
          out.push_back(LpToken::of(Kind::Mul));
          out.push_back(LpToken::of(Kind::LParen));
        }
        continue;
      }
      default:
        break;
    }
    if (is_ascii_digit(b) || b == '.') {
      const size_t j = number_end(text, i, limit);
      const std::string_view run = text.substr(i, j - i);
      auto value = parse_number(run);
      if (!value) return translation_error("Invalid number: " + std::string(run));
      LpToken tok = LpToken::of(Kind::Number);
      tok.number = *value;
      out.push_back(std::move(tok));
      i = j;
      continue;
    }
    const DecodedChar d = char_at(text, i);
    if (is_name_start(d.value)) {
      const size_t end = name_end(text, i + d.length, limit, parens);
      LpToken tok = LpToken::of(Kind::Ident);
      if (names != nullptr) {
        tok.id = names->intern(text.substr(i, end - i));
      } else {
        tok.name.assign(text.substr(i, end - i));
      }
      out.push_back(std::move(tok));
      i = end;
      continue;
    }
    return translation_error("Unexpected character: " + std::string(text.substr(i, d.length)));
  }
  return out;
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
  size_t end;        // the token position where this sum ends
  bool owns_rparen;  // a group closed by a ')': that ')' at `end` is consumed with it
};

Result<LpVariable> lookup(const LpToken& tok, const EnvHandle& env, const LpResolver& resolve) {
  if (auto v = resolve(tok)) return *v;
  // Not among the variables read: the environment's own lookup gives the error.
  OM_ASSIGN_OR_RETURN(VarRef ref, environment_get_variable(env, tok.name));
  OM_ASSIGN_OR_RETURN(Vtype vt, variable_vtype(ref));
  return LpVariable{ref.idx, vt};
}

// For the k-th '(' of the list, the position of the ')' that closes it, or npos when none does.
// Stored per parenthesis, not per token, so that a long sum with one group costs nothing.
std::vector<size_t> match_groups(const std::vector<LpToken>& tokens) {
  std::vector<size_t> close;
  std::vector<size_t> open;  // ordinals of the unclosed '('
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].kind == Kind::LParen) {
      open.push_back(close.size());
      close.push_back(std::string::npos);
    } else if (tokens[i].kind == Kind::RParen && !open.empty()) {
      close[open.back()] = i;
      open.pop_back();
    }
  }
  return close;
}

}  // namespace

Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env,
                                 const LpResolver& resolve) {
  const size_t n = tokens.size();
  ProductBudget budget(n);
  const std::vector<size_t> group_close = match_groups(tokens);
  size_t next_group = 0;
  std::vector<Frame> frames;
  frames.push_back(Frame{ExpressionBuilder(env), PendingTerm{}, n, false});
  size_t i = 0;
  while (true) {
    Frame& f = frames.back();
    if (i >= f.end) {
      OM_TRY(finish_term(f.term, f.sum, env, budget));
      if (frames.size() == 1) break;
      Expression group = f.sum.finish();
      const bool owns = f.owns_rparen;
      frames.pop_back();
      PendingTerm& parent = frames.back().term;
      parent.groups.push_back(std::move(group));
      parent.factors.push_back(Factor{Factor::Type::Group, 0.0, {}, parent.groups.size() - 1});
      if (owns && i < n) ++i;  // the group's ')'
      continue;
    }
    const LpToken& tok = tokens[i];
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
        ++i;
        break;
      }
      case Kind::Number: {
        double value = tok.number;
        if (i + 1 < f.end && tokens[i + 1].kind == Kind::Pow) {
          if (i + 2 >= f.end || tokens[i + 2].kind != Kind::Number) {
            return fail(ErrorKind::Translation, std::string(kCaretNumber));
          }
          value = std::pow(value, tokens[i + 2].number);
          i += 3;
        } else {
          ++i;
        }
        f.term.factors.push_back(Factor{Factor::Type::Number, value, {}, 0});
        f.term.has_factor = true;
        break;
      }
      case Kind::Ident: {
        OM_ASSIGN_OR_RETURN(LpVariable v, lookup(tok, env, resolve));
        Factor::Type type = Factor::Type::Variable;
        if (i + 1 < f.end && tokens[i + 1].kind == Kind::Pow) {
          if (i + 2 >= f.end || tokens[i + 2].kind != Kind::Number) {
            return fail(ErrorKind::Translation, std::string(kCaretNumber));
          }
          const double power = tokens[i + 2].number;
          if (power != 2.0) {
            return fail(ErrorKind::Translation,
                        "LP files do not support powering a variable with a power != 2.0, is '" +
                            lp_number(power) + "' a number after the caret (^) symbol");
          }
          type = Factor::Type::Squared;
          i += 3;
        } else {
          ++i;
        }
        f.term.factors.push_back(Factor{type, 0.0, v, 0});
        f.term.has_factor = true;
        break;
      }
      case Kind::LParen: {
        // A group ends at its matching ')', or with the sum it stands in when none closes it.
        f.term.has_factor = true;
        const size_t close = group_close[next_group++];
        const bool closed = close != std::string::npos && close < f.end;
        ++i;
        frames.push_back(Frame{ExpressionBuilder(env), PendingTerm{}, closed ? close : f.end, closed});
        break;
      }
      case Kind::Pow:
        // Not after a number or a variable: "(x + y) ^ 2" or "x ^ 2 ^ 2" would otherwise read
        // as a product with the number.
        return fail(ErrorKind::Translation, std::string(kCaretPlacement));
      case Kind::Mul:
      case Kind::RParen:
        ++i;
        break;
    }
  }
  return frames.back().sum.finish();
}

Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env) {
  return parse_lp_term(tokens, env, [](const LpToken&) { return std::optional<LpVariable>(); });
}

}  // namespace om
