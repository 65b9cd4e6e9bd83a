"""Statistics over a solution's samples, the best samples, aggregation and filtering."""

import math

import numpy as np
import pytest

from orvane_model import _om

BIN, SPIN, INT, REAL = 0, 1, 2, 3
Raw, Obj = _om.PyValueSource.Raw, _om.PyValueSource.Obj


def solution_with(make_solution, n, **kwargs):
    return make_solution([("x", REAL, [float(i) for i in range(n)])], **kwargs)


# ---- statistics --------------------------------------------------------------------------------


@pytest.mark.parametrize("raw, counts, expected", [
    ([2.0, 4.0], [1, 3], 3.5),
    ([2.0, 4.0], [1, 1, 1], 3.0),  # the shorter list decides
    ([], [], math.nan),
    ([1.0], [0], math.nan),
])
def test_expectation_value(make_solution, raw, counts, expected):
    s = make_solution([], counts=counts, raw_energies=raw)
    value = s.expectation_value(Raw)
    assert value == expected or (math.isnan(expected) and math.isnan(value))
    if not math.isnan(expected):
        assert s.temperature_weighted(0, Raw) == expected
        assert s.expectation_value(value_toggle=Raw) == expected


def test_temperature_weighted(make_solution):
    s = make_solution([], counts=[1, 1], raw_energies=[0.0, 10.0], obj_values=[1.0, 1.0])
    assert s.temperature_weighted(5.0, Raw) < 1e-3
    assert s.temperature_weighted(np.float64(0.5), Obj) == 1.0


@pytest.mark.parametrize("call, text", [
    (lambda s: s.expectation_value(Obj), "Field 'obj_values' not evaluated."),
    (lambda s: s.temperature_weighted(0.5, Raw), "Field 'raw_energies' not evaluated."),
    (lambda s: s.temperature_weighted(-1, Raw), "beta needs to be >= 0, is -1"),
    (lambda s: s.temperature_weighted(float("nan"), Raw), "beta needs to be >= 0, is NaN"),
    (lambda s: s.temperature_weighted(float("inf"), Raw), "beta needs to be >= 0, is inf"),
    (lambda s: s.cvar(0, Raw), "alpha not in (0, 1], is 0"),
    (lambda s: s.cvar(1.5, Raw), "alpha not in (0, 1], is 1.5"),
    (lambda s: s.cvar(0.5, Obj), "Field 'obj_values' not evaluated."),
    (lambda s: s.feasibility_ratio(), "feasible is not set."),
    (lambda s: s.highest_constraint_violation(), "constraints is not set."),
])
def test_statistics_errors(make_solution, call, text):
    s = make_solution([("x", BIN, [0, 1])])
    with pytest.raises(_om.PyComputationError) as e:
        call(s)
    assert str(e.value) == "error during computation: " + text


def test_argument_errors_come_first(make_solution):
    s = make_solution([("x", BIN, [0, 1])])
    with pytest.raises(TypeError) as e:
        s.cvar("a", Raw)
    assert e.value.__notes__ == ["while processing 'alpha'"]
    with pytest.raises(TypeError, match="not an instance of 'PyValueSource'") as e:
        s.expectation_value(0)
    assert e.value.__notes__ == ["while processing 'value_toggle'"]
    with pytest.raises(TypeError):
        s.temperature_weighted(1.0)


@pytest.mark.parametrize("alpha, expected", [(1, 2.5), (0.25, 1.0), (0.3, 1.5), (5e-324, 1.0)])
def test_cvar(make_solution, alpha, expected):
    s = make_solution([], counts=[7, 1, 1, 1], raw_energies=[4.0, 1.0, 3.0, 2.0])
    assert s.cvar(alpha, Raw) == expected


def test_cvar_of_no_values_is_a_computation_error(make_solution):
    s = make_solution([], raw_energies=[])
    with pytest.raises(_om.PyComputationError, match="^error during computation: cvar needs at "
                       "least one value, field 'raw_energies' is empty.$"):
        s.cvar(0.5, Raw)


def test_feasibility_ratio(make_solution):
    assert make_solution([], counts=[1, 3], feasible=[True, False]).feasibility_ratio() == 0.25
    assert math.isnan(make_solution([], counts=[], feasible=[]).feasibility_ratio())
    big = 2**64 - 1  # the sums pass 2^64 and must not wrap
    s = make_solution([], counts=[big, big, 2], feasible=[True, False, True])
    assert s.feasibility_ratio() == pytest.approx(0.5)


def test_highest_constraint_violation(make_solution):
    s = make_solution([], constraints={"c1": [True, False, False], "c2": [False, True, True]})
    assert s.highest_constraint_violation() == "c1"


# ---- best --------------------------------------------------------------------------------------


@pytest.mark.parametrize("obj, feasible, sense, kept", [
    ([3.0, 1.0, 1.0, 2.0], [True] * 4, None, [1, 2]),
    ([3.0, 1.0, 1.0, 2.0], [True, False, True, True], None, [2]),
    ([3.0, 1.0, 7.0, 2.0], [True] * 4, _om.PySense.Max, [2]),
    ([1.0, 2.0], [False, False], None, None),
    ([1.0, 2.0], None, None, None),
    ([1e16, 1e16 + 2.0], [True, True], None, [0, 1]),
    ([float("-inf"), 1.0, float("-inf")], [True] * 3, None, [0, 2]),
    ([1.0, float("inf")], [True, True], None, [0]),
    ([float("nan"), 2.0], [True, True], None, [1]),
    ([float("nan")], [True], None, None),
])
def test_best(make_solution, obj, feasible, sense, kept):
    s = solution_with(make_solution, len(obj), obj_values=obj, feasible=feasible, sense=sense)
    best = s.best()
    if kept is None:
        assert best is None and s.best_sample_idx is None
    else:
        assert [v.sample[0] for v in best] == [float(i) for i in kept]
        assert s.best_sample_idx == kept[0]


def test_best_views_follow_the_solution(make_solution):
    s = solution_with(make_solution, 2, obj_values=[2.0, 1.0], feasible=[True, True])
    (view,) = s.best()
    s.obj_values = np.array([5.0, 6.0])
    assert view.obj_value == 6.0


# ---- aggregate -----------------------------------------------------------------------------------


def test_aggregate(make_solution):
    s = make_solution([("x", BIN, [1, 0, 1]), ("y", REAL, [0.5, 0.5, 0.5])], counts=[1, 2, 3],
                      obj_values=[1.0, 2.0, 9.0])
    a = s.aggregate()
    assert a is not s and a.samples.tolist() == [[1, 0.5], [0, 0.5]]
    assert a.counts.tolist() == [4, 2] and a.obj_values.tolist() == [1.0, 2.0]
    assert s.counts.tolist() == [1, 2, 3] and len(s) == 3


def test_aggregate_overflowing_counts(make_solution):
    s = make_solution([("x", BIN, [1, 1])], counts=[2**64 - 1, 1])
    with pytest.raises(_om.PyComputationError):
        s.aggregate()
    assert s.counts.tolist() == [2**64 - 1, 1]


# ---- filter ------------------------------------------------------------------------------------


def test_filter_keeps_the_chosen_samples(make_solution):
    s = make_solution([("x", INT, [1, 2, 3, 4])], counts=[1, 2, 3, 4],
                      obj_values=[-1.0, 2.0, -3.0, 4.0], feasible=[True, False, False, True],
                      constraints={"c": [True, False, True, False]})
    kept = s.filter(lambda r: r.obj_value < 0)
    assert kept.samples.tolist() == [[1], [3]]
    assert kept.counts.tolist() == [1, 3] and kept.obj_values.tolist() == [-1.0, -3.0]
    assert [r.feasible for r in kept] == [True, False]
    assert [r.constraints for r in kept] == [{"c": True}, {"c": True}]
    assert s.filter(f=lambda r: np.bool_(r.counts > 2)).counts.tolist() == [3, 4]
    assert len(s) == 4


def test_filter_without_columns_never_calls(make_solution):
    calls = []
    kept = make_solution([], counts=[1]).filter(lambda r: calls.append(r) or True)
    assert calls == [] and len(kept) == 0


def test_filter_refuses_a_non_callable(worked):
    with pytest.raises(TypeError, match="^The parameter 'f' must be a callable$"):
        worked.filter(42)


def test_filter_stops_at_a_raising_callable(make_solution):
    s = solution_with(make_solution, 5)
    calls = []

    def f(view):
        calls.append(view.sample[0])
        if len(calls) == 3:
            raise ValueError("boom")
        return True

    with pytest.raises(_om.PyComputationError) as e:
        s.filter(f)
    assert str(e.value) == "error during computation: ValueError: boom"
    assert isinstance(e.value.__cause__, ValueError) and str(e.value.__cause__) == "boom"
    assert calls == [0.0, 1.0, 2.0] and len(s) == 5


@pytest.mark.parametrize("answer", [1, None, "yes"])
def test_filter_refuses_non_bool_answers(worked, answer):
    with pytest.raises(_om.PyComputationError) as e:
        worked.filter(lambda r: answer)
    assert isinstance(e.value.__cause__, TypeError)


def test_filter_views_see_their_own_copy(make_solution):
    s = solution_with(make_solution, 2, obj_values=[1.0, 2.0])
    kept = []
    s.filter(lambda r: kept.append(r) or True)
    s.obj_values = np.array([8.0, 9.0])
    assert [v.obj_value for v in kept] == [1.0, 2.0]


def test_filter_callable_editing_the_same_object(worked):
    with pytest.raises(_om.PyComputationError) as e:
        worked.filter(lambda r: worked.add_var("w", [1, 1], None) or True)
    assert isinstance(e.value.__cause__, RuntimeError)
    assert str(e.value.__cause__) == "Already borrowed"
    assert worked.variable_names == ["x", "y", "z"]


def test_filter_callable_may_use_the_solution_and_its_twin(worked):
    # No lock is held while the callable runs: reading the solution, and writing it through
    # another object holding the same cell, both go through at once.
    twin = _om.PySolution._from_capsule(worked._to_capsule())
    seen = []

    def f(view):
        seen.append(worked.expectation_value(Raw))
        twin.obj_values = np.array([5.0, 6.0])
        return True

    kept = worked.filter(f)
    assert seen == [0.0, 0.0] and kept.obj_values.tolist() == [-1.5, 3.0]
    assert worked.obj_values.tolist() == [5.0, 6.0]


def test_filter_feasible(make_solution):
    s = solution_with(make_solution, 3, feasible=[True, False, True], counts=[5, 6, 7])
    kept = s.filter_feasible()
    assert kept.samples.tolist() == [[0.0], [2.0]] and kept.counts.tolist() == [5, 7]
    with pytest.raises(_om.PyComputationError, match="^error during computation: no feasible "
                       "information on solution, evaluate first.$"):
        solution_with(make_solution, 2).filter_feasible()
    with pytest.raises(_om.PyComputationError, match="The mask's length does not match"):
        make_solution([], feasible=[True]).filter_feasible()


def test_reference_counts(make_solution):
    import sys

    s = solution_with(make_solution, 3, obj_values=[1.0, -1.0, 2.0])

    def keep_negative(view):
        return view.obj_value < 0

    def raises(view):
        raise KeyError("k")

    before = sys.getrefcount(keep_negative), sys.getrefcount(raises), sys.getrefcount(s)
    for _ in range(50):
        s.filter(keep_negative)
        with pytest.raises(_om.PyComputationError):
            s.filter(raises)
        s.best()
        s.obj_values
    assert (sys.getrefcount(keep_negative), sys.getrefcount(raises), sys.getrefcount(s)) == before
    assert sys.getrefcount(s.counts) == sys.getrefcount(np.zeros(1))  # owned by the caller only


@pytest.mark.parametrize("prop, value, cause, text", [
    ("obj_values", [1.0, 2.0], TypeError, "'list' object is not an instance of 'ndarray'"),
    ("obj_values", np.array([1.0, 2.0]), RuntimeError, "Already borrowed"),
    ("runtime", None, TypeError, "'None' is not an instance of 'PyTiming'"),
    ("sense", 1, TypeError, "'int' object is not an instance of 'PySense'"),
    ("sense", _om.PySense.Max, RuntimeError, "Already borrowed"),
])
def test_setters_convert_before_they_borrow(worked, prop, value, cause, text):
    # Inside the callable the solution is borrowed by `filter`: a value of the wrong type is
    # still reported as such; a good one meets the borrow.
    with pytest.raises(_om.PyComputationError) as e:
        worked.filter(lambda r: setattr(worked, prop, value) or True)
    assert type(e.value.__cause__) is cause and str(e.value.__cause__) == text
