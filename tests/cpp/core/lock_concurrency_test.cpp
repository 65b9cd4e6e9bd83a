// Several threads on one environment, one expression cell and one collection cell at once, each
// lock taken as the binding takes it (value before environment). Run under ThreadSanitizer by
// `make tsan`: a data race or a lock-order inversion there fails the run; here the results must
// come out as if the operations had run one after another.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/constraint.h"
#include "core/evaluation.h"
#include "core/expression.h"
#include "expression_test_util.h"

namespace om {
namespace {

using testing::ok;

constexpr int kThreads = 4;

// Runs `body(t)` on kThreads threads started together.
template <class F>
void together(F body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      body(t);
    });
  }
  for (auto& th : threads) th.join();
}

TEST(LockConcurrency, EnvironmentAddsInversionsAndLookups) {
  EnvHandle env = EnvHandle::make();
  constexpr int kPerThread = 400;
  std::vector<std::vector<VarRef>> made(kThreads);
  const VarRef shared = testing::add_var(env, "shared", Vtype::Binary);
  std::atomic<bool> writing{true};
  std::atomic<int> writers_left{kThreads - 1};
  together([&](int t) {
    if (t == 0) {  // a reader: every listed variable resolves, names and indices agree
      while (writing.load()) {
        for (const VarRef& v : environment_variables(env)) {
          Result<std::string> name = variable_name(v);
          ASSERT_TRUE(name);
          Result<VarRef> again = environment_get_variable(env, *name);
          ASSERT_TRUE(again);
          EXPECT_EQ(again->idx, v.idx);
        }
        (void)environment_num_variables(env);
      }
      return;
    }
    for (int k = 0; k < kPerThread; ++k) {
      std::string name = "w" + std::to_string(t) + "_" + std::to_string(k);
      made[t].push_back(ok(add_variable_locked(env, name, Vtype::Binary, std::nullopt)));
      // Every writer inverts one binary: it gets one partner, which all of them return.
      if (k % 7 == 0) {
        VarRef inv = ok(variable_invert(shared));
        EXPECT_EQ(inv.idx, ok(variable_invert(shared)).idx);
      }
    }
    if (writers_left.fetch_sub(1) == 1) writing.store(false);
  });
  std::set<uint32_t> indices;
  for (const VarRef& v : environment_variables(env)) indices.insert(v.idx.v);
  EXPECT_EQ(indices.size(), environment_num_variables(env));
  // The writers' variables, the shared binary and its one partner.
  EXPECT_EQ(environment_num_variables(env), (kThreads - 1) * kPerThread + 2u);
  EXPECT_EQ(indices.size(), env.read()->next_index());
}

TEST(LockConcurrency, ExpressionCellWriterReadersAndGrowingEnvironment) {
  EnvHandle env = EnvHandle::make();
  std::vector<VarRef> vars;
  for (int k = 0; k < 64; ++k)
    vars.push_back(testing::add_var(env, "x" + std::to_string(k), Vtype::Integer));
  Shared<Expression> cell = Shared<Expression>::make(env);
  constexpr int kRounds = 300;
  std::atomic<bool> writing{true};
  together([&](int t) {
    if (t == 0) {  // the writer: additions out of index order wait to be merged by a reader
      for (int r = 0; r < kRounds; ++r) {
        auto e = cell.write();
        ok(expression_add_variable_in_place(*e, vars[63 - r % 64], 1.0));
        if (r % 50 == 49) ok(expression_mul_variable(*e, vars[r % 3]));
      }
      writing.store(false);
      return;
    }
    if (t == 1) {  // the environment grows meanwhile: products read it under its read lock
      for (int k = 0; writing.load(); ++k) {
        (void)add_variable_locked(env, "late" + std::to_string(k), Vtype::Real, std::nullopt);
      }
      return;
    }
    // Readers: one read guard sees one state, so two walks under it agree.
    while (writing.load()) {
      auto e = cell.read();
      Result<double> value =
          expression_evaluate_by_name(*e, [](std::string_view) { return std::optional(1.0); });
      ASSERT_TRUE(value);
      double terms = e->offset;
      expression_for_each_term(*e, [&](std::span<const VarIdx> idx, double bias) {
        if (!idx.empty()) terms += bias;
      });
      EXPECT_EQ(*value, terms);
      EXPECT_EQ(expression_variable_indices(*e).size(), expression_num_variables(*e));
    }
  });
  auto e = cell.read();
  EXPECT_EQ(expression_num_variables(*e), 64u);
}

TEST(LockConcurrency, CollectionCellWritersAndDebugReaders) {
  EnvHandle env = EnvHandle::make();
  VarRef x = testing::add_var(env, "x", Vtype::Real);
  Shared<ConstraintCollection> cell = Shared<ConstraintCollection>::make();
  constexpr int kPerThread = 200;
  std::atomic<int> writers_left{2};
  together([&](int t) {
    if (t < 2) {  // writers: constraints under their own names, left-hand sides on x
      for (int k = 0; k < kPerThread; ++k) {
        Expression lhs = testing::var(x);
        expression_add_constant(lhs, k);
        std::string name = "t" + std::to_string(t) + "_" + std::to_string(k);
        Constraint c = ok(constraint_new(std::move(lhs), Comparator::Le, 1.0, name));
        auto cc = cell.write();
        ok(constraints_add(*cc, std::move(c), std::nullopt));
      }
      writers_left.fetch_sub(1);
      return;
    }
    if (t == 2) {  // the environment grows while debug forms read it
      for (int k = 0; writers_left.load() > 0; ++k) {
        (void)add_variable_locked(env, "y" + std::to_string(k), Vtype::Real, std::nullopt);
      }
      return;
    }
    while (writers_left.load() > 0) {  // the collection's lock, then each expression's environment
      auto cc = cell.read();
      const std::string text = collection_debug(*cc);
      size_t count = 0;
      for (const auto& entry : *cc) count += entry.key.empty() ? 0 : 1;
      EXPECT_EQ(count, cc->size());
      EXPECT_EQ(text.empty(), false);
    }
  });
  EXPECT_EQ(cell.read()->size(), 2u * kPerThread);
}

}  // namespace
}  // namespace om
