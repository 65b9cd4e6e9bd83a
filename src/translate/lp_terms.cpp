#include "translate/lp_terms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "core/expression_builder.h"
#include "translate/text_rules.h"

namespace om {

using Kind = LpToken::Kind;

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
                                const EnvHandle& env, const Resolve& resolve, InterruptPoll& poll) {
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
    OM_TRY(poll.add(kLpTokenWork));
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

Result<Expression> linear_lp_expression(std::span<const LpLinearTerm> terms,
                                        std::span<const LpVariable> known, const EnvHandle& env,
                                        InterruptPoll& poll) {
  // A term stands for about three tokens (sign, number, name).
  constexpr size_t kBatch = 64;
  constexpr uint64_t kTermWork = 3 * kLpTokenWork;
  ExpressionBuilder sum(env);
  sum.reserve_linear(terms.size());
  for (size_t k = 0; k < terms.size(); ++k) {
    if (k % kBatch == kBatch - 1) OM_TRY(poll.add(kBatch * kTermWork));
    const LpLinearTerm& t = terms[k];
    if (t.id == LpToken::kNoId) {
      sum.add_constant(t.coefficient);
    } else {
      sum.add_linear(known[t.id].idx, t.coefficient);
    }
  }
  OM_TRY(poll.add(terms.size() % kBatch * kTermWork));
  return sum.finish();
}
Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env,
                                 const LpResolver& resolve) {
  ListSource source(tokens);
  InterruptPoll poll;
  return parse_tokens(source, tokens.size(), 0, env, resolve, poll);
}

Result<Expression> parse_lp_term(const std::vector<LpToken>& tokens, const EnvHandle& env) {
  return parse_lp_term(tokens, env, [](const LpToken&) { return std::optional<LpVariable>(); });
}

Result<Expression> parse_lp_text(std::string_view text, size_t num_tokens, const LpNames& names,
                                 std::optional<std::span<const uint32_t>> ids,
                                 std::span<const LpVariable> known, const EnvHandle& env,
                                 InterruptPoll& poll) {
  LpTokenizer tokenizer(text, nullptr, ids.value_or(std::span<const uint32_t>()),
                        ids ? nullptr : &names);
  auto resolve = [known](const LpToken& tok) -> std::optional<LpVariable> {
    if (tok.id >= known.size()) return std::nullopt;
    return known[tok.id];
  };
  // Room for every name as a linear term, up to a bound: a long sum of products has far fewer.
  return parse_tokens(tokenizer, num_tokens, std::min<size_t>(num_tokens, 256), env, resolve, poll);
}

}  // namespace om
