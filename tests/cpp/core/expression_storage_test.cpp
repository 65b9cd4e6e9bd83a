// Term storage, degree and counts, and the orders of the walks.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/expression.h"
#include "expression_test_util.h"

namespace om {
namespace {

using namespace om::testing;

// Turns raw integers into indices in the order given, repeats included, so the key tests can pass
// unsorted lists such as {7, 2, 7}.
std::vector<VarIdx> ids(std::initializer_list<uint32_t> v) {
  std::vector<VarIdx> out;
  for (uint32_t x : v) out.push_back(VarIdx(x));
  return out;
}

// Each case replays its additions on a fresh Linear and compares the stored terms. A zero of
// either sign never creates a term. A sum that cancels to 0.0 keeps its stored term. Indices end
// up sorted whatever order they were added in.
TEST(LinearTerms, AddRules) {
  struct Step {
    uint32_t idx;
    double bias;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::pair<uint32_t, double>> want;
  };
  const Case cases[] = {
      {"zero creates nothing", {{3, 0.0}, {4, -0.0}}, {}},
      {"cancelled term stays", {{3, 1.0}, {3, -1.0}}, {{3, 0.0}}},
      {"zero leaves a term alone", {{3, -0.0}, {3, 2.0}, {3, 0.0}}, {{3, 2.0}}},
      {"sorted inserts",
       {{5, 1.0}, {1, 2.0}, {3, 3.0}, {9, 4.0}, {0, 5.0}},
       {{0, 5.0}, {1, 2.0}, {3, 3.0}, {5, 1.0}, {9, 4.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Linear lin;
    for (const Step& s : c.steps) linear_add_term(lin, VarIdx(s.idx), s.bias);
    // A default Expression serves only as a holder, so linear_terms can read the terms back as
    // index and value pairs.
    Expression e;
    e.linear = lin;
    EXPECT_EQ(linear_terms(e), c.want);
  }
  // A NaN added onto an existing term, or onto no term, stores a term that reads NaN. The size of
  // 2 shows a NaN is neither skipped like a zero nor stored twice.
  Linear lin;
  linear_add_term(lin, VarIdx(1), 1.0);
  linear_add_term(lin, VarIdx(1), kNaN);
  linear_add_term(lin, VarIdx(2), kNaN);
  EXPECT_TRUE(std::isnan(linear_get(lin, VarIdx(1))));
  EXPECT_TRUE(std::isnan(linear_get(lin, VarIdx(2))));
  EXPECT_EQ(lin.biases.size(), 2u);
  // A negative zero already stored keeps its sign when 0.0 is added (the add is skipped).
  Linear neg;
  linear_add_term(neg, VarIdx(0), 1.0);
  // Written directly because 1.0 plus -1.0 gives +0.0 under default rounding, so no addition in
  // this test could leave a -0.0 behind.
  neg.biases.mutable_terms()[0].bias = -0.0;
  linear_add_term(neg, VarIdx(0), 0.0);
  EXPECT_TRUE(std::signbit(neg.biases.terms()[0].bias));
}

// In-place insertion into a plain sorted vector: what every sequence of additions must produce.
// Of two NaNs the one added wins (the operand order of the in-place addition on x86), written
// out so the reference does not depend on the order the compiler picks.
void reference_add(std::vector<OneVarTerm>& terms, VarIdx idx, double bias) {
  // Both signed zeros stop here, since -0.0 == 0.0. A missing index is inserted at its lower_bound
  // position with 0.0, so the vector stays sorted.
  if (bias == 0.0) return;
  auto it = std::lower_bound(terms.begin(), terms.end(), idx,
                             [](const OneVarTerm& t, VarIdx i) { return t.idx < i; });
  if (it == terms.end() || it->idx != idx) it = terms.insert(it, OneVarTerm{idx, 0.0});
  // For a NaN operand the result is the added value passed through an addition, so a NaN already
  // stored never decides the payload. Otherwise this is the plain sum, and a new term gives 0.0 +
  // bias.
  it->bias = std::isnan(bias) ? bias + 0.0 : it->bias + bias;
}

// Compares the sizes first, then the index and the exact bits at each position, so order, NaN
// payload and the sign of zero all count. The ASSERTs stop at the first mismatch, and callers wrap
// the call in ASSERT_NO_FATAL_FAILURE to end the test there.
void expect_same_terms(const std::vector<OneVarTerm>& got, const std::vector<OneVarTerm>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < got.size(); ++k) {
    ASSERT_EQ(got[k].idx, want[k].idx) << "position " << k;
    ASSERT_TRUE(same_bits(got[k].bias, want[k].bias))
        << "index " << got[k].idx.v << ": " << got[k].bias << " vs " << want[k].bias;
  }
}

// Additions in any order, merged lazily, against in-place insertion: the same terms with
// bit-identical biases (NaN payloads show the order in which additions met), with reads, copies
// and moves between the additions.
TEST(LinearTerms, OutOfOrderAdditionsMatchInPlaceInsertion) {
  // Special values mixed among ordinary ones: both signed zeros, both infinities, huge values
  // whose sums overflow, 5e-324, and several NaN bit patterns. If two additions met in the wrong
  // order, these would show it in the bits.
  const double biases[] = {1.0,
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
  struct Case {
    const char* name;
    int adds;
    uint32_t range;  // indices below this
    int order;       // 0 random, 1 descending runs, 2 ascending runs
    int read_every;  // 0: read only at the end
  };
  // A range of 0 serves as a flag for the last case, which draws indices within 64 of UINT32_MAX.
  const Case cases[] = {
      {"few, many repeats", 40, 5, 0, 3},
      {"random, no reads", 20000, 50000, 0, 0},
      {"random, frequent reads", 3000, 2000, 0, 7},
      {"random, rare reads", 30000, 10000, 0, 5000},
      {"descending runs", 20000, 1u << 20, 1, 2500},
      {"ascending runs", 20000, 1u << 20, 2, 2500},
      {"near the top index", 2000, 0, 0, 100},
  };
  // The fixed seed replays the same sequence on every run, so a traced failure repeats.
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Linear lin;
    std::vector<OneVarTerm> want;
    // The last index used. In run modes each step moves one down, going from 0 to range-1, or one
    // up modulo range. With range 5, descending from 0 gives 4, 3, 2, 1, 0, 4. About 1 step in 50
    // jumps to a random index, and the run continues from there.
    uint32_t run = 0;
    for (int k = 0; k < c.adds; ++k) {
      uint32_t idx;
      if (c.range == 0) {
        idx = UINT32_MAX - static_cast<uint32_t>(rng() % 64);
      } else if (c.order == 0 || rng() % 50 == 0) {
        idx = static_cast<uint32_t>(rng() % c.range);
        run = idx;
      } else {
        run = c.order == 1 ? (run == 0 ? c.range - 1 : run - 1) : (run + 1) % c.range;
        idx = run;
      }
      // A quarter of the biases come from the table. The rest are integers in [-1000, 1000] times
      // 2^e, with e in [-10, 9]. For example, draws of 1500 and 12 give ldexp(500, 2) = 2000.
      double bias = rng() % 4 == 0 ? biases[rng() % std::size(biases)]
                                   : std::ldexp(static_cast<double>(rng() % 2001) - 1000.0,
                                                static_cast<int>(rng() % 20) - 10);
      linear_add_term(lin, VarIdx(idx), bias);
      reference_add(want, VarIdx(idx), bias);
      // Every read_every-th addition, starting with the first, picks one of four checks at random:
      // a full comparison, a size check plus one lookup, a copy, or a move out and back.
      if (c.read_every != 0 && k % c.read_every == 0) {
        switch (rng() % 4) {
          case 0:
            ASSERT_NO_FATAL_FAILURE(expect_same_terms(lin.biases.terms(), want));
            break;
          case 1: {
            ASSERT_EQ(lin.biases.size(), want.size());
            // find_in searches the reference vector. A null result means the index was never
            // stored, so linear_get must return exactly 0.0.
            const OneVarTerm* t = Neighborhood::find_in(want, VarIdx(idx));
            ASSERT_TRUE(same_bits(linear_get(lin, VarIdx(idx)), t ? t->bias : 0.0));
            break;
          }
          case 2: {
            const Linear copy = lin;  // carries the merged terms
            ASSERT_NO_FATAL_FAILURE(expect_same_terms(copy.biases.terms(), want));
            break;
          }
          default: {
            Linear moved = std::move(lin);  // pending additions travel with the storage
            lin = std::move(moved);
          }
        }
      }
    }
    // Cases with read_every 0 are checked only here. The moves above are proved lossless here as
    // well.
    ASSERT_NO_FATAL_FAILURE(expect_same_terms(lin.biases.terms(), want));
  }
}

// Readers under a shared lock merge pending additions concurrently; each sees the whole result.
TEST(LinearTerms, ConcurrentReadersMergeOnce) {
  // Twenty rounds give the readers more chances to overlap on the first read after the additions.
  for (int round = 0; round < 20; ++round) {
    Linear lin;
    std::vector<OneVarTerm> want;
    // k from 3000 down to 1 hits each index three times. Index 0 gets 3001, 2001 and 1001, and
    // index 5 gets 2006, 1006 and 6, so each read must see all three.
    for (uint32_t k = 3000; k > 0; --k) {
      linear_add_term(lin, VarIdx(k % 1000), 1.0 + k);
      reference_add(want, VarIdx(k % 1000), 1.0 + k);
    }
    // The threads get only a const view, so any merge of pending additions must happen through the
    // const read path.
    const Linear& shared = lin;
    std::vector<std::vector<OneVarTerm>> seen(4);
    std::vector<std::thread> readers;
    // Each thread writes only its own element of seen, so lin is the only object the threads
    // share.
    for (auto& out : seen) readers.emplace_back([&] { out = shared.biases.terms(); });
    for (auto& t : readers) t.join();
    for (const auto& out : seen) ASSERT_NO_FATAL_FAILURE(expect_same_terms(out, want));
  }
}

TEST(QuadraticTerms, EntryAndGet) {
  Quadratic q;
  // (5, 3) and (3, 5) reach the same slot, stored in row 3 with partner 5, as the checks below
  // show. The pair therefore reads 2.0 + 1.0 = 3.0 in either order.
  quadratic_entry(q, VarIdx(5), VarIdx(3)) += 2.0;
  quadratic_entry(q, VarIdx(3), VarIdx(5)) += 1.0;
  quadratic_entry(q, VarIdx(4), VarIdx(4)) += 7.0;
  // Asking for an entry without writing still creates the pair with 0.0, which is why three rows
  // (1, 3 and 4) exist.
  quadratic_entry(q, VarIdx(1), VarIdx(9));
  ASSERT_EQ(q.adj().size(), 3u);
  EXPECT_EQ(q.adj()[0].idx, VarIdx(1));
  EXPECT_EQ(q.adj()[0].neighborhood.terms()[0].bias, 0.0);  // created with 0.0
  EXPECT_EQ(q.adj()[1].idx, VarIdx(3));
  ASSERT_EQ(q.adj()[1].neighborhood.size(), 1u);
  EXPECT_EQ(q.adj()[1].neighborhood.terms()[0].idx, VarIdx(5));
  EXPECT_EQ(quadratic_get(q, VarIdx(3), VarIdx(5)), 3.0);
  EXPECT_EQ(quadratic_get(q, VarIdx(5), VarIdx(3)), 3.0);
  EXPECT_EQ(quadratic_get(q, VarIdx(4), VarIdx(4)), 7.0);
  EXPECT_EQ(quadratic_get(q, VarIdx(2), VarIdx(5)), 0.0);  // missing row
  EXPECT_EQ(quadratic_get(q, VarIdx(3), VarIdx(4)), 0.0);  // row without that partner
}

TEST(HigherOrderTerms, KeysAndLookups) {
  // Keys sort the indices numerically rather than as text, keep repeats, and join them with '-'.
  // An empty list gives the empty key.
  EXPECT_EQ(higher_order_key(ids({7, 2, 7})), "2-7-7");
  EXPECT_EQ(higher_order_key(ids({10, 9, 100})), "9-10-100");
  EXPECT_EQ(higher_order_key(ids({4294967295u, 0, 1})), "0-1-4294967295");
  EXPECT_EQ(higher_order_key({}), "");
  HigherOrder ho;
  higher_order_entry(ho, ids({2, 7, 7})) += 1.5;
  // Lookups sort their indices too, so {7, 7, 2} finds {2, 7, 7}. A list with fewer or more
  // repeats is a different monomial and reads 0.0.
  EXPECT_EQ(higher_order_get(ho, ids({7, 7, 2})), 1.5);
  EXPECT_EQ(higher_order_get(ho, ids({7, 2})), 0.0);
  EXPECT_EQ(higher_order_get(ho, ids({2, 7, 7, 7})), 0.0);
  EXPECT_EQ(parse_higher_order_key("2-7-7"), ids({2, 7, 7}));
  EXPECT_EQ(parse_higher_order_key("4294967295"), ids({4294967295u}));
  // Rejected inputs: empty text, stray or doubled dashes, non-digits, values above UINT32_MAX, a
  // sign or a leading space. The try_ form returns an empty optional, while the plain form throws
  // InternalFailure.
  for (const char* bad : {"", "-", "1-", "-1", "1--2", "a", "1-b", "4294967296", "+1", " 1"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(try_parse_higher_order_key(bad).has_value());
    EXPECT_THROW(parse_higher_order_key(bad), InternalFailure);
  }
}

TEST(HigherOrderTerms, ManyKeysKeepInsertionOrder) {
  HigherOrder ho;
  std::mt19937 rng(3);
  std::vector<std::string> keys;
  for (uint32_t k = 0; k < 5000; ++k) {
    const uint32_t a = static_cast<uint32_t>(rng() % 100);
    const uint32_t b = static_cast<uint32_t>(rng() % 100);
    std::vector<VarIdx> v = ids({a, b, k});
    keys.push_back(higher_order_key(v));
    // Each entry starts at 0.0, so += k leaves exactly k, which the loop below uses to match
    // positions.
    higher_order_entry_by_key(ho, keys.back()) += k;
  }
  ASSERT_EQ(ho.size(), keys.size());
  // Entry k sits at position k, so storage keeps insertion order across 5000 additions and find
  // still reaches each key.
  for (uint32_t k = 0; k < keys.size(); ++k) {
    EXPECT_EQ(ho.entries()[k].key, keys[k]);
    ASSERT_NE(ho.find(keys[k]), nullptr);
    EXPECT_EQ(*ho.find(keys[k]), static_cast<double>(k));
  }
  EXPECT_EQ(ho.find("1-2"), nullptr);
  HigherOrder copy = ho;  // copies stay searchable
  EXPECT_EQ(*copy.find(keys[1234]), 1234.0);
}

TEST(HigherOrderTerms, Scale) {
  HigherOrder ho;
  higher_order_entry(ho, ids({1, 2, 3})) = 2.0;
  higher_order_entry(ho, ids({1, 2, 4})) = 0.0;
  HigherOrder by_nan = ho;
  // Scaling by NaN keeps both entries, the stored 0.0 included, and turns both into NaN. Scaling
  // by -0.0 below empties the part instead.
  higher_order_scale(by_nan, kNaN);
  ASSERT_EQ(by_nan.size(), 2u);
  EXPECT_TRUE(std::isnan(by_nan.entries()[0].bias) && std::isnan(by_nan.entries()[1].bias));
  higher_order_scale(ho, -0.0);
  EXPECT_TRUE(ho.empty());
  higher_order_entry(ho, ids({1, 2, 3})) += 1.0;  // usable afresh
  EXPECT_EQ(ho.size(), 1u);
}

TEST(Degree, Rules) {
  Vars v;
  Expression x = var(v.x);
  Expression xy = mul(var(v.x), var(v.y));
  Expression xys = mul(xy, var(v.s));                   // binary·binary·spin: cubic
  Expression abcd = mul(mul(xys, var(v.t)), var(v.i));  // degree 5
  struct Case {
    const char* name;
    Expression e;
    uint64_t degree;
  };
  Expression cancelled_ho = sum(xys, scaled(abcd, -1.0));
  // Both monomials at +1/-1 sum to 0.0; the part still counts.
  Expression zero_ho = scaled(xys, 1.0);
  // The only monomial is set to 0.0 afterwards. The cases then show that a part holding only zeros
  // gives degree 0 alone and leaves degree 2 over a quadratic part. A NaN bias, by contrast, keeps
  // degree 3.
  zero_ho.higher_order->bias_at(0) = 0.0;
  Expression nan_ho = xys;
  nan_ho.higher_order->bias_at(0) = kNaN;
  Expression two_level = sum(zero_ho, xy);
  const Case cases[] = {
      {"constant", constant(v.env, 3.0), 0},
      {"linear", x, 1},
      {"cancelled linear", ok(variable_sub_variable(v.x, v.x)), 1},
      {"quadratic", xy, 2},
      {"empty quadratic part", scaled(xy, 0.0), 0},
      {"higher order", xys, 3},
      {"higher order summing to zero", cancelled_ho, 5},
      {"zero higher order alone", zero_ho, 0},
      {"zero higher order over quadratic", two_level, 2},
      {"NaN higher order", nan_ho, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For each case, degree, constancy (degree 0) and higher order (degree at least 3) must agree.
    EXPECT_EQ(expression_degree(c.e), c.degree);
    EXPECT_EQ(expression_is_constant(c.e), c.degree == 0);
    EXPECT_EQ(expression_has_higher_order(c.e), c.degree >= 3);
  }
  EXPECT_FALSE(higher_order_sum_test(*cancelled_ho.higher_order));
  EXPECT_TRUE(higher_order_sum_test(*nan_ho.higher_order));
}

TEST(Counts, NumVariables) {
  Vars v;
  struct Case {
    const char* name;
    Expression e;
    uint64_t count;
  };
  // An index counts once however many terms mention it, and a term cancelled to 0.0 still counts.
  // An inverted binary counts nothing alone, and only its partner's 1 beside it.
  const Case cases[] = {
      {"empty", Expression(v.env), 0},
      {"repeats count once", sum(sum(var(v.x), mul(var(v.x), var(v.y))), var(v.y)), 2},
      {"cancelled term counts", ok(variable_sub_variable(v.x, v.x)), 1},
      {"higher-order only", mul(mul(var(v.i), var(v.j)), var(v.r)), 3},
      {"inverted binary never", var(v.nx), 0},
      {"inverted beside its partner", sum(var(v.nx), var(v.x)), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(expression_num_variables(c.e), c.count);
  }
}

TEST(Counts, CloneIsIndependent) {
  Vars v;
  Expression e = sum(var(v.x), mul(var(v.i), var(v.j)));
  // The clone shares the environment cell but not the terms. Writes to its linear and quadratic
  // parts leave e with one linear term and one pair.
  Expression c = clone_expression(e);
  ASSERT_TRUE(c.envidx.same_cell(e.envidx));
  linear_add_term(c.linear, v.y.idx, 4.0);
  quadratic_entry(*c.quadratic, v.x.idx, v.y.idx) += 1.0;
  EXPECT_EQ(e.linear.biases.size(), 1u);
  EXPECT_EQ(quadratic_pairs(e).size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Walks

struct WalkEnv {
  EnvHandle env = EnvHandle::make();
  std::vector<VarRef> x;
  WalkEnv() {
    // The expected lists in the walk tests use k as the index of x[k].
    for (int k = 0; k < 12; ++k) x.push_back(add_var(env, "x" + std::to_string(k), Vtype::Real));
  }
};

std::vector<uint32_t> raw(const std::vector<VarIdx>& v) {
  std::vector<uint32_t> out;
  for (VarIdx i : v) out.push_back(i.v);
  return out;
}

TEST(Walks, VariableOrder) {
  WalkEnv w;
  // 3·x7 + 2·x3·x5 + x2·x9 + x10·x11·x3 (higher-order only vars last) + x4·x4.
  Expression e = scaled(var(w.x[7]), 3.0);
  e = sum(e, scaled(mul(var(w.x[3]), var(w.x[5])), 2.0));
  e = sum(e, mul(var(w.x[2]), var(w.x[9])));
  e = sum(e, mul(mul(var(w.x[10]), var(w.x[11])), var(w.x[3])));
  e = sum(e, mul(var(w.x[4]), var(w.x[4])));
  // Linear indices come first, then quadratic rows in ascending order, each followed by its
  // partners (2, 9, 3, 5, 4), then indices seen only in higher-order terms (10, 11). Each index is
  // listed once, at its first appearance, so 3 and 4 do not repeat.
  const std::vector<uint32_t> want = {7, 2, 9, 3, 5, 4, 10, 11};
  EXPECT_EQ(raw(expression_variable_indices(e)), want);
  ExpressionVariables walk(e);
  std::vector<uint32_t> lazy;
  while (auto i = expression_variables_next(walk)) lazy.push_back(i->v);
  EXPECT_EQ(lazy, want);
  EXPECT_FALSE(walk.next().has_value());  // stays ended
  std::vector<uint32_t> refs;
  for (const VarRef& r : expression_variable_refs(e)) refs.push_back(r.idx.v);
  EXPECT_EQ(refs, want);

  QuadraticPairIndices pairs(&*e.quadratic);
  std::vector<uint32_t> p;
  while (auto i = pairs.next()) p.push_back(i->v);
  // The pair walk gives row then partner for each pair, so the diagonal x4·x4 yields 4 twice.
  // Linear and higher-order terms are left out.
  EXPECT_EQ(p, (std::vector<uint32_t>{2, 9, 3, 5, 4, 4}));
}

TEST(Walks, InvertedBinaryAndTypes) {
  Vars v;
  Expression only_inverted = var(v.nx);
  // The index walk lists the inverted binary, but the ref and type walks below yield nothing for
  // it.
  EXPECT_EQ(raw(expression_variable_indices(only_inverted)), (std::vector<uint32_t>{v.nx.idx.v}));
  ExpressionVariableRefs refs(only_inverted);
  EXPECT_FALSE(refs.next().has_value());
  EXPECT_TRUE(expression_vtypes(only_inverted).empty());

  Expression e = sum(sum(sum(var(v.i), var(v.nx)), var(v.x)), mul(var(v.r), var(v.s)));
  std::vector<Vtype> types;
  ExpressionVtypes walk(e);
  while (auto t = walk.next()) types.push_back(*t);
  // Four distinct types come back once each, in the same order from the lazy walk and from the
  // list.
  const std::vector<Vtype> want = {Vtype::Binary, Vtype::Integer, Vtype::Spin, Vtype::Real};
  EXPECT_EQ(types, want);
  EXPECT_EQ(expression_vtypes(e), want);
}

TEST(Walks, TermOrderSkipsZeros) {
  WalkEnv w;
  Expression e = ok(variable_sub_variable(w.x[1], w.x[1]));  // x1 with 0.0
  e = sum(e, scaled(var(w.x[0]), 2.0));
  e = sum(e, scaled(mul(mul(var(w.x[5]), var(w.x[3])), var(w.x[4])), 4.0));
  e = sum(e, scaled(mul(var(w.x[2]), var(w.x[1])), 3.0));
  e.offset = kNaN;
  std::vector<std::pair<std::vector<uint32_t>, double>> got;
  ExpressionTerms walk(e);
  while (auto rec = expression_terms_next(walk)) {
    std::vector<uint32_t> idx;
    for (const VarRef& r : rec->vars) {
      EXPECT_TRUE(r.env.same_cell(e.envidx));
      idx.push_back(r.idx.v);
    }
    got.emplace_back(idx, rec->coefficient);
  }
  // Records come as linear, quadratic, higher order, then the constant last, even when the
  // constant is NaN. The cancelled x1 term is skipped. The pair comes as (1, 2), and the cubic
  // indices come sorted as 3, 4, 5.
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (std::pair<std::vector<uint32_t>, double>{{0}, 2.0}));
  EXPECT_EQ(got[1], (std::pair<std::vector<uint32_t>, double>{{1, 2}, 3.0}));
  EXPECT_EQ(got[2], (std::pair<std::vector<uint32_t>, double>{{3, 4, 5}, 4.0}));
  EXPECT_TRUE(got[3].first.empty() && std::isnan(got[3].second));
  EXPECT_FALSE(walk.next().has_value());

  // Offset 0.0 yields no constant record.
  e.offset = 0.0;
  EXPECT_EQ(expression_term_records(e).size(), 3u);
  size_t with_zero = 0;
  expression_for_each_term(
      e, [&](std::span<const VarIdx>, double) { ++with_zero; }, true);
  // With the flag set to true, zero terms are visited too: 3 non-zero terms plus the cancelled x1
  // plus the 0.0 offset gives 5.
  EXPECT_EQ(with_zero, 5u);  // the cancelled x1 and the 0.0 offset
}

TEST(Walks, RemovedVariableIsAnInternalFailure) {
  Vars v;
  Expression e = sum(var(v.x), var(v.y));
  ASSERT_TRUE(v.env.write()->remove_variable(v.y.idx));
  EXPECT_EQ(expression_variable_indices(e).size(), 2u);  // no types read
  // Counting and the full ref list both read types, so both reach the removed y and throw.
  EXPECT_THROW(expression_num_variables(e), InternalFailure);
  EXPECT_THROW(expression_variable_refs(e), InternalFailure);
  ExpressionVariableRefs refs(e);
  // The lazy walk yields x before it reaches y, so the throw comes only on the second call.
  EXPECT_TRUE(refs.next().has_value());
  EXPECT_THROW(refs.next(), InternalFailure);
}

}  // namespace
}  // namespace om
