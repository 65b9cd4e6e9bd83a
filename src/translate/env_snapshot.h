// The variable records a writer needs, copied under one read lock of the environment, so that a
// writer does not take the lock once per name, type and bound.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/environment.h"
#include "core/expression.h"
#include "error/error.h"

namespace om {

class EnvSnapshot {
 public:
  static constexpr uint32_t kAbsent = UINT32_MAX;

  // O(variables), one read lock.
  explicit EnvSnapshot(const EnvHandle& env);

  size_t size() const { return order_.size(); }
  // Every variable in the environment's order.
  const std::vector<VarIdx>& order() const { return order_; }
  // The place of an index in that order, kAbsent when the environment does not hold it. O(1).
  uint32_t position(VarIdx idx) const {
    if (!dense_.empty() || position_.empty()) {
      return idx.v < dense_.size() ? dense_[idx.v] : kAbsent;
    }
    auto it = position_.find(idx.v);
    return it == position_.end() ? kAbsent : it->second;
  }
  const Variable& at(uint32_t position) const { return records_[position]; }
  // The record of an index; VariableNotExisting (the index in decimal) when it is not held.
  Result<const Variable*> get(VarIdx idx) const;

  // The distinct variables that the expressions store an entry for (zero biases included), as
  // positions, in walk order: per expression its linear entries by index, then the row and the
  // partner of each pair, then the indices of its monomials. VariableNotExisting for an index
  // the environment does not hold; Interrupted (core/interrupt.h), polled between expressions.
  // O(terms).
  Result<std::vector<uint32_t>> walk(const std::vector<const Expression*>& expressions) const;

 private:
  std::vector<VarIdx> order_;
  std::vector<Variable> records_;
  // Index -> position: a table when the indices are dense enough, else a hash map.
  std::vector<uint32_t> dense_;
  std::unordered_map<uint32_t, uint32_t> position_;
};

}  // namespace om
