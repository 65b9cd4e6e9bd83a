// PySolution methods that summarise or select samples: the statistics, the best samples,
// aggregation and filtering.
#include <string>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/py_exceptions.h"
#include "binding/pycause.h"
#include "binding/result.h"
#include "core/solution_stats.h"
#include "python/enums.h"
#include "python/solution.h"
#include "python/solution_results.h"

namespace om::py {

// Every result is taken out of the lock's full expression before it becomes a Python object or
// an exception: making either may run Python code, which must never meet a held cell lock.

namespace {

constexpr ParamList kExpectationValue{"PySolution.expectation_value", {"value_toggle"}};
constexpr ParamList kTemperatureWeighted{"PySolution.temperature_weighted",
                                         {"beta", "value_toggle"}};
constexpr ParamList kCvar{"PySolution.cvar", {"alpha", "value_toggle"}};
constexpr ParamList kFilter{"PySolution.filter", {"f"}};

// The toggle arrives as an enum code and is cast to ValueSource only after the conversion
// succeeds; a failure gets the "value_toggle" note.
bool value_source_arg(PyObject* obj, ValueSource& out) {
  uint8_t v = 0;
  if (!extract_py_value_source(obj, v)) {
    add_param_note("value_toggle");
    return false;
  }
  out = static_cast<ValueSource>(v);
  return true;
}

PyRef expectation_value(PySolutionObject& self, Args args) {
  auto argv = kExpectationValue.parse(args);
  ValueSource source;
  // A failed parse and a bad toggle both return null with the exception already set.
  if (!argv || !value_source_arg(argv[0], source)) return {};
  // The read guard is a temporary destroyed at the end of this statement, so the statistic is
  // computed under the lock and converted to Python afterwards.
  Result<double> r = solution_expectation_value(*self.value.read(), source);
  return return_result(std::move(r));
}

PyRef temperature_weighted(PySolutionObject& self, Args args) {
  auto argv = kTemperatureWeighted.parse(args);
  if (!argv) return {};
  double beta = 0.0;
  ValueSource source;
  // Short-circuit: a bad beta is reported before the toggle is looked at.
  if (!extract_f64(argv[0], "beta", beta) || !value_source_arg(argv[1], source)) return {};
  Result<double> r = solution_temperature_weighted(*self.value.read(), beta, source);
  return return_result(std::move(r));
}

PyRef cvar(PySolutionObject& self, Args args) {
  auto argv = kCvar.parse(args);
  if (!argv) return {};
  double alpha = 0.0;
  ValueSource source;
  if (!extract_f64(argv[0], "alpha", alpha) || !value_source_arg(argv[1], source)) return {};
  Result<double> r = solution_cvar(*self.value.read(), alpha, source);
  return return_result(std::move(r));
}

PyRef feasibility_ratio(PySolutionObject& self) {
  Result<double> r = solution_feasibility_ratio(*self.value.read());
  return return_result(std::move(r));
}

PyRef highest_constraint_violation(PySolutionObject& self) {
  Result<std::string> r = solution_highest_constraint_violation(*self.value.read());
  return return_result(std::move(r));
}

PyRef best(PySolutionObject& self) {
  // Having no best samples gives None rather than an empty list.
  std::optional<std::vector<size_t>> kept = solution_best_samples(*self.value.read());
  if (!kept) return PyRef::none();
  // The list is created at its final size and each slot is filled exactly once below.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(kept->size())));
  if (!list) return list;
  for (size_t i = 0; i < kept->size(); ++i) {
    // Views hold the live solution handle, not a copy, so they show later edits to the solution.
    PyRef view = new_py_result_view(self.value, (*kept)[i]);
    if (!view) return {};
    // PyList_SET_ITEM steals the reference released from the view.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), view.release());
  }
  return list;
}

PyRef aggregate(PySolutionObject& self) {
  // The whole solution is copied under the read lock and aggregated outside it; the original stays
  // unchanged and a new PySolution is returned.
  Solution copy = *self.value.read();
  if (Status st = solution_aggregate(copy); !st) return raise(std::move(st).error());
  return new_py_solution(std::move(copy));
}

// The callable runs with no cell lock held: it sees a snapshot taken at the start (a private
// copy that nothing else can reach), so a thread blocked on this solution never waits on it and
// the result is the filter of one consistent state.
PyRef filter(PySolutionObject& self, Args args) {
  auto argv = kFilter.parse(args);
  if (!argv) return {};
  PyRef f = PyRef::borrow(argv[0]);
  if (!PyCallable_Check(f.get())) return raise_type_error("The parameter 'f' must be a callable");
  // The copy is taken under a brief read lock and wrapped in its own handle, which the views built
  // over it keep.
  SolutionHandle snapshot = SolutionHandle::make(Solution(*self.value.read()));
  const size_t n = snapshot.read()->num_samples();
  std::vector<bool> mask;
  mask.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    PyRef view = new_py_result_view(snapshot, i);
    PyRef answer;
    if (view) answer = PyRef::steal(PyObject_CallOneArg(f.get(), view.get()));
    bool keep = false;
    // A failed view, a callable that raises and an answer that extract_bool refuses all take the
    // same path: the pending Python exception becomes a Computation error.
    if (!answer || !extract_bool(answer.get(), "f", keep)) {
      return raise(error_from_raised_exception(ErrorKind::Computation));
    }
    // The mask has exactly one entry per snapshot sample, in sample order.
    mask.push_back(keep);
  }
  Result<Solution> kept = solution_filter(*snapshot.read(), mask);
  return return_result(std::move(kept), [](Solution s) { return new_py_solution(std::move(s)); });
}

PyRef filter_feasible(PySolutionObject& self) {
  // The lambda bounds the read lock, which ends when the lambda returns and before the result
  // becomes a Python object or exception.
  Result<Solution> kept = [&]() -> Result<Solution> {
    auto s = self.value.read();
    if (!s->feasible) {
      return fail(ErrorKind::Computation, "no feasible information on solution, evaluate first.");
    }
    // The feasible list serves directly as the mask.
    return solution_filter(*s, *s->feasible);
  }();
  return return_result(std::move(kept), [](Solution s) { return new_py_solution(std::move(s)); });
}

}  // namespace

void add_solution_statistics(ClassOf<SolutionHandle>& def) {
  // These methods only read the solution and are registered without the exclusive borrow that the
  // editing methods use.
  def.method<&expectation_value>(kExpectationValue)
      .method<&temperature_weighted>(kTemperatureWeighted)
      .method<&cvar>(kCvar)
      .method_noargs<&feasibility_ratio>("feasibility_ratio")
      .method_noargs<&highest_constraint_violation>("highest_constraint_violation")
      .method_noargs<&best>("best")
      .method_noargs<&aggregate>("aggregate")
      .method<&filter>(kFilter)
      .method_noargs<&filter_feasible>("filter_feasible");
}

}  // namespace om::py
