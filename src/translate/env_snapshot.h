// The variable records a writer needs, copied under one read lock of the environment, so that a
// writer does not take the lock once per name, type and bound.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/environment.h"
#include "error/error.h"

namespace om {

class EnvSnapshot {
 public:
  // O(variables), one read lock.
  explicit EnvSnapshot(const EnvHandle& env);

  // Every variable in the environment's order.
  const std::vector<VarIdx>& order() const { return order_; }
  // The record of an index; VariableNotExisting (the index in decimal) when it is not held.
  Result<const Variable*> get(VarIdx idx) const;

 private:
  std::vector<VarIdx> order_;
  std::vector<Variable> records_;
  std::unordered_map<uint32_t, uint32_t> position_;
};

}  // namespace om
