// Evaluation by name, model evaluation over many samples and the cached variable lists, each
// against the listing path it replaced (evaluation_reference.h) on seeded random expressions:
// NaN, ±0 and ±inf biases and values, every part, inverted binaries, missing names, removed
// variables. Results must agree bit for bit, failures in kind and text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <thread>

#include "core/constraint.h"
#include "core/evaluation.h"
#include "evaluation_reference.h"
#include "model_test_util.h"

namespace om {
namespace {

using testing::add_var;
using testing::kInf;
using testing::kNaN;
using testing::ok;
using testing::same_bits;

// The bits of a value. A NaN is only "nan": with two NaN operands the machine returns the one
// in its first operand, and which that is follows the compiler's register choices, in the old
// path as in the new; every other value (signed zeros, infinities) must match bit for bit.
std::string bits_text(double v) {
  if (std::isnan(v)) return "nan";
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return std::to_string(bits);
}

std::string result_text(const Result<double>& r) {
  if (!r) return "error: " + r.error().display();
  return bits_text(*r);
}

// Values and biases where evaluation order and operand order show: signed zeros, infinities,
// NaNs of both signs, and inexact sums.
double pick(std::mt19937_64& rng) {
  static const double pool[] = {kNaN, -kNaN, 0.0, -0.0, kInf, -kInf, 1.0, -1.0, 0.1, 3.0, 1e308};
  std::uniform_int_distribution<size_t> which(0, std::size(pool) + 3);
  const size_t k = which(rng);
  if (k < std::size(pool)) return pool[k];
  return std::uniform_real_distribution<double>(-4.0, 4.0)(rng);
}

struct World {
  EnvHandle env = EnvHandle::make();
  std::vector<VarRef> vars;  // inverted partners included
  std::vector<std::string> names;
};

World make_world(std::mt19937_64& rng, int plain) {
  World w;
  const Vtype types[] = {Vtype::Binary, Vtype::Spin, Vtype::Integer, Vtype::Real};
  for (int k = 0; k < plain; ++k) {
    std::string name = "v" + std::to_string(k);
    VarRef v = add_var(w.env, name, types[rng() % 4]);
    w.vars.push_back(v);
    w.names.push_back(name);
    if (ok(variable_vtype(v)) == Vtype::Binary && rng() % 2 == 0) {
      w.vars.push_back(ok(variable_invert(v)));
      w.names.push_back("~" + name);
    }
  }
  return w;
}

VarIdx any_index(const World& w, std::mt19937_64& rng) { return w.vars[rng() % w.vars.size()].idx; }

// Terms are written straight into the storage, zero biases and out-of-order additions (waiting
// in the buffer) included; parts may be absent, present and empty, or hold rows without pairs.
Expression random_expression(const World& w, std::mt19937_64& rng) {
  Expression e(w.env);
  e.offset = pick(rng);
  const int linear = static_cast<int>(rng() % 8);
  for (int k = 0; k < linear; ++k) e.linear.biases.add(any_index(w, rng), pick(rng));
  if (rng() % 4 != 0) {
    Quadratic& q = e.quadratic.emplace();
    const int pairs = static_cast<int>(rng() % 10);
    for (int k = 0; k < pairs; ++k) {
      double& b = quadratic_entry(q, any_index(w, rng), any_index(w, rng));
      b = b + pick(rng);
    }
    if (rng() % 3 == 0) {
      const VarIdx idx = any_index(w, rng);
      auto& rows = q.mutable_adj();
      auto it = std::lower_bound(rows.begin(), rows.end(), idx,
                                 [](const TwoVarTerm& r, VarIdx i) { return r.idx < i; });
      if (it == rows.end() || it->idx != idx) rows.insert(it, TwoVarTerm{idx, {}});
    }
  }
  if (rng() % 3 != 0) {
    HigherOrder& ho = e.higher_order.emplace();
    const int monomials = static_cast<int>(rng() % 4);
    for (int k = 0; k < monomials; ++k) {
      std::vector<VarIdx> key(3 + rng() % 2);
      for (VarIdx& i : key) i = any_index(w, rng);
      double& b = higher_order_entry(ho, key);
      b = b + pick(rng);
    }
  }
  return e;
}

// Each name present with probability 7/8; values from the same pool.
std::map<std::string, double, std::less<>> random_sample(const World& w, std::mt19937_64& rng) {
  std::map<std::string, double, std::less<>> values;
  for (const std::string& name : w.names)
    if (rng() % 8 != 0) values[name] = pick(rng);
  return values;
}

TEST(EvaluationDifferential, ByNameMatchesListingPath) {
  std::mt19937_64 rng(20261214);
  int failures = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    World w = make_world(rng, 1 + static_cast<int>(rng() % 8));
    Expression e = random_expression(w, rng);
    if (rng() % 10 == 0) w.env.write()->remove_variable(any_index(w, rng));
    const auto values = random_sample(w, rng);
    SampleLookup source = [&](std::string_view name) -> std::optional<double> {
      auto it = values.find(name);
      return it == values.end() ? std::nullopt : std::optional<double>(it->second);
    };
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const Result<double> want = testing::reference_evaluate_by_name(e, source);
    const Result<double> got = expression_evaluate_by_name(e, source);
    failures += want ? 0 : 1;
    ASSERT_EQ(result_text(got), result_text(want));
  }
  EXPECT_GT(failures, 100);  // the failure paths were reached
}

TEST(EvaluationDifferential, ByNameLongRowsAndFarIndices) {
  // Rows longer than any block, indices met out of order, and indices far beyond the others
  // (kept outside the dense table).
  std::mt19937_64 rng(7);
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    EnvHandle env = EnvHandle::make();
    std::vector<VarIdx> idx;
    for (int k = 0; k < 600; ++k)
      idx.push_back(add_var(env, "x" + std::to_string(k), Vtype::Real).idx);
    if (trial % 2 == 1) {
      // Far enough to stay out of the dense table, near enough for the reference's dense sample.
      env.write()->set_next_index(10'000'000u);
      for (int k = 0; k < 3; ++k)
        idx.push_back(add_var(env, "far" + std::to_string(k), Vtype::Integer).idx);
    }
    Expression e(env);
    std::shuffle(idx.begin(), idx.end(), rng);
    for (size_t k = 0; k < idx.size(); ++k) e.linear.biases.add(idx[k], pick(rng));
    Quadratic& q = e.quadratic.emplace();
    for (int k = 0; k < 4000; ++k) {
      double& b = quadratic_entry(q, idx[rng() % idx.size()], idx[rng() % idx.size()]);
      b = b + pick(rng);
    }
    std::map<std::string, double, std::less<>> values;
    for (int k = 0; k < 600; ++k) values["x" + std::to_string(k)] = pick(rng);
    for (int k = 0; k < 3; ++k) values["far" + std::to_string(k)] = pick(rng);
    if (trial % 4 >= 2) values.erase("x" + std::to_string(rng() % 600));
    SampleLookup source = [&](std::string_view name) -> std::optional<double> {
      auto it = values.find(name);
      return it == values.end() ? std::nullopt : std::optional<double>(it->second);
    };
    EXPECT_EQ(result_text(expression_evaluate_by_name(e, source)),
              result_text(testing::reference_evaluate_by_name(e, source)));
  }
}

std::string solution_text(const Result<Solution>& r) {
  if (!r) return "error: " + r.error().display();
  std::string out;
  auto bools = [&](const std::vector<bool>& v) {
    for (bool b : v) out += b ? '1' : '0';
    out += ';';
  };
  for (double v : *r->obj_values) out += bits_text(v) + ",";
  out += "| feasible ";
  bools(*r->feasible);
  for (const auto& m : {&r->constraints, &r->variable_bounds}) {
    std::map<std::string, std::vector<bool>> sorted(m->begin(), m->end());
    for (const auto& [name, flags] : sorted) {
      out += " " + name + ":";
      bools(flags);
    }
    out += " |";
  }
  out += " samples " + std::to_string(r->samples.size()) + " counts " +
         std::to_string(r->counts.size());
  return out;
}

TEST(EvaluationDifferential, ModelOverSamplesMatchesSampleBySample) {
  std::mt19937_64 rng(99);
  const std::optional<double> tols[] = {std::nullopt, 0.0, 1e-3, 1.0, kNaN};
  const Comparator comparators[] = {Comparator::Eq, Comparator::Le, Comparator::Ge};
  int failures = 0;
  for (int trial = 0; trial < 1500; ++trial) {
    World w = make_world(rng, 1 + static_cast<int>(rng() % 6));
    Model m = model_new("m", Sense::Min, w.env);
    m.objective = random_expression(w, rng);
    const int constraints = static_cast<int>(rng() % 4);
    for (int k = 0; k < constraints; ++k) {
      Constraint c;
      c.lhs = random_expression(w, rng);
      c.rhs = pick(rng);
      c.comparator = comparators[rng() % 3];
      c.name = "c" + std::to_string(k);
      ok(constraints_add(m.constraints, std::move(c), std::nullopt));
    }
    if (rng() % 12 == 0) w.env.write()->remove_variable(any_index(w, rng));
    Solution s;
    const size_t n = std::vector<size_t>{0, 1, 2, 7, 600}[rng() % 5];  // 600: several blocks
    for (const std::string& name : w.names) {
      if (rng() % 10 == 0) continue;
      std::vector<double> col(n);
      for (double& v : col) v = pick(rng);
      ok(solution_add_real_column(s, name, col));
    }
    if (rng() % 10 == 0) ok(solution_add_real_column(s, "unknown", std::vector<double>(n, 1.0)));
    s.counts.assign(s.num_samples(), 1);
    const std::optional<double> tol = tols[rng() % std::size(tols)];
    SCOPED_TRACE(::testing::Message() << "trial " << trial);
    const Result<Solution> want = testing::reference_model_evaluate_solution(m, s, tol);
    const Result<Solution> got = model_evaluate_solution(m, s, tol);
    failures += want ? 0 : 1;
    ASSERT_EQ(solution_text(got), solution_text(want));
  }
  EXPECT_GT(failures, 100);
}

std::string visible_text(const Result<std::shared_ptr<const std::vector<VarIdx>>>& r) {
  if (!r) return "error: " + r.error().display();
  std::string out;
  for (VarIdx i : **r) out += std::to_string(i.v) + " ";
  return out;
}

std::string visible_text(const Result<std::vector<VarIdx>>& r) {
  if (!r) return "error: " + r.error().display();
  std::string out;
  for (VarIdx i : *r) out += std::to_string(i.v) + " ";
  return out;
}

// Every kind of change between two reads, the cache checked against a full walk after each.
TEST(VariableListCache, FollowsEveryChange) {
  std::mt19937_64 rng(5);
  for (int trial = 0; trial < 300; ++trial) {
    World w = make_world(rng, 6);
    Expression e = random_expression(w, rng);
    Expression other = random_expression(w, rng);
    for (int step = 0; step < 30; ++step) {
      const int change = static_cast<int>(rng() % 14);
      SCOPED_TRACE(::testing::Message()
                   << "trial " << trial << " step " << step << " change " << change);
      switch (change) {
        case 0:  // may wait in the buffer
          e.linear.biases.add(any_index(w, rng), pick(rng));
          break;
        case 1:
          if (!e.quadratic) e.quadratic.emplace();
          quadratic_entry(*e.quadratic, any_index(w, rng), any_index(w, rng)) += 1.0;
          break;
        case 2:
          if (!e.higher_order) e.higher_order.emplace();
          {
            std::vector<VarIdx> key{any_index(w, rng), any_index(w, rng), any_index(w, rng)};
            higher_order_entry(*e.higher_order, key) += 1.0;
          }
          break;
        case 3:
          e.linear.biases.clear();
          break;
        case 4:
          e.quadratic.reset();
          break;
        case 5:
          if (e.higher_order) e.higher_order->clear();
          break;
        case 6:
          e = other;
          break;
        case 7:
          e = random_expression(w, rng);
          break;
        case 8:
          std::swap(e, other);
          break;
        case 9:
          if (e.quadratic && !e.quadratic->adj().empty()) {
            // Same row count, same pair count: a partner replaced in place.
            auto& terms = e.quadratic->mutable_adj().front().neighborhood.mutable_terms();
            if (!terms.empty() && terms.back().idx.v + 1 < w.env.read()->next_index())
              terms.back().idx = VarIdx(terms.back().idx.v + 1);
          }
          break;
        case 10:
          w.env.write()->remove_variable(any_index(w, rng));
          break;
        case 11:
          add_var(w.env, "n" + std::to_string(trial) + "_" + std::to_string(step), Vtype::Real);
          break;
        case 12:
          if (e.quadratic && !e.quadratic->adj().empty()) {
            // A row's partners replaced by assignment.
            TwoVarTerm& row = e.quadratic->mutable_adj().back();
            Neighborhood fresh;
            fresh.add(row.idx, 2.0);
            row.neighborhood = fresh;
          }
          break;
        default:  // a copy reads what the original reads
          e = clone_expression(e);
          break;
      }
      if (rng() % 2 == 0) {
        ASSERT_EQ(visible_text(expression_visible_variables(e)),
                  visible_text(testing::reference_visible_variables(e)));
      }
      ASSERT_EQ(visible_text(expression_visible_variables(e)),
                visible_text(testing::reference_visible_variables(e)));
    }
  }
}

// Readers under the shared lock race to merge waiting additions and to fill the cache; every
// one sees the full list.
TEST(VariableListCache, ConcurrentReaders) {
  for (int round = 0; round < 20; ++round) {
    std::mt19937_64 rng(static_cast<uint64_t>(round));
    World w = make_world(rng, 40);
    Shared<Expression> cell = Shared<Expression>::make(Expression(w.env));
    {
      auto g = cell.write();
      for (size_t k = w.vars.size(); k-- > 0;) g->linear.biases.add(w.vars[k].idx, 1.0);
      g->quadratic.emplace();
      quadratic_entry(*g->quadratic, w.vars[0].idx, w.vars[1].idx) = 1.0;
    }
    // Every variable once, ascending: the linear part holds them all.
    std::string want;
    {
      std::vector<uint32_t> plain;
      for (const VarRef& v : w.vars)
        if (ok(variable_vtype(v)) != Vtype::InvertedBinary) plain.push_back(v.idx.v);
      std::sort(plain.begin(), plain.end());
      for (uint32_t i : plain) want += std::to_string(i) + " ";
    }
    std::vector<std::string> seen(6);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < seen.size(); ++t) {
      threads.emplace_back([&, t] {
        for (int k = 0; k < 50; ++k) {
          auto g = cell.read();
          seen[t] = visible_text(expression_visible_variables(*g));
          if (seen[t] != want) return;
        }
      });
    }
    for (auto& th : threads) th.join();
    for (const std::string& s : seen) EXPECT_EQ(s, want);
    // The writer's next addition is seen by the next reader.
    VarRef extra = add_var(w.env, "extra", Vtype::Real);
    cell.write()->linear.biases.add(extra.idx, 1.0);
    EXPECT_EQ(visible_text(expression_visible_variables(*cell.read())),
              want + std::to_string(extra.idx.v) + " ");
  }
}

}  // namespace
}  // namespace om
