#include "serializer/solution_message.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "serializer/envelope.h"
#include "serializer/timing_message.h"

namespace om {

namespace {

constexpr uint8_t kCodeBinary = 0;
constexpr uint8_t kCodeSpin = 1;
constexpr uint8_t kCodeInteger = 2;
constexpr uint8_t kCodeReal = 3;
constexpr uint8_t kCodeNone = 4;

// Truncation toward zero with saturation; NaN gives 0.
template <class T>
T saturating(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}

// A bit string being written: bit k in bit (k mod 8) of byte (k div 8).
class BitWriter {
 public:
  explicit BitWriter(pb::Bytes& out) : out_(out) {}
  void reserve_bits(size_t n) { out_.reserve(out_.size() + (n + 7) / 8); }
  void push(bool bit) {
    if (count_ % 8 == 0) out_.push_back(0);
    if (bit) out_.back() |= static_cast<uint8_t>(1u << (count_ % 8));
    ++count_;
  }
  // One bit per value, `bit(v)` deciding; whole bytes at a time where the string is aligned.
  template <class F>
  void push_all(const std::vector<double>& values, F&& bit) {
    size_t i = 0;
    const size_t n = values.size();
    while (i < n && count_ % 8 != 0) push(bit(values[i++]));
    for (; i + 8 <= n; i += 8) {
      uint8_t byte = 0;
      for (size_t b = 0; b < 8; ++b)
        byte |= static_cast<uint8_t>(bit(values[i + b]) ? 1u << b : 0u);
      out_.push_back(byte);
      count_ += 8;
    }
    while (i < n) push(bit(values[i++]));
  }

 private:
  pb::Bytes& out_;
  size_t count_ = 0;
};

inline bool bit_at(const pb::Bytes& bytes, uint64_t k) {
  return ((bytes[k / 8] >> (k % 8)) & 1u) != 0;
}

// min(a * b, limit) without overflow.
uint64_t capped_product(uint64_t a, uint64_t b, uint64_t limit) {
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return p > limit ? limit : static_cast<uint64_t>(p);
}

void encode_table(const std::unordered_map<std::string, std::vector<bool>>& table, uint64_t ns,
                  pb::Bytes& bits, uint64_t& count, std::vector<std::string>& names) {
  const size_t n = table.size();
  count = n;
  if (n == 0) return;
  if (ns > 0 && n > (uint64_t{1} << 61) / ns) internal_failure("bit string too long");
  std::vector<std::pair<const std::string*, const std::vector<bool>*>> entries;
  entries.reserve(n);
  for (const auto& [name, flags] : table) {
    if (flags.size() > ns) internal_failure("a feasibility list is longer than the samples");
    entries.emplace_back(&name, &flags);
    names.push_back(name);
  }
  BitWriter w(bits);
  w.reserve_bits(static_cast<size_t>(ns * n));
  for (uint64_t i = 0; i < ns; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const std::vector<bool>& flags = *entries[j].second;
      w.push(i < flags.size() ? static_cast<bool>(flags[i]) : true);
    }
  }
}

Result<Sense> sense_from_text(std::string_view text) {
  if (text == "Minimize" || text == "Min") return Sense::Min;
  if (text == "Maximize" || text == "Max") return Sense::Max;
  return fail(variant_not_found_error());
}

OrvaneModelError too_many_samples() {
  return OrvaneModelError(ErrorKind::Decoding,
                          "failed to decode Protobuf message: SerSolution.num_samples: more "
                          "samples announced than the message holds");
}

// A table of the version-1 message into `out`: whole rows of `n` bits, each bit paired with a
// name up to the shorter of the row and the names. Names are generated ("c0", ...) or taken
// from `fallback` only as far as bits reach them.
Status decode_table(const pb::Bytes& bits, uint64_t n, uint64_t ns,
                    const std::vector<std::string>& names, const std::vector<std::string>* fallback,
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

OrvaneModelError not_per_sample(std::string_view field, size_t len, uint64_t ns) {
  return OrvaneModelError(ErrorKind::Decoding, "failed to decode Protobuf message: SerSolution." +
                                                   std::string(field) + ": " + std::to_string(len) +
                                                   " entries for " + std::to_string(ns) +
                                                   " samples");
}

// Whatever combines or reads samples relies on one count per sample, and on objective values
// and raw energies that are either empty (taken as absent) or hold a value for every sample.
Status check_per_sample(uint64_t ns, size_t counts, const std::optional<std::vector<double>>& obj,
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

void and_into(std::vector<bool>& feasible,
              const std::unordered_map<std::string, std::vector<bool>>& table) {
  for (const auto& [name, flags] : table) {
    if (flags.size() > feasible.size())
      internal_failure("a feasibility list is longer than the samples");
    for (size_t i = 0; i < flags.size(); ++i) feasible[i] = feasible[i] && flags[i];
  }
}

}  // namespace

// The samples the message announces: the first column's length, or, without columns, the
// longest of the counts and the feasibility lists. The reader gives a message of tables without
// columns exactly such a solution, and removing every column leaves the counts behind; the
// reader wants one count per announced sample, so both must be written with their length.
uint64_t written_samples(const Solution& s) {
  if (!s.samples.empty()) return s.num_samples();
  uint64_t longest = s.counts.size();
  for (const auto* table : {&s.constraints, &s.variable_bounds}) {
    for (const auto& [name, flags] : *table) longest = std::max<uint64_t>(longest, flags.size());
  }
  return longest;
}

pb::Bytes encode_solution_v1_message(const Solution& s) {
  SerSolutionV1 m;
  const uint64_t ns = written_samples(s);
  m.num_samples = ns;
  m.sense = s.sense == Sense::Min ? "Minimize" : "Maximize";
  if (s.timing) m.timing = encode_timing(*s.timing);
  m.counts = s.counts;
  if (s.obj_values && !s.obj_values->empty()) m.obj_values = *s.obj_values;
  if (s.raw_energies && !s.raw_energies->empty()) m.raw_energies = *s.raw_energies;
  size_t nb = 0;
  size_t nsp = 0;
  for (const auto& e : s.samples) {
    m.variable_names.push_back(e.name);
    if (e.col.kind == SampleKind::Binary) ++nb;
    if (e.col.kind == SampleKind::Spin) ++nsp;
  }
  if (ns > 0 && (nb > (uint64_t{1} << 61) / ns || nsp > (uint64_t{1} << 61) / ns)) {
    internal_failure("bit string too long");
  }
  BitWriter bins(m.bins);
  BitWriter spins(m.spins);
  bins.reserve_bits(nb * ns);
  spins.reserve_bits(nsp * ns);
  for (const auto& e : s.samples) {
    const std::vector<double>& v = e.col.values;
    switch (e.col.kind) {
      case SampleKind::Binary:
        m.sample_types.push_back(kCodeBinary);
        ++m.n_bins;
        // Truncated with saturation to 8 bits unsigned, equal to 1: exactly [1, 2).
        bins.push_all(v, [](double x) { return x >= 1.0 && x < 2.0; });
        break;
      case SampleKind::Spin:
        m.sample_types.push_back(kCodeSpin);
        ++m.n_spins;
        // Truncated with saturation to 8 bits signed, equal to -1: exactly (-2, -1].
        spins.push_all(v, [](double x) { return x <= -1.0 && x > -2.0; });
        break;
      case SampleKind::Integer:
        m.sample_types.push_back(kCodeInteger);
        for (double x : v) m.ints.push_back(saturating<int64_t>(x));
        break;
      case SampleKind::Real:
        m.sample_types.push_back(kCodeReal);
        m.reals.insert(m.reals.end(), v.begin(), v.end());
        break;
    }
  }
  encode_table(s.constraints, ns, m.constraints, m.n_constraints, m.constraint_names);
  encode_table(s.variable_bounds, ns, m.variable_bounds, m.n_variable_bounds,
               m.variable_bound_names);
  return pb::encode(m);
}

Result<pb::Bytes> encode_solution(const Solution& s, bool compress, std::optional<int32_t> level) {
  return encode_enveloped(encode_solution_v1_message(s), kVersion1, compress, level);
}

Result<Solution> decode_solution_v1(std::span<const uint8_t> data) {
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

Result<Solution> decode_solution_v0(std::span<const uint8_t> data) {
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

Result<Solution> decode_solution(std::span<const uint8_t> payload, uint32_t version) {
  if (version == kVersion0) return decode_solution_v0(payload);
  return decode_solution_v1(payload);
}

}  // namespace om
