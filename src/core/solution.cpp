/*
 * Stores a solution as named columns of doubles, with a typed kind per column. Whole-kind values
 * are checked and rounded on the way in, and every cell is turned back into a typed ColElement on
 * the way out. Column additions first check the length against the sample count, which is read
 * from the first column, then build the column separately. The solution is changed only by the
 * final insert, so a failed push leaves it as it was. The file also provides lookups by position,
 * name or variable, timing arithmetic, text formatting and filtering by a mask.
 */
#include "core/solution.h"

#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/float_text.h"
#include "core/tolerance.h"

namespace om {

std::string_view sample_kind_text(SampleKind kind) {
  switch (kind) {
    case SampleKind::Binary:
      return "Binary";
    case SampleKind::Spin:
      return "Spin";
    case SampleKind::Integer:
      return "Integer";
    case SampleKind::Real:
      return "Real";
  }
  // The switch returns for every enumerator, so this line is reached only by a value cast from
  // outside the enum.
  internal_failure("sample kind out of range");
}

// ---------------------------------------------------------------------------------------------
// Solution

std::string_view value_source_text(ValueSource source) {
  switch (source) {
    case ValueSource::Raw:
      return "raw_energies";
    case ValueSource::Obj:
      return "obj_values";
  }
  internal_failure("value source out of range");
}

size_t Solution::num_samples() const {
  // Reading the first column gives n for all columns, since the checked additions keep every
  // column the same length.
  return samples.empty() ? 0 : samples.at(0).col.values.size();
}

// ---------------------------------------------------------------------------------------------
// Pushes

Status sample_col_push(SampleCol& col, double value, std::optional<double> tol) {
  // Real returns before the tolerance is resolved, so an invalid tolerance is never reported for a
  // Real column.
  if (col.kind == SampleKind::Real) {
    col.values.push_back(value);
    return {};
  }
  OM_ASSIGN_OR_RETURN(const double t, resolve_tolerance(tol));
  double stored = 0.0;
  // Worked example: a Binary column with x = 1.0000001 and t = 1e-6. r is 1, and |x − r| = 1e-7 is
  // within 1·2^-52 + 1e-6, so 1.0 is stored. x = 2 would pass the distance test but fail the {0,
  // 1} check.
  if (!typed_sample_value(col.kind, value, t, stored)) {
    return fail(ErrorKind::SampleIncompatibleVtype);
  }
  col.values.push_back(stored);
  return {};
}

namespace {

Status check_length(const Solution& s, std::string_view name, size_t len) {
  // With no columns any length is accepted, and the first column then fixes n.
  if (s.samples.empty()) return {};
  const size_t n = s.num_samples();
  // Example: with 3 samples, a 4-value column for "x" fails with "column 'x': expected 3, is 4".
  // The check also applies when the name already exists and would be replaced.
  if (len == n) return {};
  // Replacing the only column with another length would leave every per-sample list behind.
  return fail(ErrorKind::SampleIncorrectLength, "column '" + std::string(name) + "': expected " +
                                                    std::to_string(n) + ", is " +
                                                    std::to_string(len));
}

Status add_whole_column(Solution& s, SampleKind kind, std::string name, std::vector<double> values,
                        std::optional<double> tol) {
  OM_TRY(check_length(s, name, values.size()));
  // The column is built apart from the solution, so a push failing partway leaves s untouched.
  SampleCol col{kind, {}};
  col.values.reserve(values.size());
  for (double v : values) OM_TRY(sample_col_push(col, v, tol));
  // An existing name is replaced in place and keeps its position. A new name goes to the end.
  s.samples.insert(std::move(name), std::move(col));
  return {};
}

}  // namespace

Status solution_add_binary_column(Solution& s, std::string name, std::vector<double> values,
                                  std::optional<double> tol) {
  return add_whole_column(s, SampleKind::Binary, std::move(name), std::move(values), tol);
}

Status solution_add_spin_column(Solution& s, std::string name, std::vector<double> values,
                                std::optional<double> tol) {
  return add_whole_column(s, SampleKind::Spin, std::move(name), std::move(values), tol);
}

Status solution_add_integer_column(Solution& s, std::string name, std::vector<double> values,
                                   std::optional<double> tol) {
  return add_whole_column(s, SampleKind::Integer, std::move(name), std::move(values), tol);
}

Status solution_add_real_column(Solution& s, std::string name, std::vector<double> values) {
  OM_TRY(check_length(s, name, values.size()));
  // Real values skip the pushes and are moved in as given.
  s.samples.insert(std::move(name), SampleCol{SampleKind::Real, std::move(values)});
  return {};
}

Result<std::optional<SampleCol>> solution_insert_column(Solution& s, std::string name,
                                                        SampleCol col) {
  OM_TRY(check_length(s, name, col.values.size()));
  // Only the length is checked here. The values of a whole-kind column are taken as they are.
  return s.samples.insert(std::move(name), std::move(col));
}

// ---------------------------------------------------------------------------------------------
// Access

namespace {

// Truncation toward zero into [lo, hi]; a value outside (only from a column that bypassed the
// pushes) is a broken invariant, never an undefined conversion.
int64_t truncated(double v, double lo, double hi_exclusive) {
  const double t = std::trunc(v);
  // The negated test also catches NaN, whose comparisons are all false. The upper bound is
  // exclusive because 2^63 does not fit an int64_t.
  if (!(t >= lo && t < hi_exclusive)) internal_failure("sample value does not fit its column kind");
  return static_cast<int64_t>(t);
}

}  // namespace

ColElement sample_col_get(const SampleCol& col, size_t index) {
  if (index >= col.values.size()) internal_failure("sample index beyond the column");
  const double v = col.values[index];
  switch (col.kind) {
    case SampleKind::Binary:
      // The bounds are the uint8_t range, wider than {0, 1}, and they only guard the conversion.
      // Integer uses the full int64_t range.
      return ColElement::binary(static_cast<uint8_t>(truncated(v, 0.0, 256.0)));
    case SampleKind::Spin:
      return ColElement::spin(static_cast<int8_t>(truncated(v, -128.0, 128.0)));
    case SampleKind::Integer:
      return ColElement::integer(truncated(v, -0x1p63, 0x1p63));
    case SampleKind::Real:
      return ColElement::real_value(v);
  }
  internal_failure("sample kind out of range");
}

std::vector<ColElement> sample_col_elements(const SampleCol& col) {
  std::vector<ColElement> out;
  out.reserve(col.values.size());
  for (size_t i = 0; i < col.values.size(); ++i) out.push_back(sample_col_get(col, i));
  return out;
}

Result<ColElement> solution_value_by_name(const Solution& s, size_t index, std::string_view name) {
  const size_t n = s.num_samples();
  // The error reports the sample index and n, for example "5, is 3".
  if (s.samples.empty() || index >= n) {
    return fail(ErrorKind::IndexOutOfBounds, std::to_string(index) + ", is " + std::to_string(n));
  }
  const SampleCol* col = s.samples.find(name);
  if (col == nullptr) return fail(ErrorKind::VariableNotExisting, std::string(name));
  return sample_col_get(*col, index);
}

Result<ColElement> solution_value(const Solution& s, size_t index, const SampleKey& key) {
  // The key selects a column by position, by name or by a variable. Only the position form checks
  // the sample index itself; the other two go through solution_value_by_name.
  if (const size_t* pos = std::get_if<size_t>(&key.key)) {
    const size_t n = s.num_samples();
    if (s.samples.empty() || index >= n) {
      return fail(ErrorKind::IndexOutOfBounds,
                  std::to_string(index) + ", number of samples is " + std::to_string(n));
    }
    // The sample index is checked before the column position, so when both are out of range the
    // sample-index message is the one returned.
    if (*pos >= s.samples.size()) {
      return fail(ErrorKind::IndexOutOfBounds,
                  std::to_string(*pos) + ", sample length is " + std::to_string(s.samples.size()));
    }
    return sample_col_get(s.samples.at(*pos).col, index);
  }
  if (const std::string* name = std::get_if<std::string>(&key.key)) {
    return solution_value_by_name(s, index, *name);
  }
  // The variable's name is read first, so a failing name lookup is returned before any index
  // check.
  OM_ASSIGN_OR_RETURN(std::string name, variable_name(std::get<VarRef>(key.key)));
  return solution_value_by_name(s, index, name);
}

// ---------------------------------------------------------------------------------------------
// Timing

Result<Duration> timing_total(const Timing& t) {
  // Instants compare by seconds, then by nanoseconds.
  if (t.end < t.start) {
    return fail(ErrorKind::Internal, "second time provided was later than self");
  }
  // Unsigned arithmetic: the true difference is below 2^64 even across the whole i64 range.
  Duration d;
  // Example: with start.secs = −5 and end.secs = 3, the wrapped unsigned difference is 8.
  d.secs = static_cast<uint64_t>(t.end.secs) - static_cast<uint64_t>(t.start.secs);
  if (t.end.nanos >= t.start.nanos) {
    d.nanos = t.end.nanos - t.start.nanos;
  } else {
    // The borrow case: start {1 s, 900000000 ns} and end {3 s, 100000000 ns} give 1 s and
    // 200000000 ns.
    d.secs -= 1;
    d.nanos = t.end.nanos + 1000000000u - t.start.nanos;
  }
  return d;
}

bool timing_eq(const Timing& a, const Timing& b) {
  if (a.start != b.start || a.end != b.end) return false;
  if (a.qpu.has_value() != b.qpu.has_value()) return false;
  // qpu is compared as a double, so two timings whose qpu is NaN are never equal.
  return !a.qpu || *a.qpu == *b.qpu;
}

// ---------------------------------------------------------------------------------------------
// Texts

std::string col_element_fmt(const ColElement& e) {
  // Real cells go through the shortest positional text; whole kinds print their int64_t value.
  if (e.kind == SampleKind::Real) return float_positional_point(e.real);
  return std::to_string(e.whole);
}

std::string solution_value_text(const Solution& s, size_t index, std::string_view name) {
  const SampleCol* col = s.samples.find(name);
  // The caller must pass an existing column name, and sample_col_get fails internally on an index
  // beyond the column.
  if (col == nullptr) internal_failure("no column of that name");
  return col_element_fmt(sample_col_get(*col, index));
}

std::string format_sample_row(const Solution& s, size_t index) {
  std::string out = "[";
  bool first = true;
  // Cells follow the columns' insertion order.
  for (const auto& entry : s.samples) {
    if (!first) out += ", ";
    first = false;
    out += col_element_fmt(sample_col_get(entry.col, index));
  }
  out += "]";
  return out;
}

// ---------------------------------------------------------------------------------------------
// Aggregation and filtering

Result<Solution> solution_filter(const Solution& s, const std::vector<bool>& mask) {
  // The mask must match n exactly. Other lists are filtered by select_by_mask, which stops at the
  // shorter of a list and the mask.
  if (mask.size() != s.num_samples()) {
    return fail(ErrorKind::Computation, "The mask's length does not match the number of samples");
  }
  Solution out;
  out.samples.reserve(s.samples.size());
  for (const auto& entry : s.samples) {
    // Each column keeps its kind and its position.
    out.samples.insert(entry.name,
                       SampleCol{entry.col.kind, select_by_mask(entry.col.values, mask)});
  }
  out.counts = select_by_mask(s.counts, mask);
  // Absent optional lists stay absent in the result, and present ones are filtered with the same
  // mask.
  if (s.raw_energies) out.raw_energies = select_by_mask(*s.raw_energies, mask);
  if (s.obj_values) out.obj_values = select_by_mask(*s.obj_values, mask);
  if (s.feasible) out.feasible = select_by_mask(*s.feasible, mask);
  for (const auto& [name, flags] : s.constraints)
    out.constraints.emplace(name, select_by_mask(flags, mask));
  for (const auto& [name, flags] : s.variable_bounds) {
    out.variable_bounds.emplace(name, select_by_mask(flags, mask));
  }
  // Timing and sense are copied unchanged, since they describe the whole solution rather than any
  // one sample.
  out.timing = s.timing;
  out.sense = s.sense;
  return out;
}

}  // namespace om
