/*
 * Compares solutions and computes statistics over their per-sample lists, changing nothing except
 * in column removal. Each statistic first picks raw energies or objective values through selected,
 * which refuses an absent list, then pairs that list with counts or feasibility over the shorter
 * length. Orderings, for the conditional value at risk and for the best samples, go through
 * total_order_key, so negative zero sorts below positive zero and NaNs sit at the far ends instead
 * of making comparisons false.
 */
#include "core/solution_stats.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/float_text.h"
#include "core/tolerance.h"

namespace om {

namespace {

bool same_numbers(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Written as a negated equality so a NaN on either side makes the lists differ, while 0.0 and
    // -0.0 count as equal.
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

bool same_optional_numbers(const std::optional<std::vector<double>>& a,
                           const std::optional<std::vector<double>>& b) {
  if (a.has_value() != b.has_value()) return false;
  // Both absent is equal; both present compares the values, with an empty list equal only to
  // another empty list.
  return !a || same_numbers(*a, *b);
}

bool same_tables(const std::unordered_map<std::string, std::vector<bool>>& a,
                 const std::unordered_map<std::string, std::vector<bool>>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, flags] : a) {
    auto it = b.find(name);
    // Tables are matched by name, so their iteration order does not matter; the flag lists must
    // match in length and every entry.
    if (it == b.end() || it->second != flags) return false;
  }
  return true;
}

// The returned pointer refers into s and is valid only while that list is neither replaced nor
// reset.
Result<const std::vector<double>*> selected(const Solution& s, ValueSource source) {
  const auto& list = source == ValueSource::Raw ? s.raw_energies : s.obj_values;
  if (!list) {
    return fail(ErrorKind::Computation,
                "Field '" + std::string(value_source_text(source)) + "' not evaluated.");
  }
  return &*list;
}

// The IEEE 754 total order as a signed integer key.
int64_t total_order_key(double v) {
  int64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  // For a negative double the arithmetic shift gives all ones, and the unsigned shift turns that
  // into every bit but the sign, so the XOR reverses the order of negatives. For example, -0.0 has
  // bits 0x8000000000000000 and gets key -1, below the key 0 of +0.0.
  return bits ^ static_cast<int64_t>(static_cast<uint64_t>(bits >> 63) >> 1);
}

}  // namespace

bool solution_equal(const Solution& a, const Solution& b) {
  if (a.sense != b.sense || a.counts != b.counts) return false;
  if (!same_optional_numbers(a.raw_energies, b.raw_energies)) return false;
  if (!same_optional_numbers(a.obj_values, b.obj_values)) return false;
  static const std::vector<bool> kNone;
  // An absent feasibility list is compared as an empty one.
  if ((a.feasible ? *a.feasible : kNone) != (b.feasible ? *b.feasible : kNone)) return false;
  if (a.timing.has_value() != b.timing.has_value()) return false;
  if (a.timing && !timing_eq(*a.timing, *b.timing)) return false;
  if (!same_tables(a.constraints, b.constraints)) return false;
  if (!same_tables(a.variable_bounds, b.variable_bounds)) return false;
  if (a.samples.size() != b.samples.size()) return false;
  for (const auto& entry : a.samples) {
    const SampleCol* other = b.samples.find(entry.name);
    if (other == nullptr || other->kind != entry.col.kind) return false;
    if (!same_numbers(entry.col.values, other->values)) return false;
  }
  return true;
}

std::optional<SampleCol> solution_remove_column(Solution& s, std::string_view name) {
  return s.samples.remove(name);
}

Result<double> solution_expectation_value(const Solution& s, ValueSource source) {
  OM_ASSIGN_OR_RETURN(const std::vector<double>* values, selected(s, source));
  const size_t n = std::min(values->size(), s.counts.size());
  // With no paired position there is nothing to average, so NaN is returned instead of 0/0 from
  // the loop.
  if (n == 0) return std::nan("");
  double num = 0.0, den = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double c = static_cast<double>(s.counts[i]);
    num = num + (*values)[i] * c;
    den = den + c;
  }
  return num / den;
}

Result<double> solution_temperature_weighted(const Solution& s, double beta, ValueSource source) {
  // Written as a negated range test so a NaN beta also fails; infinity is refused as well.
  if (!(beta >= 0.0 && beta < INFINITY)) {
    return fail(ErrorKind::Computation, "beta needs to be >= 0, is " + float_positional(beta));
  }
  OM_ASSIGN_OR_RETURN(const std::vector<double>* values, selected(s, source));
  const size_t n = std::min(values->size(), s.counts.size());
  if (n == 0) return std::nan("");
  double num = 0.0, den = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double v = (*values)[i];
    // The weight is count times exp(-beta * v). At beta 0 every exponential is 1 and the result is
    // the plain count-weighted mean.
    const double w = static_cast<double>(s.counts[i]) * std::exp(v * -beta);
    num = num + v * w;
    den = den + w;
  }
  return num / den;
}

Result<double> solution_cvar(const Solution& s, double alpha, ValueSource source) {
  if (!(alpha > 0.0 && alpha <= 1.0)) {
    return fail(ErrorKind::Computation, "alpha not in (0, 1], is " + float_positional(alpha));
  }
  OM_ASSIGN_OR_RETURN(const std::vector<double>* values, selected(s, source));
  const size_t N = values->size();
  if (N == 0) {
    return fail(ErrorKind::Computation, "cvar needs at least one value, field '" +
                                            std::string(value_source_text(source)) + "' is empty.");
  }
  // For example, alpha 0.25 and N 10 give ceil(2.5) = 3, so the lowest three values are averaged.
  const double product = std::ceil(alpha * static_cast<double>(N));
  // Saturating conversion; for N >= 1 the product lies in [1, N].
  const size_t k =
      product >= static_cast<double>(N) ? N : std::max<size_t>(1, static_cast<size_t>(product));
  std::vector<double> copy(*values);
  auto less = [](double a, double b) { return total_order_key(a) < total_order_key(b); };
  // Selection on a copy leaves the stored list in its order; afterwards the first k entries are
  // the k lowest under the total order, in no particular order among themselves.
  std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(k - 1), copy.end(),
                   less);
  // Starting from -0.0 keeps a sum of only negative zeros negative, where +0.0 would turn it
  // positive.
  double sum = -0.0;
  for (size_t i = 0; i < k; ++i) sum += copy[i];
  return (1.0 / static_cast<double>(k)) * sum;
}

Result<double> solution_feasibility_ratio(const Solution& s) {
  if (!s.feasible) return fail(ErrorKind::Computation, "feasible is not set.");
  const size_t n = std::min(s.feasible->size(), s.counts.size());
  if (n == 0) return std::nan("");
  // 128-bit sums: 2^64 samples of count 2^64 - 1 still fit, so nothing wraps.
  unsigned __int128 feasible = 0, total = 0;
  for (size_t i = 0; i < n; ++i) {
    total += s.counts[i];
    if ((*s.feasible)[i]) feasible += s.counts[i];
  }
  // The exact sums are rounded to double only here, each once, before the division.
  return static_cast<double>(feasible) / static_cast<double>(total);
}

Result<std::string> solution_highest_constraint_violation(const Solution& s) {
  if (s.constraints.empty()) return fail(ErrorKind::Computation, "constraints is not set.");
  const std::string* best = nullptr;
  size_t best_count = 0;
  for (const auto& [name, flags] : s.constraints) {
    // Counts false flags over the whole stored list, not only over the sample count.
    const size_t violated = static_cast<size_t>(std::count(flags.begin(), flags.end(), false));
    // Strictly greater keeps the first name reached on a tie, and that order is the unspecified
    // iteration order of the hash map.
    if (best == nullptr || violated > best_count) {
      best = &name;
      best_count = violated;
    }
  }
  return *best;
}

std::optional<std::vector<size_t>> solution_best_samples(const Solution& s) {
  if (!s.obj_values || !s.feasible) return std::nullopt;
  const std::vector<double>& obj = *s.obj_values;
  const size_t n = std::min(obj.size(), s.feasible->size());
  const bool minimize = s.sense == Sense::Min;
  std::optional<double> best;
  for (size_t i = 0; i < n; ++i) {
    const double v = obj[i];
    // Infeasible samples and NaN objectives never set the best; an absent best takes the first
    // candidate.
    if (!(*s.feasible)[i] || std::isnan(v)) continue;
    if (!best || (minimize ? total_order_key(v) < total_order_key(*best)
                           : total_order_key(v) > total_order_key(*best))) {
      best = v;
    }
  }
  if (!best) return std::nullopt;
  const double b = *best;
  std::vector<size_t> out;
  // The second pass also keeps only feasible samples; a NaN value fails both the equality and the
  // finiteness test, so it is never kept.
  for (size_t i = 0; i < n; ++i) {
    if (!(*s.feasible)[i]) continue;
    const double v = obj[i];
    // Equality first; the tolerances only between finite values: with an infinity on either
    // side the difference and the relative bound are both infinite (or NaN), which would
    // keep every finite value beside an infinite best, or an infinite one beside a finite best.
    const double d = std::fabs(v - b);
    const bool finite = std::isfinite(v) && std::isfinite(b);
    if (v == b || (finite && (d <= kMachineEpsilon ||
                              d <= std::max(std::fabs(v), std::fabs(b)) * kMachineEpsilon))) {
      out.push_back(i);
    }
  }
  return out;
}

}  // namespace om
