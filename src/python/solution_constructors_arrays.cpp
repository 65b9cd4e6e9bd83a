// The constructors from NumPy arrays, bit-string counts and random draws.
#include <sys/sysinfo.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/numpy.h"
#include "binding/py_exceptions.h"
#include "binding/pyerr.h"
#include "binding/sequence.h"
#include "core/random.h"
#include "core/tolerance.h"
#include "python/convert.h"
#include "python/sample_map.h"
#include "python/solution.h"
#include "python/solution_constructors.h"
#include "python/solution_constructors_shared.h"
#include "python/timer.h"

namespace om::py {

namespace {

// Builds the error text used when an array column names an inverted binary variable; such
// variables get no column of their own.
std::string inverted_text(const std::string& name) {
  return "cannot set values for inverted binary variables directly. Value is determined based "
         "on it's counterpart '" +
         name + "'";
}

// Refuses, as MemoryError, a table that could never be held: more bytes than the machine's
// memory and swap (or a size that overflows).
bool check_table_size(uint64_t rows, uint64_t per_row_bytes) {
  // The 128-bit product cannot overflow. For example, 1e9 rows of 4 columns plus one 8-byte slot
  // need 4e10 bytes, which is compared exactly.
  unsigned __int128 need = static_cast<unsigned __int128>(rows) * per_row_bytes;
  struct sysinfo info {};
  // If sysinfo fails, only the PTRDIFF_MAX ceiling applies.
  unsigned __int128 limit = static_cast<unsigned __int128>(PTRDIFF_MAX);
  if (sysinfo(&info) == 0) {
    limit = std::min<unsigned __int128>(
        limit, static_cast<unsigned __int128>(info.totalram + info.totalswap) * info.mem_unit);
  }
  if (need > limit) {
    // PyErr_NoMemory sets MemoryError. Callers see false and return an empty PyRef so that
    // exception propagates.
    PyErr_NoMemory();
    return false;
  }
  return true;
}

// ---- from_arrays ----------------------------------------------------------------------------

constexpr ParamList kFromArrays{
    "PySolution.from_arrays",
    {"data", "variables", "env", "model", "timing", "counts", "sense", "energies", "tol"}};

// Argument positions: data is 0 and variables is 1. Positions 2 to 8 are env, model, timing,
// counts, sense, energies and tol, which are exactly the seven trailing parameters read_batch_args
// expects.
PyRef from_arrays(Args args) {
  auto argv = kFromArrays.parse(args);
  if (!argv) return {};
  F64MatrixView data;
  if (!as_f64_matrix(argv[0], "data", data)) return {};
  std::optional<std::vector<SampleKey>> keys;
  // With variables left as None, the names come from the environment, and no check against the
  // column count is made.
  if (argv[1] != Py_None && !extract_sample_keys(argv[1], "variables", keys.emplace())) return {};
  BatchArgs a;
  if (!read_batch_args(argv, 2, a)) return {};
  auto& [model, timing, counts, energies, tol, ctx] = a;
  const auto rows = static_cast<size_t>(data.rows);
  const auto ncols = static_cast<size_t>(data.cols);
  Solution s;
  s.sense = ctx.sense;
  s.timing = timing;
  // Counts and energies must have one entry per row. Without counts, every row counts once.
  if (counts && counts->size() != rows) return raise_length_mismatch("counts"), PyRef();
  if (energies && energies->size() != rows) return raise_length_mismatch("energies"), PyRef();
  s.counts = counts ? std::move(*counts) : std::vector<uint64_t>(rows, 1);
  if (energies) s.raw_energies = std::move(energies);

  std::vector<EnvVar> vars = environment_snapshot(ctx.env);
  std::vector<std::string> names;
  // Environment names include inverted binaries, and their count can differ from ncols. `used`
  // below reads only the first min(ncols, names) columns.
  if (!keys) {
    for (const EnvVar& v : vars) names.push_back(v.name);
  } else {
    for (SampleKey& key : *keys) {
      if (std::string* name = std::get_if<std::string>(&key.key)) {
        names.push_back(std::move(*name));
      } else {
        // A variable reference becomes its name. A VariableNotExisting failure is raised as
        // SampleUnexpectedVariable because rewrite is true.
        Result<std::string> var_name = variable_name(std::get<VarRef>(key.key));
        if (!var_name) return raise_constructor_error(std::move(var_name).error(), true);
        names.push_back(std::move(*var_name));
      }
    }
    // A names list that does not match the array's columns would leave columns out of step.
    if (names.size() != ncols) {
      return raise_value_error("variables length does not match number of array columns.");
    }
  }
  // The string_views point into `vars`, which outlives these maps. column_of maps a name to its
  // column index among the non-inverted variables.
  std::unordered_map<std::string_view, size_t> column_of;
  std::vector<SampleCol> cols;
  std::vector<size_t> var_of_col;
  std::unordered_map<std::string_view, size_t> inverted;
  for (size_t v = 0; v < vars.size(); ++v) {
    if (vars[v].vtype == Vtype::InvertedBinary) {
      // Inverted binaries get no column. They are remembered only to give a specific error when an
      // array column names one.
      inverted.emplace(vars[v].name, v);
      continue;
    }
    column_of.emplace(vars[v].name, cols.size());
    var_of_col.push_back(v);
    cols.push_back(SampleCol{sample_kind_of(vars[v].vtype), {}});
  }
  // Array column j feeds column target[j]. Names are resolved first without raising; the
  // values are then read in blocks of rows (every column of a block while its rows are in
  // cache, whatever the array's order), and the failures are reported afterwards in the order
  // of a column-by-column reading: for each array column, its name, the tolerance, its values.
  const size_t used = std::min(ncols, names.size());
  // kRepeated sits just below kUnknown, so a single `target[j] >= kRepeated` test skips both kinds
  // of unusable column.
  constexpr size_t kUnknown = SIZE_MAX;
  constexpr size_t kRepeated = SIZE_MAX - 1;
  std::vector<size_t> target(used, kUnknown);
  std::vector<bool> filled(cols.size(), false);
  // The first array column naming a variable wins, and later ones are marked kRepeated. With names
  // [x, y, x] and x, y as columns 0 and 1, target becomes [0, 1, kRepeated].
  for (size_t j = 0; j < used; ++j) {
    auto it = column_of.find(names[j]);
    if (it == column_of.end()) continue;
    if (filled[it->second]) {
      target[j] = kRepeated;
      continue;
    }
    filled[it->second] = true;
    target[j] = it->second;
    // Only columns that some array column feeds are sized here. Unfed ones stay empty and are
    // caught after reading.
    cols[it->second].values.resize(rows);
  }
  // A tolerance failure is not raised yet. Real columns are still copied, non-real ones are
  // skipped, and the error comes in the reporting loop only for a non-real column with at least
  // one row.
  Result<double> resolved = resolve_tolerance(tol);
  const double t = resolved ? *resolved : 0.0;
  std::vector<bool> failed(used, false);
  // 256 rows per block keeps each block's rows of all columns in cache whatever the array's memory
  // order.
  constexpr size_t kBlock = 256;
  for (size_t i0 = 0; i0 < rows; i0 += kBlock) {
    const size_t i1 = std::min(rows, i0 + kBlock);
    for (size_t j = 0; j < used; ++j) {
      // Once a column fails, its remaining rows in this and later blocks are not read.
      if (target[j] >= kRepeated || failed[j]) continue;
      SampleCol& col = cols[target[j]];
      double* out = col.values.data();
      const auto jj = static_cast<Py_ssize_t>(j);
      if (col.kind == SampleKind::Real) {
        // Real columns are copied as they are, with no check.
        for (size_t i = i0; i < i1; ++i) out[i] = data.at(static_cast<Py_ssize_t>(i), jj);
        continue;
      }
      if (!resolved) continue;
      // Exact 0/1 (binary) and -1/+1 (spin) are taken inline; anything else takes the rule.
      const double lo = col.kind == SampleKind::Binary ? 0.0 : -1.0;
      // Integer columns never take the inline path. For them `lo` is computed but unused.
      const bool exact_pair = col.kind != SampleKind::Integer;
      for (size_t i = i0; i < i1; ++i) {
        const double x = data.at(static_cast<Py_ssize_t>(i), jj);
        if (exact_pair && (x == lo || x == 1.0)) {
          // The test `x == lo` also matches -0.0 when lo is 0.0, so adding 0.0 is what normalises
          // it.
          out[i] = x + 0.0;  // -0.0 stored as 0.0
          continue;
        }
        // typed_sample_value decides the value under tolerance t. On false, the whole column is
        // marked failed.
        if (!typed_sample_value(col.kind, x, t, out[i])) {
          failed[j] = true;
          break;
        }
      }
    }
  }
  // Errors are checked column by column, each column in a fixed order: unknown name, repeated
  // name, tolerance, bad value. The first array column with any problem decides the exception.
  for (size_t j = 0; j < used; ++j) {
    if (target[j] == kUnknown) {
      // Naming an inverted binary gets its own message. Any other unknown name is reported by the
      // name alone.
      if (inverted.count(names[j]) != 0) {
        return raise(
            OrvaneModelError(ErrorKind::SampleUnexpectedVariable, inverted_text(names[j])));
      }
      return raise(OrvaneModelError(ErrorKind::SampleUnexpectedVariable, names[j]));
    }
    if (target[j] == kRepeated) {
      return raise_value_error(("variables names '" + names[j] + "' more than once.").c_str());
    }
    if (cols[target[j]].kind != SampleKind::Real && rows > 0 && !resolved) {
      return raise(std::move(resolved).error());
    }
    if (failed[j]) return raise(OrvaneModelError(ErrorKind::SampleIncompatibleVtype));
  }
  // With rows present, every non-inverted environment variable must be fed by an array column.
  // With zero rows, unfed columns are inserted empty.
  for (size_t c = 0; c < cols.size(); ++c) {
    if (!filled[c] && rows > 0) {
      // A variable of the environment that no array column feeds.
      return raise_length_mismatch(("variable '" + vars[var_of_col[c]].name + "'").c_str()),
             PyRef();
    }
    // Columns are inserted in environment order, not array order.
    s.samples.insert(vars[var_of_col[c]].name, std::move(cols[c]));
  }
  data = F64MatrixView{};  // the array is let go before the model evaluation
  // rewrite is true, so a missing variable found while folding or evaluating is reported as an
  // unexpected sample variable.
  return finish_solution(std::move(s), model, tol, true);
}

// ---- from_counts ----------------------------------------------------------------------------

constexpr ParamList kFromCounts{
    "PySolution.from_counts",
    {"data", "env", "model", "timing", "sense", "bit_order", "energies", "var_order", "tol"}};

// data maps bit strings to counts. Each dict entry becomes one row, in the dict's iteration order.
PyRef from_counts(Args args) {
  auto argv = kFromCounts.parse(args);
  if (!argv) return {};
  std::vector<std::pair<std::string, uint64_t>> hist;
  {
    PyObject* obj = argv[0];
    if (!PyDict_Check(obj)) {
      raise_not_instance(obj, "dict");
      add_param_note("data");
      return {};
    }
    hist.reserve(static_cast<size_t>(PyDict_GET_SIZE(obj)));
    Py_ssize_t pos = 0;
    PyObject* k = nullptr;
    PyObject* v = nullptr;
    while (PyDict_Next(obj, &pos, &k, &v)) {
      PyRef key_obj = PyRef::borrow(k);  // held while the count's __index__ may run
      PyRef value_obj = PyRef::borrow(v);
      std::string_view bits;
      // Keys must be str and values unsigned 64-bit integers. The first bad entry raises with the
      // parameter name data.
      if (!extract_str(k, "data", bits)) return {};
      uint64_t count = 0;
      if (!extract_u64(v, "data", count)) return {};
      hist.emplace_back(std::string(bits), count);
    }
  }
  std::optional<EnvHandle> env;
  std::optional<PyModelPayload> model;
  std::optional<Timing> timing;
  std::optional<Sense> sense;
  std::string_view bit_order;
  std::optional<std::vector<double>> energies;
  std::optional<std::vector<std::string>> var_order;
  std::optional<double> tol;
  // The arguments are read in parameter order, and the first failure stops the rest. bit_order is
  // only checked for a str here; its value is checked after the variables.
  if (!read_env_arg(argv[1], env) || !read_model_arg(argv[2], model) ||
      !read_timing_arg(argv[3], timing) || !read_sense_arg(argv[4], sense) ||
      !extract_str(argv[5], "bit_order", bit_order) ||
      !read_f64s_arg(argv[6], "energies", energies)) {
    return {};
  }
  if (argv[7] != Py_None &&
      !for_each_sequence_item(argv[7], "var_order", [&var_order](PyObject* item) {
        std::string_view name;
        if (!extract_str(item, "var_order", name)) return false;
        if (!var_order) var_order.emplace();
        var_order->emplace_back(name);
        return true;
      })) {
    return {};
  }
  // An empty var_order sequence still counts as given. The width is then zero, and only the key ""
  // passes the length check.
  if (argv[7] != Py_None && !var_order) var_order.emplace();
  if (!read_tol_arg(argv[8], tol)) return {};
  const std::string order(bit_order);

  ResolvedContext ctx;
  if (!resolve_solution_context(env, model, sense, ctx)) return {};
  Solution s;
  s.sense = ctx.sense;
  s.timing = timing;
  const size_t n = hist.size();
  // Energies must have one entry per dict entry.
  if (energies && energies->size() != n) return raise_length_mismatch("energies"), PyRef();
  if (energies) s.raw_energies = std::move(energies);
  std::vector<EnvVar> vars = environment_snapshot(ctx.env);
  std::unordered_map<std::string_view, size_t> var_of;
  for (size_t v = 0; v < vars.size(); ++v) var_of.emplace(vars[v].name, v);
  std::vector<std::string> names;
  // Without var_order, every environment variable is named, inverted binaries included. Any
  // non-binary, non-spin variable then fails the type check below.
  if (var_order) {
    names = std::move(*var_order);
  } else {
    for (const EnvVar& v : vars) names.push_back(v.name);
  }
  std::vector<size_t> var_at(names.size());
  std::unordered_set<std::string_view> seen;
  // Each name must exist in the environment and appear once. Unknown names raise
  // SampleUnexpectedVariable before duplicates are looked at.
  for (size_t k = 0; k < names.size(); ++k) {
    auto it = var_of.find(names[k]);
    if (it == var_of.end()) {
      return raise(OrvaneModelError(ErrorKind::SampleUnexpectedVariable, names[k]));
    }
    if (!seen.insert(names[k]).second) {
      // Two characters of every bit string would feed one column.
      return raise_value_error(("var_order names '" + names[k] + "' more than once.").c_str());
    }
    var_at[k] = it->second;
  }
  // Columns in environment order (a variable's position in the snapshot is its order).
  std::vector<size_t> by_env(names.size());
  for (size_t k = 0; k < names.size(); ++k) by_env[k] = k;
  std::stable_sort(by_env.begin(), by_env.end(),
                   [&var_at](size_t a, size_t b) { return var_at[a] < var_at[b]; });
  std::vector<size_t> col_of_pos(names.size());
  std::vector<SampleCol> cols;
  for (size_t r = 0; r < by_env.size(); ++r) {
    const EnvVar& v = vars[var_at[by_env[r]]];
    if (v.vtype != Vtype::Binary && v.vtype != Vtype::Spin) {
      return raise(
          OrvaneModelError(ErrorKind::Translation,
                           "solution contains reference to non-binary or non-spin variables."));
    }
    // col_of_pos maps a bit position to its column, whose index follows environment order.
    col_of_pos[by_env[r]] = cols.size();
    cols.push_back(SampleCol{sample_kind_of(v.vtype), {}});
    cols.back().values.reserve(n);
  }
  // LTR gives character k to names[k]. RTL gives the last character to names[0]. With "01" and
  // names [a, b], RTL sets a from '1' and b from '0'.
  const bool ltr = order == "LTR";
  if (!ltr && order != "RTL") {
    return raise(OrvaneModelError(ErrorKind::Translation, "`bit_order` must be 'RTL' or 'LTR'."));
  }
  const size_t width = names.size();
  s.counts.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const std::string& bits = hist[i].first;
    // Every key must have exactly one character per name. The index in the message is the entry's
    // position in dict order.
    if (bits.size() != width) {
      return raise(
          OrvaneModelError(ErrorKind::SampleIncorrectLength,
                           "sample at index '" + std::to_string(i) + "' has an unexpected length"));
    }
    for (size_t k = 0; k < width; ++k) {
      const char ch = ltr ? bits[k] : bits[width - 1 - k];
      SampleCol& col = cols[col_of_pos[k]];
      const bool spin = col.kind == SampleKind::Spin;
      // For spin variables, '0' maps to +1 and '1' maps to -1. For binary variables the characters
      // map to 0 and 1.
      if (ch == '0') {
        col.values.push_back(spin ? 1.0 : 0.0);
      } else if (ch == '1') {
        col.values.push_back(spin ? -1.0 : 1.0);
      } else {
        return raise(OrvaneModelError(ErrorKind::Translation, "unexpected char in bitstring."));
      }
    }
    s.counts.push_back(hist[i].second);
  }
  // cols[r] belongs to by_env[r], so the columns are inserted in environment order.
  for (size_t r = 0; r < by_env.size(); ++r) {
    s.samples.insert(vars[var_at[by_env[r]]].name, std::move(cols[r]));
  }
  return finish_solution(std::move(s), model, tol, true);
}

// ---- from_random ----------------------------------------------------------------------------

constexpr ParamList kFromRandom{"PySolution.from_random",
                                {"n_samples", "seed", "env", "model", "sense", "tol"}};

// The side a real variable without a bound takes: this far from the bounded side, or
// [-kRealSpan, kRealSpan] when both are open.
constexpr double kRealSpan = 1e6;
// Integers are stored as doubles: the largest double below 2^63 is the largest value that
// converts back to a signed 64-bit integer.
constexpr int64_t kIntegerCap = 9223372036854774784;

// Draws n_samples rows uniformly within each variable's bounds. The same seed gives the same
// values for the same environment.
PyRef from_random(Args args) {
  auto argv = kFromRandom.parse(args);
  if (!argv) return {};
  uint64_t n = 0;
  if (!extract_u64(argv[0], "n_samples", n)) return {};
  std::optional<uint64_t> seed;
  if (argv[1] != Py_None) {
    uint64_t v = 0;
    if (!extract_u64(argv[1], "seed", v)) return {};
    seed = v;
  }
  std::optional<EnvHandle> env;
  std::optional<PyModelPayload> model;
  std::optional<Sense> sense;
  std::optional<double> tol;
  if (!read_env_arg(argv[2], env) || !read_model_arg(argv[3], model) ||
      !read_sense_arg(argv[4], sense) || !read_tol_arg(argv[5], tol)) {
    return {};
  }
  ResolvedContext ctx;
  if (!resolve_solution_context(env, model, sense, ctx)) return {};
  const Instant start = wall_clock_now();
  // Without a seed, the stream is keyed by thread_random_key.
  ChaCha12 rng = seed ? ChaCha12::from_seed(*seed) : ChaCha12(thread_random_key());
  std::vector<EnvVar> vars = environment_snapshot(ctx.env);
  size_t ncols = 0;
  for (const EnvVar& v : vars) ncols += v.vtype == Vtype::InvertedBinary ? 0 : 1;
  // The table is sized as one double per non-inverted column plus one 8-byte slot per row. For
  // example, 1e9 rows and 3 columns need 3.2e10 bytes.
  if (!check_table_size(n, (ncols + 1) * sizeof(double))) return {};
  Solution s;
  s.sense = ctx.sense;
  for (const EnvVar& v : vars) {
    if (v.vtype == Vtype::InvertedBinary) continue;
    SampleCol col{sample_kind_of(v.vtype), {}};
    switch (v.vtype) {
      case Vtype::Binary:
      case Vtype::Spin: {
        // Chosen by index, not by branch: the draws are coin flips no predictor can follow.
        const double values[2] = {v.vtype == Vtype::Binary ? 0.0 : -1.0, 1.0};
        col.values.resize(n);
        double* out = col.values.data();
        for (uint64_t i = 0; i < n; ++i) out[i] = values[rng.next_bool() ? 1 : 0];
        break;
      }
      case Vtype::Integer: {
        // An open side takes the given extreme. A finite bound must lie in [-2^63, 2^63) and is
        // truncated toward zero; NaN fails this test too.
        auto side = [](const Bound& b, int64_t open, int64_t& out) {
          if (b.is_unbounded()) {
            out = open;
            return true;
          }
          const double x = b.value();
          if (!(x >= -0x1p63 && x < 0x1p63)) return false;
          out = static_cast<int64_t>(x);
          return true;
        };
        int64_t high = 0;
        int64_t low = 0;
        if (!side(v.bounds.upper, INT64_MAX, high) || !side(v.bounds.lower, INT64_MIN, low)) {
          return raise(OrvaneModelError(ErrorKind::RandomSampling, "unexpected bounds."));
        }
        // An open upper side (INT64_MAX) is capped to kIntegerCap, so every draw converts back
        // exactly.
        high = std::min(high, kIntegerCap);
        // This fires when a lower bound lies above the upper bound or above the cap.
        if (high < low) return raise(random_sampling_error_from_uniform(false));
        col.values.resize(n);
        for (uint64_t i = 0; i < n; ++i) {
          col.values[i] = static_cast<double>(rng.uniform_i64(low, high));
        }
        break;
      }
      case Vtype::Real: {
        const Bound lo = v.bounds.lower;
        const Bound hi = v.bounds.upper;
        double low = 0.0;
        double high = 0.0;
        // For example, lower 5 with an open upper side gives [5, 1000005], and both sides open
        // gives [-1e6, 1e6].
        if (lo.is_number() && hi.is_number()) {
          low = lo.value();
          high = hi.value();
        } else if (lo.is_number()) {
          low = lo.value();
          high = low + kRealSpan;
        } else if (hi.is_number()) {
          high = hi.value();
          low = high - kRealSpan;
        } else {
          low = -kRealSpan;
          high = kRealSpan;
        }
        // The negated test also rejects NaN bounds.
        if (!(low <= high)) return raise(random_sampling_error_from_uniform(false));
        // A span that overflows is rejected with the flag set. For example, bounds of -1e308 and
        // 1e308 give an infinite high - low.
        if (!std::isfinite(high - low)) return raise(random_sampling_error_from_uniform(true));
        col.values.resize(n);
        for (uint64_t i = 0; i < n; ++i) col.values[i] = rng.uniform_f64(low, high);
        break;
      }
      case Vtype::InvertedBinary:
        break;
    }
    s.samples.insert(v.name, std::move(col));
  }
  // Every drawn row counts once. The timing spans from before seeding to the end of drawing.
  s.counts.assign(n, 1);
  s.timing = Timing{start, wall_clock_now(), std::nullopt};
  return finish_solution(std::move(s), model, tol, true);
}

}  // namespace

// Registers from_arrays, from_counts and from_random as static methods, each under its own
// parameter list.
void add_solution_array_constructors(ClassOf<SolutionHandle>& def) {
  def.static_method<&from_arrays>(kFromArrays)
      .static_method<&from_counts>(kFromCounts)
      .static_method<&from_random>(kFromRandom);
}

}  // namespace om::py
