// PyModel: replacing and extending the objective, adding constraints one by one and in batches.
//
// What the model is given is copied first, under the source's own read lock, and only then is
// the model's write lock taken: so the model's own views (its objective, its constraints) are
// valid arguments and a call never waits on itself.
#include <optional>
#include <string>
#include <utility>

#include "binding/result.h"
#include "python/constraint.h"
#include "python/constraint_collection.h"
#include "python/convert.h"
#include "python/enums.h"
#include "python/expression.h"
#include "python/model_methods.h"
#include "python/operands.h"

namespace om::py {

namespace {

constexpr const char* kExpectedConstraintText = "Expected (Py)Constraint";

constexpr ParamList kSetObjective{"PyModel.set_objective", {"expression", {"sense", "None"}}};
constexpr ParamList kAddObjective{"PyModel.add_objective", {"expression"}};
constexpr ParamList kAddConstraint{"PyModel.add_constraint", {"constraint", {"name", "None"}}};
constexpr ParamList kAddConstraints{"PyModel.add_constraints", {"constraints", "name"}};

PyRef model_set_objective(PyModelObject& self, Args args) {
  auto argv = kSetObjective.parse(args);
  if (!argv) return {};
  OpsOther operand = 0.0;
  if (!extract_ops_other_arg(argv[0], "expression", operand)) return {};
  std::optional<Sense> sense;
  if (argv[1] != nullptr && argv[1] != Py_None) {
    uint8_t value = 0;
    if (!extract_py_sense(argv[1], value)) {
      add_param_note("sense");
      return {};
    }
    sense = static_cast<Sense>(value);
  }
  Result<Expression> objective = objective_from_operand(self.value.model, operand, false);
  if (!objective) return raise(std::move(objective).error());
  Expression old;
  {
    auto guard = self.value.model.write();
    // The sense is stored only together with the new objective.
    if (sense) guard->sense = *sense;
    old = std::exchange(guard->objective, std::move(objective).value());
  }
  return PyRef::none();
}

PyRef model_add_objective(PyModelObject& self, Args args) {
  auto argv = kAddObjective.parse(args);
  if (!argv) return {};
  PyObject* obj = argv[0];
  // A plain class test: no `_expr` attribute, no variables or numbers.
  if (!is_instance_of(obj, py_expression_class())) {
    raise_not_instance(obj, "PyExpression");
    add_param_note("expression");
    return {};
  }
  std::optional<ExprContent> content;
  read_instance_or_attr(obj, py_expression_class(), nullptr,
                        [&](PyExpressionObject& e) { content = e.value; });
  if (!content) {
    PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
    add_param_note("expression");
    return {};
  }
  // A copy as it is now: adding the model's own objective view doubles the objective.
  Expression addend = content->copy();
  Status st = [&] {
    auto guard = self.value.model.write();
    return expression_add_assign_owned(guard->objective, std::move(addend));
  }();
  return return_result(std::move(st), [] { return PyRef::none(); });
}

PyRef model_add_constraint(PyModelObject& self, Args args) {
  auto argv = kAddConstraint.parse(args);
  if (!argv) return {};
  std::optional<Shared<Constraint>> cell = try_extract_constraint(argv[0]);
  if (!cell) {
    raise_expected(kExpectedConstraintText);
    add_param_note("constraint");
    return {};
  }
  std::optional<std::string> name;
  if (argv[1] != nullptr && argv[1] != Py_None) {
    std::string_view text;
    if (!extract_str(argv[1], "name", text)) return {};
    name.emplace(text);
  }
  Result<std::string> stored =
      add_constraint_copy(CollectionContent::model_view(self.value.model), *cell, std::move(name));
  return return_result(std::move(stored), [](std::string) { return PyRef::none(); });
}

PyRef model_add_constraints(PyModelObject& self, Args args) {
  auto argv = kAddConstraints.parse(args);
  if (!argv) return {};
  ConstraintsIn input;
  if (!extract_constraints_input(argv[0], "constraints", input)) return {};
  std::optional<NameIn> names;
  if (argv[1] != Py_None && !extract_name_input(argv[1], "name", names)) return {};
  Result<std::vector<std::string>> stored = add_constraints_input(
      CollectionContent::model_view(self.value.model), std::move(input), std::move(names));
  return return_result(std::move(stored), &names_to_py_list);
}

}  // namespace

Result<Expression> objective_from_operand(const ModelHandle& model, const OpsOther& operand,
                                          bool positive_zero) {
  if (const auto* content = std::get_if<ExprContent>(&operand)) return content->copy();
  if (const auto* var = std::get_if<VarRef>(&operand)) return variable_scaled(*var, 1.0);
  EnvHandle env = model.read()->environment;
  Expression constant(std::move(env));
  const double number = std::get<double>(operand);
  constant.offset = positive_zero ? 0.0 + number : number;
  return constant;
}

void add_model_content_methods(ClassOf<PyModelPayload>& def) {
  def.method<&model_set_objective, Borrow::Exclusive>(kSetObjective)
      .method<&model_add_objective, Borrow::Exclusive>(kAddObjective)
      .method<&model_add_constraint, Borrow::Exclusive>(kAddConstraint)
      .method<&model_add_constraints, Borrow::Exclusive>(kAddConstraints);
}

}  // namespace om::py
