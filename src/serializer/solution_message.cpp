#include "serializer/solution_message.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/interrupt.h"
#include "core/tolerance.h"
#include "serializer/envelope.h"
#include "serializer/stream_message.h"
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

OrvaneModelError not_per_sample(std::string_view field, size_t len, uint64_t ns) {
  return OrvaneModelError(ErrorKind::Decoding, "failed to decode Protobuf message: SerSolution." +
                                                   std::string(field) + ": " + std::to_string(len) +
                                                   " entries for " + std::to_string(ns) +
                                                   " samples");
}

// Whatever combines or reads samples relies on one count per sample, and on objective values
// and raw energies that are either empty or absent or hold a value for every sample.
Status check_per_sample(uint64_t ns, size_t counts, bool obj_present, size_t obj, bool raw_present,
                        size_t raw) {
  if (counts != ns) return fail(not_per_sample("counts", counts, ns));
  if (obj_present && obj != 0 && obj < ns) return fail(not_per_sample("obj_values", obj, ns));
  if (raw_present && raw != 0 && raw < ns) return fail(not_per_sample("raw_energies", raw, ns));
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

// ---- reading ----------------------------------------------------------------------------------
//
// Both readers fill a message struct (containers from a buffer, spools from a stream) and share
// the assembly below, which reads every list and bytes field front to back (a spool jumping
// back would decompress a chunk again) and decides every refusal, in the order the rules give
// them, before anything is sized by the message's values.

namespace {

using StreamRows = pb::RepeatedMessages<SerOptBoolVecOf<SolutionStreamStorage>>;

// A bytes field read at offsets that only grow: in place from a buffer, a chunk at a time from a
// chunk store.
class ByteCursor {
 public:
  explicit ByteCursor(const pb::Bytes& b) : view_(b), size_(b.size()) {}
  explicit ByteCursor(const pb::LazyBytes& b) : store_(&b.store()), size_(b.size()) {}
  uint64_t size() const { return size_; }
  uint8_t operator[](uint64_t k) {
    if (k - begin_ >= view_.size()) {
      if (store_ == nullptr || k >= size_) internal_failure("a bytes field read past its end");
      view_ = store_->view_at(k);
      begin_ = k;
    }
    return view_[static_cast<size_t>(k - begin_)];
  }
  // Bit k in bit (k mod 8) of byte (k div 8).
  bool bit(uint64_t k) { return (((*this)[k / 8] >> (k % 8)) & 1u) != 0; }
  // f(bit) for the bits [from, from + count), a view at a time.
  template <class F>
  void each_bit(uint64_t from, uint64_t count, F&& f) {
    uint64_t k = from;
    const uint64_t end = from + count;
    while (k < end) {
      (void)(*this)[k / 8];  // the view that holds bit k
      const uint8_t* bytes = view_.data();
      const uint64_t base = begin_ * 8;
      const uint64_t stop = std::min<uint64_t>(end, base + uint64_t{view_.size()} * 8);
      for (; k < stop; ++k) f(((bytes[(k - base) / 8] >> (k % 8)) & 1u) != 0);
    }
  }

 private:
  const pb::ChunkStore* store_ = nullptr;
  pb::ByteView view_;
  uint64_t begin_ = 0;
  uint64_t size_ = 0;
};

bool present(const std::optional<pb::Bytes>& b) { return b.has_value(); }
bool present(const std::optional<std::string>& t) { return t.has_value(); }
bool present(const pb::LazyBytes& b) { return b.present(); }

Result<Sense> sense_of(const std::string& text) { return sense_from_text(text); }
Result<Sense> sense_of(const std::optional<std::string>& text) { return sense_from_text(*text); }
// A text longer than the longest sense name is none of them: it is never copied out.
Result<Sense> sense_of(const pb::LazyBytes& text) {
  if (text.size() > 8) return fail(variant_not_found_error());
  return sense_from_text(text.str());
}

Result<Timing> timing_of(const std::optional<pb::Bytes>& bytes) { return decode_timing(*bytes); }
Result<Timing> timing_of(const pb::LazyBytes& bytes) {
  return pb::decode_stored<Timing>(
      bytes.store(), 0, bytes.size(), [](pb::ByteView v) { return decode_timing(v); },
      [](pb::StreamReader& in) { return decode_timing(in); });
}

// A list the solution keeps, as a vector.
template <class T>
std::vector<T> take_list(std::vector<T>& list) {
  return std::move(list);
}
template <class T>
std::vector<T> take_list(const pb::Spool<T>& list) {
  std::vector<T> out(list.size());
  if (!out.empty()) list.store().copy_out(0, out.size() * sizeof(T), out.data());
  return out;
}

// f(value) for the elements [from, from + count) of a list that holds them.
template <class T, class F>
void each_value(const std::vector<T>& list, size_t from, size_t count, F&& f) {
  const T* p = list.data() + from;
  for (size_t i = 0; i < count; ++i) f(p[i]);
}
template <class T, class F>
void each_value(const pb::Spool<T>& list, size_t from, size_t count, F&& f) {
  constexpr size_t kBlock = 4096;
  T block[kBlock];
  while (count != 0) {
    const size_t n = std::min(count, kBlock);
    list.store().copy_out(uint64_t{from} * sizeof(T), n * sizeof(T), block);
    for (size_t i = 0; i < n; ++i) f(block[i]);
    from += n;
    count -= n;
  }
}

template <class List>
bool all_true(const List& flags) {
  for (uint8_t f : flags) {
    if (f == 0) return false;
  }
  return true;
}

// The error the column operations give for a value its kind refuses.
Failure refused_value(SampleKind kind, double value) {
  SampleCol scratch{kind, {}};
  Status pushed = sample_col_push(scratch, value, std::nullopt);
  if (pushed) internal_failure("a refused sample value was accepted");
  return Failure(std::move(pushed).error());
}

// The value a column of `kind` stores for `value`, which was checked before.
double stored_value(SampleKind kind, double value, double tol) {
  double out = 0.0;
  if (!typed_sample_value(kind, value, tol, out)) internal_failure("a checked sample value");
  return out;
}

[[noreturn]] void short_pool() {
  internal_failure("a column's value pool holds fewer values than samples");
}
[[noreturn]] void invalid_code() {
  internal_failure("internal error: entered unreachable code: invalid vtype number");
}
[[noreturn]] void list_too_long() {
  internal_failure("a feasibility list is longer than the samples");
}

// Table rows (version 0): the elements of a repeated OptBoolVec. Read from a stream they are
// kept as bytes, checked when they were read, and read again here one at a time.

// An OptBoolVec read only for whether it holds its vector: the flags are skipped.
struct SerAnyBoolVec {
  static constexpr std::string_view kName = "BoolVec";
  template <class M, class F>
  static void fields(M&, F&&) {}
};
struct SerOptBoolVecShape {
  static constexpr std::string_view kName = "OptBoolVec";
  std::optional<SerAnyBoolVec> vector;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "vector", pb::message, m.vector);
  }
};

// A kept row read again: it cannot fail but for an interruption.
template <class T>
Result<T> kept_row(Result<T> r) {
  if (!r && r.error().kind() != ErrorKind::Interrupted) {
    internal_failure("a kept table row could not be read again");
  }
  return r;
}

size_t row_count(const std::vector<SerOptBoolVec>& rows) { return rows.size(); }
size_t row_count(const StreamRows& rows) { return rows.size(); }

Result<bool> row_has_vector(const std::vector<SerOptBoolVec>& rows, size_t i) {
  return rows[i].vector.has_value();
}
Result<bool> row_has_vector(const StreamRows& rows, size_t i) {
  return kept_row(pb::decode_stored<bool>(
      rows.content(), rows.begin_of(i), rows.end_of(i),
      [](pb::ByteView v) -> Result<bool> {
        OM_ASSIGN_OR_RETURN(SerOptBoolVecShape m, pb::decode<SerOptBoolVecShape>(v));
        return m.vector.has_value();
      },
      [](pb::StreamReader& in) -> Result<bool> {
        SerOptBoolVecShape m;
        if (!pb::read_stream(m, in)) return fail(pb::stream_failure(in));
        return m.vector.has_value();
      }));
}

// `f(values)` (a Status) with the flags of row i, which holds its vector.
template <class F>
Status with_row_values(const std::vector<SerOptBoolVec>& rows, size_t i, F&& f) {
  return f(rows[i].vector->values);
}
template <class F>
Status with_row_values(const StreamRows& rows, size_t i, F&& f) {
  Result<bool> done = kept_row(pb::decode_stored<bool>(
      rows.content(), rows.begin_of(i), rows.end_of(i),
      [&](pb::ByteView v) -> Result<bool> {
        OM_ASSIGN_OR_RETURN(SerOptBoolVec m, pb::decode<SerOptBoolVec>(v));
        if (!m.vector) internal_failure("a table row lost its vector");
        OM_TRY(f(m.vector->values));
        return true;
      },
      [&](pb::StreamReader& in) -> Result<bool> {
        SerOptBoolVecOf<SolutionStreamStorage> m;
        if (!pb::read_stream(m, in)) return fail(pb::stream_failure(in));
        if (!m.vector) internal_failure("a table row lost its vector");
        OM_TRY(f(m.vector->values));
        return true;
      }));
  if (!done) return Failure(std::move(done).error());
  return {};
}

template <class Rows>
Result<bool> complete_rows(const Rows& rows) {
  if (row_count(rows) == 0) return false;
  InterruptPoll poll;
  for (size_t i = 0; i < row_count(rows); ++i) {
    OM_TRY(poll.add(1));
    OM_ASSIGN_OR_RETURN(const bool has, row_has_vector(rows, i));
    if (!has) return false;
  }
  return true;
}

// ---- version 1

template <class Msg>
struct PoolsV1 {
  uint64_t bin_bits;
  uint64_t spin_bits;
  size_t pairs;
  explicit PoolsV1(const Msg& m)
      : bin_bits(capped_product(m.num_samples, m.n_bins, uint64_t{ByteCursor(m.bins).size()} * 8)),
        spin_bits(
            capped_product(m.num_samples, m.n_spins, uint64_t{ByteCursor(m.spins).size()} * 8)),
        pairs(static_cast<size_t>(
            std::min<uint64_t>(m.variable_names.size(), ByteCursor(m.sample_types).size()))) {}
};

// The columns' refusals in column order (a type code above 4, a pool short of `ns` values, an
// integer its column refuses), without building any.
template <class Msg>
Status check_columns_v1(const Msg& m, const PoolsV1<Msg>& pools) {
  const uint64_t ns = m.num_samples;
  OM_ASSIGN_OR_RETURN(const double tol, resolve_tolerance(std::nullopt));
  InterruptPoll poll;
  ByteCursor types(m.sample_types);
  uint64_t bin_at = 0;
  uint64_t spin_at = 0;
  uint64_t int_at = 0;
  uint64_t real_at = 0;
  for (size_t c = 0; c < pools.pairs; ++c) {
    OM_TRY(poll.add(1));
    switch (types[c]) {
      case kCodeBinary:
        if (pools.bin_bits - bin_at < ns) short_pool();
        bin_at += ns;
        break;
      case kCodeSpin:
        if (pools.spin_bits - spin_at < ns) short_pool();
        spin_at += ns;
        break;
      case kCodeInteger: {
        if (m.ints.size() - int_at < ns) short_pool();
        bool refused = false;
        double first_refused = 0.0;
        each_value(m.ints, static_cast<size_t>(int_at), static_cast<size_t>(ns), [&](int64_t w) {
          const auto v = static_cast<double>(w);
          double stored = 0.0;
          if (!refused && !typed_sample_value(SampleKind::Integer, v, tol, stored)) {
            refused = true;
            first_refused = v;
          }
        });
        if (refused) return refused_value(SampleKind::Integer, first_refused);
        OM_TRY(poll.add(ns));
        int_at += ns;
        break;
      }
      case kCodeReal:
        if (m.reals.size() - real_at < ns) short_pool();
        real_at += ns;
        break;
      case kCodeNone:
        break;
      default:
        invalid_code();
    }
  }
  return {};
}

// The columns, checked before: none can fail.
template <class Msg>
Status build_columns_v1(const Msg& m, const PoolsV1<Msg>& pools, Solution& s) {
  const uint64_t ns = m.num_samples;
  InterruptPoll poll;
  ByteCursor types(m.sample_types);
  ByteCursor bins(m.bins);
  ByteCursor spins(m.spins);
  uint64_t bin_at = 0;
  uint64_t spin_at = 0;
  size_t int_at = 0;
  size_t real_at = 0;
  for (size_t c = 0; c < pools.pairs; ++c) {
    OM_TRY(poll.add(1));
    const uint8_t code = types[c];
    if (code == kCodeNone) continue;
    std::string name = m.variable_names[c];
    std::vector<double> values(static_cast<size_t>(ns));
    double* out = values.data();
    switch (code) {
      case kCodeBinary:
      case kCodeSpin: {
        const bool binary = code == kCodeBinary;
        uint64_t& at = binary ? bin_at : spin_at;
        // By the bit, without a branch: the bits of a solution are close to random.
        const double value_of[2] = {binary ? 0.0 : 1.0, binary ? 1.0 : -1.0};
        (binary ? bins : spins).each_bit(at, ns, [&](bool bit) { *out++ = value_of[bit]; });
        at += ns;
        SampleCol col{binary ? SampleKind::Binary : SampleKind::Spin, std::move(values)};
        OM_TRY(solution_insert_column(s, std::move(name), std::move(col)));
        break;
      }
      case kCodeInteger:
        each_value(m.ints, int_at, static_cast<size_t>(ns),
                   [&](int64_t v) { *out++ = static_cast<double>(v); });
        int_at += static_cast<size_t>(ns);
        OM_TRY(solution_add_integer_column(s, std::move(name), std::move(values), std::nullopt));
        break;
      default:
        each_value(m.reals, real_at, static_cast<size_t>(ns), [&](double v) { *out++ = v; });
        real_at += static_cast<size_t>(ns);
        OM_TRY(solution_add_real_column(s, std::move(name), std::move(values)));
        break;
    }
    OM_TRY(poll.add(ns));
  }
  return {};
}

// A table of the version-1 message: whole rows of `n` bits, each bit paired with a name up to
// the shorter of the row and the names. Names are generated ("c0", ...) or taken from
// `fallback`, only as far as bits reach them.
template <class Blob, class Texts>
struct TableV1 {
  const Blob& bits;
  uint64_t n;
  const Texts& names;
  const Texts* fallback;
  const Texts* given() const { return !names.empty() ? &names : fallback; }
  uint64_t paired() const {
    const Texts* g = given();
    return g != nullptr ? std::min<uint64_t>(n, g->size()) : n;
  }
};

// The table's refusals, decided without filling it: more samples than its bits hold, and a name
// paired twice (its list would take two flags a row, more than there are samples).
template <class Blob, class Texts>
Status check_table(const TableV1<Blob, Texts>& t, uint64_t ns) {
  // Without rows no bit reaches a name, so no entry is made: nor is anything sized by `n`, which
  // only the rows' bits bound (a few bytes could announce 2^60 entries).
  if (t.n == 0 || ns == 0) return {};
  const uint64_t available = ByteCursor(t.bits).size() * 8;
  // The feasibility list has one entry per sample as soon as a table has an entry: a sample
  // count the bits cannot back is refused before anything is sized by it.
  if (static_cast<unsigned __int128>(ns) * t.n > available) return fail(too_many_samples());
  const Texts* given = t.given();
  if (given == nullptr) return {};
  InterruptPoll poll;
  std::unordered_set<std::string> seen;
  const uint64_t paired = t.paired();
  for (uint64_t j = 0; j < paired; ++j) {
    OM_TRY(poll.add(1));
    if (!seen.insert((*given)[static_cast<size_t>(j)]).second) list_too_long();
  }
  return {};
}

// The table into `out`, checked before.
template <class Blob, class Texts>
Status fill_table(const TableV1<Blob, Texts>& t, uint64_t ns,
                  std::unordered_map<std::string, std::vector<bool>>& out) {
  if (t.n == 0 || ns == 0) return {};
  InterruptPoll poll;
  const Texts* given = t.given();
  const uint64_t paired = t.paired();
  std::vector<std::vector<bool>*> lists(static_cast<size_t>(paired));
  for (uint64_t j = 0; j < paired; ++j) {
    OM_TRY(poll.add(1));
    std::string name =
        given != nullptr ? std::string((*given)[static_cast<size_t>(j)]) : "c" + std::to_string(j);
    lists[j] = &out[std::move(name)];
  }
  ByteCursor bits(t.bits);
  for (uint64_t i = 0; i < ns; ++i) {
    for (uint64_t j = 0; j < paired; ++j) {
      OM_TRY(poll.add(1));
      std::vector<bool>& list = *lists[j];
      if (list.size() >= ns) list_too_long();
      list.push_back(bits.bit(i * t.n + j));
    }
  }
  return {};
}

template <class Msg>
Result<Solution> assemble_v1(Msg& m) {
  Solution s;
  OM_ASSIGN_OR_RETURN(s.sense, sense_of(m.sense));
  if (present(m.timing)) {
    OM_ASSIGN_OR_RETURN(Timing t, timing_of(m.timing));
    s.timing = t;
  }
  const uint64_t ns = m.num_samples;
  const PoolsV1<Msg> pools(m);
  const TableV1<decltype(m.constraints), decltype(m.constraint_names)> constraints{
      m.constraints, m.n_constraints, m.constraint_names, nullptr};
  const TableV1<decltype(m.variable_bounds), decltype(m.variable_bound_names)> bounds{
      m.variable_bounds, m.n_variable_bounds, m.variable_bound_names, &m.variable_names};
  OM_TRY(check_columns_v1(m, pools));
  OM_TRY(check_table(constraints, ns));
  OM_TRY(check_table(bounds, ns));
  OM_TRY(check_per_sample(ns, m.counts.size(), !m.obj_values.empty(), m.obj_values.size(),
                          !m.raw_energies.empty(), m.raw_energies.size()));
  OM_TRY(build_columns_v1(m, pools, s));
  OM_TRY(fill_table(constraints, ns, s.constraints));
  OM_TRY(fill_table(bounds, ns, s.variable_bounds));
  if (!s.constraints.empty() || !s.variable_bounds.empty()) {
    std::vector<bool> feasible(ns, true);
    and_into(feasible, s.constraints);
    and_into(feasible, s.variable_bounds);
    s.feasible = std::move(feasible);
  }
  s.counts = take_list(m.counts);
  if (!m.obj_values.empty()) s.obj_values = take_list(m.obj_values);
  if (!m.raw_energies.empty()) s.raw_energies = take_list(m.raw_energies);
  return s;
}

// ---- version 0
//
// A column takes the values j, j + stride, ... of its kind's array, j being its position among
// the columns of its kind and stride the array's length over the samples; a column must get
// exactly one value per sample. Read row by row instead (the first columns of each stride),
// every array is read once, front to back.

struct ColumnsV0 {
  size_t pairs = 0;
  uint64_t len[4] = {0, 0, 0, 0};
  size_t columns[4] = {0, 0, 0, 0};  // of each kind
  size_t total() const { return columns[0] + columns[1] + columns[2] + columns[3]; }
  uint64_t stride(uint8_t code, uint64_t ns) const { return len[code] / ns; }
};

// `f(row, position, value)` (a Status) for the first `columns` values of each row of an array.
template <class Get, class F>
Status sweep_rows(uint64_t ns, uint64_t stride, size_t columns, Get&& get, F&& f) {
  InterruptPoll poll;
  for (uint64_t i = 0; i < ns; ++i) {
    const uint64_t row = i * stride;
    for (size_t j = 0; j < columns; ++j) {
      OM_TRY(poll.add(1));
      OM_TRY(f(i, j, get(row + j)));
    }
  }
  return {};
}

// `f(get)` with a reader of the kind's array as doubles, by position.
template <class Msg, class F>
Status with_array(const Msg& m, uint8_t code, F&& f) {
  switch (code) {
    case kCodeBinary: {
      ByteCursor bins(m.bins);
      return f([&](uint64_t k) { return static_cast<double>(bins[k]); });
    }
    case kCodeSpin:
      return f([&](uint64_t k) { return static_cast<double>(m.spins[static_cast<size_t>(k)]); });
    case kCodeInteger:
      return f([&](uint64_t k) { return static_cast<double>(m.ints[static_cast<size_t>(k)]); });
    default:
      return f([&](uint64_t k) { return m.reals[static_cast<size_t>(k)]; });
  }
}

constexpr SampleKind kKindOfCode[4] = {SampleKind::Binary, SampleKind::Spin, SampleKind::Integer,
                                       SampleKind::Real};

// The columns' refusals, decided without building any: the first column whose code, array
// length or stride fails, after a value refused in any column before it (the columns are added
// in order, each refusing its own values first).
template <class Msg>
Result<ColumnsV0> check_columns_v0(const Msg& m, uint64_t ns) {
  ColumnsV0 plan;
  ByteCursor types(m.sample_types);
  plan.len[kCodeBinary] = ByteCursor(m.bins).size();
  plan.len[kCodeSpin] = m.spins.size();
  plan.len[kCodeInteger] = m.ints.size();
  plan.len[kCodeReal] = m.reals.size();
  const size_t pairs =
      static_cast<size_t>(std::min<uint64_t>(m.variable_names.size(), types.size()));
  enum class Fault { kNone, kCode, kShort, kNotPerSample } fault = Fault::kNone;
  size_t at = pairs;
  InterruptPoll poll;
  for (size_t c = 0; c < pairs && fault == Fault::kNone; ++c) {
    OM_TRY(poll.add(1));
    const uint8_t code = types[c];
    at = c;
    if (code > kCodeNone) {
      fault = Fault::kCode;
    } else if (code != kCodeNone) {
      const uint64_t len = plan.len[code];
      if (len < ns) {
        fault = Fault::kShort;
      } else {
        const uint64_t stride = len / ns;
        const uint64_t j = plan.columns[code];
        // Exactly one value per sample: positions j, j + stride, ... below len.
        const uint64_t got = j >= len ? 0 : (len - j + stride - 1) / stride;
        if (got != ns) {
          fault = Fault::kNotPerSample;
        } else {
          ++plan.columns[code];
        }
      }
    }
  }
  OM_ASSIGN_OR_RETURN(const double tol, resolve_tolerance(std::nullopt));
  for (uint8_t code : {kCodeBinary, kCodeSpin, kCodeInteger}) {
    if (plan.columns[code] == 0) continue;
    const SampleKind kind = kKindOfCode[code];
    OM_TRY(with_array(m, code, [&](auto&& get) {
      return sweep_rows(ns, plan.stride(code, ns), plan.columns[code], get,
                        [&](uint64_t, size_t, double v) -> Status {
                          double stored = 0.0;
                          if (!typed_sample_value(kind, v, tol, stored)) {
                            return refused_value(kind, v);
                          }
                          return {};
                        });
    }));
  }
  switch (fault) {
    case Fault::kNone:
      break;
    case Fault::kCode:
      invalid_code();
    case Fault::kShort:
      internal_failure("a column's value array holds fewer values than samples");
    case Fault::kNotPerSample:
      return fail(ErrorKind::Decoding,
                  "failed to decode Protobuf message: SerSolution.sample_types: column '" +
                      std::string(m.variable_names[at]) + "' does not hold one value per sample");
  }
  plan.pairs = pairs;
  return plan;
}

// The columns, checked before. A name that comes again replaces its column in place, so each
// name's column is filled once, from its last occurrence, and added at its first.
template <class Msg>
Status build_columns_v0(const Msg& m, uint64_t ns, const ColumnsV0& plan, Solution& s) {
  struct Live {
    std::string name;
    uint8_t code;
    size_t position;  // among the columns of its kind
  };
  std::vector<Live> live;
  InterruptPoll poll;
  {
    std::unordered_map<std::string, size_t> slot_of;
    size_t seen[4] = {0, 0, 0, 0};
    ByteCursor types(m.sample_types);
    for (size_t c = 0; c < plan.pairs; ++c) {
      OM_TRY(poll.add(1));
      const uint8_t code = types[c];
      if (code == kCodeNone) continue;
      const size_t position = seen[code]++;
      std::string name = m.variable_names[c];
      const auto [it, fresh] = slot_of.try_emplace(name, live.size());
      if (fresh) {
        live.push_back(Live{std::move(name), code, position});
      } else {
        live[it->second].code = code;
        live[it->second].position = position;
      }
    }
  }
  std::vector<SampleCol> cols(live.size());
  std::vector<std::pair<size_t, size_t>> by_kind[4];  // (position, slot)
  for (size_t slot = 0; slot < live.size(); ++slot) {
    cols[slot].kind = kKindOfCode[live[slot].code];
    cols[slot].values.reserve(static_cast<size_t>(ns));
    by_kind[live[slot].code].emplace_back(live[slot].position, slot);
  }
  OM_ASSIGN_OR_RETURN(const double tol, resolve_tolerance(std::nullopt));
  for (uint8_t code = kCodeBinary; code <= kCodeReal; ++code) {
    std::vector<std::pair<size_t, size_t>>& wanted = by_kind[code];
    if (wanted.empty()) continue;
    std::sort(wanted.begin(), wanted.end());
    const SampleKind kind = kKindOfCode[code];
    // Only the wanted positions of each row are read; the last one bounds the sweep.
    const size_t width = wanted.back().first + 1;
    size_t next = 0;
    OM_TRY(with_array(m, code, [&](auto&& get) {
      return sweep_rows(
          ns, plan.stride(code, ns), width, get, [&](uint64_t, size_t j, double v) -> Status {
            if (j == 0) next = 0;
            if (next < wanted.size() && wanted[next].first == j) {
              cols[wanted[next++].second].values.push_back(stored_value(kind, v, tol));
            }
            return {};
          });
    }));
  }
  for (size_t slot = 0; slot < live.size(); ++slot) {
    OM_TRY(solution_insert_column(s, std::move(live[slot].name), std::move(cols[slot])));
  }
  return {};
}

template <class Msg>
Result<Solution> assemble_v0(Msg& m) {
  Solution s;
  const uint64_t ns = m.num_samples;
  ColumnsV0 plan;
  if (ns > 0) {
    OM_ASSIGN_OR_RETURN(plan, check_columns_v0(m, ns));
  }
  // The solution's length once its columns are built: none are when no name has a kind.
  const uint64_t samples = plan.total() > 0 ? ns : 0;
  const bool raw_present = all_true(m.has_raw_energy);
  const bool obj_present = all_true(m.has_obj_value);
  OM_TRY(check_per_sample(ns, m.counts.size(), obj_present, m.obj_values.size(), raw_present,
                          m.raw_energies.size()));
  InterruptPoll poll;
  OM_ASSIGN_OR_RETURN(const bool constraints_complete, complete_rows(m.constraints));
  if (constraints_complete) {
    size_t l = 0;
    OM_TRY(with_row_values(m.constraints, 0, [&](const auto& values) -> Status {
      l = values.size();
      return {};
    }));
    std::vector<std::vector<bool>*> lists(l);
    for (size_t j = 0; j < l; ++j) {
      OM_TRY(poll.add(1));
      lists[j] = &s.constraints["c" + std::to_string(j)];
    }
    for (size_t r = 0; r < row_count(m.constraints); ++r) {
      OM_TRY(with_row_values(m.constraints, r, [&](const auto& values) -> Status {
        const size_t k = std::min<size_t>(l, values.size());
        for (size_t j = 0; j < k; ++j) {
          OM_TRY(poll.add(1));
          lists[j]->push_back(values[j] != 0);
        }
        return {};
      }));
    }
  }
  OM_ASSIGN_OR_RETURN(const bool bounds_complete, complete_rows(m.variable_bounds));
  if (bounds_complete) {
    const size_t names = m.variable_names.size();
    for (size_t j = 0; j < names; ++j) {
      OM_TRY(poll.add(1));
      s.variable_bounds[m.variable_names[j]];
    }
    for (size_t r = 0; r < row_count(m.variable_bounds); ++r) {
      OM_TRY(with_row_values(m.variable_bounds, r, [&](const auto& values) -> Status {
        const size_t k = std::min<size_t>(names, values.size());
        for (size_t j = 0; j < k; ++j) {
          OM_TRY(poll.add(1));
          s.variable_bounds[m.variable_names[j]].push_back(values[j] != 0);
        }
        return {};
      }));
    }
  }
  // A table list with fewer flags than samples (rows that stop short) would leave samples
  // without a flag; a longer one is refused below.
  for (const auto* table : {&s.constraints, &s.variable_bounds}) {
    for (const auto& [name, flags] : *table) {
      if (flags.size() < samples) {
        return fail(not_per_sample(table == &s.constraints ? "constraints" : "variable_bounds",
                                   flags.size(), samples));
      }
    }
  }
  if (!s.constraints.empty() || !s.variable_bounds.empty()) {
    std::vector<bool> feasible(static_cast<size_t>(samples), true);
    and_into(feasible, s.constraints);
    and_into(feasible, s.variable_bounds);
    s.feasible = std::move(feasible);
  }
  if (present(m.timing)) {
    OM_ASSIGN_OR_RETURN(Timing t, timing_of(m.timing));
    s.timing = t;
  }
  if (present(m.sense)) {
    OM_ASSIGN_OR_RETURN(s.sense, sense_of(m.sense));
  } else {
    s.sense = Sense::Min;
    if (m.best_sample_idx && obj_present) {
      const auto& obj = m.obj_values;
      const uint64_t best = *m.best_sample_idx;
      if (best >= obj.size()) internal_failure("best sample index beyond the objective values");
      if (s.feasible) {
        const double at_best = obj[static_cast<size_t>(best)];
        const size_t lim = std::min<size_t>(s.feasible->size(), obj.size());
        for (size_t i = 0; i < lim; ++i) {
          OM_TRY(poll.add(1));
          if ((*s.feasible)[i] && !(obj[i] >= at_best)) {
            s.sense = Sense::Max;
            break;
          }
        }
      }
    }
  }
  if (ns > 0) OM_TRY(build_columns_v0(m, ns, plan, s));
  s.counts = take_list(m.counts);
  if (raw_present) s.raw_energies = take_list(m.raw_energies);
  if (obj_present) s.obj_values = take_list(m.obj_values);
  return s;
}

}  // namespace

Result<Solution> decode_solution_v1(std::span<const uint8_t> data) {
  OM_ASSIGN_OR_RETURN(SerSolutionV1 m, pb::decode<SerSolutionV1>(data));
  return assemble_v1(m);
}

Result<Solution> decode_solution_v0(std::span<const uint8_t> data) {
  OM_ASSIGN_OR_RETURN(SerSolutionV0 m, pb::decode<SerSolutionV0>(data));
  return assemble_v0(m);
}

Result<Solution> decode_solution(std::span<const uint8_t> payload, uint32_t version) {
  if (version == kVersion0) return decode_solution_v0(payload);
  return decode_solution_v1(payload);
}

Result<Solution> decode_solution_v1(pb::StreamReader& in) {
  SerSolutionV1Of<SolutionStreamStorage> m;
  if (!pb::read_stream(m, in)) return fail(pb::stream_failure(in));
  return assemble_v1(m);
}

Result<Solution> decode_solution_v0(pb::StreamReader& in) {
  SerSolutionV0Of<SolutionStreamStorage> m;
  if (!pb::read_stream(m, in)) return fail(pb::stream_failure(in));
  return assemble_v0(m);
}

IoResult<Result<Solution>> decode_solution_enveloped(pb::ByteView input) {
  return pb::decode_enveloped_stream<Solution>(
      input,
      [](pb::ByteView message, uint32_t version) { return decode_solution(message, version); },
      [](pb::StreamReader& in, uint32_t version) {
        if (version == kVersion0) return decode_solution_v0(in);
        return decode_solution_v1(in);
      });
}

}  // namespace om
