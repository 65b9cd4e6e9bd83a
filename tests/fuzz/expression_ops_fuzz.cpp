// Random sequences of expression operations (sums, products, powers, scaling, substitution) on a
// small stack over eight variables of every type. After each operation the result must keep the
// storage rules, and its value on four samples must agree bit for bit between the two evaluation
// paths and, within rounding, with a reference carried along by plain arithmetic.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/evaluation.h"
#include "core/expression.h"
#include "core/substitution.h"
#include "fuzz_common.h"

namespace {

using namespace om;
using fuzz::check;

constexpr size_t kSamples = 4;
constexpr size_t kMaxStack = 8;
constexpr size_t kMaxTerms = 4096;
constexpr size_t kMaxSubstitutionWork = size_t{1} << 22;  // factor steps × monomial sorts
using Values = std::array<double, kSamples>;

struct Var {
  const char* name;
  Vtype vtype;
  Values values;  // a value of its type on each sample
};

// ~b0 follows b0 and is made by inversion; its values are 1 - b0's.
const Var kVars[] = {
    {"b0", Vtype::Binary, {0, 1, 1, 0}},          {"b1", Vtype::Binary, {1, 1, 0, 0}},
    {"~b0", Vtype::InvertedBinary, {1, 0, 0, 1}}, {"s0", Vtype::Spin, {1, -1, -1, 1}},
    {"s1", Vtype::Spin, {-1, -1, 1, 1}},          {"n0", Vtype::Integer, {2, -3, 0, 1}},
    {"r0", Vtype::Real, {0.5, -1.25, 2, 0.75}},   {"r1", Vtype::Real, {-0.5, 1.5, 0.25, -2}},
};
constexpr size_t kNumVars = std::size(kVars);

struct World {
  EnvHandle env = EnvHandle::make();
  std::vector<VarRef> vars;                // as kVars
  std::vector<std::vector<double>> dense;  // per sample, by index
  std::vector<std::map<std::string, double, std::less<>>> by_name;

  World() {
    for (const Var& v : kVars) {
      Result<VarRef> r = v.vtype == Vtype::InvertedBinary
                             ? variable_invert(vars[0])
                             : add_variable_locked(env, v.name, v.vtype, std::nullopt);
      check(r.has_value(), std::string("cannot make ") + v.name);
      vars.push_back(*r);
    }
    dense.assign(kSamples, std::vector<double>(env.read()->next_index(), 0.0));
    by_name.resize(kSamples);
    for (size_t k = 0; k < kSamples; ++k) {
      for (size_t j = 0; j < kNumVars; ++j) {
        dense[k][vars[j].idx.v] = kVars[j].values[k];
        by_name[k][kVars[j].name] = kVars[j].values[k];
      }
    }
  }
};

// An expression with its reference value on each sample, and a bound on the magnitude of the
// terms that make it up (what the rounding error scales with).
// `quantum`: every coefficient is a whole multiple of 2^quantum, so a non-zero one is at least
// that: far below -1000 a coefficient may underflow to zero while the reference keeps its value.
struct Item {
  Expression e;
  Values ref{};
  Values mag{};
  int quantum = 0;
};

// Sorted, in range, and naming only variables of the environment.
void check_storage(const Expression& e, const World& w) {
  const Environment& env = *w.env.read();
  auto known = [&](VarIdx i) { check(env.find(i) != nullptr, "a term names an unknown index"); };
  const auto& lin = e.linear.biases.terms();
  for (size_t k = 0; k < lin.size(); ++k) {
    known(lin[k].idx);
    if (k > 0) check(lin[k - 1].idx < lin[k].idx, "linear terms out of order");
  }
  if (e.quadratic) {
    const auto& adj = e.quadratic->adj();
    for (size_t r = 0; r < adj.size(); ++r) {
      known(adj[r].idx);
      if (r > 0) check(adj[r - 1].idx < adj[r].idx, "quadratic rows out of order");
      const auto& t = adj[r].neighborhood.terms();
      for (size_t k = 0; k < t.size(); ++k) {
        known(t[k].idx);
        check(adj[r].idx <= t[k].idx, "a pair stored below its row");
        if (k > 0) check(t[k - 1].idx < t[k].idx, "pair partners out of order");
      }
    }
  }
  if (e.higher_order) {
    std::vector<VarIdx> key;
    for (const HigherOrder::Entry& entry : *e.higher_order) {
      parse_higher_order_key_into(entry.key, key);
      check(key.size() >= 3, "a monomial of degree below three");
      for (size_t k = 0; k < key.size(); ++k) {
        known(key[k]);
        if (k > 0) check(key[k - 1] <= key[k], "monomial key not sorted");
      }
    }
  }
}

// The stored polynomial on a dense sample, each term with its bias and values made absolute
// when `absolute` (a bound on the magnitude of its terms).
double evaluate_terms(const Expression& e, const std::vector<double>& x, bool absolute) {
  double acc = absolute ? std::fabs(e.offset) : e.offset;
  expression_for_each_term(
      e,
      [&](std::span<const VarIdx> idx, double bias) {
        if (idx.empty()) return;  // the constant, already counted
        double p = absolute ? std::fabs(bias) : bias;
        for (VarIdx i : idx) p *= absolute ? std::fabs(x[i.v]) : x[i.v];
        acc += p;
      },
      true);
  return acc;
}

// True when, on some sample, a term's factors (bias included) could overflow or underflow midway
// in some order of multiplication: 2^600 · 2^-600 is 1 in one order and inf in another, so such
// a result has no single right double to compare.
bool extreme_partial_products(const Expression& e, const World& w) {
  bool extreme = false;
  for (size_t k = 0; k < kSamples && !extreme; ++k) {
    expression_for_each_term(
        e,
        [&](std::span<const VarIdx> idx, double bias) {
          double up = 0.0, down = 0.0;  // log2 of the factors above 1 and below 1
          auto add = [&](double f) {
            const double l = f == 0.0 ? 0.0 : std::log2(std::fabs(f));
            (l > 0 ? up : down) += l;
          };
          add(bias);
          for (VarIdx i : idx) add(w.dense[k][i.v]);
          if (up > 900 || down < -900) extreme = true;
        },
        true);
  }
  return extreme;
}

void check_values(const Item& item, const World& w) {
  check_storage(item.e, w);
  for (size_t k = 0; k < kSamples; ++k) {
    const auto& names = w.by_name[k];
    Result<double> named = expression_evaluate_by_name(item.e, [&](std::string_view n) {
      auto it = names.find(n);
      return it == names.end() ? std::nullopt : std::optional<double>(it->second);
    });
    check(named.has_value(), "evaluation by name failed");
    const double dense = expression_evaluate_sample(item.e, w.dense[k]);
    check(std::memcmp(&dense, &*named, sizeof dense) == 0, "the two evaluation paths differ");
    const double tol = 1e-9 * std::max(1.0, item.mag[k]);
    check(std::fabs(dense - item.ref[k]) <= tol, "value " + std::to_string(dense) + " on sample " +
                                                     std::to_string(k) + ", reference " +
                                                     std::to_string(item.ref[k]));
  }
}

void ok(const Status& s, const char* what) {
  check(s.has_value(), std::string(what) + ": " + (s ? "" : s.error().display()));
}

template <class F>
Values map2(const Values& a, const Values& b, F f) {
  Values out;
  for (size_t k = 0; k < kSamples; ++k) out[k] = f(a[k], b[k]);
  return out;
}

std::vector<fuzz::Seed> seeds() {
  // Two bytes per operation: (b0 + 2 r0)^2 · s0; (n0 - 1)^3 with n0 := r1 + b1;
  // ~b0 · b0 + s1 · s1; -(r0 · n0 · n0 + 2 r1) · b1.
  return {
      {0, 0, 0, 6, 6, 8, 2, 0, 5, 2, 0, 3, 4, 0},
      {0, 5, 1, 4, 3, 0, 5, 3, 0, 7, 0, 1, 2, 0, 8, 5},
      {0, 2, 0, 0, 4, 0, 0, 4, 9, 0, 4, 0, 2, 0},
      {0, 6, 11, 5, 11, 5, 10, 39, 7, 0, 11, 1},
  };
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World w;
  std::vector<Item> stack;
  auto top = [&](size_t back) -> Item& { return stack[stack.size() - 1 - back]; };
  for (size_t pos = 0; pos + 1 < size && pos < 128; pos += 2) {
    const uint8_t op = data[pos] % 12;
    const uint8_t arg = data[pos + 1];
    const size_t vk = arg % kNumVars;
    Values xv = kVars[vk].values;
    Values xa;
    for (size_t k = 0; k < kSamples; ++k) xa[k] = std::fabs(xv[k]);
    if (op <= 1) {  // push a variable or a small constant
      if (stack.size() == kMaxStack) continue;
      Item item{Expression(w.env)};
      if (op == 0) {
        Result<Expression> v = variable_expression(w.vars[vk]);
        check(v.has_value(), "variable expression");
        item.e = std::move(*v);
        item.ref = xv;
        item.mag = xa;
      } else {
        const double c = static_cast<double>(arg % 7) - 3.0;
        expression_add_constant(item.e, c);
        item.ref.fill(c);
        item.mag.fill(std::fabs(c));
      }
      stack.push_back(std::move(item));
    } else if (op <= 4 || op == 8) {  // two operands: a (below) and b (top)
      if (stack.size() < 2) continue;
      Item& a = top(1);
      Item& b = top(0);
      if (op == 2 || op == 3) {
        const double sign = op == 2 ? 1.0 : -1.0;
        Expression rhs = op == 2 ? b.e : expression_neg(b.e);
        ok(expression_add_assign(a.e, rhs), "sum");
        a.ref = map2(a.ref, b.ref, [&](double p, double q) { return p + sign * q; });
        a.mag = map2(a.mag, b.mag, [](double p, double q) { return p + q; });
        a.quantum = std::min(a.quantum, b.quantum);
      } else if (op == 4) {
        if (expression_term_count(a.e) * expression_term_count(b.e) > kMaxTerms) continue;
        ok(expression_mul_assign(a.e, b.e), "product");
        a.ref = map2(a.ref, b.ref, [](double p, double q) { return p * q; });
        a.mag = map2(a.mag, b.mag, [](double p, double q) { return p * q; });
        a.quantum += b.quantum;
      } else {
        // Each occurrence multiplies by b's terms: skip what would pass the size bound. A term
        // holding x is rebuilt one factor at a time, each step copying every monomial so far:
        // terms whose degree reaches the thousands take seconds, so bound that work too.
        const size_t b_terms = std::max<size_t>(1, expression_term_count(b.e));
        const size_t b_degree = expression_degree(b.e);
        size_t degree = 0;
        size_t work = 0;
        expression_for_each_term(a.e, [&](std::span<const VarIdx> idx, double) {
          const size_t n = std::count(idx.begin(), idx.end(), w.vars[vk].idx);
          if (n == 0) return;
          degree = std::max(degree, n);
          size_t parts = 1;
          for (size_t k = 0; k < n && parts < kMaxTerms; ++k) parts *= b_terms;
          // Every factor step copies and sorts the monomial so far, which grows to the final
          // degree: steps × final degree × its logarithm.
          const size_t final_degree = idx.size() - n + n * b_degree;
          size_t log = 1;
          while ((size_t{1} << log) < final_degree + 2) ++log;
          work += (idx.size() + n) * final_degree * log * std::min(parts, kMaxTerms);
        });
        size_t bound = std::max<size_t>(1, expression_term_count(a.e));
        for (size_t k = 0; k < degree && bound <= kMaxTerms; ++k) bound *= b_terms;
        if (bound > kMaxTerms || work > kMaxSubstitutionWork) continue;
        Result<Expression> s = expression_substitute(a.e, w.vars[vk], b.e);
        check(s.has_value(), "substitution");
        for (size_t k = 0; k < kSamples; ++k) {
          std::vector<double> x = w.dense[k];
          x[w.vars[vk].idx.v] = b.ref[k];
          a.ref[k] = evaluate_terms(a.e, x, false);
          x[w.vars[vk].idx.v] = b.mag[k];
          a.mag[k] = evaluate_terms(a.e, x, true);
        }
        a.e = std::move(*s);
        a.quantum += static_cast<int>(degree) * std::min(b.quantum, 0);
      }
      stack.pop_back();
    } else {  // one operand
      if (stack.empty()) continue;
      Item& a = top(0);
      if (op == 5) {
        const unsigned n = arg % 4;
        size_t bound = 1;
        for (unsigned k = 0; k < n; ++k) bound *= std::max<size_t>(1, expression_term_count(a.e));
        if (bound > kMaxTerms) continue;
        ok(expression_pow_assign(a.e, n), "power");
        for (size_t k = 0; k < kSamples; ++k) {
          double r = 1.0, m = 1.0;
          for (unsigned j = 0; j < n; ++j) {
            r *= a.ref[k];
            m *= a.mag[k];
          }
          a.ref[k] = r;
          a.mag[k] = m;
        }
        a.quantum *= static_cast<int>(n);
      } else if (op == 6) {
        const double c = (static_cast<double>(arg % 9) - 4.0) / 2.0;
        expression_scale_in_place(a.e, c);
        if (c != std::trunc(c)) a.quantum -= 1;
        for (size_t k = 0; k < kSamples; ++k) {
          a.ref[k] *= c;
          a.mag[k] *= std::fabs(c);
        }
      } else if (op == 7) {
        expression_neg_in_place(a.e);
        for (double& r : a.ref) r = -r;
      } else if (op == 9) {
        if (stack.size() == kMaxStack) continue;
        stack.push_back(Item{a.e, a.ref, a.mag, a.quantum});
      } else if (op == 10) {
        const double c = static_cast<double>(arg % 5) - 2.0;
        ok(expression_add_variable_in_place(a.e, w.vars[vk], c), "add a variable");
        a.quantum = std::min(a.quantum, 0);
        for (size_t k = 0; k < kSamples; ++k) {
          a.ref[k] += c * xv[k];
          a.mag[k] += std::fabs(c) * xa[k];
        }
      } else {
        if (expression_term_count(a.e) > kMaxTerms / 2) continue;
        ok(expression_mul_variable(a.e, w.vars[vk]), "product by a variable");
        for (size_t k = 0; k < kSamples; ++k) {
          a.ref[k] *= xv[k];
          a.mag[k] *= xa[k];
        }
      }
    }
    // Past 2^50 the rounding bound says little and powers soon overflow; coefficients that may
    // have underflowed are no longer what the reference computes; terms whose partial products
    // may leave the range of doubles have no single right value: such a result is checked no
    // further and leaves the stack.
    const Values& mag = stack.back().mag;
    if (*std::max_element(mag.begin(), mag.end()) > 0x1p50 || stack.back().quantum < -1000 ||
        extreme_partial_products(stack.back().e, w)) {
      stack.pop_back();
      continue;
    }
    check_values(stack.back(), w);
  }
  return 0;
}
