// Joining solutions over the same variables: the samples of every part, in part order, in one
// solution. Columns are matched by name, so the parts may order them differently.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/solution.h"

namespace om {

namespace {

// The kind as the Dtype refusal names it.
std::string_view kind_word(SampleKind kind) {
  switch (kind) {
    case SampleKind::Binary:
      return "binary";
    case SampleKind::Spin:
      return "spin";
    case SampleKind::Integer:
      return "integer";
    case SampleKind::Real:
      return "real";
  }
  return "real";
}

Status check_table_rows(const std::unordered_map<std::string, std::vector<bool>>& table, size_t n) {
  for (const auto& [name, flags] : table) {
    if (flags.size() != n) {
      return fail(ErrorKind::UnsupportedOperation,
                  "solutions with different constraints or variable bounds cannot be merged.");
    }
  }
  return {};
}

// A list that holds no values counts as absent (re-encoding drops it the same way): appending
// one would leave the merged list out of step with the samples.
template <class T>
void append_optional(std::optional<std::vector<T>>& acc,
                     const std::optional<std::vector<T>>& more) {
  if (!more || more->empty() || (acc && acc->empty())) {
    acc.reset();
  } else if (acc) {
    acc->insert(acc->end(), more->begin(), more->end());
  }
}

// One later part appended to the accumulator; every refusal comes before the first change.
Status merge_into(Solution& acc, const Solution& more) {
  if (more.sense != acc.sense) {
    return fail(ErrorKind::UnsupportedOperation,
                "solutions with different sense cannot be merged.");
  }
  std::vector<std::string_view> a;
  std::vector<std::string_view> b;
  for (const auto& e : acc.samples) a.push_back(e.name);
  for (const auto& e : more.samples) b.push_back(e.name);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a != b) {
    return fail(ErrorKind::UnsupportedOperation,
                "solutions with different variables cannot be merged.");
  }
  for (const auto& e : more.samples) {
    const SampleCol* target = acc.samples.find(e.name);
    if (target == nullptr) internal_failure("merged column missing");
    if (target->kind != e.col.kind && !e.col.values.empty()) {
      return fail(ErrorKind::Dtype, std::string(kind_word(e.col.kind)));
    }
  }
  for (const auto& e : more.samples) {
    for (size_t c = 0; c < acc.samples.size(); ++c) {
      if (acc.samples.at(c).name != e.name) continue;
      std::vector<double>& to = acc.samples.col_at(c).values;
      to.insert(to.end(), e.col.values.begin(), e.col.values.end());
      break;
    }
  }
  for (const auto& [name, flags] : more.constraints) {
    auto& row = acc.constraints[name];
    row.insert(row.end(), flags.begin(), flags.end());
  }
  for (const auto& [name, flags] : more.variable_bounds) {
    auto& row = acc.variable_bounds[name];
    row.insert(row.end(), flags.begin(), flags.end());
  }
  acc.counts.insert(acc.counts.end(), more.counts.begin(), more.counts.end());
  append_optional(acc.raw_energies, more.raw_energies);
  append_optional(acc.obj_values, more.obj_values);
  append_optional(acc.feasible, more.feasible);
  if (!more.timing) {
    acc.timing.reset();
  } else if (acc.timing) {
    acc.timing->start = std::min(acc.timing->start, more.timing->start);
    acc.timing->end = std::max(acc.timing->end, more.timing->end);
    if (more.timing->qpu)
      acc.timing->qpu = more.timing->qpu.value() + acc.timing->qpu.value_or(0.0);
  }
  return {};
}

}  // namespace

Result<Solution> merge_solutions(std::vector<Solution> parts) {
  if (parts.empty()) return Solution{};
  Solution acc = std::move(parts[0]);
  for (size_t i = 1; i < parts.size(); ++i) {
    OM_TRY(merge_into(acc, parts[i]));
    parts[i] = Solution{};  // let each part go as soon as it is appended
  }
  // Tables whose rows do not name the same entries in every part end out of step with the
  // samples: the merge is refused before anything is folded.
  const size_t n = acc.num_samples();
  if (parts.size() > 1 && !acc.samples.empty()) {
    OM_TRY(check_table_rows(acc.constraints, n));
    OM_TRY(check_table_rows(acc.variable_bounds, n));
  }
  return acc;
}

}  // namespace om
