/*
 * Copies every variable record under a single read lock, in the environment's order. Each index is
 * mapped to its position through either a dense table or a hash map, depending on how spread out
 * the indices are. Both get and walk resolve indices through that mapping.
 */
#include "translate/env_snapshot.h"

#include <string>

#include "core/interrupt.h"

namespace om {

EnvSnapshot::EnvSnapshot(const EnvHandle& env) {
  auto guard = env.read();
  const uint64_t n = guard->num_variables();
  order_.reserve(n);
  records_.reserve(n);
  const uint64_t span = guard->next_index();
  // For example, 100 variables with next index 500 use a 500-entry table, since 500 ≤ 4·100 + 1024
  // = 1424. The same 100 variables spread up to index 10000 use the map instead.
  const bool dense = span <= 4 * n + 1024;
  if (dense) {
    dense_.assign(span, kAbsent);
  } else {
    position_.reserve(n);
  }
  guard->for_each([&](VarIdx idx, const Variable& var) {
    const auto pos = static_cast<uint32_t>(records_.size());
    if (dense) {
      dense_[idx.v] = pos;
    } else {
      position_.emplace(idx.v, pos);
    }
    order_.push_back(idx);
    records_.push_back(var);
  });
}

Result<const Variable*> EnvSnapshot::get(VarIdx idx) const {
  const uint32_t pos = position(idx);
  if (pos == kAbsent) return fail(ErrorKind::VariableNotExisting, std::to_string(idx.v));
  return &records_[pos];
}

Result<std::vector<uint32_t>> EnvSnapshot::walk(
    const std::vector<const Expression*>& expressions) const {
  std::vector<uint32_t> out;
  // Because seen is indexed by position, each variable enters out once, at its first occurrence
  // across all expressions.
  std::vector<char> seen(records_.size(), 0);
  uint32_t missing = kAbsent;
  VarIdx missing_idx;
  InterruptPoll poll;
  for (const Expression* e : expressions) {
    OM_TRY(poll.add(16 + expression_term_count(*e)));
    expression_for_each_term(
        *e,
        [&](std::span<const VarIdx> vars, double) {
          for (VarIdx v : vars) {
            const uint32_t pos = position(v);
            if (pos == kAbsent) {
              // Only the first missing index is remembered. The error is returned only after the
              // current expression's terms have all been visited.
              if (missing == kAbsent) missing_idx = v;
              missing = 0;
              continue;
            }
            if (seen[pos] == 0) {
              seen[pos] = 1;
              out.push_back(pos);
            }
          }
        },
        true);
    if (missing != kAbsent) {
      return fail(ErrorKind::VariableNotExisting, std::to_string(missing_idx.v));
    }
  }
  return out;
}

}  // namespace om
