// Pairs added to a quadratic part wait to be handed to their rows: every way of adding pairs, in
// any order and mixed with reads, copies and moves, against a pair-by-pair reference.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "core/expression.h"
#include "core/small_terms.h"
#include "expression_test_util.h"

// Allocation failure on demand: the allocation after `g_fail_after` more succeed throws.
namespace {
thread_local long g_fail_after = -1;
}  // namespace

void* operator new(std::size_t n) {
  if (g_fail_after >= 0 && g_fail_after-- == 0) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Not inlined: GCC would pair the inlined free with operator new and warn of a mismatch.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
// The non-throwing form too (std::stable_sort's buffer): it is freed by the replaced delete, so it
// must come from the same malloc, or the sanitizers see memory freed by another allocator.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  if (g_fail_after >= 0 && g_fail_after-- == 0) return nullptr;
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace om {
namespace {

using namespace om::testing;

using PairMap = std::map<std::pair<uint32_t, uint32_t>, double>;

// The addition rule written out independently of the kernel's.
void reference_add(PairMap& ref, uint32_t i, uint32_t j, double bias) {
  double& slot = ref[{std::min(i, j), std::max(i, j)}];
  slot = std::isnan(bias) ? bias + 0.0 : slot + bias;
}

void expect_same_pairs(const Expression& e, const PairMap& ref) {
  ASSERT_TRUE(e.quadratic.has_value());
  std::vector<Pair> got = quadratic_pairs(e);
  ASSERT_EQ(got.size(), ref.size());
  size_t rows = 0;
  uint32_t last_row = 0;
  size_t k = 0;
  for (const auto& [key, bias] : ref) {
    ASSERT_EQ(got[k].row, key.first) << "position " << k;
    ASSERT_EQ(got[k].partner, key.second) << "position " << k;
    ASSERT_TRUE(same_bits(got[k].bias, bias))
        << "(" << key.first << ", " << key.second << "): " << got[k].bias << " vs " << bias;
    if (rows == 0 || key.first != last_row) ++rows;
    last_row = key.first;
    ++k;
  }
  ASSERT_EQ(e.quadratic->adj().size(), rows);  // no row without pairs
}

const double kOdd[] = {1.0,
                       -1.0,
                       0.5,
                       3.0,
                       0.0,
                       -0.0,
                       kInf,
                       -kInf,
                       1e300,
                       -1e300,
                       5e-324,
                       kNaN,
                       std::bit_cast<double>(0x7ff8000000000123ULL),
                       std::bit_cast<double>(0xfff8000000000456ULL),
                       std::bit_cast<double>(0x7ff0000000000789ULL),
                       0.1,
                       -0.3};

TEST(QuadraticBatching, AnyOrderMatchesPairByPairInsertion) {
  struct Case {
    const char* name;
    int steps;
    uint32_t range;  // indices below this
    int order;       // 0 random, 1 descending rows, 2 ascending rows
    int read_every;  // 0: read only at the end
    bool mixed;      // operands with long rows and writes through the slot, which merge the
                     // waiting pairs first; else single pairs only
  };
  const Case cases[] = {
      {"few, many repeats", 60, 4, 0, 3, true},
      {"random, no reads", 6000, 3000, 0, 0, true},
      // Single pairs only: the buffer fills up to the stored pairs and merges by itself.
      {"random, single pairs", 30000, 3000, 0, 0, false},
      {"descending, single pairs", 30000, 6000, 1, 9000, false},
      {"few hot pairs, single", 30000, 64, 1, 0, false},
      {"random, frequent reads", 4000, 400, 0, 7, true},
      {"random, rare reads", 6000, 8000, 0, 2000, true},
      {"descending rows", 4000, 1u << 20, 1, 1500, true},
      {"ascending rows", 4000, 1u << 20, 2, 1500, true},
      {"near the top index", 3000, 0, 0, 150, true},
  };
  std::mt19937 rng(23);
  // Inexact values, so that rounding shows the order in which one pair's additions met.
  std::uniform_real_distribution<double> plain(-1e3, 1e3);
  auto bias = [&] { return rng() % 4 == 0 ? kOdd[rng() % std::size(kOdd)] : plain(rng); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvHandle env = EnvHandle::make();
    Expression self(env);
    self.quadratic.emplace();
    PairMap ref;
    uint32_t run = 0;
    auto index = [&]() -> uint32_t {
      if (c.range == 0) return UINT32_MAX - static_cast<uint32_t>(rng() % 48);
      if (c.order == 0 || rng() % 50 == 0) return run = static_cast<uint32_t>(rng() % c.range);
      run = c.order == 1 ? (run < 3 ? c.range - 1 : run - 3) : (run + 3) % c.range;
      return run;
    };
    auto partner = [&](uint32_t row) -> uint32_t {
      if (c.range == 0) return UINT32_MAX - static_cast<uint32_t>(rng() % 48);
      return rng() % 2 == 0 ? static_cast<uint32_t>(rng() % c.range)
                            : row + static_cast<uint32_t>(rng() % 5);  // dense rows
    };
    for (int k = 0; k < c.steps; ++k) {
      const unsigned op = rng() % (c.mixed ? 10 : 6);
      if (op < 6) {
        // One pair as a Python loop adds it: `e += c * x * y`, by the small-operand path or the
        // general one.
        const uint32_t i = index();
        const uint32_t j = partner(i);
        const double b = bias();
        Expression o(env);
        o.quadratic.emplace();
        quadratic_entry(*o.quadratic, VarIdx(i), VarIdx(j)) = b;
        if (op < 4) {
          std::optional<SmallExpression> small = as_small_expression(o);
          ASSERT_TRUE(small.has_value());
          std::optional<Status> done = expression_add_small(self, *small);
          ASSERT_TRUE(done.has_value() && bool(*done));
        } else {
          ASSERT_TRUE(bool(expression_add_assign(self, o)));
        }
        if (!(b == 0.0)) reference_add(ref, i, j, b);  // zero biases of an operand are skipped
      } else if (op < 8) {
        // An operand of several rows, some of them long: row by row, or one merge of the rows.
        Expression o(env);
        o.quadratic.emplace();
        PairMap pairs;
        const int rows = 1 + static_cast<int>(rng() % (op == 6 ? 3 : 40));
        for (int r = 0; r < rows; ++r) {
          const uint32_t i = index();
          const int n = 1 + static_cast<int>(rng() % 8);
          for (int p = 0; p < n; ++p) {
            const uint32_t j = partner(i);
            const double b = bias();
            double& slot = quadratic_entry(*o.quadratic, VarIdx(i), VarIdx(j));
            slot = bias_add(slot, b);
            reference_add(pairs, i, j, b);
          }
        }
        ASSERT_TRUE(bool(expression_add_assign(self, o)));
        for (const auto& [key, b] : pairs)
          if (!(b == 0.0)) reference_add(ref, key.first, key.second, b);
      } else {
        // A write through the slot: creates the pair even at 0.0.
        const uint32_t i = index();
        const uint32_t j = partner(i);
        const double b = bias();
        double& slot = quadratic_entry(*self.quadratic, VarIdx(i), VarIdx(j));
        slot = bias_add(slot, b);
        reference_add(ref, i, j, b);
      }
      if (c.read_every != 0 && k % c.read_every == 0) {
        switch (rng() % 5) {
          case 0:
            ASSERT_NO_FATAL_FAILURE(expect_same_pairs(self, ref));
            break;
          case 1: {
            if (ref.empty()) break;
            const auto& [key, b] = *std::next(ref.begin(), static_cast<long>(rng() % ref.size()));
            ASSERT_TRUE(same_bits(
                quadratic_get(*self.quadratic, VarIdx(key.second), VarIdx(key.first)), b));
            break;
          }
          case 2: {
            const Expression copy = self;  // carries the merged pairs
            ASSERT_NO_FATAL_FAILURE(expect_same_pairs(copy, ref));
            break;
          }
          case 3:
            ASSERT_EQ(expression_has_quadratic(self), !ref.empty());
            break;
          default: {
            Expression moved = std::move(self);  // waiting pairs travel with the storage
            self = std::move(moved);
          }
        }
      }
    }
    ASSERT_NO_FATAL_FAILURE(expect_same_pairs(self, ref));
  }
}

// Readers under a shared lock hand the waiting pairs over concurrently; each sees every pair.
TEST(QuadraticBatching, ConcurrentReadersMergeOnce) {
  for (int round = 0; round < 20; ++round) {
    Quadratic q;
    PairMap ref;
    // Descending rows: every pair after the first waits; repeats land in the same pairs.
    for (uint32_t k = 6000; k > 0; --k) {
      const uint32_t row = k % 700;
      const uint32_t partner = row + (k * 7) % 300;
      q.add(VarIdx(row), VarIdx(partner), 1.0 + k);
      reference_add(ref, row, partner, 1.0 + k);
    }
    const Quadratic& shared = q;
    std::vector<PairMap> seen(4);
    std::vector<std::thread> readers;
    for (auto& out : seen)
      readers.emplace_back([&] {
        for (const TwoVarTerm& row : shared.adj())
          for (const OneVarTerm& t : row.neighborhood.terms()) out[{row.idx.v, t.idx.v}] = t.bias;
      });
    for (auto& t : readers) t.join();
    for (const PairMap& out : seen) {
      ASSERT_EQ(out.size(), ref.size());
      for (const auto& [key, b] : ref) ASSERT_TRUE(same_bits(out.at(key), b));
    }
  }
}

// Running out of memory anywhere in a merge (new rows, a row's own buffer, its merge) leaves
// every waiting pair to apply exactly once when a later read merges again; an addition that
// starts a merge is recorded whether or not the merge finds memory.
TEST(QuadraticBatching, MergeThatRunsOutOfMemoryAppliesEachPairOnce) {
  auto build = [](Quadratic& q, PairMap& ref, bool fail_in_additions) {
    for (uint32_t k = 12000; k > 0; --k) {
      const uint32_t row = (k * 37) % 5000;  // rows out of order: most pairs wait
      const uint32_t partner = row + (k * 7) % 9;
      const double bias = 0.1 * k;
      if (fail_in_additions && k % 5 == 0) g_fail_after = k % 3;
      bool added = false;
      try {
        q.add(VarIdx(row), VarIdx(partner), bias);
        added = true;
      } catch (const std::bad_alloc&) {
        // Not recorded: the failure came before the pair was stored.
      }
      g_fail_after = -1;
      if (added) reference_add(ref, row, partner, bias);
    }
  };
  PairMap want;
  {
    Quadratic q;
    build(q, want, false);
  }
  bool finished = false;
  for (long fail_after = 0; !finished; fail_after += 1 + fail_after / 8) {
    SCOPED_TRACE(fail_after);
    Quadratic q;
    PairMap ref;
    build(q, ref, fail_after % 2 == 1);
    g_fail_after = fail_after;
    try {
      (void)q.adj();
      finished = true;
    } catch (const std::bad_alloc&) {
    }
    g_fail_after = -1;
    PairMap got;
    for (const TwoVarTerm& row : q.adj())
      for (const OneVarTerm& t : row.neighborhood.terms()) got[{row.idx.v, t.idx.v}] = t.bias;
    ASSERT_EQ(got.size(), ref.size());
    for (const auto& [key, b] : ref) ASSERT_TRUE(same_bits(got.at(key), b));
    if (fail_after % 2 == 0) {
      ASSERT_EQ(ref, want);
    }
  }
}

}  // namespace
}  // namespace om
