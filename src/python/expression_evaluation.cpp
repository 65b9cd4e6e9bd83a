/*
 * Adds evaluate_sample and evaluate to the expression class. evaluate_sample takes either a
 * solution with a sample index, read together with the expression, or a dict of name and value
 * entries that the expression looks up by variable name. evaluate evaluates the expression on
 * every sample of a solution and returns the values as an array.
 */
#include "python/expression_evaluation.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/numpy.h"
#include "binding/result.h"
#include "core/evaluation.h"
#include "python/expression.h"
#include "python/model_solutions.h"
#include "python/sample_args.h"

namespace om::py {

namespace {

constexpr ParamList kEvaluateSample{"PyExpression.evaluate_sample", {"sample"}};
constexpr ParamList kEvaluate{"PyExpression.evaluate", {"sol"}};

PyRef expr_evaluate_sample(PyExpressionObject& self, Args args) {
  auto argv = kEvaluateSample.parse(args);
  if (!argv) return PyRef();
  SampleArg sample;
  if (!read_sample_arg(argv[0], sample)) return PyRef();
  // A solution-backed sample is evaluated at its index, with the expression and the solution read
  // together through read_with.
  if (sample.solution) {
    return return_result(
        self.value.read_with(*sample.solution, [&](const Expression& e, const Solution& s) {
          return expression_evaluate_solution_sample(e, s, static_cast<size_t>(sample.index));
        }));
  }
  // Otherwise the dict entries are gathered into a name table before the read, and the lookup
  // inside the read consults only that table.
  SampleByName table;
  table.reserve(sample.dict.entries.size());
  for (const DictSample::Entry& entry : sample.dict.entries) table.add(entry.name, entry.value);
  const SampleLookup source = [&](std::string_view name) { return table.find(name); };
  auto r = self.value.read([&](const Expression& e) -> Result<double> {
    return expression_evaluate_by_name(e, source);
  });
  return return_result(std::move(r));
}

PyRef expr_evaluate(PyExpressionObject& self, Args args) {
  auto argv = kEvaluate.parse(args);
  if (!argv) return PyRef();
  SolutionHandle solution;
  if (!extract_solution_arg(argv[0], "sol", solution)) return PyRef();
  // The expression is evaluated against the whole solution, and the resulting values become a
  // float array through new_f64_array.
  auto values = self.value.read_with(solution, [&](const Expression& e, const Solution& s) {
    return expression_evaluate_solution(e, s);
  });
  if (!values) return raise(std::move(values).error());
  return new_f64_array(*values);
}

}  // namespace

void add_expression_evaluation(ClassOf<ExprContent>& def) {
  def.method<&expr_evaluate_sample>(kEvaluateSample).method<&expr_evaluate>(kEvaluate);
}

}  // namespace om::py
