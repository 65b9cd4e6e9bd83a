#include "transform/fresh_substitution.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/expression_builder.h"
#include "core/substitution.h"

namespace om {
namespace {

constexpr uint32_t kNotReplaced = UINT32_MAX;

// Position in the batch of each replaced index.
class BatchIndex {
 public:
  explicit BatchIndex(std::span<const FreshSubstitution> subs) {
    uint32_t top = 0;
    for (const auto& s : subs) top = std::max(top, s.old_var.v);
    if (!subs.empty()) pos_.assign(static_cast<size_t>(top) + 1, kNotReplaced);
    for (size_t i = 0; i < subs.size(); ++i) pos_[subs[i].old_var.v] = static_cast<uint32_t>(i);
  }
  uint32_t find(VarIdx idx) const { return idx.v < pos_.size() ? pos_[idx.v] : kNotReplaced; }

 private:
  std::vector<uint32_t> pos_;
};

// Batch positions of the replaced variables an expression's quadratic or higher-order part
// names (any bias), ascending.
std::vector<uint32_t> replaced_in_products(const Expression& e, const BatchIndex& index) {
  std::vector<uint32_t> found;
  if (e.quadratic) {
    for (const auto& row : e.quadratic->adj()) {
      if (row.neighborhood.empty()) continue;
      if (uint32_t p = index.find(row.idx); p != kNotReplaced) found.push_back(p);
      for (const OneVarTerm& t : row.neighborhood.terms())
        if (uint32_t p = index.find(t.idx); p != kNotReplaced) found.push_back(p);
    }
  }
  if (e.higher_order) {
    std::vector<VarIdx> buf;
    for (const auto& entry : *e.higher_order) {
      parse_higher_order_key_into(entry.key, buf);
      for (VarIdx v : buf)
        if (uint32_t p = index.find(v); p != kNotReplaced) found.push_back(p);
    }
  }
  return found;
}

// The sequential substitution, for an expression that multiplies replaced variables: each
// replaced variable it names, in batch order (the others would only rebuild it unchanged).
Result<Expression> substitute_in_order(const Expression& e, std::span<const FreshSubstitution> subs,
                                       const BatchIndex& index, std::vector<uint32_t> positions) {
  for (const OneVarTerm& t : e.linear.biases.terms())
    if (uint32_t p = index.find(t.idx); p != kNotReplaced) positions.push_back(p);
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  Expression current = clone_expression(e);
  const EnvHandle env = e.envidx;
  for (uint32_t p : positions) {
    OM_ASSIGN_OR_RETURN(
        current, expression_substitute(current, VarRef{env, subs[p].old_var}, subs[p].replacement));
  }
  return current;
}

// One rebuild for an expression whose products name no replaced variable. What the sequential
// substitutions leave, spelled out: every non-zero term that is not replaced, re-added once
// (zero terms dropped); each replaced variable with bias b gives b times each replacement term;
// the constant is the sequence "offset = (0 + o·b) + offset" over the replaced variables in
// batch order, starting from the original constant (a zero constant is dropped, -0.0 too).
Expression substitute_linear(const Expression& e, std::span<const FreshSubstitution> subs,
                             const BatchIndex& index) {
  ExpressionBuilder builder(e.envidx);
  std::vector<std::pair<uint32_t, double>> taken;  // (batch position, bias)
  builder.reserve_linear(e.linear.biases.size());
  for (const OneVarTerm& t : e.linear.biases.terms()) {
    if (t.bias == 0.0) continue;
    const uint32_t p = index.find(t.idx);
    if (p == kNotReplaced) {
      builder.add_linear(t.idx, t.bias);
      continue;
    }
    taken.emplace_back(p, t.bias);
    for (const OneVarTerm& r : subs[p].replacement.linear.biases.terms()) {
      const double scaled = r.bias * t.bias;
      if (!(scaled == 0.0)) builder.add_linear(r.idx, scaled);
    }
  }
  if (e.quadratic) {
    for (const auto& row : e.quadratic->adj())
      for (const OneVarTerm& t : row.neighborhood.terms())
        if (!(t.bias == 0.0)) builder.add_quadratic(row.idx, t.idx, t.bias);
  }
  if (e.higher_order) {
    std::vector<VarIdx> buf;
    for (const auto& entry : *e.higher_order) {
      if (entry.bias == 0.0) continue;
      parse_higher_order_key_into(entry.key, buf);
      builder.add_higher(buf, entry.bias);
    }
  }
  Expression out = builder.finish();
  std::sort(taken.begin(), taken.end());
  double offset = e.offset == 0.0 ? 0.0 : 0.0 + e.offset;
  for (const auto& [p, b] : taken) {
    const double part = bias_add(0.0, subs[p].replacement.offset * b);
    offset = offset == 0.0 ? part : part + offset;
  }
  out.offset = offset;
  return out;
}

uint64_t pair_key(uint32_t a, uint32_t b) {
  return a < b ? (uint64_t{a} << 32) | b : (uint64_t{b} << 32) | a;
}

// Whether the step-by-step rebuild below applies: replaced variables only in linear terms and
// pairs of two distinct variables (no higher-order monomial, no square), and every replacement
// it takes in has terms and no products.
bool pairs_only(const Expression& e, std::span<const FreshSubstitution> subs,
                const BatchIndex& index, const std::vector<uint32_t>& in_products) {
  if (e.higher_order) {
    std::vector<VarIdx> buf;
    for (const auto& entry : *e.higher_order) {
      parse_higher_order_key_into(entry.key, buf);
      for (VarIdx v : buf)
        if (index.find(v) != kNotReplaced) return false;
    }
  }
  for (const auto& row : e.quadratic->adj())
    if (index.find(row.idx) != kNotReplaced && row.neighborhood.find(row.idx) != nullptr)
      return false;
  for (uint32_t p : in_products) {
    const Expression& r = subs[p].replacement;
    if (r.linear.biases.empty() || expression_has_quadratic(r) ||
        (r.higher_order && !r.higher_order->empty()))
      return false;
  }
  return true;
}

// The sequential substitutions replayed on the terms they touch. A rebuild for a replaced x with
// replacement a + Σ w·y takes x's linear bias b into a·b on the constant and w·b on each y, and
// each pair b·x·o into a·b on o and w·b on each pair y·o; every other non-zero term is carried
// over as it is and zero terms are dropped. Every target receives at most one contribution per
// rebuild besides its own value (the y are new, and a pair names o once), so the order of the
// additions cannot change a sum: the values are those of the one-at-a-time rebuilds. A term
// that a rebuild sets to zero stays only when that rebuild is the batch's last one. O(terms of e
// plus the terms the replacements bring in), with hashing.
Expression substitute_pairs(const Expression& e, std::span<const FreshSubstitution> subs,
                            const BatchIndex& index) {
  struct Value {
    double v;
    size_t step;  // the batch step that last added to it (0: the input)
  };
  std::unordered_map<uint32_t, Value> lin;
  std::unordered_map<uint64_t, Value> quad;
  std::unordered_map<uint32_t, std::vector<uint32_t>> partners;  // of replaced variables
  std::vector<uint32_t> positions;
  for (const OneVarTerm& t : e.linear.biases.terms()) {
    lin[t.idx.v] = Value{t.bias, 0};
    if (uint32_t p = index.find(t.idx); p != kNotReplaced) positions.push_back(p);
  }
  auto link = [&](uint32_t a, uint32_t b) {
    if (uint32_t p = index.find(VarIdx(a)); p != kNotReplaced) {
      partners[a].push_back(b);
      positions.push_back(p);
    }
  };
  for (const auto& row : e.quadratic->adj())
    for (const OneVarTerm& t : row.neighborhood.terms()) {
      quad[pair_key(row.idx.v, t.idx.v)] = Value{t.bias, 0};
      link(row.idx.v, t.idx.v);
      link(t.idx.v, row.idx.v);
    }
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());

  double offset = e.offset == 0.0 ? 0.0 : 0.0 + e.offset;
  for (uint32_t p : positions) {
    const size_t step = static_cast<size_t>(p) + 1;
    const uint32_t x = subs[p].old_var.v;
    const Expression& r = subs[p].replacement;
    const auto& rterms = r.linear.biases.terms();
    if (auto it = lin.find(x); it != lin.end()) {
      const double b = it->second.v;
      lin.erase(it);
      if (!(b == 0.0)) {
        for (const OneVarTerm& t : rterms) {
          const double c = t.bias * b;
          if (!(c == 0.0)) lin[t.idx.v] = Value{c, step};
        }
        const double part = bias_add(0.0, r.offset * b);
        offset = offset == 0.0 ? part : part + offset;
      }
    }
    auto adj = partners.find(x);
    if (adj == partners.end()) continue;
    std::vector<uint32_t> others = std::move(adj->second);
    partners.erase(adj);
    for (uint32_t o : others) {
      auto q = quad.find(pair_key(x, o));
      if (q == quad.end()) continue;
      const double b = q->second.v;
      quad.erase(q);
      if (b == 0.0) continue;
      const double c = r.offset * b;
      if (!(c == 0.0)) {
        auto [slot, fresh] = lin.try_emplace(o, Value{0.0, step});
        slot->second.v = bias_add(fresh ? 0.0 : slot->second.v, c);
        slot->second.step = step;
      }
      for (const OneVarTerm& t : rterms) {
        const double w = t.bias * b;
        if (w == 0.0) continue;
        quad[pair_key(o, t.idx.v)] = Value{w, step};
        if (index.find(VarIdx(o)) != kNotReplaced) partners[o].push_back(t.idx.v);
      }
    }
  }

  // What the last rebuild leaves: non-zero terms, and zeros that the batch's last step made.
  const size_t last = subs.size();
  ExpressionBuilder builder(e.envidx);
  std::vector<uint32_t> zero_lin;
  std::vector<uint64_t> zero_quad;
  for (const auto& [idx, val] : lin) {
    if (!(val.v == 0.0))
      builder.add_linear(VarIdx(idx), val.v);
    else if (val.step == last)
      zero_lin.push_back(idx);
  }
  for (const auto& [key, val] : quad) {
    const VarIdx a(static_cast<uint32_t>(key >> 32));
    const VarIdx b(static_cast<uint32_t>(key));
    if (!(val.v == 0.0))
      builder.add_quadratic(a, b, val.v);
    else if (val.step == last)
      zero_quad.push_back(key);
  }
  if (e.higher_order) {
    std::vector<VarIdx> buf;
    for (const auto& entry : *e.higher_order) {
      if (entry.bias == 0.0) continue;
      parse_higher_order_key_into(entry.key, buf);
      builder.add_higher(buf, entry.bias);
    }
  }
  Expression out = builder.finish();
  for (uint32_t idx : zero_lin) out.linear.biases.add(VarIdx(idx), 0.0);
  if (!zero_quad.empty() && !out.quadratic) out.quadratic.emplace();
  for (uint64_t key : zero_quad)
    quadratic_entry(*out.quadratic, VarIdx(static_cast<uint32_t>(key >> 32)),
                    VarIdx(static_cast<uint32_t>(key)));
  out.offset = offset;
  return out;
}

Result<Expression> substitute_all(const Expression& e, std::span<const FreshSubstitution> subs,
                                  const BatchIndex& index) {
  std::vector<uint32_t> in_products = replaced_in_products(e, index);
  if (in_products.empty()) return substitute_linear(e, subs, index);
  if (pairs_only(e, subs, index, in_products)) return substitute_pairs(e, subs, index);
  return substitute_in_order(e, subs, index, std::move(in_products));
}

}  // namespace

Status model_substitute_fresh(Model& model, std::span<const FreshSubstitution> subs) {
  if (subs.empty()) return {};
  const BatchIndex index(subs);
  OM_ASSIGN_OR_RETURN(Expression objective, substitute_all(model.objective, subs, index));
  std::vector<Expression> lhs;
  lhs.reserve(model.constraints.size());
  for (const auto& entry : model.constraints) {
    OM_ASSIGN_OR_RETURN(Expression e, substitute_all(entry.constraint.lhs, subs, index));
    lhs.push_back(std::move(e));
  }
  model.objective = std::move(objective);
  for (size_t i = 0; i < lhs.size(); ++i)
    model.constraints.constraint_at(i).lhs = std::move(lhs[i]);
  auto env = model.environment.write();
  for (const auto& s : subs) env->remove_variable(s.old_var);
  return {};
}

}  // namespace om
