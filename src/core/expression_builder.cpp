/*
 * Accumulates every addition into the owned expression acc_. Linear terms go straight into its
 * linear part. A quadratic pair goes into a row of the quadratic adjacency, whose rows stay sorted
 * by index. The pair is appended as a new last row, added to an existing row, or, when its row
 * would sit below the last one, parked in waiting_. The waiting pairs are merged in by one stable
 * sort and one pass, triggered by batch size or by current() and finish(), so a reader never sees
 * pairs still waiting.
 */
#include "core/expression_builder.h"

#include <algorithm>
#include <utility>

#include "core/expression.h"
#include "core/small_terms.h"

namespace om {

namespace {

// Merging once the waiting pairs outnumber the rows keeps the merges' total cost proportional to
// the pairs added and the batch's memory proportional to the result.
constexpr size_t kMinBatch = 4096;

}  // namespace

ExpressionBuilder::ExpressionBuilder(EnvHandle env) : acc_(std::move(env)) {}

ExpressionBuilder::ExpressionBuilder(Expression start) : acc_(std::move(start)) {}

void ExpressionBuilder::add_constant(double c) { acc_.offset = bias_add(acc_.offset, c); }

void ExpressionBuilder::add_linear(VarIdx idx, double bias) {
  // The test also catches -0.0, so both signed zeros are skipped, matching the kernel's rule for
  // zero biases.
  if (bias == 0.0) return;
  // The linear part batches additions below its largest index itself (Neighborhood::add).
  acc_.linear.biases.add(idx, bias);
}

void ExpressionBuilder::add_quadratic(VarIdx i, VarIdx j, double bias) {
  if (bias == 0.0) return;
  // Pairs are stored with row <= partner, so (5, 2) and (2, 5) both land in row 2 under partner 5.
  add_pair(std::min(i, j), std::max(i, j), bias);
}

void ExpressionBuilder::add_pair(VarIdx row, VarIdx partner, double bias) {
  if (!acc_.quadratic) acc_.quadratic.emplace();
  std::vector<TwoVarTerm>& adj = acc_.quadratic->mutable_adj();
  // Rows ascend by idx, so a row above the last is appended with no shifting.
  if (adj.empty() || adj.back().idx < row) {
    adj.push_back(TwoVarTerm{row, {}});
    adj.back().neighborhood.add(partner, bias);
    return;
  }
  if (adj.back().idx == row) {
    adj.back().neighborhood.add(partner, bias);
    return;
  }
  // Here adj is non-empty and its last row is above `row`, so lower_bound always stops at a real
  // row and `it` may be dereferenced.
  auto it = std::lower_bound(adj.begin(), adj.end(), row,
                             [](const TwoVarTerm& r, VarIdx i) { return r.idx < i; });
  if (it->idx == row) {
    it->neighborhood.add(partner, bias);
    return;
  }
  // A new row below the last one: inserting it now would shift every row above. It waits; no
  // other path creates it meanwhile (new rows are created directly only above the last one).
  waiting_.push_back(WaitingPair{row, partner, bias});
  // For example, with 100 rows the batch waits until 4096 pairs; with 10000 rows it waits until
  // 10000 pairs.
  if (waiting_.size() >= std::max(adj.size(), kMinBatch)) merge_waiting_pairs();
}

void ExpressionBuilder::merge_waiting_pairs() {
  if (waiting_.empty()) return;
  // Stability keeps repeated additions to one (row, partner) in call order, so bias_add runs in
  // the same sequence as one-at-a-time adding would.
  std::stable_sort(waiting_.begin(), waiting_.end(),
                   [](const WaitingPair& a, const WaitingPair& b) {
                     return a.row < b.row || (a.row == b.row && a.partner < b.partner);
                   });
  std::vector<TwoVarTerm>& adj = acc_.quadratic->mutable_adj();
  std::vector<TwoVarTerm> merged;
  merged.reserve(adj.size() + waiting_.size());
  const size_t n = waiting_.size();
  size_t i = 0;
  // Two-pointer merge of two sorted sequences: stored rows {2, 7} and waiting rows {3, 3, 5} give
  // 2, 3, 5, 7, with both pairs of row 3 in one new row.
  for (size_t k = 0; k < n;) {
    const VarIdx row = waiting_[k].row;
    while (i < adj.size() && adj[i].idx < row) merged.push_back(std::move(adj[i++]));
    TwoVarTerm r{row, {}};
    if (i < adj.size() && adj[i].idx == row) r = std::move(adj[i++]);
    // Each pair receives its additions one after another in the order made.
    for (; k < n && waiting_[k].row == row; ++k)
      r.neighborhood.add(waiting_[k].partner, waiting_[k].bias);
    merged.push_back(std::move(r));
  }
  while (i < adj.size()) merged.push_back(std::move(adj[i++]));
  adj.swap(merged);
  waiting_.clear();
  // Releases the batch's capacity so memory stays proportional to the result.
  waiting_.shrink_to_fit();
}

void ExpressionBuilder::add_higher(std::span<const VarIdx> indices, double bias) {
  switch (indices.size()) {
    case 0:
      // Unlike add_constant, a zero-bias empty monomial leaves the offset untouched, so a -0.0
      // offset stays -0.0.
      if (!(bias == 0.0)) add_constant(bias);
      return;
    case 1:
      add_linear(indices[0], bias);
      return;
    case 2:
      add_quadratic(indices[0], indices[1], bias);
      return;
    default:
      break;
  }
  if (bias == 0.0) return;
  // The reused buffers keep their capacity across calls.
  key_indices_.assign(indices.begin(), indices.end());
  higher_order_key_into(key_indices_, key_);
  if (!acc_.higher_order) acc_.higher_order.emplace();
  double& slot = acc_.higher_order->entry(key_);
  slot = bias_add(slot, bias);
}

Status ExpressionBuilder::add_variable(const VarRef& v, double coefficient) {
  // Both checks run before anything changes, so a failure adds nothing.
  OM_TRY(check_same_environment(acc_.envidx, v.env));
  OM_TRY(variable_check_exists(v));
  add_linear(v.idx, coefficient);
  return {};
}

void ExpressionBuilder::add_terms(const Expression& e, bool pairs, bool monomials) {
  // add_linear drops zero biases, but higher-order entries below are added even when zero, as
  // expression_add_assign does.
  for (const OneVarTerm& t : e.linear.biases.terms()) add_linear(t.idx, t.bias);
  if (pairs) {
    for (const TwoVarTerm& row : e.quadratic->adj())
      for (const OneVarTerm& t : row.neighborhood.terms())
        if (!(t.bias == 0.0)) add_pair(row.idx, t.idx, t.bias);
  }
  if (monomials) {
    // Callers set `monomials` only when the sum already has this part, and `pairs` only when e has
    // one.
    HigherOrder& ho = *acc_.higher_order;
    ho.reserve(ho.size() + e.higher_order->size());
    for (const HigherOrder::Entry& entry : *e.higher_order) {
      double& slot = ho.entry(entry.key);
      slot = bias_add(slot, entry.bias);
    }
  }
}

Status ExpressionBuilder::add_expression(const Expression& e, double coefficient) {
  // e is the sum itself: current() merges waiting pairs, then a copy is added so e is never read
  // while acc_ changes.
  if (&e == &acc_) {
    const Expression& sum = current();
    return add_expression_owned(coefficient == 1.0 ? Expression(sum)
                                                   : expression_scaled(sum, coefficient));
  }
  OM_TRY(check_same_environment(acc_.envidx, e.envidx));
  if (coefficient != 1.0) return add_expression_owned(expression_scaled(e, coefficient));
  acc_.offset = bias_add(acc_.offset, e.offset);
  // A part the sum lacks is copied whole; the others are added term by term.
  const bool copy_pairs = e.quadratic && !acc_.quadratic;
  const bool copy_monomials = e.higher_order && !acc_.higher_order;
  // A whole copy keeps e's stored zeros and empty rows. The sum can lack the quadratic part only
  // while waiting_ is empty, since pairs wait only after that part exists.
  add_terms(e, e.quadratic && !copy_pairs, e.higher_order && !copy_monomials);
  if (copy_pairs) acc_.quadratic = *e.quadratic;
  if (copy_monomials) acc_.higher_order = *e.higher_order;
  return {};
}

Status ExpressionBuilder::add_expression_owned(Expression&& e) {
  if (&e == &acc_) return add_expression_owned(Expression(current()));
  OM_TRY(check_same_environment(acc_.envidx, e.envidx));
  acc_.offset = bias_add(acc_.offset, e.offset);
  // Taking the linear storage is only the same as adding when no zero bias would be skipped.
  const std::vector<OneVarTerm>& terms = e.linear.biases.terms();
  // Taking terms {(3, 0.0)} would store a zero that add_linear would have skipped, so the result
  // would differ.
  if (acc_.linear.biases.empty() && !terms.empty() &&
      std::none_of(terms.begin(), terms.end(), [](const OneVarTerm& t) { return t.bias == 0.0; })) {
    acc_.linear = std::move(e.linear);
    // The moved-from part is cleared so that add_terms below finds no linear terms to add a second
    // time.
    e.linear.biases.clear();
  }
  const bool take_pairs = e.quadratic && !acc_.quadratic;
  const bool take_monomials = e.higher_order && !acc_.higher_order;
  add_terms(e, e.quadratic && !take_pairs, e.higher_order && !take_monomials);
  if (take_pairs) acc_.quadratic = std::move(e.quadratic);
  if (take_monomials) acc_.higher_order = std::move(e.higher_order);
  return {};
}

Status ExpressionBuilder::add_term(const TermValue& t) {
  OM_TRY(check_same_environment(acc_.envidx, t.env));
  acc_.offset = bias_add(acc_.offset, t.offset);
  if (t.has_linear) add_linear(t.linear.idx, t.linear.bias);
  if (!t.has_quadratic) return {};
  if (acc_.quadratic) {
    if (!(t.pair.bias == 0.0)) add_pair(t.row, t.pair.idx, t.pair.bias);
    return {};
  }
  // A part the sum lacks is copied whole: here one row of one pair.
  std::vector<TwoVarTerm>& rows = acc_.quadratic.emplace().mutable_adj();
  rows.push_back(TwoVarTerm{t.row, {}});
  rows.back().neighborhood.mutable_terms().push_back(t.pair);
  return {};
}

void ExpressionBuilder::reserve_linear(size_t n) {
  std::vector<OneVarTerm>& terms = acc_.linear.biases.mutable_terms();
  terms.reserve(terms.size() + n);
}

const Expression& ExpressionBuilder::current() {
  // Merging first means the returned expression holds every pair added so far.
  merge_waiting_pairs();
  return acc_;
}

Expression ExpressionBuilder::finish() {
  merge_waiting_pairs();
  return std::move(acc_);
}

}  // namespace om
