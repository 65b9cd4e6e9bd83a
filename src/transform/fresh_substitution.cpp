#include "transform/fresh_substitution.h"

#include <algorithm>
#include <cstdint>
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
    for (const auto& row : e.quadratic->adj) {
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
    for (const auto& row : e.quadratic->adj)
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

Result<Expression> substitute_all(const Expression& e, std::span<const FreshSubstitution> subs,
                                  const BatchIndex& index) {
  std::vector<uint32_t> in_products = replaced_in_products(e, index);
  if (!in_products.empty()) return substitute_in_order(e, subs, index, std::move(in_products));
  return substitute_linear(e, subs, index);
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
