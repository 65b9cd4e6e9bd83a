// PyModel: evaluation on solutions and samples, violated constraints, specifications,
// comparison by content, deep clones and substitution.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "binding/result.h"
#include "binding/sequence.h"
#include "core/evaluation.h"
#include "core/model_queries.h"
#include "core/specs.h"
#include "core/substitution.h"
#include "python/constraint_collection.h"
#include "python/convert.h"
#include "python/model_methods.h"
#include "python/model_solutions.h"
#include "python/model_specs.h"
#include "python/operands.h"

namespace om::py {

namespace {

// Each list names the method as Python shows it, then its parameters; a pair gives a parameter
// with its default, so `tol` may be omitted and is then read as None.
constexpr ParamList kEvaluate{"PyModel.evaluate", {"solution", {"tol", "None"}}};
constexpr ParamList kEvaluateSample{"PyModel.evaluate_sample", {"sample", {"tol", "None"}}};
constexpr ParamList kViolated{"PyModel.violated_constraints", {"sample", {"tol", "None"}}};
constexpr ParamList kSatisfies{"PyModel.satisfies", {"specs"}};
constexpr ParamList kEqualContents{"PyModel.equal_contents", {"other"}};
constexpr ParamList kSubstitute{"PyModel.substitute", {"target", "replacement"}};

constexpr const char* kEvaluateDoc =
    "Evaluate the model against a full solution and return the enriched result.\n\n"
    "`tol` is forwarded to constraint evaluation for floating-point\n"
    "comparisons (`==`, `<=`, and `>=`).";
constexpr const char* kEvaluateSampleDoc =
    "Evaluate the model against a single sample view.\n\n"
    "The sample is first extracted into a one-row solution because the core\n"
    "evaluation path works on full `Solution` objects. `tol` is forwarded to\n"
    "constraint evaluation for floating-point comparisons (`==`, `<=`, and\n"
    "`>=`).";
constexpr const char* kViolatedDoc =
    "Return the constraints violated by a specific sample.\n\n"
    "`tol` is forwarded to constraint evaluation for floating-point\n"
    "comparisons (`==`, `<=`, and `>=`).";
constexpr const char* kSatisfiesDoc = "Test whether the model satisfies a set of structural specs.";
constexpr const char* kEqualContentsDoc =
    "Compare two models by content instead of pointer identity.";
constexpr const char* kDeepCloneDoc = "Deep-clone the model and its environment content.";
constexpr const char* kSubstituteDoc =
    "Substitute one variable in the model with another expression.\n\n"
    "The model is changed in place: the variable is replaced in the objective and in\n"
    "every constraint through the kernel's substitution.";

// `tol`: absent or None gives none; anything else as Python converts it to float. Validated
// only where a comparison is made.
bool read_tol(PyObject* obj, std::optional<double>& out) {
  if (obj == nullptr || obj == Py_None) return true;
  double v = 0.0;
  if (!extract_f64(obj, "tol", v)) return false;
  out = v;
  return true;
}

PyRef model_evaluate(PyModelObject& self, Args args) {
  auto argv = kEvaluate.parse(args);
  if (!argv) return {};
  SolutionHandle solution;
  if (!extract_solution_arg(argv[0], "solution", solution)) return {};
  std::optional<double> tol;
  if (!read_tol(argv[1], tol)) return {};
  // The model and the whole solution go to the kernel together through read_both, as a const model
  // and a const solution; the kernel's new Solution is then moved into a new PySolution.
  Result<Solution> evaluated =
      read_both(self.value.model, solution, [&](const Model& model, const Solution& sol) {
        return model_evaluate_solution(model, sol, tol);
      });
  return return_result(std::move(evaluated), &new_py_solution_from_kernel);
}

PyRef model_evaluate_sample(PyModelObject& self, Args args) {
  auto argv = kEvaluateSample.parse(args);
  if (!argv) return {};
  SolutionHandle solution;
  size_t index = 0;
  if (!extract_sample_view_arg(argv[0], "sample", solution, index)) return {};
  std::optional<double> tol;
  if (!read_tol(argv[1], tol)) return {};
  // The sample is taken out under the solution's lock, which is let go before the model's.
  Result<Solution> one = solution_single_sample(*solution.read(), index);
  if (!one) return raise(std::move(one).error());
  // The temporary read guard lasts only to the end of this statement, so the model is locked just
  // while the kernel evaluates the one-row copy.
  Result<Solution> evaluated = model_evaluate_solution(*self.value.model.read(), *one, tol);
  if (!evaluated) return raise(std::move(evaluated).error());
  // A sample at index 3 of a ten-row solution became a one-row solution above, so the evaluated
  // result's only sample sits at index 0; the new handle owns that result alone.
  return new_py_result_view_from_kernel(SolutionHandle::make(std::move(evaluated).value()), 0);
}

PyRef model_violated_constraints_impl(PyModelObject& self, Args args) {
  auto argv = kViolated.parse(args);
  if (!argv) return {};
  SolutionHandle solution;
  size_t index = 0;
  if (!extract_sample_view_arg(argv[0], "sample", solution, index)) return {};
  std::optional<double> tol;
  if (!read_tol(argv[1], tol)) return {};
  // Unlike evaluate_sample, the sample is not copied out: the kernel is given the whole solution
  // and the row `index`, with the model, inside read_both.
  Result<ConstraintCollection> violated =
      read_both(self.value.model, solution, [&](const Model& model, const Solution& sol) {
        return model_violated_constraints(model, sol, index, tol);
      });
  // The violated constraints come back as a standalone collection, not as a model_view onto this
  // model like the one the constraint setters write through.
  return return_result(std::move(violated), [](ConstraintCollection c) {
    return new_py_constraint_collection(CollectionContent::standalone(std::move(c)));
  });
}

PyRef model_satisfies(PyModelObject& self, Args args) {
  auto argv = kSatisfies.parse(args);
  if (!argv) return {};
  ModelSpecs required;
  if (!extract_model_specs_arg(argv[0], "specs", required)) return {};
  // The model's own specs are computed under a read guard that ends with this statement; the
  // comparison with the required specs then runs with no lock of the model held.
  Result<ModelSpecs> own = model_specs(*self.value.model.read());
  if (!own) return raise(std::move(own).error());
  return to_py(specs_satisfy(*own, required));
}

PyRef model_equal_contents_impl(PyModelObject& self, Args args) {
  auto argv = kEqualContents.parse(args);
  if (!argv) return {};
  PyModelPayload other;
  if (!extract_model_arg(argv[0], "other", other)) return {};
  // The result is the kernel's content comparison as a Python bool, so two distinct PyModel
  // objects whose contents are equal give True although they are not the same object.
  return to_py(read_both(self.value.model, other.model, [](const Model& mine, const Model& theirs) {
    return model_equal_contents(mine, theirs);
  }));
}

PyRef model_deep_clone_impl(PyModelObject& self) {
  // The clone is built while this model's read guard is held, and it is wrapped in a new PyModel
  // only after that guard ends with the statement.
  Model clone = model_deep_clone(*self.value.model.read());
  return new_py_model(py_model_from_model(std::move(clone)));
}

// `replacement`: an expression (tried first) or a variable.
bool read_replacement(PyObject* obj, OpsOther& out) {
  // Each failed attempt's pending error is moved into `reasons`, so the variable attempt starts
  // with no error set; if both fail, one error naming the Expr and Var alternatives with both
  // reasons is raised for `replacement`.
  std::vector<std::string> reasons;
  ExprContent content = ExprContent::standalone(Expression());
  if (extract_expression(obj, content)) {
    out = std::move(content);
    return true;
  }
  reasons.push_back(take_error_reason());
  VarRef var;
  if (extract_variable(obj, var)) {
    out = std::move(var);
    return true;
  }
  reasons.push_back(take_error_reason());
  raise_enum_failure("Replacement", {"Expr", "Var"}, reasons, "replacement");
  return false;
}

PyRef model_substitute_impl(PyModelObject& self, Args args) {
  auto argv = kSubstitute.parse(args);
  if (!argv) return {};
  VarRef target;
  if (!extract_variable_arg(argv[0], "target", target)) return {};
  OpsOther replacement = 0.0;
  if (!read_replacement(argv[1], replacement)) return {};
  // Copied under its own lock before this model's write lock: the model's objective view
  // serves as the replacement with the objective as it was.
  Result<Expression> expr = std::holds_alternative<ExprContent>(replacement)
                                ? Result<Expression>(std::get<ExprContent>(replacement).copy())
                                : variable_scaled(std::get<VarRef>(replacement), 1.0);
  // A variable becomes the expression 1·x, and building it can fail; that failure is raised before
  // this model's write lock is taken.
  if (!expr) return raise(std::move(expr).error());
  // The write guard lives only for this statement, so the kernel substitutes while holding it, and
  // the status becomes None or an exception after it is released.
  Status st = model_substitute(*self.value.model.write(), target, *expr);
  return return_result(std::move(st), [] { return PyRef::none(); });
}

}  // namespace

void add_model_evaluation_methods(ClassOf<PyModelPayload>& def) {
  // Only substitute is registered with exclusive borrow, as it is the one method here that writes
  // the model; deep_clone takes no arguments and so uses the no-argument form.
  def.method<&model_evaluate>(kEvaluate, kEvaluateDoc)
      .method<&model_evaluate_sample>(kEvaluateSample, kEvaluateSampleDoc)
      .method<&model_violated_constraints_impl>(kViolated, kViolatedDoc)
      .method<&model_satisfies>(kSatisfies, kSatisfiesDoc)
      .method<&model_equal_contents_impl>(kEqualContents, kEqualContentsDoc)
      .method_noargs<&model_deep_clone_impl>("deep_clone", kDeepCloneDoc)
      .method<&model_substitute_impl, Borrow::Exclusive>(kSubstitute, kSubstituteDoc);
}

}  // namespace om::py
