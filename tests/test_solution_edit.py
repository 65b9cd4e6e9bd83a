"""Column editing of solutions: add_var, add_vars, remove_var, remove_vars."""

import numpy as np
import pytest

from orvane_model import _om
from holders import VarHolder

BIN, SPIN, INT, REAL = 0, 1, 2, 3
V = _om.PyVtype


def notes(exc_info):
    return getattr(exc_info.value, "__notes__", [])


@pytest.fixture
def sol(make_solution):
    return make_solution([("a", BIN, [0, 1, 1])])


@pytest.mark.parametrize("values, vtype, stored, kind", [
    ([0, 1, 1], None, [0, 1, 1], "int"),
    ([0.9999995, 0, 1], V.Binary, [1, 0, 1], "int"),
    ([-1, 1, 1], V.Spin, [-1, 1, 1], "int"),
    ([-5, 2**40, 7], V.Integer, [-5, 2**40, 7], "int"),
    ([float("nan"), float("inf"), -0.5], V.Real, None, "float"),
])
def test_add_var_builds_the_column_of_its_vtype(sol, values, vtype, stored, kind):
    assert sol.add_var("w", values, vtype) is None
    assert sol.variable_names == ["a", "w"]
    col = [row[1] for row in sol.samples.tolist()]
    if stored is not None:
        assert col == stored
    else:
        assert np.isnan(col[0]) and col[1:] == [float("inf"), -0.5]
    assert type(col[1]).__name__ == kind


@pytest.mark.parametrize("values, vtype", [
    ([0, 2, 1], None),
    ([0.5, 0, 1], V.Binary),
    ([0, 1, 1], V.Spin),
    ([1.5, 0, 0], V.Integer),
])
def test_add_var_refuses_values_of_another_kind(sol, values, vtype):
    with pytest.raises(_om.PySampleIncompatibleVtypeError,
                       match="^sample contains incompatible variable assignments$"):
        sol.add_var("w", values, vtype)
    assert sol.variable_names == ["a"]


def test_add_var_refuses_another_length(sol, make_solution):
    # Columns and per-sample lists must keep one entry per sample.
    for values in ([0, 1], [0, 1, 1, 0]):
        with pytest.raises(_om.PySampleIncorrectLengthError):
            sol.add_var("w", values, V.Real)
        with pytest.raises(_om.PySampleIncorrectLengthError):
            sol.add_var("a", values, None)  # a replacement as well
    assert sol.variable_names == ["a"] and len(sol) == 3
    empty = make_solution([])
    empty.add_var("x", [1.0, 2.0], V.Real)  # the first column sets the number of samples
    assert len(empty) == 2


def test_add_var_replaces_in_place(make_solution):
    s = make_solution([("a", BIN, [0, 1]), ("b", BIN, [1, 1]), ("c", BIN, [0, 0])])
    s.add_var("b", [2.5, 3.5], V.Real)
    assert s.variable_names == ["a", "b", "c"]
    assert s.samples.tolist() == [[0, 2.5, 0], [1, 3.5, 0]]


def test_add_var_with_variables(env, sol):
    x = _om.PyVariable("x", V.Integer, env=env)
    sol.add_var(x, [1, 2, 3], V.Binary)  # the variable's own type wins
    assert [r[1] for r in sol.samples.tolist()] == [1, 2, 3]
    y = _om.PyVariable("y", V.Real, env=env)
    sol.add_var(VarHolder(y), [0.5, 0.5, 0.5], None)
    assert sol.variable_names == ["a", "x", "y"]


def test_inverted_binaries_get_no_column(sol):
    assert sol.add_var("w", [0, 1, 0], V.InvertedBinary) is None
    assert sol.variable_names == ["a"]


@pytest.mark.parametrize("args, exc, text, note", [
    ((3, [0, 1, 1], None), TypeError, "keys have to be 'str' or 'Variable'", "var"),
    (("w", "011", None), TypeError, None, "data"),
    (("w", {0, 1, 1}, None), TypeError, "'set' object is not an instance of 'Sequence'", "data"),
    (("w", [0, "1", 1], None), TypeError, None, "data"),
    (("w", [0, 1, 1], 1), TypeError, "'int' object is not an instance of 'PyVtype'", "vtype"),
])
def test_add_var_conversion_errors(sol, args, exc, text, note):
    with pytest.raises(exc) as e:
        sol.add_var(*args)
    if text is not None:
        assert str(e.value) == text
    assert notes(e) == [f"while processing '{note}'"]
    assert sol.variable_names == ["a"]


def test_add_var_accepts_tuples_and_arrays(sol):
    sol.add_var("t", (0, 1, 0), None)
    sol.add_var("n", np.array([0.5, 1.5, 2.5]), V.Real)
    assert sol.samples.tolist()[2] == [1, 0, 2.5]


def test_add_vars(make_solution):
    s = make_solution([])
    assert s.add_vars(["a", "b"], [[0, 1], [1, 1]], None) is None
    assert s.variable_names == ["a", "b"]
    s.add_vars(("c",), np.array([[0.5, 1.5]]), [V.Real])
    assert s.samples.tolist() == [[0, 1, 0.5], [1, 1, 1.5]]
    s.add_vars([], [], None)
    assert s.variable_names == ["a", "b", "c"]


@pytest.mark.parametrize("vars_, data, vtypes", [
    (["a", "b", "c"], [[0, 1], [1, 1]], None),
    (["a"], [[0, 1], [1, 1]], [V.Real, V.Spin, None]),
    (["a", "b"], [[0, 1], [1, 0]], [None]),
])
def test_add_vars_refuses_lists_that_do_not_pair(make_solution, vars_, data, vtypes):
    s = make_solution([])
    with pytest.raises(ValueError, match="^vars, data and vtypes must have the same length"):
        s.add_vars(vars_, data, vtypes)
    assert s.variable_names == []


def test_add_vars_converts_everything_first(make_solution):
    s = make_solution([])
    with pytest.raises(TypeError) as e:
        s.add_vars("ab", [], None)
    assert notes(e) == ["while processing 'vars'"]
    with pytest.raises(TypeError) as e:
        s.add_vars(["a", "b"], [[0, 1], "01"], None)
    assert notes(e) == ["while processing 'data'"]
    with pytest.raises(TypeError) as e:
        s.add_vars(["a"], [[0, 1]], [3])
    assert notes(e) == ["while processing 'vtypes'"]
    for not_a_sequence in [(x for x in ["a"]), {"a"}, {"a": 1}]:
        with pytest.raises(TypeError, match="not an instance of 'Sequence'"):
            s.add_vars(not_a_sequence, [[0, 1]], None)
    assert s.variable_names == []


def test_add_vars_keeps_what_it_added_before_a_failure(make_solution):
    s = make_solution([])
    with pytest.raises(_om.PySampleIncompatibleVtypeError):
        s.add_vars(["a", "b"], [[0, 1], [0, 2]], None)
    assert s.variable_names == ["a"]


def test_remove(make_solution):
    s = make_solution([("a", BIN, [0, 1]), ("b", INT, [2, 3]), ("c", REAL, [0.5, 1.5])])
    assert s.remove_var("zz") is None
    s.remove_var("b")
    assert s.variable_names == ["a", "c"] and s.samples.tolist() == [[0, 0.5], [1, 1.5]]
    s.remove_vars(["a", "a"])
    assert s.variable_names == ["c"]
    s.remove_vars([])
    with pytest.raises(TypeError) as e:
        s.remove_var(1.5)
    assert notes(e) == ["while processing 'var'"]
    assert s.counts.tolist() == [1, 1]  # only columns change


def test_editing_needs_the_object_alone(worked):
    it = worked.samples
    view = next(it)
    worked.add_var("w", [1, 0], None)
    assert len(view) == 4 and view[3] == 1  # views read the edited solution
    with pytest.raises(_om.PyComputationError) as e:
        worked.filter(lambda r: worked.remove_var("w") or True)
    assert str(e.value.__cause__) == "Already borrowed"
