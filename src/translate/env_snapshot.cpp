#include "translate/env_snapshot.h"

#include <string>

namespace om {

EnvSnapshot::EnvSnapshot(const EnvHandle& env) {
  auto guard = env.read();
  const uint64_t n = guard->num_variables();
  order_.reserve(n);
  records_.reserve(n);
  position_.reserve(n);
  guard->for_each([&](VarIdx idx, const Variable& var) {
    position_.emplace(idx.v, static_cast<uint32_t>(records_.size()));
    order_.push_back(idx);
    records_.push_back(var);
  });
}

Result<const Variable*> EnvSnapshot::get(VarIdx idx) const {
  auto it = position_.find(idx.v);
  if (it == position_.end()) {
    return fail(ErrorKind::VariableNotExisting, std::to_string(idx.v));
  }
  return &records_[it->second];
}

}  // namespace om
