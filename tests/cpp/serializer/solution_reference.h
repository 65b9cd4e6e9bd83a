// The solution readers as they were before they read their lists front to back: the judge of
// the restructured ones, which must give the same solution, error or internal failure for every
// message.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/solution.h"
#include "serializer/solution_message.h"
#include "serializer/timing_message.h"

namespace om::reference {

constexpr uint8_t kCodeBinary = 0;
constexpr uint8_t kCodeSpin = 1;
constexpr uint8_t kCodeInteger = 2;
constexpr uint8_t kCodeReal = 3;
constexpr uint8_t kCodeNone = 4;

inline bool bit_at(const pb::Bytes& bytes, uint64_t k) {
  return ((bytes[k / 8] >> (k % 8)) & 1u) != 0;
}

// min(a * b, limit) without overflow.
inline uint64_t capped_product(uint64_t a, uint64_t b, uint64_t limit) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return p > limit ? limit : static_cast<uint64_t>(p);
}

inline Result<Sense> sense_from_text(std::string_view text) {
  if (text == "Minimize" || text == "Min") return Sense::Min;
  if (text == "Maximize" || text == "Max") return Sense::Max;
  return fail(variant_not_found_error());
}

inline OrvaneModelError too_many_samples() {
  return OrvaneModelError(ErrorKind::Decoding,
                          "failed to decode Protobuf message: SerSolution.num_samples: more "
                          "samples announced than the message holds");
}

// A table of the version-1 message into `out`: whole rows of `n` bits, each bit paired with a
// name up to the shorter of the row and the names. Names are generated ("c0", ...) or taken
// from `fallback` only as far as bits reach them.
inline Status decode_table(const pb::Bytes& bits, uint64_t n, uint64_t ns,
                           const std::vector<std::string>& names,
                           const std::vector<std::string>* fallback,
                           std::unordered_map<std::string, std::vector<bool>>& out) {
  // Without rows no bit reaches a name, so no entry is made: nor is anything sized by `n`, which
  // only the rows' bits bound (a few bytes could announce 2^60 entries).
  if (n == 0 || ns == 0) return {};
  const uint64_t available = static_cast<uint64_t>(bits.size()) * 8;
  // The feasibility list has one entry per sample as soon as a table has an entry: a sample
  // count the bits cannot back is refused before anything is sized by it.
  if (static_cast<unsigned __int128>(ns) * n > available) return fail(too_many_samples());
  const uint64_t rows = ns;
  const std::vector<std::string>* given = !names.empty() ? &names : fallback;
  const uint64_t paired = given != nullptr ? std::min<uint64_t>(n, given->size()) : n;
  std::vector<std::vector<bool>*> lists(paired);
  for (uint64_t j = 0; j < paired; ++j) {
    std::string name = given != nullptr ? (*given)[j] : "c" + std::to_string(j);
    lists[j] = &out[name];
  }
  for (uint64_t i = 0; i < rows; ++i) {
    for (uint64_t j = 0; j < paired; ++j) {
      std::vector<bool>& list = *lists[j];
      if (list.size() >= ns) internal_failure("a feasibility list is longer than the samples");
      list.push_back(bit_at(bits, i * n + j));
    }
  }
  return {};
}

inline OrvaneModelError not_per_sample(std::string_view field, size_t len, uint64_t ns) {
  return OrvaneModelError(ErrorKind::Decoding, "failed to decode Protobuf message: SerSolution." +
                                                   std::string(field) + ": " + std::to_string(len) +
                                                   " entries for " + std::to_string(ns) +
                                                   " samples");
}

// Whatever combines or reads samples relies on one count per sample, and on objective values
// and raw energies that are either empty (taken as absent) or hold a value for every sample.
inline Status check_per_sample(uint64_t ns, size_t counts,
                               const std::optional<std::vector<double>>& obj,
                               const std::optional<std::vector<double>>& raw) {
  if (counts != ns) return fail(not_per_sample("counts", counts, ns));
  if (obj && !obj->empty() && obj->size() < ns) {
    return fail(not_per_sample("obj_values", obj->size(), ns));
  }
  if (raw && !raw->empty() && raw->size() < ns) {
    return fail(not_per_sample("raw_energies", raw->size(), ns));
  }
  return {};
}

inline void and_into(std::vector<bool>& feasible,
                     const std::unordered_map<std::string, std::vector<bool>>& table) {
  for (const auto& [name, flags] : table) {
    if (flags.size() > feasible.size())
      internal_failure("a feasibility list is longer than the samples");
    for (size_t i = 0; i < flags.size(); ++i) feasible[i] = feasible[i] && flags[i];
  }
}

inline Result<Solution> decode_solution_v1(std::span<const uint8_t> data) {
  OM_ASSIGN_OR_RETURN(SerSolutionV1 m, pb::decode<SerSolutionV1>(data));
  Solution s;
  OM_ASSIGN_OR_RETURN(s.sense, sense_from_text(m.sense));
  s.counts = std::move(m.counts);
  if (!m.obj_values.empty()) s.obj_values = std::move(m.obj_values);
  if (!m.raw_energies.empty()) s.raw_energies = std::move(m.raw_energies);
  if (m.timing) {
    OM_ASSIGN_OR_RETURN(Timing t, decode_timing(*m.timing));
    s.timing = t;
  }
  const uint64_t ns = m.num_samples;
  const uint64_t bin_bits = capped_product(ns, m.n_bins, uint64_t{m.bins.size()} * 8);
  const uint64_t spin_bits = capped_product(ns, m.n_spins, uint64_t{m.spins.size()} * 8);
  uint64_t bin_at = 0;
  uint64_t spin_at = 0;
  size_t int_at = 0;
  size_t real_at = 0;
  const size_t pairs = std::min(m.variable_names.size(), m.sample_types.size());
  for (size_t c = 0; c < pairs; ++c) {
    const uint8_t code = m.sample_types[c];
    // A copy: the per-bound table falls back on these names after the columns are built.
    std::string name = m.variable_names[c];
    // Every pool is checked for `ns` values before a column is sized by it.
    auto short_pool = [] {
      internal_failure("a column's value pool holds fewer values than samples");
    };
    switch (code) {
      case kCodeBinary:
      case kCodeSpin: {
        const bool binary = code == kCodeBinary;
        uint64_t& at = binary ? bin_at : spin_at;
        const uint64_t end = binary ? bin_bits : spin_bits;
        if (end - at < ns) short_pool();
        const pb::Bytes& bits = binary ? m.bins : m.spins;
        SampleCol col{binary ? SampleKind::Binary : SampleKind::Spin, {}};
        col.values.resize(ns);
        for (uint64_t i = 0; i < ns; ++i) {
          const bool bit = bit_at(bits, at + i);
          col.values[i] = binary ? (bit ? 1.0 : 0.0) : (bit ? -1.0 : 1.0);
        }
        at += ns;
        OM_TRY(solution_insert_column(s, std::move(name), std::move(col)));
        break;
      }
      case kCodeInteger: {
        if (m.ints.size() - int_at < ns) short_pool();
        std::vector<double> values(ns);
        for (uint64_t i = 0; i < ns; ++i) values[i] = static_cast<double>(m.ints[int_at + i]);
        int_at += ns;
        OM_TRY(solution_add_integer_column(s, std::move(name), std::move(values), std::nullopt));
        break;
      }
      case kCodeReal: {
        if (m.reals.size() - real_at < ns) short_pool();
        std::vector<double> values(m.reals.begin() + static_cast<std::ptrdiff_t>(real_at),
                                   m.reals.begin() + static_cast<std::ptrdiff_t>(real_at + ns));
        real_at += ns;
        OM_TRY(solution_add_real_column(s, std::move(name), std::move(values)));
        break;
      }
      case kCodeNone:
        break;
      default:
        internal_failure("internal error: entered unreachable code: invalid vtype number");
    }
  }
  OM_TRY(
      decode_table(m.constraints, m.n_constraints, ns, m.constraint_names, nullptr, s.constraints));
  OM_TRY(decode_table(m.variable_bounds, m.n_variable_bounds, ns, m.variable_bound_names,
                      &m.variable_names, s.variable_bounds));
  OM_TRY(check_per_sample(ns, s.counts.size(), s.obj_values, s.raw_energies));
  if (!s.constraints.empty() || !s.variable_bounds.empty()) {
    std::vector<bool> feasible(ns, true);
    and_into(feasible, s.constraints);
    and_into(feasible, s.variable_bounds);
    s.feasible = std::move(feasible);
  }
  return s;
}

inline Result<Solution> decode_solution_v0(std::span<const uint8_t> data) {
  OM_ASSIGN_OR_RETURN(SerSolutionV0 m, pb::decode<SerSolutionV0>(data));
  Solution s;
  const uint64_t ns = m.num_samples;
  if (ns > 0) {
    // Position of each column among the columns of its kind, and how many there are.
    size_t kind_count[4] = {0, 0, 0, 0};
    const size_t pairs = std::min(m.variable_names.size(), m.sample_types.size());
    for (size_t c = 0; c < pairs; ++c) {
      const uint8_t code = m.sample_types[c];
      if (code > kCodeNone)
        internal_failure("internal error: entered unreachable code: invalid vtype number");
      if (code == kCodeNone) continue;
      const size_t len = code == kCodeBinary    ? m.bins.size()
                         : code == kCodeSpin    ? m.spins.size()
                         : code == kCodeInteger ? m.ints.size()
                                                : m.reals.size();
      if (len < ns) internal_failure("a column's value array holds fewer values than samples");
      const size_t stride = static_cast<size_t>(len / ns);
      const size_t j = kind_count[code]++;
      // Exactly one value per sample: positions j, j + stride, ... below len.
      const size_t got = j >= len ? 0 : (len - j + stride - 1) / stride;
      if (got != ns) {
        return fail(ErrorKind::Decoding,
                    "failed to decode Protobuf message: SerSolution.sample_types: column '" +
                        m.variable_names[c] + "' does not hold one value per sample");
      }
      std::vector<double> values(ns);
      for (uint64_t i = 0; i < ns; ++i) {
        const size_t at = j + static_cast<size_t>(i) * stride;
        switch (code) {
          case kCodeBinary:
            values[i] = m.bins[at];
            break;
          case kCodeSpin:
            values[i] = m.spins[at];
            break;
          case kCodeInteger:
            values[i] = static_cast<double>(m.ints[at]);
            break;
          default:
            values[i] = m.reals[at];
            break;
        }
      }
      std::string name = m.variable_names[c];
      switch (code) {
        case kCodeBinary:
          OM_TRY(solution_add_binary_column(s, std::move(name), std::move(values), std::nullopt));
          break;
        case kCodeSpin:
          OM_TRY(solution_add_spin_column(s, std::move(name), std::move(values), std::nullopt));
          break;
        case kCodeInteger:
          OM_TRY(solution_add_integer_column(s, std::move(name), std::move(values), std::nullopt));
          break;
        default:
          OM_TRY(solution_add_real_column(s, std::move(name), std::move(values)));
          break;
      }
    }
  }
  s.counts = std::move(m.counts);
  auto all_true = [](const std::vector<uint8_t>& flags) {
    for (uint8_t f : flags) {
      if (f == 0) return false;
    }
    return true;
  };
  if (all_true(m.has_raw_energy)) s.raw_energies = std::move(m.raw_energies);
  if (all_true(m.has_obj_value)) s.obj_values = std::move(m.obj_values);
  OM_TRY(check_per_sample(ns, s.counts.size(), s.obj_values, s.raw_energies));
  auto complete = [](const std::vector<SerOptBoolVec>& rows) {
    if (rows.empty()) return false;
    for (const SerOptBoolVec& r : rows) {
      if (!r.vector) return false;
    }
    return true;
  };
  if (complete(m.constraints)) {
    const size_t l = m.constraints.front().vector->values.size();
    std::vector<std::vector<bool>*> lists(l);
    for (size_t j = 0; j < l; ++j) lists[j] = &s.constraints["c" + std::to_string(j)];
    for (const SerOptBoolVec& r : m.constraints) {
      const auto& values = r.vector->values;
      for (size_t j = 0; j < l && j < values.size(); ++j) lists[j]->push_back(values[j] != 0);
    }
  }
  if (complete(m.variable_bounds)) {
    for (const std::string& name : m.variable_names) s.variable_bounds[name];
    for (const SerOptBoolVec& r : m.variable_bounds) {
      const auto& values = r.vector->values;
      for (size_t j = 0; j < m.variable_names.size() && j < values.size(); ++j) {
        s.variable_bounds[m.variable_names[j]].push_back(values[j] != 0);
      }
    }
  }
  // A table list with fewer flags than samples (rows that stop short) would leave samples
  // without a flag; a longer one is refused below.
  for (const auto* table : {&s.constraints, &s.variable_bounds}) {
    for (const auto& [name, flags] : *table) {
      if (flags.size() < s.num_samples()) {
        return fail(not_per_sample(table == &s.constraints ? "constraints" : "variable_bounds",
                                   flags.size(), s.num_samples()));
      }
    }
  }
  if (!s.constraints.empty() || !s.variable_bounds.empty()) {
    std::vector<bool> feasible(s.num_samples(), true);
    and_into(feasible, s.constraints);
    and_into(feasible, s.variable_bounds);
    s.feasible = std::move(feasible);
  }
  if (m.timing) {
    OM_ASSIGN_OR_RETURN(Timing t, decode_timing(*m.timing));
    s.timing = t;
  }
  if (m.sense) {
    OM_ASSIGN_OR_RETURN(s.sense, sense_from_text(*m.sense));
  } else {
    s.sense = Sense::Min;
    if (m.best_sample_idx && s.obj_values) {
      const std::vector<double>& obj = *s.obj_values;
      const uint64_t best = *m.best_sample_idx;
      if (best >= obj.size()) internal_failure("best sample index beyond the objective values");
      if (s.feasible) {
        const size_t lim = std::min(s.feasible->size(), obj.size());
        for (size_t i = 0; i < lim; ++i) {
          if ((*s.feasible)[i] && !(obj[i] >= obj[best])) {
            s.sense = Sense::Max;
            break;
          }
        }
      }
    }
  }
  return s;
}

}  // namespace om::reference
