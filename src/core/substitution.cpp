#include "core/substitution.h"

#include <string>
#include <utility>
#include <vector>

namespace om {

namespace {

// The first variable of `e` that the environment no longer holds (a variable removed by an
// earlier substitution through another model or expression sharing the environment).
Status check_all_exist(const Environment& env, const Expression& e) {
  ExpressionVariables walk(e);
  while (auto idx = walk.next()) {
    if (!env.contains(*idx)) return fail(ErrorKind::VariableNotExisting, std::to_string(idx->v));
  }
  return {};
}

bool names_variable(const Expression& e, VarIdx idx) {
  ExpressionVariables walk(e);
  while (auto i = walk.next()) {
    if (*i == idx) return true;
  }
  return false;
}

// `check_replacement` false: the caller already checked the replacement's variables (a model
// substitution checks it once, not once per constraint).
Result<Expression> substitute(const Expression& e, const VarRef& var, const Expression& replacement,
                              bool check_replacement) {
  OM_TRY(check_same_environment(e.envidx, var.env));
  OM_TRY(check_same_environment(e.envidx, replacement.envidx));
  OM_TRY(variable_check_exists(var));
  {
    auto env = e.envidx.read();
    OM_TRY(check_all_exist(*env, e));
    if (check_replacement) OM_TRY(check_all_exist(*env, replacement));
  }

  const VarIdx x = var.idx;
  const EnvHandle& env = e.envidx;
  Expression result(env);
  Status status;
  // The term walk's order: linear, quadratic, higher-order, the constant; zero biases skipped.
  expression_for_each_term(e, [&](std::span<const VarIdx> vars, double b) {
    if (!status) return;
    auto add = [&](Expression&& part) {
      if (status) status = expression_add_assign_owned(result, std::move(part));
    };
    switch (vars.size()) {
      case 0:
        result.offset += b;
        return;
      case 1:
        if (vars[0] == x) {
          add(expression_scaled(replacement, b));
        } else {
          linear_add_term(result.linear, vars[0], b);
        }
        return;
      case 2: {
        const VarIdx u = vars[0];
        const VarIdx w = vars[1];
        if (u == x && w == x) {
          Expression square = clone_expression(replacement);
          status = expression_mul_assign(square, replacement);
          if (status) add(expression_scale_owned(std::move(square), b));
        } else if (u == x || w == x) {
          Expression product = clone_expression(replacement);
          status = expression_mul_variable(product, VarRef{env, u == x ? w : u});
          if (status) add(expression_scale_owned(std::move(product), b));
        } else {
          if (!result.quadratic) result.quadratic.emplace();
          quadratic_entry(*result.quadratic, u, w) += b;
        }
        return;
      }
      default: {
        bool has_x = false;
        for (VarIdx v : vars) has_x = has_x || v == x;
        if (!has_x) {
          if (!result.higher_order) result.higher_order.emplace();
          higher_order_entry(*result.higher_order, vars) += b;
          return;
        }
        Expression product(env);
        product.offset = 0.0 + b;
        for (VarIdx v : vars) {
          status = v == x ? expression_mul_assign(product, replacement)
                          : expression_mul_variable(product, VarRef{env, v});
          if (!status) return;
        }
        add(std::move(product));
        return;
      }
    }
  });
  OM_TRY(status);
  return result;
}

}  // namespace

Result<Expression> expression_substitute(const Expression& e, const VarRef& var,
                                         const Expression& replacement) {
  return substitute(e, var, replacement, true);
}

Status model_substitute(Model& model, const VarRef& var, const Expression& replacement) {
  // Every new expression first; the model changes only when all of them succeeded.
  OM_ASSIGN_OR_RETURN(Expression objective, substitute(model.objective, var, replacement, true));
  std::vector<Expression> lhs;
  lhs.reserve(model.constraints.size());
  for (const auto& entry : model.constraints) {
    // The replacement was checked with the objective (same environment, already compared).
    OM_ASSIGN_OR_RETURN(Expression e, substitute(entry.constraint.lhs, var, replacement, false));
    lhs.push_back(std::move(e));
  }
  model.objective = std::move(objective);
  for (size_t i = 0; i < lhs.size(); ++i)
    model.constraints.constraint_at(i).lhs = std::move(lhs[i]);

  // The variable stays while the substituted model or the replacement still names it (the
  // caller keeps the replacement, which must stay usable); inverted binary variables are no
  // exception.
  bool used = names_variable(replacement, var.idx) || names_variable(model.objective, var.idx);
  for (size_t i = 0; !used && i < model.constraints.size(); ++i) {
    used = names_variable(model.constraints.at(i).constraint.lhs, var.idx);
  }
  if (used) return {};
  // The variable's own environment, which every substituted expression shares (the model's may
  // differ when its objective came from another environment).
  auto env = var.env.write();
  // A binary variable stays while its inverted partner is in the environment: the partner's
  // value is read through it, and an encoded environment with the partner alone reads back as
  // an error.
  const Variable* record = env->find(var.idx);
  if (record != nullptr && record->vtype == Vtype::Binary && record->inverted &&
      env->contains(*record->inverted)) {
    return {};
  }
  // Gone already (another thread removed it in between): the removal is done.
  env->remove_variable(var.idx);
  return {};
}

}  // namespace om
