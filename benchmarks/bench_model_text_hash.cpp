// The model hash and the model text on two large models (run by hand: `make bench`, then
// build/bench/bench_model_text_hash). Besides the time, each case reports the bytes it
// produces or hashes and the peak of the heap memory it allocated on top of the model
// (`peak_heap_bytes`, counted by the global allocation functions below).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/constraint.h"
#include "core/environment.h"
#include "core/expression.h"
#include "core/model.h"
#include "hashing/model_canonical.h"
#include "io/text_model.h"

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

void* counted_alloc(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const int64_t live = g_live += static_cast<int64_t>(malloc_usable_size(p));
  int64_t peak = g_peak.load(std::memory_order_relaxed);
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  g_live -= static_cast<int64_t>(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

namespace om {
namespace {

// The peak of live heap bytes above the level at the start of the scope.
class PeakScope {
 public:
  PeakScope() : base_(g_live.load()) { g_peak.store(base_); }
  int64_t peak_above_start() const { return g_peak.load() - base_; }

 private:
  int64_t base_;
};

VarIdx add(const EnvHandle& env, const std::string& name, Vtype vtype) {
  return env.write()->add_variable(name, vtype, std::nullopt).value();
}

// 100 cities: x_{i,t} (city i at step t) at index 100 i + t; the objective sums d(i, j) x_{i,t}
// x_{j,t+1} over every step and every ordered pair of cities (990,000 pairs); one one-hot
// equality per city and per step.
Model tsp_model(int cities) {
  EnvHandle env = EnvHandle::make();
  const int n = cities;
  for (int i = 0; i < n; ++i) {
    for (int t = 0; t < n; ++t)
      add(env, "x_" + std::to_string(i) + "_" + std::to_string(t), Vtype::Binary);
  }
  std::mt19937_64 rng(7);
  std::vector<double> d(static_cast<size_t>(n) * n);
  for (double& v : d) v = static_cast<double>(1 + rng() % 100);
  struct Triple {
    uint32_t a, b;
    double bias;
  };
  std::vector<Triple> pairs;
  for (int t = 0; t < n; ++t) {
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        if (i == j) continue;
        uint32_t a = static_cast<uint32_t>(i * n + t);
        uint32_t b = static_cast<uint32_t>(j * n + (t + 1) % n);
        if (a > b) std::swap(a, b);
        pairs.push_back({a, b, d[static_cast<size_t>(i) * n + j]});
      }
    }
  }
  std::sort(pairs.begin(), pairs.end(),
            [](const Triple& p, const Triple& q) { return p.a != q.a ? p.a < q.a : p.b < q.b; });
  Model m = model_new("tsp", Sense::Min, env);
  Quadratic& q = m.objective.quadratic.emplace();
  for (const Triple& p : pairs) q.add(VarIdx(p.a), VarIdx(p.b), p.bias);  // sums a pair met twice
  for (int k = 0; k < 2 * n; ++k) {
    Expression lhs(env);
    for (int s = 0; s < n; ++s) {
      const int idx = k < n ? k * n + s : s * n + (k - n);
      linear_add_term(lhs.linear, VarIdx(static_cast<uint32_t>(idx)), 1.0);
    }
    Constraint c =
        constraint_new(std::move(lhs), Comparator::Eq, 1.0, "one_hot_" + std::to_string(k)).value();
    std::string key = c.name;
    m.constraints.insert(std::move(key), std::move(c));
  }
  return m;
}

// `rows` constraints over `vars` real variables, three terms each at random indices; the
// objective sums every variable.
Model rows_model(int rows, int vars) {
  EnvHandle env = EnvHandle::make();
  Model m = model_new("rows", Sense::Min, env);
  for (int k = 0; k < vars; ++k) {
    linear_add_term(m.objective.linear, add(env, "x" + std::to_string(k), Vtype::Real), 1.0);
  }
  std::mt19937_64 rng(11);
  for (int k = 0; k < rows; ++k) {
    Expression lhs(env);
    for (double c : {1.0, 2.0, -1.0}) {
      linear_add_term(lhs.linear, VarIdx(static_cast<uint32_t>(rng() % vars)), c);
    }
    Constraint c =
        constraint_new(std::move(lhs), Comparator::Le, 10.0, "r" + std::to_string(k)).value();
    std::string key = c.name;
    m.constraints.insert(std::move(key), std::move(c));
  }
  return m;
}

const Model& tsp() {
  static const Model m = tsp_model(100);
  return m;
}
const Model& rows() {
  static const Model m = rows_model(10000, 10000);
  return m;
}

void run_hash(benchmark::State& state, const Model& m) {
  int64_t peak = 0;
  for (auto _ : state) {
    PeakScope scope;
    benchmark::DoNotOptimize(model_hash(m).value());
    peak = std::max(peak, scope.peak_above_start());
  }
  const double bytes = static_cast<double>(model_canonical_size(m).value());
  state.counters["canonical_bytes"] = bytes;
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}

void run_text(benchmark::State& state, const Model& m) {
  int64_t peak = 0;
  size_t size = 0;
  for (auto _ : state) {
    PeakScope scope;
    std::string text = model_text(m);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
    peak = std::max(peak, scope.peak_above_start());
  }
  state.counters["text_bytes"] = static_cast<double>(size);
  state.counters["peak_heap_bytes"] = static_cast<double>(peak);
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}

void BM_TspHash(benchmark::State& state) { run_hash(state, tsp()); }
void BM_TspText(benchmark::State& state) { run_text(state, tsp()); }
void BM_RowsHash(benchmark::State& state) { run_hash(state, rows()); }
void BM_RowsText(benchmark::State& state) { run_text(state, rows()); }

BENCHMARK(BM_TspHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TspText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RowsText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace om
