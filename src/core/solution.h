// Solutions: a table of samples, one typed column per variable name, with the per-sample counts,
// energies, objective values and feasibility beside it, and the timing and sense of the whole.
//
// Invariants (one entry per sample): n is the length of the first column (0 without columns);
// every column, `counts`, every present optional list and every list of the two tables hold n
// entries; a present optional list may also hold none, and then counts as absent wherever
// samples are combined. The checked column operations keep the column part of it (a column of
// another length is refused with SampleIncorrectLength); whoever sets whole fields keeps the rest.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "core/cell.h"
#include "core/environment.h"
#include "core/model.h"
#include "core/ordered_map.h"
#include "core/tolerance.h"
#include "error/error.h"

namespace om {

enum class SampleKind : uint8_t { Binary = 0, Spin = 1, Integer = 2, Real = 3 };

// Which per-sample values the statistics use: raw energies or objective values.
enum class ValueSource : uint8_t { Raw = 0, Obj = 1 };
// The name of the solution field it chooses: "raw_energies" or "obj_values".
std::string_view value_source_text(ValueSource source);
// "Binary", "Spin", "Integer", "Real".
std::string_view sample_kind_text(SampleKind kind);

// One column; every kind stores doubles. Binary holds 0/1, Spin -1/1, Integer whole numbers in
// [-2^63, 2^63) (never -0.0) when filled through the pushes; Real holds anything.
struct SampleCol {
  SampleKind kind = SampleKind::Real;
  std::vector<double> values;
};

// The typed value of one cell.
struct ColElement {
  SampleKind kind = SampleKind::Real;
  int64_t whole = 0;  // Binary (0/1), Spin (-1/1), Integer
  double real = 0.0;  // Real
  static ColElement binary(uint8_t v) { return {SampleKind::Binary, v, 0.0}; }
  static ColElement spin(int8_t v) { return {SampleKind::Spin, v, 0.0}; }
  static ColElement integer(int64_t v) { return {SampleKind::Integer, v, 0.0}; }
  static ColElement real_value(double v) { return {SampleKind::Real, 0, v}; }
  // The cell as a double (exact for the whole kinds).
  double as_double() const { return kind == SampleKind::Real ? real : static_cast<double>(whole); }
};

// A wall-clock instant: whole seconds since the Unix epoch and nanoseconds below 10^9.
struct Instant {
  int64_t secs = 0;
  uint32_t nanos = 0;
  friend auto operator<=>(const Instant&, const Instant&) = default;
};
struct Duration {
  uint64_t secs = 0;
  uint32_t nanos = 0;
  friend bool operator==(const Duration&, const Duration&) = default;
};
struct Timing {
  Instant start;
  Instant end;
  std::optional<double> qpu;  // seconds
};

struct SampleColumnEntry {
  SampleColumnEntry() = default;
  // Made from its parts where it is stored.
  SampleColumnEntry(std::string n, SampleCol&& c) : name(std::move(n)), col(std::move(c)) {}

  std::string name;
  SampleCol col;
};

// Insertion-ordered map from variable name to column. A new name goes to the end; an existing
// name keeps its position.
class SampleColumns
    : public OrderedNameMap<SampleColumnEntry, &SampleColumnEntry::name, &SampleColumnEntry::col> {
 public:
  using Entry = SampleColumnEntry;

  SampleCol& col_at(size_t pos) { return value_at(pos); }
  // The map operation (no length check): returns the column the name held before, if any.
  std::optional<SampleCol> insert(std::string name, SampleCol col) {
    return insert_or_replace(std::move(name), std::move(col));
  }
};

struct Solution {
  SampleColumns samples;
  std::vector<uint64_t> counts;
  std::optional<std::vector<double>> raw_energies;
  std::optional<std::vector<double>> obj_values;
  std::optional<std::vector<bool>> feasible;
  std::unordered_map<std::string, std::vector<bool>> constraints;      // order not defined
  std::unordered_map<std::string, std::vector<bool>> variable_bounds;  // order not defined
  std::optional<Timing> timing;
  Sense sense = Sense::Min;

  // The length of the first column; 0 without columns.
  size_t num_samples() const;
};

using SolutionHandle = Shared<Solution>;

// ---------------------------------------------------------------------------------------------
// Columns

// The typed value rule for one value x with a tolerance t already validated (the caller checks
// it once for many values): the value a column of `kind` stores, in `out`, or false when the
// kind refuses x. Real stores x as given. Binary, Spin and Integer refuse a non-finite x and an
// x farther than max(|x|, 1)·2^-52 + t from its rounded whole number (halves away from zero),
// then a rounded value outside the kind ({0, 1}, {-1, +1}, [-2^63, 2^63)); the rounded value is
// stored (-0.0 as 0.0). `out` is unchanged when false. O(1), inline: it runs once per value.
inline bool typed_sample_value(SampleKind kind, double x, double t, double& out) {
  if (kind == SampleKind::Real) {
    out = x;
    return true;
  }
  // Exact values (the common case) need no rounding: -0.0 + 0.0 stores 0.0.
  if (kind == SampleKind::Binary && (x == 0.0 || x == 1.0)) {
    out = x + 0.0;
    return true;
  }
  if (kind == SampleKind::Spin && (x == -1.0 || x == 1.0)) {
    out = x;
    return true;
  }
  if (!std::isfinite(x)) return false;
  const double r = std::round(x);
  if (std::fabs(x - r) > std::max(std::fabs(x), 1.0) * kMachineEpsilon + t) return false;
  switch (kind) {
    case SampleKind::Binary:
      if (r != 0.0 && r != 1.0) return false;
      break;
    case SampleKind::Spin:
      if (r != -1.0 && r != 1.0) return false;
      break;
    case SampleKind::Integer:
      if (!(r >= -0x1p63 && r < 0x1p63)) return false;
      break;
    case SampleKind::Real:
      break;
  }
  // Through the whole-number type and back: a value rounding to -0.0 is stored as 0.0.
  out = static_cast<double>(static_cast<int64_t>(r));
  return true;
}

// Appends one value by the typed value rule. Real: unchanged, never fails, the tolerance not
// looked at. Binary/Spin/Integer: InvalidTolerance first (whatever the value), then
// SampleIncompatibleVtype where typed_sample_value refuses. Unchanged on failure. O(1) amortised.
Status sample_col_push(SampleCol& col, double value, std::optional<double> tol);

// The checked column additions. SampleIncorrectLength when the solution has columns and the
// number of values differs from n (checked first), then the first push failure. A name already
// present keeps its position. On failure the solution is unchanged.
Status solution_add_binary_column(Solution& s, std::string name, std::vector<double> values,
                                  std::optional<double> tol);
Status solution_add_spin_column(Solution& s, std::string name, std::vector<double> values,
                                std::optional<double> tol);
Status solution_add_integer_column(Solution& s, std::string name, std::vector<double> values,
                                   std::optional<double> tol);
// Values stored as given; only the length can be refused.
Status solution_add_real_column(Solution& s, std::string name, std::vector<double> values);
// A column built elsewhere (whole kinds must hold values of their kind): the length check, then
// the insertion. Returns the column the name held before, if any.
Result<std::optional<SampleCol>> solution_insert_column(Solution& s, std::string name,
                                                        SampleCol col);

// ---------------------------------------------------------------------------------------------
// Access

// The cell converted by kind (truncation toward zero). Precondition: index < length; a stored
// value that does not fit its kind (only possible when a column bypassed the pushes) is an
// internal failure.
ColElement sample_col_get(const SampleCol& col, size_t index);
std::vector<ColElement> sample_col_elements(const SampleCol& col);

struct SampleKey {
  std::variant<size_t, std::string, VarRef> key;  // Num (column position), Str, Var
};
// Num: IndexOutOfBounds "{i}, number of samples is {n}", then "{p}, sample length is {cols}".
// Str / Var: as solution_value_by_name (Var first reads the name: VariableNotExisting).
Result<ColElement> solution_value(const Solution& s, size_t index, const SampleKey& key);
// IndexOutOfBounds "{i}, is {n}", then VariableNotExisting with the name.
Result<ColElement> solution_value_by_name(const Solution& s, size_t index, std::string_view name);

// ---------------------------------------------------------------------------------------------
// Timing

// end - start; Internal "second time provided was later than self" when end is earlier.
Result<Duration> timing_total(const Timing& t);
// Same instants, and qpu both absent or both present and equal as floats.
bool timing_eq(const Timing& a, const Timing& b);

// ---------------------------------------------------------------------------------------------
// Texts

// Whole kinds in decimal; Real as the shortest positional text with ".0" appended when it has no
// "." (1.0, 0.1, -0.0, NaN.0, inf.0).
std::string col_element_fmt(const ColElement& e);
// The cell of the named column (the caller passes a column name and index < n; otherwise an
// internal failure).
std::string solution_value_text(const Solution& s, size_t index, std::string_view name);
// "[" + cell texts in column order joined by ", " + "]".
std::string format_sample_row(const Solution& s, size_t index);

// ---------------------------------------------------------------------------------------------
// Aggregation and filtering

// Merges identical samples in place (0.0 and -0.0 differ, any NaN matches any NaN): the first
// occurrence keeps its position and its own per-sample data, its count becomes the group's sum.
// Computation when a group's counts add up past 2^64 - 1 (the solution is then unchanged).
// O(n · columns) expected.
Status solution_aggregate(Solution& s);
// A new solution with the samples whose mask entry is true. Computation "The mask's length does
// not match the number of samples" when the mask's length differs from n.
Result<Solution> solution_filter(const Solution& s, const std::vector<bool>& mask);
// Several solutions over the same variables joined into one, in list order: the first part's
// columns in its order, each later part's values appended by column name; counts, the two
// tables' rows (by name) and the optional lists concatenated, an optional list absent (or held
// empty) in any part absent in the result; timing present only when every part has one, from
// the earliest start to the latest end, QPU times summed. No parts: the empty solution. Nothing
// is folded. Refusals, UnsupportedOperation unless said: a part of another sense
// "solutions with different sense cannot be merged.", other column names (order aside)
// "solutions with different variables cannot be merged.", a non-empty column of another kind
// Dtype with the appended column's kind ("binary", "spin", "integer", "real"), and, once all are
// appended, a table row that does not hold one entry per sample (the parts' tables name
// different rows) "solutions with different constraints or variable bounds cannot be merged.".
// O(total cells + columns · log columns per part).
Result<Solution> merge_solutions(std::vector<Solution> parts);

// Entry i kept when mask[i], for i below both lengths.
template <class T>
std::vector<T> select_by_mask(const std::vector<T>& list, const std::vector<bool>& mask) {
  std::vector<T> out;
  const size_t n = list.size() < mask.size() ? list.size() : mask.size();
  for (size_t i = 0; i < n; ++i) {
    if (mask[i]) out.push_back(list[i]);
  }
  return out;
}

}  // namespace om
