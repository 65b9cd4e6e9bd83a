// The constrained-to-unconstrained pipeline against building its output model directly, and the
// backward walk of many samples through its record (run by hand: `make bench`, then
// build/bench/bench_passes).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "core/constraint.h"
#include "core/expression_builder.h"
#include "core/model.h"
#include "core/products.h"
#include "transform/builtin_passes.h"
#include "transform/integer_to_binary.h"
#include "transpiler/manager.h"
#include "transpiler/registry.h"

namespace om {
namespace {

// kTerms is the number of distinct variables in each row; kUpper is every integer's upper bound
// and also scales each row's range.
constexpr int kTerms = 10;
constexpr double kUpper = 100.0;

// n integer variables in [0, 100], a linear objective, and n inequality constraints of 10 terms
// (half "<=", half ">="), with whole coefficients in [-9, 9] and a right side inside the range.
struct Instance {
  // Rows keep the terms, comparator and right side beside the model, so BM_BuildOutputDirectly can
  // rebuild each penalty without reading the constraints back.
  struct Row {
    std::vector<std::pair<int, double>> terms;
    Comparator comparator;
    double rhs;
  };
  int n;
  std::vector<Row> rows;
  Model model;

  // The fixed seed makes a given size produce the same instance in every benchmark.
  explicit Instance(int size) : n(size), model(model_new_with_environment("bench")) {
    std::mt19937_64 rng(42);
    std::vector<VarRef> vars;
    for (int i = 0; i < n; ++i) {
      LazyBounds b{Bound::number(0), Bound::number(kUpper)};
      vars.push_back(
          add_variable_locked(model.environment, "x" + std::to_string(i), Vtype::Integer, b)
              .value());
    }
    ExpressionBuilder objective(model.environment);
    // Objective coefficients cycle through 1 to 7; BM_BuildOutputDirectly repeats the same
    // formula.
    for (int i = 0; i < n; ++i) objective.add_linear(vars[i].idx, 1.0 + i % 7);
    model.objective = objective.finish();
    for (int r = 0; r < n; ++r) {
      Row row;
      std::vector<int> picked;
      // Distinct indices are drawn by rejection, so this needs n of at least kTerms or the loop
      // never ends.
      while (static_cast<int>(picked.size()) < kTerms) {
        int v = static_cast<int>(rng() % n);
        if (std::find(picked.begin(), picked.end(), v) == picked.end()) picked.push_back(v);
      }
      std::sort(picked.begin(), picked.end());
      // Because every variable lies in [0, kUpper], lo sums the negative terms at the upper bound
      // (the smallest left side) and hi sums the positive ones (the largest).
      double lo = 0, hi = 0;
      for (int v : picked) {
        double c = 1.0 + static_cast<double>(rng() % 9);
        if (rng() % 2) c = -c;
        row.terms.emplace_back(v, c);
        (c < 0 ? lo : hi) += c * kUpper;
      }
      // Odd rows are ">=" and even rows "<=".
      row.comparator = r % 2 ? Comparator::Ge : Comparator::Le;
      // The floor of the midpoint keeps the right side inside [lo, hi]; for example, lo = -500 and
      // hi = 1200 give 350.
      row.rhs = std::floor((lo + hi) / 2);
      ExpressionBuilder lhs(model.environment);
      for (auto [v, c] : row.terms) lhs.add_linear(vars[v].idx, c);
      auto c = constraint_new(lhs.finish(), row.comparator, row.rhs, "c" + std::to_string(r));
      (void)constraints_add(model.constraints, std::move(c).value(), std::nullopt);
      rows.push_back(std::move(row));
    }
  }
};

StepList pipeline_steps() { return {Pass(constrained_to_unconstrained_pipeline(1.0))}; }

void BM_ConstrainedToUnconstrained(benchmark::State& state) {
  Instance inst(static_cast<int>(state.range(0)));
  StepList steps = pipeline_steps();
  size_t terms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The clone and the fresh context are kept out of the timing, so only run_steps is measured.
    Model work = model_deep_clone(inst.model);
    PassContext context;
    state.ResumeTiming();
    auto record = run_steps(work, steps, context);
    if (!record) state.SkipWithError(record.error().error.text().c_str());
    state.PauseTiming();
    terms = expression_term_count(work.objective);
    // The moved-out objective lands in a temporary model destroyed at the end of this statement,
    // while timing is paused, so its teardown is not measured.
    Model().objective = std::move(work.objective);  // freed outside the timing
    state.ResumeTiming();
  }
  state.counters["output_terms"] = static_cast<double>(terms);
  // Along with Complexity() at registration, this fits the time against the instance size.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ConstrainedToUnconstrained)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The same output model built by hand: the binaries of every integer and slack variable, the
// objective over them, and each constraint's penalty (lhs - slack - rhs)² added to it.
void BM_BuildOutputDirectly(benchmark::State& state) {
  Instance inst(static_cast<int>(state.range(0)));
  // The binary weights for [0, kUpper] are computed once and reused for every integer.
  const std::vector<uint64_t> int_coefficients =
      integer_to_binary_coefficients(static_cast<uint64_t>(kUpper));
  for (auto _ : state) {
    Model out = model_new_with_environment("bench");
    const EnvHandle& env = out.environment;
    // bits[i] holds the indices of the binaries that stand in for integer i.
    std::vector<std::vector<VarIdx>> bits(inst.n);
    for (int i = 0; i < inst.n; ++i) {
      for (size_t k = 0; k < int_coefficients.size(); ++k) {
        bits[i].push_back(add_variable_locked(env,
                                              "x" + std::to_string(i) + "_b" + std::to_string(k),
                                              Vtype::Binary, std::nullopt)
                              ->idx);
      }
    }
    ExpressionBuilder objective(env);
    for (int i = 0; i < inst.n; ++i)
      for (size_t k = 0; k < bits[i].size(); ++k)
        objective.add_linear(bits[i][k], (1.0 + i % 7) * static_cast<double>(int_coefficients[k]));
    // This is the largest objective coefficient, 7 times the largest bit weight; it scales every
    // penalty.
    double max_bias = 7.0 * static_cast<double>(int_coefficients.back());
    for (size_t r = 0; r < inst.rows.size(); ++r) {
      const auto& row = inst.rows[r];
      // A ">=" row is negated so that every row reads sign·lhs ≤ sign·rhs.
      const double sign = row.comparator == Comparator::Ge ? -1.0 : 1.0;
      double lo = 0;
      ExpressionBuilder d(env);
      for (auto [v, c] : row.terms) {
        const double sc = sign * c;
        if (sc < 0) lo += sc * kUpper;
        for (size_t k = 0; k < bits[v].size(); ++k)
          d.add_linear(bits[v][k], sc * static_cast<double>(int_coefficients[k]));
      }
      const double hi = sign * row.rhs;
      // The slack spans hi - lo. The midpoint right side keeps this non-negative for both
      // comparators: for "<=" it is rhs - lo, and for ">=" it is the row's maximum minus rhs.
      const auto slack = integer_to_binary_coefficients(static_cast<uint64_t>(hi - lo));
      // d is sign·lhs - lo - slack, which is zero exactly when sign·lhs lies in [lo, hi] and the
      // slack makes up the difference.
      d.add_constant(-lo);
      for (size_t k = 0; k < slack.size(); ++k) {
        VarIdx s =
            add_variable_locked(env, "slack_c" + std::to_string(r) + "_b" + std::to_string(k),
                                Vtype::Binary, std::nullopt)
                ->idx;
        d.add_linear(s, -static_cast<double>(slack[k]));
      }
      Expression p = d.finish();
      // The penalty is squared by multiplying it by a clone of itself.
      Expression copy = clone_expression(p);
      (void)expression_mul_assign(p, copy);
      expression_scale_in_place(p, max_bias);
      (void)objective.add_expression_owned(std::move(p));
    }
    out.objective = objective.finish();
    benchmark::DoNotOptimize(out.objective.offset);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildOutputDirectly)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Backward of many samples through the pipeline's record (a smaller model keeps the sample table
// in memory: about 200 binary columns).
void BM_BackwardThroughRecord(benchmark::State& state) {
  // The backward steps are registered before the record is walked.
  register_builtin_backwards();
  Instance inst(10);
  Model work = model_deep_clone(inst.model);
  PassContext context;
  StepList steps = pipeline_steps();
  // The pipeline runs once, outside the loop; only the backward walk is timed.
  auto record = run_steps(work, steps, context);
  if (!record) {
    state.SkipWithError(record.error().error.text().c_str());
    return;
  }
  const size_t samples = static_cast<size_t>(state.range(0));
  Solution sol;
  std::mt19937_64 rng(7);
  // One random 0/1 column of `samples` values is added for each variable of the transformed
  // environment.
  work.environment.read()->for_each([&](VarIdx, const Variable& v) {
    std::vector<double> values(samples);
    for (double& x : values) x = static_cast<double>(rng() % 2);
    (void)solution_add_binary_column(sol, v.name, std::move(values), std::nullopt);
  });
  // Each sample gets count 1 and objective value 0.
  sol.counts.assign(samples, 1);
  sol.obj_values = std::vector<double>(samples, 0.0);
  state.counters["columns"] = static_cast<double>(sol.samples.size());
  for (auto _ : state) {
    state.PauseTiming();
    // The copy is taken outside the timing, since backward_through_record consumes the solution it
    // is given.
    Solution copy = sol;
    state.ResumeTiming();
    auto back = backward_through_record(*record, std::move(copy));
    if (!back) state.SkipWithError(back.error().text().c_str());
    benchmark::DoNotOptimize(back);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BackwardThroughRecord)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
}  // namespace om

namespace om {
namespace {

// Binary-spin on an Ising model: n spins, 5n random couplings and a field on every spin.
void BM_BinarySpinIsing(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Model model = model_new_with_environment("ising");
  std::vector<VarRef> spins;
  for (int i = 0; i < n; ++i)
    spins.push_back(
        add_variable_locked(model.environment, "s" + std::to_string(i), Vtype::Spin, std::nullopt)
            .value());
  std::mt19937_64 rng(3);
  ExpressionBuilder objective(model.environment);
  // Fields cycle through 1 to 3.
  for (int i = 0; i < n; ++i) objective.add_linear(spins[i].idx, 1.0 + i % 3);
  for (int k = 0; k < 5 * n; ++k) {
    const int a = static_cast<int>(rng() % n);
    const int b = static_cast<int>(rng() % n);
    // Draws with a == b are skipped, so a model has at most 5n couplings; a pair drawn more than
    // once is passed to add_quadratic again.
    if (a != b) objective.add_quadratic(spins[a].idx, spins[b].idx, 1.0 + k % 5);
  }
  model.objective = objective.finish();
  BinarySpinPass pass(Vtype::Binary, std::string("b"));
  for (auto _ : state) {
    state.PauseTiming();
    // Each iteration runs the pass on a fresh clone made outside the timing.
    Model work = model_deep_clone(model);
    PassContext context;
    state.ResumeTiming();
    auto art = pass.run(work, context);
    if (!art) state.SkipWithError(art.error().text().c_str());
  }
  state.SetComplexityN(n);
}
BENCHMARK(BM_BinarySpinIsing)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace om
