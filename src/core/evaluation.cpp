#include "core/evaluation.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/model_walks.h"

namespace om {

bool compare_within(Comparator c, double lhs, double rhs, double tol) {
  bool exact = false;
  switch (c) {
    case Comparator::Eq:
      exact = lhs == rhs;
      break;
    case Comparator::Le:
      exact = lhs <= rhs;
      break;
    case Comparator::Ge:
      exact = lhs >= rhs;
      break;
  }
  if (exact) return true;
  if (!std::isfinite(lhs) || !std::isfinite(rhs)) return false;
  double violation = 0.0;
  switch (c) {
    case Comparator::Eq:
      violation = std::fabs(lhs - rhs);
      break;
    case Comparator::Le:
      violation = lhs - rhs;
      break;
    case Comparator::Ge:
      violation = rhs - lhs;
      break;
  }
  const double threshold =
      std::max(std::max(std::fabs(lhs), std::fabs(rhs)), 1.0) * kMachineEpsilon + tol;
  return threshold >= violation;
}

Result<bool> compare_with_tolerance(Comparator c, double lhs, double rhs,
                                    std::optional<double> tol) {
  OM_ASSIGN_OR_RETURN(const double t, resolve_tolerance(tol));
  return compare_within(c, lhs, rhs, t);
}

Status fill_dense_sample(const EnvHandle& env, std::span<const VarIdx> indices, DenseSample& x,
                         const SampleLookup& source) {
  auto guard = env.read();
  // Sized by the variables actually filled, not by the environment's counter: identical results
  // without a huge array for an environment that handed out many indices.
  uint32_t top = 0;
  bool any = false;
  for (VarIdx idx : indices) {
    top = std::max(top, idx.v);
    any = true;
  }
  if (any && x.size() <= top) x.resize(static_cast<size_t>(top) + 1, 0.0);
  for (VarIdx idx : indices) {
    OM_ASSIGN_OR_RETURN(const Variable* var, guard->variable_by_index(idx));
    std::optional<double> value;
    if (var->vtype == Vtype::InvertedBinary) {
      if (!var->inverted) internal_failure("inverted binary variable without a partner");
      OM_ASSIGN_OR_RETURN(const Variable* partner, guard->variable_by_index(*var->inverted));
      value = source(partner->name);
      if (!value) return fail(ErrorKind::VariableNotExisting, partner->name);
      *value = 1.0 - *value;
    } else {
      value = source(var->name);
      if (!value) return fail(ErrorKind::VariableNotExisting, var->name);
    }
    x[idx.v] = *value;
  }
  return {};
}

namespace {

double slot(std::span<const double> x, VarIdx idx) {
  if (idx.v >= x.size()) internal_failure("variable index beyond the dense sample");
  return x[idx.v];
}

}  // namespace

double expression_evaluate_sample(const Expression& e, std::span<const double> x) {
  double acc = e.offset;
  for (const OneVarTerm& t : e.linear.biases.terms()) acc = acc + t.bias * slot(x, t.idx);
  if (e.quadratic) {
    for (const TwoVarTerm& row : e.quadratic->adj()) {
      for (const OneVarTerm& t : row.neighborhood.terms()) {
        acc = acc + (slot(x, row.idx) * slot(x, t.idx)) * t.bias;
      }
    }
  }
  if (e.higher_order) {
    std::vector<VarIdx> key;
    for (const HigherOrder::Entry& entry : *e.higher_order) {
      parse_higher_order_key_into(entry.key, key);
      double p = entry.bias;
      for (VarIdx idx : key) p = p * slot(x, idx);
      acc = acc + p;
    }
  }
  return acc;
}

namespace {

// Values of the variables of one named sample, looked up when a term first meets them. Indices
// near those already seen live in a dense table; one far beyond them goes to a map, so a few
// huge indices never size the table.
class NamedValues {
 public:
  NamedValues(const Environment& env, const SampleLookup& source) : env_(env), source_(source) {}

  // True once the variable has its value; false, with the failure kept, when it cannot have one.
  bool ensure(VarIdx idx) { return (idx.v < known_.size() && known_[idx.v] != 0) || resolve(idx); }
  // The value of an ensured variable.
  double value(VarIdx idx) const {
    return idx.v < known_.size() && known_[idx.v] != 0 ? values_[idx.v] : far_.at(idx.v);
  }
  // The dense table: known flags and values, `size` slots each.
  const uint8_t* known() const { return known_.data(); }
  const double* dense() const { return values_.data(); }
  size_t size() const { return known_.size(); }
  // Every index below it is known: sorted terms ending below it need no test.
  uint32_t known_prefix() const { return prefix_; }
  Failure failure() { return fail(std::move(*failure_)); }

 private:
  // The rules of fill_dense_sample for one variable.
  bool resolve(VarIdx idx) {
    if (far_.count(idx.v) != 0) return true;
    Result<const Variable*> var = env_.variable_by_index(idx);
    if (!var) return failed(std::move(var).error());
    std::optional<double> value;
    if ((*var)->vtype == Vtype::InvertedBinary) {
      if (!(*var)->inverted) internal_failure("inverted binary variable without a partner");
      Result<const Variable*> partner = env_.variable_by_index(*(*var)->inverted);
      if (!partner) return failed(std::move(partner).error());
      value = source_((*partner)->name);
      if (!value) return failed(OrvaneModelError(ErrorKind::VariableNotExisting, (*partner)->name));
      *value = 1.0 - *value;
    } else {
      value = source_((*var)->name);
      if (!value) return failed(OrvaneModelError(ErrorKind::VariableNotExisting, (*var)->name));
    }
    ++count_;
    const size_t dense_limit = 8 * (count_ + 512);
    if (idx.v < dense_limit) {
      if (idx.v >= known_.size()) {
        const size_t size = std::min(dense_limit, std::max<size_t>(idx.v + 1, 2 * known_.size()));
        known_.resize(size, 0);
        values_.resize(size, 0.0);
      }
      known_[idx.v] = 1;
      values_[idx.v] = *value;
      while (prefix_ < known_.size() && known_[prefix_] != 0) ++prefix_;
    } else {
      far_.emplace(idx.v, *value);
    }
    return true;
  }
  bool failed(OrvaneModelError err) {
    failure_ = std::move(err);
    return false;
  }

  const Environment& env_;
  const SampleLookup& source_;
  std::vector<uint8_t> known_;
  std::vector<double> values_;
  std::unordered_map<uint32_t, double> far_;
  size_t count_ = 0;
  uint32_t prefix_ = 0;
  std::optional<OrvaneModelError> failure_;
};

// The running sum over terms whose variables already have their values, and how many terms it
// took: the loops stop at the first variable not yet looked up, which the caller looks up before
// going on. Out of line: inlined, the sum would share the caller's stack slot (it lives across
// the look-ups) and make a round trip through memory on every term.
struct Partial {
  double acc;
  size_t done;
};

[[gnu::noinline]] Partial add_linear_known(double acc, const OneVarTerm* t, size_t n,
                                           const NamedValues& values) {
  const uint8_t* known = values.known();
  const double* x = values.dense();
  const size_t size = values.size();
  size_t k = 0;
  for (; k < n; ++k) {
    const uint32_t i = t[k].idx.v;
    if (i >= size || known[i] == 0) break;
    acc = acc + t[k].bias * x[i];
  }
  return {acc, k};
}

[[gnu::noinline]] double add_pairs(double acc, double xr, const OneVarTerm* t, size_t n,
                                   const double* x) {
  for (size_t k = 0; k < n; ++k) acc = acc + (xr * x[t[k].idx.v]) * t[k].bias;
  return acc;
}

[[gnu::noinline]] Partial add_pairs_known(double acc, double xr, const OneVarTerm* t, size_t n,
                                          const NamedValues& values) {
  const uint8_t* known = values.known();
  const double* x = values.dense();
  const size_t size = values.size();
  size_t k = 0;
  for (; k < n; ++k) {
    const uint32_t i = t[k].idx.v;
    if (i >= size || known[i] == 0) break;
    acc = acc + (xr * x[i]) * t[k].bias;
  }
  return {acc, k};
}

}  // namespace

// The arithmetic is expression_evaluate_sample's, operation for operation and in its order.
Result<double> expression_evaluate_by_name(const Expression& e, const SampleLookup& source) {
  const auto& linear = e.linear.biases.terms();
  if (linear.empty() && !e.quadratic && !e.higher_order) return e.offset;
  if (!e.envidx) internal_failure("expression terms without an environment");
  auto env = e.envidx.read();
  NamedValues values(*env, source);
  double acc = e.offset;
  for (size_t k = 0; k < linear.size();) {
    const Partial part = add_linear_known(acc, linear.data() + k, linear.size() - k, values);
    acc = part.acc;
    k += part.done;
    if (k == linear.size()) break;
    const OneVarTerm& t = linear[k++];
    if (!values.ensure(t.idx)) return values.failure();
    acc = acc + t.bias * values.value(t.idx);
  }
  if (e.quadratic) {
    for (const TwoVarTerm& row : e.quadratic->adj()) {
      const auto& terms = row.neighborhood.terms();
      if (terms.empty()) continue;  // a row without pairs names no variable
      if (!values.ensure(row.idx)) return values.failure();
      const double xr = values.value(row.idx);
      if (terms.back().idx.v < values.known_prefix()) {
        acc = add_pairs(acc, xr, terms.data(), terms.size(), values.dense());
        continue;
      }
      for (size_t k = 0; k < terms.size();) {
        const Partial part = add_pairs_known(acc, xr, terms.data() + k, terms.size() - k, values);
        acc = part.acc;
        k += part.done;
        if (k == terms.size()) break;
        const OneVarTerm& t = terms[k++];
        if (!values.ensure(t.idx)) return values.failure();
        acc = acc + (xr * values.value(t.idx)) * t.bias;
      }
    }
  }
  if (e.higher_order) {
    std::vector<VarIdx> key;
    for (const HigherOrder::Entry& entry : *e.higher_order) {
      parse_higher_order_key_into(entry.key, key);
      double p = entry.bias;
      for (VarIdx idx : key) {
        if (!values.ensure(idx)) return values.failure();
        p = p * values.value(idx);
      }
      acc = acc + p;
    }
  }
  return acc;
}

namespace {

Failure not_contained(const std::string& name) {
  return fail(ErrorKind::Evaluation, "variable '" + name + "' is not contained in sample");
}

// The sample columns of the model's variables, found when a term first asks. An inverted
// binary variable gets a column of its own, 1.0 minus its partner's. Any variable that cannot be
// given a column (gone, no column, partner gone or without a column) only marks the call failed:
// the caller then lists the variables to name the failure the documented order picks.
class ModelColumns {
 public:
  ModelColumns(const Environment& env, const Solution& solution, size_t n)
      : env_(env), solution_(solution), n_(n) {}

  // Null when the variable has no column.
  const double* get(VarIdx idx) {
    if (idx.v < dense_.size() && dense_[idx.v] != nullptr) return dense_[idx.v];
    return resolve(idx);
  }

 private:
  const double* resolve(VarIdx idx) {
    if (auto it = far_.find(idx.v); it != far_.end()) return it->second;
    const Variable* var = env_.find(idx);
    if (var == nullptr) return nullptr;
    const double* col = nullptr;
    if (var->vtype == Vtype::InvertedBinary) {
      if (!var->inverted) internal_failure("inverted binary variable without a partner");
      const Variable* partner = env_.find(*var->inverted);
      if (partner == nullptr) return nullptr;
      const SampleCol* source = solution_.samples.find(partner->name);
      if (source == nullptr) return nullptr;
      std::vector<double>& own = inverted_.emplace_back(n_);
      for (size_t i = 0; i < n_; ++i) own[i] = 1.0 - source->values[i];
      col = own.data();
    } else {
      const SampleCol* source = solution_.samples.find(var->name);
      if (source == nullptr) return nullptr;
      col = source->values.data();
    }
    // A column without samples may have no storage: any non-null address stands for it.
    if (col == nullptr) col = &kNoSamples;
    ++count_;
    const size_t dense_limit = 8 * (count_ + 512);
    if (idx.v < dense_limit) {
      if (idx.v >= dense_.size()) {
        dense_.resize(std::min(dense_limit, std::max<size_t>(idx.v + 1, 2 * dense_.size())),
                      nullptr);
      }
      dense_[idx.v] = col;
    } else {
      far_.emplace(idx.v, col);
    }
    return col;
  }

  static constexpr double kNoSamples = 0.0;
  const Environment& env_;
  const Solution& solution_;
  size_t n_;
  std::vector<const double*> dense_;
  std::unordered_map<uint32_t, const double*> far_;
  std::deque<std::vector<double>> inverted_;  // stable addresses
  size_t count_ = 0;
};

// Samples per block: each term's pass over a block finds the block's slice of its columns in
// cache, and the terms are read once per block rather than once per sample.
constexpr size_t kSampleBlock = 256;

// The per-term passes over a block. A full block has a fixed length, which lets the compiler use
// vector instructions: lane by lane they round as the scalar ones do. The sums never share
// storage with the columns they read.
void add_scaled(double* __restrict acc, const double* __restrict x, double b, size_t len) {
  if (len == kSampleBlock) {
    for (size_t i = 0; i < kSampleBlock; ++i) acc[i] = acc[i] + b * x[i];
    return;
  }
  for (size_t i = 0; i < len; ++i) acc[i] = acc[i] + b * x[i];
}

void add_pair(double* __restrict acc, const double* __restrict xr, const double* __restrict xp,
              double b, size_t len) {
  if (len == kSampleBlock) {
    for (size_t i = 0; i < kSampleBlock; ++i) acc[i] = acc[i] + (xr[i] * xp[i]) * b;
    return;
  }
  for (size_t i = 0; i < len; ++i) acc[i] = acc[i] + (xr[i] * xp[i]) * b;
}

void mul_into(double* __restrict p, const double* __restrict x, size_t len) {
  if (len == kSampleBlock) {
    for (size_t i = 0; i < kSampleBlock; ++i) p[i] = p[i] * x[i];
    return;
  }
  for (size_t i = 0; i < len; ++i) p[i] = p[i] * x[i];
}

void add_into(double* __restrict acc, const double* __restrict p, size_t len) {
  if (len == kSampleBlock) {
    for (size_t i = 0; i < kSampleBlock; ++i) acc[i] = acc[i] + p[i];
    return;
  }
  for (size_t i = 0; i < len; ++i) acc[i] = acc[i] + p[i];
}

// acc[k] receives the expression's value on sample lo + k (k < len), term after term, each term
// over the whole block: per sample the same operations in the same order as
// expression_evaluate_sample. False when a variable has no column (acc is then partly written).
bool evaluate_columns(const Expression& e, ModelColumns& cols, size_t lo, size_t len, double* acc) {
  std::fill(acc, acc + len, e.offset);
  for (const OneVarTerm& t : e.linear.biases.terms()) {
    const double* col = cols.get(t.idx);
    if (col == nullptr) return false;
    add_scaled(acc, col + lo, t.bias, len);
  }
  if (e.quadratic) {
    for (const TwoVarTerm& row : e.quadratic->adj()) {
      const auto& terms = row.neighborhood.terms();
      if (terms.empty()) continue;
      const double* row_col = cols.get(row.idx);
      if (row_col == nullptr) return false;
      const double* xr = row_col + lo;
      for (const OneVarTerm& t : terms) {
        const double* col = cols.get(t.idx);
        if (col == nullptr) return false;
        add_pair(acc, xr, col + lo, t.bias, len);
      }
    }
  }
  if (e.higher_order) {
    std::vector<VarIdx> key;
    std::vector<double> p(len);
    for (const HigherOrder::Entry& entry : *e.higher_order) {
      parse_higher_order_key_into(entry.key, key);
      std::fill(p.begin(), p.end(), entry.bias);
      for (VarIdx idx : key) {
        const double* col = cols.get(idx);
        if (col == nullptr) return false;
        mul_into(p.data(), col + lo, len);
      }
      add_into(acc, p.data(), len);
    }
  }
  return true;
}

// The failure a variable without a column leads to, found by listing as the documented order
// requires: a gone variable or one not contained in the sample (first along the model's variable
// walk), then, with samples, the first variable of the fill order that cannot be filled. Without
// samples there may be none: the call then succeeds.
Status listing_failure(const Model& model, const Solution& solution, size_t n) {
  OM_ASSIGN_OR_RETURN(std::vector<VarRef> vars, model_variable_refs(model));
  {
    auto env = model.environment.read();
    for (const VarRef& v : vars) {
      OM_ASSIGN_OR_RETURN(const Variable* var, env->variable_by_index(v.idx));
      if (solution.samples.find(var->name) == nullptr) return not_contained(var->name);
    }
  }
  if (n == 0) return {};
  const std::vector<VarIdx> fill_order = model_all_variable_indices(model);
  auto env = model.environment.read();
  for (VarIdx idx : fill_order) {
    OM_ASSIGN_OR_RETURN(const Variable* var, env->variable_by_index(idx));
    const Variable* named = var;
    if (var->vtype == Vtype::InvertedBinary) {
      if (!var->inverted) internal_failure("inverted binary variable without a partner");
      OM_ASSIGN_OR_RETURN(named, env->variable_by_index(*var->inverted));
    }
    if (solution.samples.find(named->name) == nullptr)
      return fail(ErrorKind::VariableNotExisting, named->name);
  }
  internal_failure("a model variable without a column, which the listing does not find");
}

// One column's bound test, resolved once per call.
struct BoundSlot {
  const std::string* name = nullptr;
  const SampleCol* col = nullptr;
  std::optional<Bounds> bounds;  // nullopt: the name is no variable of the environment
};

}  // namespace

Result<Solution> model_evaluate_solution(const Model& model, const Solution& solution,
                                         std::optional<double> tol) {
  const size_t n = solution.num_samples();
  for (const auto& entry : solution.samples) {
    if (entry.col.values.size() < n) internal_failure("solution column shorter than the first");
  }

  Solution out;
  out.timing = solution.timing;
  out.samples = solution.samples;
  out.counts = solution.counts;
  out.raw_energies = solution.raw_energies;
  out.sense = solution.sense;
  out.obj_values.emplace();
  out.feasible.emplace();
  std::vector<std::vector<bool>*> constraint_flags;
  constraint_flags.reserve(model.constraints.size());
  for (const auto& entry : model.constraints) out.constraints[entry.key].clear();
  // Pointers into the map are stable once every key is in.
  for (const auto& entry : model.constraints)
    constraint_flags.push_back(&out.constraints[entry.key]);
  std::vector<std::vector<bool>*> bound_flags;
  for (const auto& entry : solution.samples) out.variable_bounds[entry.name];
  for (const auto& entry : solution.samples)
    bound_flags.push_back(&out.variable_bounds[entry.name]);

  const bool tol_valid = tolerance_is_valid(tol);
  const double t = tol ? *tol : kDefaultTolerance;
  std::vector<bool> constraints_ok(n, true);
  std::vector<BoundSlot> bound_slots;
  bound_slots.reserve(solution.samples.size());
  bool complete = true;
  {
    auto env = model.environment.read();
    ModelColumns cols(*env, solution, n);
    std::vector<double>& obj = *out.obj_values;
    obj.resize(n);
    for (std::vector<bool>* flags : constraint_flags) flags->resize(n);
    std::vector<double> lhs(std::min(n, kSampleBlock));
    // One block at least: without samples the walk still finds every variable's column.
    for (size_t lo = 0; complete && (lo == 0 || lo < n); lo += kSampleBlock) {
      const size_t len = std::min(kSampleBlock, n - lo);
      complete = evaluate_columns(model.objective, cols, lo, len, obj.data() + lo);
      size_t k = 0;
      for (const auto& entry : model.constraints) {
        if (!complete) break;
        const Constraint& c = entry.constraint;
        complete = evaluate_columns(c.lhs, cols, lo, len, lhs.data());
        std::vector<bool>& flags = *constraint_flags[k++];
        for (size_t i = 0; i < len; ++i) {
          const bool ok = compare_within(c.comparator, lhs[i], c.rhs, t);
          flags[lo + i] = ok;
          constraints_ok[lo + i] = constraints_ok[lo + i] && ok;
        }
      }
    }
    if (complete) {
      for (const auto& entry : solution.samples) {
        BoundSlot b;
        b.name = &entry.name;
        b.col = &entry.col;
        Result<VarIdx> idx = env->name_index_lookup(entry.name);
        if (idx) {
          if (const Variable* var = env->find(*idx)) b.bounds = var->bounds;
        }
        bound_slots.push_back(b);
      }
    }
  }
  if (!complete) {
    // Taken after the environment's lock is let go: the listing takes it again.
    OM_TRY(listing_failure(model, solution, n));
    return out;  // no samples: nothing was evaluated
  }
  if (n == 0) return out;
  // Checked once every block is evaluated, yet the failures are those the first sample meets,
  // in its order: once every variable has its value and every constraint its side.
  if (!model.constraints.empty() && !tol_valid)
    return fail(ErrorKind::InvalidTolerance, std::string(kInvalidToleranceText));
  for (const BoundSlot& b : bound_slots) {
    if (!b.bounds) return fail(ErrorKind::VariableNotExisting, *b.name);
    if (!tol_valid) return fail(ErrorKind::InvalidTolerance, std::string(kInvalidToleranceText));
  }

  // Bounds column by column (the same flags as sample by sample, read in storage order).
  std::vector<bool>& feasible = *out.feasible;
  feasible = std::move(constraints_ok);
  for (size_t j = 0; j < bound_slots.size(); ++j) {
    const BoundSlot& b = bound_slots[j];
    const std::vector<double>& values = b.col->values;
    std::vector<bool>& flags = *bound_flags[j];
    flags.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const double v = values[i];
      const bool lower = b.bounds->lower.is_unbounded() ||
                         compare_within(Comparator::Ge, v, b.bounds->lower.value(), t);
      const bool upper = b.bounds->upper.is_unbounded() ||
                         compare_within(Comparator::Le, v, b.bounds->upper.value(), t);
      flags[i] = lower && upper;
      if (!(lower && upper)) feasible[i] = false;
    }
  }
  return out;
}

Result<double> expression_evaluate_solution_sample(const Expression& e, const Solution& s,
                                                   size_t index) {
  const size_t n = s.num_samples();
  if (index >= n) {
    return fail(ErrorKind::IndexOutOfBounds, std::to_string(index) + ", is " + std::to_string(n));
  }
  const SampleLookup source = [&](std::string_view name) -> std::optional<double> {
    const SampleCol* col = s.samples.find(name);
    if (col == nullptr) return std::nullopt;
    if (index >= col->values.size()) internal_failure("sample column shorter than the table");
    return col->values[index];
  };
  return expression_evaluate_by_name(e, source);
}

Result<std::vector<double>> expression_evaluate_solution(const Expression& e, const Solution& s) {
  const size_t n = s.num_samples();
  std::vector<double> out(n);
  if (n == 0) return out;
  const bool constant = e.linear.biases.terms().empty() && !e.quadratic && !e.higher_order;
  if (constant) {
    std::fill(out.begin(), out.end(), e.offset);
    return out;
  }
  if (!e.envidx) internal_failure("expression terms without an environment");
  bool complete = true;
  {
    auto env = e.envidx.read();
    ModelColumns cols(*env, s, n);
    for (size_t lo = 0; lo < n && complete; lo += kSampleBlock) {
      complete = evaluate_columns(e, cols, lo, std::min(kSampleBlock, n - lo), out.data() + lo);
    }
  }
  if (complete) return out;
  // A variable without a column: the first sample meets it, and its lookup names the failure.
  OM_TRY(expression_evaluate_solution_sample(e, s, 0));
  internal_failure("a variable without a column, which the lookup by name finds");
}

}  // namespace om
