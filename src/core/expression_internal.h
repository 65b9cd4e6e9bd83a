// Helpers shared by the expression sources; not part of the kernel's interface.
#pragma once

#include <span>
#include <vector>

#include "core/expression.h"

namespace om::detail {

// The slot of idx in a sorted term sequence, inserted with 0.0 when missing (push_back when idx
// is above every stored index).
double& neighborhood_slot(std::vector<OneVarTerm>& terms, VarIdx idx);

// Adds `other`'s terms (sorted by index) into `self` as linear_add_term would one by one (zero
// biases of other skipped, sums kept even at 0.0), in O(n + m) when the indices interleave.
void merge_add(Neighborhood& self, std::span<const OneVarTerm> other);
// The pairs (row, partner) of `partners` (sorted, every partner >= row) into a present
// quadratic part, as the sum of two expressions adds one row of the right operand: nothing when
// no bias is non-zero, else the row created where missing and the partners merged.
void quadratic_add_row(Quadratic& self, VarIdx row, std::span<const OneVarTerm> partners);

// Internal failure for a term index its environment no longer holds.
[[noreturn]] void missing_variable(VarIdx idx);

// Term walk in the order of ExpressionTerms; `fn(indices, bias)` returns false to stop early.
// Returns false when stopped.
template <class Fn>
bool walk_terms(const Expression& e, Fn&& fn, bool include_zero = false) {
  auto wanted = [include_zero](double b) { return include_zero || !(b == 0.0); };
  for (const OneVarTerm& t : e.linear.biases.terms())
    if (wanted(t.bias) && !fn(std::span<const VarIdx>(&t.idx, 1), t.bias)) return false;
  if (e.quadratic)
    for (const auto& row : e.quadratic->adj())
      for (const OneVarTerm& t : row.neighborhood.terms())
        if (wanted(t.bias)) {
          VarIdx pair[2] = {row.idx, t.idx};
          if (!fn(std::span<const VarIdx>(pair, 2), t.bias)) return false;
        }
  if (e.higher_order) {
    std::vector<VarIdx> buf;
    for (const auto& entry : *e.higher_order)
      if (wanted(entry.bias)) {
        parse_higher_order_key_into(entry.key, buf);
        if (!fn(std::span<const VarIdx>(buf), entry.bias)) return false;
      }
  }
  if (wanted(e.offset) && !fn(std::span<const VarIdx>(), e.offset)) return false;
  return true;
}

}  // namespace om::detail
