// Folding identical samples. Samples are told apart by the bit patterns of their values (0.0
// and -0.0 differ, every NaN is one value: the equality of their shortest decimal texts), so a
// sample is hashed from its values, never written out as a text key: one pass per column adds
// each value into its row's hash, and rows of equal hash are compared value by value.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/solution.h"

namespace om {

namespace {

uint64_t key_bits(double v) {
  if (std::isnan(v)) return 0x7FF8000000000000ull;
  return std::bit_cast<uint64_t>(v);
}

// A strong 64-bit mixer (the finaliser of splitmix64): equal inputs give equal hashes, and the
// row hashes spread over the table whatever the values look like.
inline uint64_t mix(uint64_t h) {
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebull;
  h ^= h >> 31;
  return h;
}

// Keeps entry i < n when keep[i]; entries at or beyond n stay.
template <class List>
void compact(List& list, const std::vector<bool>& keep, size_t n) {
  size_t w = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i < n && !keep[i]) continue;
    if (w != i) list[w] = list[i];
    ++w;
  }
  list.resize(w);
}

}  // namespace

Status solution_aggregate(Solution& s) {
  const size_t n = s.num_samples();
  if (s.samples.empty() || n == 0) return {};
  const size_t width = s.samples.size();
  // Every list is checked before anything changes: a broken invariant must not leave a
  // half-merged solution behind.
  auto check = [n](size_t len) {
    if (len < n) internal_failure("per-sample list shorter than the number of samples");
  };
  for (const auto& entry : s.samples) check(entry.col.values.size());
  check(s.counts.size());
  auto check_optional = [&check](size_t len) {
    if (len > 0) check(len);
  };
  for (const auto& [name, flags] : s.constraints) check(flags.size());
  for (const auto& [name, flags] : s.variable_bounds) check(flags.size());
  // An optional list that holds no values counts as absent (re-encoding drops it the same way).
  if (s.raw_energies) check_optional(s.raw_energies->size());
  if (s.obj_values) check_optional(s.obj_values->size());
  if (s.feasible) check_optional(s.feasible->size());

  std::vector<const double*> cols(width);
  for (size_t c = 0; c < width; ++c) cols[c] = s.samples.at(c).col.values.data();

  // Row hashes, column by column (each column is read once, in order): one multiply per cell
  // to combine, the full mixer once per row. Equal rows always hash alike; rows of equal hash
  // are compared value by value, so a collision costs time, never a wrong fold.
  // Rows go in blocks, so that a block's hashes stay in cache while every column passes.
  std::vector<uint64_t> hash(n, 0x9e3779b97f4a7c15ull);
  constexpr size_t kBlock = 2048;
  for (size_t i0 = 0; i0 < n; i0 += kBlock) {
    const size_t i1 = std::min(n, i0 + kBlock);
    for (size_t c = 0; c < width; ++c) {
      const double* values = cols[c];
      for (size_t i = i0; i < i1; ++i) {
        hash[i] = std::rotl(hash[i] ^ key_bits(values[i]), 27) * 0x9e3779b97f4a7c15ull;
      }
    }
  }
  for (size_t i = 0; i < n; ++i) hash[i] = mix(hash[i]);
  auto same_row = [&](size_t a, size_t b) {
    for (size_t c = 0; c < width; ++c) {
      if (key_bits(cols[c][a]) != key_bits(cols[c][b])) return false;
    }
    return true;
  };

  // Open addressing over first occurrences: slot holds row + 1, 0 when free.
  size_t cap = 16;
  while (cap < 2 * n) cap <<= 1;
  std::vector<uint64_t> slots(cap, 0);
  const size_t mask = cap - 1;
  std::vector<bool> keep(n, true);
  std::vector<uint64_t> counts(s.counts.begin(), s.counts.begin() + static_cast<std::ptrdiff_t>(n));
  bool merged = false;
  for (size_t i = 0; i < n; ++i) {
    size_t at = static_cast<size_t>(hash[i]) & mask;
    for (;;) {
      const uint64_t slot = slots[at];
      if (slot == 0) {
        slots[at] = i + 1;
        break;
      }
      const size_t f = static_cast<size_t>(slot - 1);
      if (hash[f] == hash[i] && same_row(f, i)) {
        if (__builtin_add_overflow(counts[f], counts[i], &counts[f])) {
          return fail(ErrorKind::Computation,
                      "the counts of identical samples add up to more than 18446744073709551615");
        }
        keep[i] = false;
        merged = true;
        break;
      }
      at = (at + 1) & mask;
    }
  }
  if (!merged) return {};

  // Every check passed: now change the solution (first occurrences keep their own data).
  std::copy(counts.begin(), counts.end(), s.counts.begin());
  compact(s.counts, keep, n);
  for (size_t c = 0; c < width; ++c) compact(s.samples.col_at(c).values, keep, n);
  for (auto& [name, flags] : s.constraints) compact(flags, keep, n);
  for (auto& [name, flags] : s.variable_bounds) compact(flags, keep, n);
  if (s.raw_energies) compact(*s.raw_energies, keep, n);
  if (s.obj_values) compact(*s.obj_values, keep, n);
  if (s.feasible) compact(*s.feasible, keep, n);
  return {};
}

}  // namespace om
