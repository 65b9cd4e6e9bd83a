// Micro-benchmarks of the expression engine's hot paths (run by hand: `make bench`, then
// build/bench/bench_expression).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/environment.h"
#include "core/evaluation.h"
#include "core/expression.h"

namespace om {
namespace {

// One environment per size, built once outside the timed loops.
struct Fixture {
  // Each fixture owns its own environment, and vars[k] is the reference returned when the variable
  // named "x" followed by k was added.
  EnvHandle env = EnvHandle::make();
  std::vector<VarRef> vars;
  Fixture(int n, Vtype vtype) {
    vars.reserve(n);
    for (int k = 0; k < n; ++k)
      vars.push_back(
          add_variable_locked(env, "x" + std::to_string(k), vtype, std::nullopt).value());
  }
};

// Only three fixtures exist: n == 1000000 always gives the million real variables whatever vtype
// is, and any other n gives 2000 variables of Real, or 2000 of Binary for every other vtype. Each
// is a function-local static built on its first call, which every benchmark makes before its timed
// loop.
const Fixture& fixture(int n, Vtype vtype) {
  if (n == 1000000) {
    static Fixture million(1000000, Vtype::Real);
    return million;
  }
  if (vtype == Vtype::Real) {
    static Fixture reals(2000, Vtype::Real);
    return reals;
  }
  static Fixture binaries(2000, Vtype::Binary);
  return binaries;
}

// e += x_k for 10^6 variables in index order (the checked in-place form behind `+=`/quicksum).
void BM_SumVariablesInOrder(benchmark::State& state) {
  const Fixture& f = fixture(1000000, Vtype::Real);
  for (auto _ : state) {
    // The expression is created inside the loop so each iteration sums into an empty one.
    Expression e(f.env);
    for (const VarRef& v : f.vars)
      if (!expression_add_variable_in_place(e, v, 1.0)) state.SkipWithError("add failed");
    // Handing the term storage to DoNotOptimize keeps the compiler from dropping the whole sum.
    benchmark::DoNotOptimize(e.linear.biases.terms().data());
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_SumVariablesInOrder)->Unit(benchmark::kMillisecond);

// The bare term store: linear_add_term for 10^6 ascending indices.
void BM_LinearAddTermInOrder(benchmark::State& state) {
  for (auto _ : state) {
    Linear lin;
    // No environment is involved: the indices go straight into the bare store in ascending order.
    for (uint32_t k = 0; k < 1000000; ++k) linear_add_term(lin, VarIdx(k), 1.0);
    benchmark::DoNotOptimize(lin.biases.terms().data());
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_LinearAddTermInOrder)->Unit(benchmark::kMillisecond);

// The same indices descending, and shuffled, then one read (which merges the waiting additions).
void linear_add_terms_out_of_order(benchmark::State& state, bool shuffled) {
  std::vector<uint32_t> order(1000000);
  // The order starts descending: order[0] is 999999 and order[999999] is 0.
  for (size_t k = 0; k < order.size(); ++k)
    order[k] = static_cast<uint32_t>(order.size() - 1 - k);
  // The fixed seed gives the same shuffled order on every run, so timings stay comparable.
  if (shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(1));
  for (auto _ : state) {
    Linear lin;
    for (uint32_t k : order) linear_add_term(lin, VarIdx(k), 1.0);
    benchmark::DoNotOptimize(lin.biases.terms().data());
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
void BM_LinearAddTermDescending(benchmark::State& state) {
  linear_add_terms_out_of_order(state, false);
}
void BM_LinearAddTermShuffled(benchmark::State& state) {
  linear_add_terms_out_of_order(state, true);
}
BENCHMARK(BM_LinearAddTermDescending)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearAddTermShuffled)->Unit(benchmark::kMillisecond);

// e += 2·x_k as whole expressions (each added with expression_add_assign).
void BM_SumExpressionsInOrder(benchmark::State& state) {
  const Fixture& f = fixture(1000000, Vtype::Real);
  std::vector<Expression> terms;
  terms.reserve(f.vars.size());
  // The 10^6 scaled terms are built before the timed loop, so only expression_add_assign is
  // measured.
  for (const VarRef& v : f.vars) terms.push_back(variable_scaled(v, 2.0).value());
  for (auto _ : state) {
    Expression e(f.env);
    for (const Expression& t : terms)
      if (!expression_add_assign(e, t)) state.SkipWithError("add failed");
    benchmark::DoNotOptimize(e.linear.biases.terms().data());
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_SumExpressionsInOrder)->Unit(benchmark::kMillisecond);

// (x_1 + ... + x_2000) · (x_1 + ... + x_2000): 4·10^6 rule applications, about 2·10^6 pairs.
void dense_quadratic(benchmark::State& state, Vtype vtype) {
  const Fixture& f = fixture(2000, vtype);
  Expression s(f.env);
  for (const VarRef& v : f.vars) (void)expression_add_variable_in_place(s, v, 1.0);
  size_t pairs = 0;
  for (auto _ : state) {
    // Each iteration squares a fresh copy of the sum, because mul_assign overwrites e.
    Expression e = s;
    if (!expression_mul_assign(e, s)) state.SkipWithError("product failed");
    pairs = 0;
    // Pair counting runs inside the timed loop; the reported counter holds the count from the last
    // iteration only.
    for (const auto& row : e.quadratic->adj()) pairs += row.neighborhood.size();
    benchmark::DoNotOptimize(pairs);
  }
  state.counters["pairs"] = static_cast<double>(pairs);
  // 2000 times 2000 term products give the 4·10^6 items per iteration.
  state.SetItemsProcessed(state.iterations() * 4000000);
}
void BM_DenseQuadraticReal2000(benchmark::State& state) { dense_quadratic(state, Vtype::Real); }
void BM_DenseQuadraticBinary2000(benchmark::State& state) { dense_quadratic(state, Vtype::Binary); }
BENCHMARK(BM_DenseQuadraticReal2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DenseQuadraticBinary2000)->Unit(benchmark::kMillisecond);

// The same square as a power (one environment snapshot for the whole power).
void BM_DenseQuadraticPow2000(benchmark::State& state) {
  const Fixture& f = fixture(2000, Vtype::Real);
  Expression s(f.env);
  for (const VarRef& v : f.vars) (void)expression_add_variable_in_place(s, v, 1.0);
  for (auto _ : state) {
    Expression e = s;
    (void)expression_pow_assign(e, 2);
    benchmark::DoNotOptimize(e.quadratic->adj().data());
  }
}
BENCHMARK(BM_DenseQuadraticPow2000)->Unit(benchmark::kMillisecond);


// Evaluating the dense quadratic of 2000 variables (about 2·10^6 pairs) on one dense sample.
void BM_EvaluateDenseQuadratic2000(benchmark::State& state) {
  const Fixture& f = fixture(2000, Vtype::Real);
  Expression s(f.env);
  for (const VarRef& v : f.vars) (void)expression_add_variable_in_place(s, v, 1.0);
  // The product is built once, outside the timing, so the loop times only evaluation.
  Expression e = s;
  if (!expression_mul_assign(e, s)) state.SkipWithError("product failed");
  DenseSample x(f.vars.size());
  // The values cycle through 0.5 to 6.5 with k % 7; for example, k = 8 gets 1.5.
  for (size_t k = 0; k < x.size(); ++k) x[k] = 0.5 + static_cast<double>(k % 7);
  for (auto _ : state) benchmark::DoNotOptimize(expression_evaluate_sample(e, x));
  // 2001000 is 2000·2001/2, the number of index pairs i ≤ j, squares included.
  state.SetItemsProcessed(state.iterations() * 2001000);
}
BENCHMARK(BM_EvaluateDenseQuadratic2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace om
