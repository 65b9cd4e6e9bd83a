#include "core/small_terms.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "core/expression_internal.h"

namespace om {

std::optional<LinearMonomial> as_linear_monomial(const Expression& e) {
  if (e.quadratic || e.higher_order) return std::nullopt;
  const std::vector<OneVarTerm>& terms = e.linear.biases.terms();
  if (terms.size() > 1) return std::nullopt;
  LinearMonomial m;
  m.offset = e.offset;
  if (!terms.empty()) m.term = terms.front();
  return m;
}

namespace {

bool is_binary_kind(Vtype t) { return t == Vtype::Binary || t == Vtype::InvertedBinary; }

}  // namespace

// Follows the general product for an operand of this form (the constant times v, then the
// two-variable rule for v and the term) with the same floating-point operations: the rule's bias
// is multiplied by 1.0 as the general rules do, which quiets a signalling NaN as they do; each
// stored bias is what linear_add_term and quadratic_entry would leave.
Result<TermValue> linear_monomial_mul_variable_term(EnvHandle env, const LinearMonomial& m,
                                                    const VarRef& v) {
  OM_TRY(check_same_environment(env, v.env));
  Vtype term_vtype = Vtype::Binary;
  bool partners = false;  // v is the term variable's inverted partner
  {
    auto guard = v.env.read();
    const Variable* var = guard->find(v.idx);
    if (var == nullptr) return fail(ErrorKind::VariableNotExisting, std::to_string(v.idx.v));
    if (m.term) {
      const Variable* other = guard->find(m.term->idx);
      if (other == nullptr) {
        return fail(ErrorKind::VariableNotExisting, std::to_string(m.term->idx.v));
      }
      term_vtype = other->vtype;
      partners = var->inverted && *var->inverted == m.term->idx;
    }
  }
  TermValue r;
  r.env = std::move(env);
  // linear_add_term: only ever one index here (v, then the term's variable when it is v).
  auto add_linear = [&](VarIdx idx, double bias) {
    if (bias == 0.0) return;
    if (!r.has_linear) {
      r.has_linear = true;
      r.linear = OneVarTerm{idx, bias_add(0.0, bias)};
    } else if (r.linear.idx == idx) {
      r.linear.bias = bias_add(r.linear.bias, bias);
    } else {
      internal_failure("a one-term product met two linear terms");
    }
  };
  add_linear(v.idx, m.offset);
  if (!m.term) return r;
  const VarIdx a = m.term->idx;
  const double c = m.term->bias * 1.0;
  auto add_pair = [&](VarIdx i, VarIdx j) {
    if (c == 0.0) return;
    r.has_quadratic = true;
    r.row = std::min(i, j);
    r.pair = OneVarTerm{std::max(i, j), 0.0 + c};
  };
  if (a == v.idx) {
    if (is_binary_kind(term_vtype))
      add_linear(a, c);
    else if (term_vtype == Vtype::Spin)
      r.offset += c;
    else
      add_pair(v.idx, v.idx);
  } else if (is_binary_kind(term_vtype) && partners) {
    r.offset += 0.0 * 1.0;
  } else {
    add_pair(v.idx, a);
  }
  return r;
}

Result<Expression> linear_monomial_mul_variable(EnvHandle env, const LinearMonomial& m,
                                                const VarRef& v) {
  OM_ASSIGN_OR_RETURN(TermValue t, linear_monomial_mul_variable_term(std::move(env), m, v));
  return term_expression(t);
}

// variable_scaled: the constant 0.0 · c, and the term 1.0 · c unless c is 0.0.
Result<TermValue> variable_scaled_term(const VarRef& v, double c) {
  OM_TRY(variable_check_exists(v));
  TermValue t;
  t.env = v.env;
  t.offset = 0.0 * c;
  const double bias = 1.0 * c;
  if (!(c == 0.0) && !(bias == 0.0)) {
    t.has_linear = true;
    t.linear = OneVarTerm{v.idx, bias_add(0.0, bias)};
  }
  return t;
}

// variable_mul_variable: the expression of a (its term stored as linear_add_term stores 1.0)
// times b, with the environment and a's existence tested first.
Result<TermValue> variable_mul_variable_term(const VarRef& a, const VarRef& b) {
  OM_TRY(check_same_environment(a.env, b.env));
  OM_TRY(variable_check_exists(a));
  LinearMonomial m;
  m.term = OneVarTerm{a.idx, bias_add(0.0, 1.0)};
  return linear_monomial_mul_variable_term(a.env, m, b);
}

Expression term_expression(const TermValue& t) {
  Expression e(t.env);
  e.offset = t.offset;
  if (t.has_linear) e.linear.biases.mutable_terms().push_back(t.linear);
  if (t.has_quadratic) {
    std::vector<TwoVarTerm>& rows = e.quadratic.emplace().mutable_adj();
    rows.push_back(TwoVarTerm{t.row, {}});
    rows.back().neighborhood.mutable_terms().push_back(t.pair);
  }
  return e;
}

void term_neg(TermValue& t) {
  t.offset = -t.offset;
  t.linear.bias = -t.linear.bias;
  t.pair.bias = -t.pair.bias;
}

std::optional<LinearMonomial> as_linear_monomial(const TermValue& t) {
  if (t.has_quadratic) return std::nullopt;
  LinearMonomial m;
  m.offset = t.offset;
  if (t.has_linear) m.term = t.linear;
  return m;
}

// The steps of expression_add_small for an operand of this form.
std::optional<Status> expression_add_term(Expression& self, const TermValue& t) {
  if (t.has_quadratic && !self.quadratic) return std::nullopt;
  if (Status same = check_same_environment(self.envidx, t.env); !same) return same;
  self.offset = bias_add(self.offset, t.offset);
  if (t.has_linear)
    detail::merge_add(self.linear.biases, std::span<const OneVarTerm>(&t.linear, 1));
  if (t.has_quadratic) {
    detail::quadratic_add_row(*self.quadratic, t.row, std::span<const OneVarTerm>(&t.pair, 1));
  }
  return Status{};
}

std::optional<SmallExpression> as_small_expression(const Expression& e) {
  constexpr size_t kCap = SmallExpression::kCapacity;
  if (e.higher_order) return std::nullopt;
  const std::vector<OneVarTerm>& linear = e.linear.biases.terms();
  if (linear.size() > kCap) return std::nullopt;
  if (e.quadratic && e.quadratic->adj().size() > kCap) return std::nullopt;
  SmallExpression s;
  if (e.quadratic) {
    for (const TwoVarTerm& row : e.quadratic->adj()) {
      const std::vector<OneVarTerm>& partners = row.neighborhood.terms();
      if (partners.size() > kCap - s.num_pairs) return std::nullopt;
      SmallExpression::Row& r = s.rows[s.num_rows++];
      r.idx = row.idx;
      r.begin = s.num_pairs;
      for (const OneVarTerm& t : partners) s.pairs[s.num_pairs++] = t;
      r.end = s.num_pairs;
    }
    s.has_quadratic = true;
  }
  for (const OneVarTerm& t : linear) s.linear[s.num_linear++] = t;
  s.offset = e.offset;
  s.env = e.envidx;
  return s;
}

void small_expression_neg(SmallExpression& s) {
  s.offset = -s.offset;
  for (size_t k = 0; k < s.num_linear; ++k) s.linear[k].bias = -s.linear[k].bias;
  for (size_t k = 0; k < s.num_pairs; ++k) s.pairs[k].bias = -s.pairs[k].bias;
}

// The steps of expression_add_assign_owned for an operand of this size: the linear terms merge
// (taking the operand's storage there gives the same terms as merging), the pairs merge row by
// row into a present quadratic part.
std::optional<Status> expression_add_small(Expression& self, const SmallExpression& o) {
  if (o.has_quadratic && !self.quadratic) return std::nullopt;
  if (Status same = check_same_environment(self.envidx, o.env); !same) return same;
  self.offset = bias_add(self.offset, o.offset);
  detail::merge_add(self.linear.biases, std::span<const OneVarTerm>(o.linear.data(), o.num_linear));
  for (size_t k = 0; k < o.num_rows; ++k) {
    const SmallExpression::Row& row = o.rows[k];
    detail::quadratic_add_row(
        *self.quadratic, row.idx,
        std::span<const OneVarTerm>(o.pairs.data() + row.begin, row.end - row.begin));
  }
  return Status{};
}

}  // namespace om
