// Sums, differences, negation, scaling and separation of expressions.
#include <algorithm>
#include <string>
#include <unordered_set>

#include "core/expression.h"
#include "core/expression_internal.h"

namespace om {

Status variable_check_exists(const VarRef& v) {
  bool present;
  {
    auto env = v.env.read();
    present = env->find(v.idx) != nullptr;
  }
  if (!present) return fail(ErrorKind::VariableNotExisting, std::to_string(v.idx.v));
  return {};
}

Status check_same_environment(const EnvHandle& a, const EnvHandle& b) {
  if (a.same_cell(b)) return {};
  u128 ida = environment_id(a);
  u128 idb = environment_id(b);
  if (ida != idb) return fail(ErrorKind::DifferentEnvironments);
  return {};
}

Result<Expression> variable_expression(const VarRef& v) {
  OM_TRY(variable_check_exists(v));
  Expression e(v.env);
  linear_add_term(e.linear, v.idx, 1.0);
  return e;
}

namespace detail {

// Adds `other`'s terms into `target` as linear_add_term would one by one (zero biases of other
// skipped, sums kept even at 0.0), in O(n + m) when the indices interleave.
void merge_add(Neighborhood& target, std::span<const OneVarTerm> other) {
  if (other.empty()) return;
  // A few terms go through the neighborhood's own addition: O(1) above the largest index,
  // batched below it, so a sum built a term at a time costs O(n log n) in any order.
  if (other.size() <= 4) {
    for (const OneVarTerm& t : other)
      if (!(t.bias == 0.0)) target.add(t.idx, t.bias);
    return;
  }
  std::vector<OneVarTerm>& self = target.mutable_terms();
  if (self.empty() || self.back().idx < other.front().idx) {
    for (const OneVarTerm& t : other)
      if (!(t.bias == 0.0)) self.push_back(t);
    return;
  }
  // A few terms, or terms that all hit stored indices (repeated sums over the same variables):
  // add in place, O(m log n). Otherwise one merge pass, O(n + m).
  auto in_place = [&] {
    for (const OneVarTerm& t : other)
      if (!(t.bias == 0.0)) {
        double& slot = detail::neighborhood_slot(self, t.idx);
        slot = bias_add(slot, t.bias);
      }
  };
  if (other.size() * 8 < self.size()) {
    size_t fresh = 0;
    for (const OneVarTerm& t : other)
      if (!(t.bias == 0.0) && Neighborhood::find_in(self, t.idx) == nullptr && ++fresh > 4) break;
    if (fresh <= 4) return in_place();
  }
  std::vector<OneVarTerm> merged;
  merged.reserve(self.size() + other.size());
  size_t i = 0;
  size_t j = 0;
  while (i < self.size() || j < other.size()) {
    if (j == other.size() || (i < self.size() && self[i].idx < other[j].idx)) {
      merged.push_back(self[i++]);
    } else if (i == self.size() || other[j].idx < self[i].idx) {
      if (!(other[j].bias == 0.0)) merged.push_back(other[j]);
      ++j;
    } else {
      OneVarTerm t = self[i++];
      if (!(other[j].bias == 0.0)) t.bias = bias_add(t.bias, other[j].bias);
      ++j;
      merged.push_back(t);
    }
  }
  self.swap(merged);
}

namespace {

bool has_nonzero(std::span<const OneVarTerm> terms) {
  for (const OneVarTerm& t : terms)
    if (!(t.bias == 0.0)) return true;
  return false;
}

}  // namespace

void quadratic_add_row(Quadratic& self, VarIdx row, std::span<const OneVarTerm> partners) {
  if (!has_nonzero(partners)) return;
  // A few pairs go through the part's own addition: O(1) into the last row, batched below it,
  // so a sum built a term at a time neither searches nor shifts the rows per term.
  if (partners.size() <= 4) {
    for (const OneVarTerm& t : partners)
      if (!(t.bias == 0.0)) self.add(row, t.idx, t.bias);
    return;
  }
  auto& adj = self.mutable_adj();
  auto it = std::lower_bound(adj.begin(), adj.end(), row,
                             [](const TwoVarTerm& r, VarIdx i) { return r.idx < i; });
  if (it == adj.end() || it->idx != row) it = adj.insert(it, TwoVarTerm{row, {}});
  merge_add(it->neighborhood, partners);
}

}  // namespace detail

namespace {

using detail::merge_add;

// Pairs of other (non-zero biases) into self's present part, as quadratic_entry one by one.
// Row by row when other is small beside self (O(log n) per row); else one merge of the row
// sequences, O(n + m), so that many new rows below the last cost no shift each.
void quadratic_add(Quadratic& self, const Quadratic& other) {
  const std::vector<TwoVarTerm>& theirs = other.adj();
  // Decided without merging self's waiting pairs: the row-by-row path keeps them waiting.
  if (theirs.size() * 8 < self.settled_rows()) {
    for (const TwoVarTerm& row : theirs)
      detail::quadratic_add_row(self, row.idx, row.neighborhood.terms());
    return;
  }
  std::vector<TwoVarTerm>& ours = self.mutable_adj();
  std::vector<TwoVarTerm> merged;
  merged.reserve(ours.size() + theirs.size());
  size_t i = 0;
  for (const TwoVarTerm& row : theirs) {
    const std::vector<OneVarTerm>& partners = row.neighborhood.terms();
    while (i < ours.size() && ours[i].idx < row.idx) merged.push_back(std::move(ours[i++]));
    const bool present = i < ours.size() && ours[i].idx == row.idx;
    if (present) merged.push_back(std::move(ours[i++]));
    if (!detail::has_nonzero(partners)) continue;
    if (!present) merged.push_back(TwoVarTerm{row.idx, {}});
    merge_add(merged.back().neighborhood, partners);
  }
  while (i < ours.size()) merged.push_back(std::move(ours[i++]));
  ours.swap(merged);
}

void higher_order_add(HigherOrder& self, const HigherOrder& other) {
  self.reserve(self.size() + other.size());
  for (const auto& entry : other) {
    double& slot = self.entry(entry.key);
    slot = bias_add(slot, entry.bias);
  }
}

void add_assign_checked(Expression& self, const Expression& other) {
  self.offset = bias_add(self.offset, other.offset);
  merge_add(self.linear.biases, other.linear.biases.terms());
  if (other.quadratic) {
    if (!self.quadratic)
      self.quadratic = *other.quadratic;
    else
      quadratic_add(*self.quadratic, *other.quadratic);
  }
  if (other.higher_order) {
    if (!self.higher_order)
      self.higher_order = *other.higher_order;
    else
      higher_order_add(*self.higher_order, *other.higher_order);
  }
}

}  // namespace

Status expression_add_assign(Expression& self, const Expression& other) {
  if (&self == &other) {
    Expression copy = other;
    return expression_add_assign(self, copy);
  }
  OM_TRY(check_same_environment(self.envidx, other.envidx));
  add_assign_checked(self, other);
  return {};
}

Status expression_add_assign_owned(Expression& self, Expression&& other) {
  if (&self == &other) {
    Expression copy = other;
    return expression_add_assign(self, copy);
  }
  OM_TRY(check_same_environment(self.envidx, other.envidx));
  self.offset = bias_add(self.offset, other.offset);
  // Taking the storage is only the same as adding when no zero bias would have been skipped.
  if (self.linear.biases.empty() && !other.linear.biases.empty() &&
      std::none_of(other.linear.biases.terms().begin(), other.linear.biases.terms().end(),
                   [](const OneVarTerm& t) { return t.bias == 0.0; })) {
    self.linear = std::move(other.linear);
  } else {
    merge_add(self.linear.biases, other.linear.biases.terms());
  }
  if (other.quadratic) {
    if (!self.quadratic)
      self.quadratic = std::move(other.quadratic);
    else
      quadratic_add(*self.quadratic, *other.quadratic);
  }
  if (other.higher_order) {
    if (!self.higher_order)
      self.higher_order = std::move(other.higher_order);
    else
      higher_order_add(*self.higher_order, *other.higher_order);
  }
  return {};
}

void expression_add_constant(Expression& self, double c) { self.offset = bias_add(self.offset, c); }

Status expression_add_variable_in_place(Expression& self, const VarRef& v, double coefficient) {
  OM_TRY(check_same_environment(self.envidx, v.env));
  OM_TRY(variable_check_exists(v));
  linear_add_term(self.linear, v.idx, coefficient);
  return {};
}

Result<Expression> expression_add_variable(const Expression& e, const VarRef& v) {
  OM_TRY(check_same_environment(e.envidx, v.env));
  OM_TRY(variable_check_exists(v));
  Expression r = e;
  linear_add_term(r.linear, v.idx, 1.0);
  return r;
}

Result<Expression> expression_sub_variable(const Expression& e, const VarRef& v) {
  OM_TRY(check_same_environment(e.envidx, v.env));
  OM_TRY(variable_check_exists(v));
  Expression r = e;
  linear_add_term(r.linear, v.idx, -1.0);
  return r;
}

Result<Expression> variable_sub_expression(const VarRef& v, const Expression& e) {
  OM_TRY(check_same_environment(e.envidx, v.env));
  OM_TRY(variable_check_exists(v));
  Expression r = expression_neg(e);
  linear_add_term(r.linear, v.idx, 1.0);
  return r;
}

Result<Expression> expression_sub(const Expression& a, const Expression& b) {
  OM_TRY(check_same_environment(a.envidx, b.envidx));
  Expression r = a;
  add_assign_checked(r, expression_neg(b));
  return r;
}

void expression_neg_in_place(Expression& e) {
  e.offset = -e.offset;
  for (OneVarTerm& t : e.linear.biases.mutable_terms()) t.bias = -t.bias;
  if (e.quadratic)
    for (TwoVarTerm& row : e.quadratic->mutable_adj())
      for (OneVarTerm& t : row.neighborhood.mutable_terms()) t.bias = -t.bias;
  if (e.higher_order)
    for (size_t p = 0; p < e.higher_order->size(); ++p)
      e.higher_order->bias_at(p) = -e.higher_order->bias_at(p);
}

Expression expression_neg(Expression e) {
  expression_neg_in_place(e);
  return e;
}

void expression_scale_in_place(Expression& e, double c) {
  e.offset *= c;
  if (c == 0.0) {
    e.linear.biases.clear();
    if (e.quadratic) e.quadratic->clear();
    if (e.higher_order) e.higher_order->clear();
    return;
  }
  for (OneVarTerm& t : e.linear.biases.mutable_terms()) t.bias *= c;
  if (e.quadratic)
    for (TwoVarTerm& row : e.quadratic->mutable_adj())
      for (OneVarTerm& t : row.neighborhood.mutable_terms()) t.bias *= c;
  if (e.higher_order) higher_order_scale(*e.higher_order, c);
}

Expression expression_scaled(const Expression& e, double c) {
  if (c == 0.0) {
    // Nothing of the terms survives: build the result without copying them.
    Expression r(e.envidx);
    r.offset = e.offset * c;
    if (e.quadratic) r.quadratic.emplace();
    if (e.higher_order) r.higher_order.emplace();
    return r;
  }
  Expression r = e;
  expression_scale_in_place(r, c);
  return r;
}

Expression expression_scale_owned(Expression e, double c) {
  expression_scale_in_place(e, c);
  return e;
}

Result<Expression> variable_scaled(const VarRef& v, double c) {
  // The variable's expression scaled by c, built directly: the constant 0.0 · c, and the term
  // 1.0 · c unless c is 0.0 (a hot path: every `c * x` of a Python loop).
  OM_TRY(variable_check_exists(v));
  Expression e(v.env);
  e.offset *= c;
  if (!(c == 0.0)) linear_add_term(e.linear, v.idx, 1.0 * c);
  return e;
}

Result<Expression> variable_neg(const VarRef& v) {
  OM_TRY(variable_check_exists(v));
  Expression e(v.env);
  linear_add_term(e.linear, v.idx, -1.0);
  return e;
}

Result<Expression> variable_sub_variable(const VarRef& a, const VarRef& b) {
  OM_TRY(check_same_environment(a.env, b.env));
  OM_TRY(variable_check_exists(a));
  OM_TRY(variable_check_exists(b));
  Expression e(a.env);
  linear_add_term(e.linear, a.idx, 1.0);
  linear_add_term(e.linear, b.idx, -1.0);
  return e;
}

// ---------------------------------------------------------------------------------------------
// Separation

Result<std::pair<Expression, Expression>> expression_separate(const Expression& e,
                                                              std::span<const VarRef> vars) {
  for (const VarRef& v : vars) OM_TRY(check_same_environment(e.envidx, v.env));
  for (const VarRef& v : vars) OM_TRY(variable_check_exists(v));
  std::unordered_set<uint32_t> chosen;
  chosen.reserve(vars.size());
  for (const VarRef& v : vars) chosen.insert(v.idx.v);
  auto in = [&](VarIdx i) { return chosen.count(i.v) != 0; };

  Expression selected(e.envidx);
  Expression rest(e.envidx);
  rest.offset = e.offset;
  for (const OneVarTerm& t : e.linear.biases.terms()) {
    if (t.bias == 0.0) continue;
    // Indices ascend in the source, so every target append is a push_back.
    (in(t.idx) ? selected : rest).linear.biases.mutable_terms().push_back(t);
  }
  if (e.quadratic)
    for (const TwoVarTerm& row : e.quadratic->adj())
      for (const OneVarTerm& t : row.neighborhood.terms()) {
        if (t.bias == 0.0) continue;
        Expression& target = (in(row.idx) || in(t.idx)) ? selected : rest;
        if (!target.quadratic) target.quadratic.emplace();
        quadratic_entry(*target.quadratic, row.idx, t.idx) += t.bias;
      }
  if (e.higher_order) {
    std::vector<VarIdx> buf;
    for (const auto& entry : *e.higher_order) {
      // Keys are parsed even for dropped entries: a malformed key is a broken invariant.
      parse_higher_order_key_into(entry.key, buf);
      if (entry.bias == 0.0) continue;
      bool hit = std::any_of(buf.begin(), buf.end(), in);
      Expression& target = hit ? selected : rest;
      if (!target.higher_order) target.higher_order.emplace();
      target.higher_order->entry(entry.key) += entry.bias;
    }
  }
  return std::make_pair(std::move(selected), std::move(rest));
}

}  // namespace om
