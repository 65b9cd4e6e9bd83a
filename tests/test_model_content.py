"""PyModel.set_objective, add_objective, add_constraint and add_constraints: what is copied,
the naming of stored constraints, and the model's own views as arguments."""

import math

import numpy as np
import pytest

from orvane_model import _om
from holders import CellHolder, ExprHolder, VarHolder

Min, Max = _om.PySense.Min, _om.PySense.Max


@pytest.fixture
def model(env):
    return _om.PyModel("m", Min, env)


@pytest.fixture
def xy(model):
    return model.add_variable("x"), model.add_variable("y")


def keys(cc):
    return [k for k, _ in cc.items()]


# ---- objective ------------------------------------------------------------------------------

@pytest.mark.parametrize("make,sense,text", [
    (lambda x, y: 3, None, "3"),
    (lambda x, y: x, None, "x"),
    (lambda x, y: VarHolder(x), Max, "x"),
    (lambda x, y: ExprHolder(x + 2 * y), Max, "x + 2 y"),
    (lambda x, y: x * y - 1, Max, "x y - 1"),
])
def test_set_objective_forms(model, xy, make, sense, text):
    if sense is None:
        model.set_objective(make(*xy))
    else:
        model.set_objective(make(*xy), sense=sense)
    assert str(model.objective) == text
    assert model.sense is (sense or Min)


@pytest.mark.parametrize("store,sign", [
    (lambda m, n: m.set_objective(n), -1.0),  # the number as given
    (lambda m, n: setattr(m, "objective", n), 1.0),  # the property stores 0.0 + n
])
def test_a_negative_zero_objective(model, store, sign):
    store(model, -0.0)
    offset = model.objective.get_offset()
    assert offset == 0.0 and math.copysign(1.0, offset) == sign


def test_set_objective_copies_what_it_is_given(model, xy):
    x, y = xy
    e = x + y
    model.set_objective(e)
    e += x
    assert str(model.objective) == "x + y"


def test_a_failing_set_objective_changes_neither_objective_nor_sense(model, xy):
    x, y = xy
    model.set_objective(x)
    model.substitute(y, x)  # y leaves the environment
    with pytest.raises(_om.PyVariableNotExistingError):
        model.set_objective(y, Max)
    assert (str(model.objective), model.sense) == ("x", Min)
    with pytest.raises(TypeError) as err:
        model.set_objective("x", Max)
    assert "while processing 'expression'" in err.value.__notes__
    with pytest.raises(TypeError) as err:
        model.set_objective(x, "Max")
    assert "while processing 'sense'" in err.value.__notes__
    assert model.sense is Min


def test_add_objective_merges_and_checks_environments(model, xy):
    x, y = xy
    model.set_objective(x + 1)
    model.add_objective(2 * y + x)
    assert str(model.objective) == "2 x + 2 y + 1"
    other = _om.PyEnvironment()
    z = _om.PyVariable("z", _om.PyVtype.Binary, env=other)
    with pytest.raises(_om.PyDifferentEnvsError):
        model.add_objective(z + 1)
    assert str(model.objective) == "2 x + 2 y + 1"
    model.set_objective(z + 1)  # set_objective compares nothing
    assert model.objective.environment.id == other.id


@pytest.mark.parametrize("bad", [
    lambda x: x, lambda x: 1.0, lambda x: ExprHolder(x + 1)], ids=["variable", "number", "holder"])
def test_add_objective_takes_expressions_only(model, xy, bad):
    with pytest.raises(TypeError) as err:
        model.add_objective(bad(xy[0]))
    assert "is not an instance of 'PyExpression'" in str(err.value)
    assert "while processing 'expression'" in err.value.__notes__


def test_own_objective_view_as_argument(model, xy):
    x, y = xy
    model.set_objective(x + 2 * y + 1)
    model.set_objective(model.objective)
    assert str(model.objective) == "x + 2 y + 1"
    model.add_objective(model.objective)
    assert str(model.objective) == "2 x + 4 y + 2"
    model.substitute(x, model.objective)
    # The replacement holds x itself, so x stays in the environment.
    assert str(model.objective) == "4 x + 12 y + 6"
    assert model.get_variable("x").id == x.id


# ---- single constraints ---------------------------------------------------------------------

def test_auto_named_constraints_take_the_next_number(model, xy):
    x, y = xy
    c = x + y <= 1
    provisional = c.name
    model.add_constraint(x <= 1)
    model.add_constraint(y <= 1)
    model.add_constraint(c)
    model.add_constraint(c)
    assert keys(model.constraints) == ["c0", "c1", "c2", "c3"]
    assert c.name == provisional


def test_explicit_names(model, xy):
    x, y = xy
    named = (x + y <= (1, "cap"))
    model.add_constraint(named)
    with pytest.raises(_om.PyDuplicateConstraintNameError, match="duplicate constraint name: cap"):
        model.add_constraint(named)
    model.add_constraint(named, "cap2")
    model.add_constraint(CellHolder(x >= 0), name="lo")
    assert keys(model.constraints) == ["cap", "cap2", "lo"]
    assert named.name == "cap"


@pytest.mark.parametrize("name,exc", [
    ("Infeasible", _om.PyIllegalConstraintNameError),
    ("nanny", _om.PyIllegalConstraintNameError),
    ("INF2", _om.PyIllegalConstraintNameError),
    ("", _om.PyIllegalConstraintNameError),
    ("1c", _om.PyIllegalConstraintNameError),
    ("in", None),
    ("x1", None),
    ("über", None),
])
def test_name_rules(model, xy, name, exc):
    if exc is None:
        model.add_constraint(xy[0] <= 1, name)
        assert keys(model.constraints) == [name]
    else:
        with pytest.raises(exc):
            model.add_constraint(xy[0] <= 1, name)
        assert model.num_constraints == 0


def test_a_taken_name_wins_over_the_constraint_own_name(model, xy):
    model.add_constraint(xy[0] <= 1, "c1")
    with pytest.raises(_om.PyDuplicateConstraintNameError):
        model.add_constraint(xy[1] <= (1, "other"), "c1")
    assert model.num_constraints == 1


@pytest.mark.parametrize("bad,param", [(1, "constraint"), ("c", "constraint")])
def test_add_constraint_refuses_non_constraints(model, bad, param):
    with pytest.raises(TypeError, match=r"Expected \(Py\)Constraint") as err:
        model.add_constraint(bad)
    assert f"while processing '{param}'" in err.value.__notes__


def test_add_constraint_name_must_be_a_str(model, xy):
    with pytest.raises(TypeError) as err:
        model.add_constraint(xy[0] <= 1, 3)
    assert "while processing 'name'" in err.value.__notes__


# ---- batches --------------------------------------------------------------------------------

def test_add_constraints_returns_the_stored_names(model, xy):
    x, y = xy
    model.add_constraint(x <= 1)
    names = model.add_constraints([x + y <= 1, x - y >= 0], None)
    assert names == ["c1", "c2"]
    assert model.add_constraints([x == 0], ["eq"]) == ["eq"]
    assert keys(model.constraints) == ["c0", "c1", "c2", "eq"]


def test_add_constraints_from_an_object_array(model, xy):
    x, y = xy
    arr = np.empty(4, dtype=object)
    for i in range(4):
        arr[i] = x + i * y <= i
    names = model.add_constraints(arr[::-2], None)
    assert names == ["c0", "c1"]
    assert str(model.constraints["c0"]) == "x + 3 y <= 3"


def test_a_self_batch_copies_its_source_first(model, xy):
    x, y = xy
    model.add_constraints([x <= 1, y <= 1], ["a", "b"])
    names = model.add_constraints(model.constraints, "again_")
    assert names == ["again_a", "again_b"]
    with pytest.raises(_om.PyDuplicateConstraintNameError):
        model.add_constraints(model.constraints, None)
    assert model.num_constraints == 4


def test_own_views_as_arguments_never_wait_on_themselves(run_isolated):
    # A call that waited on its own model's lock would hang: run in a fresh interpreter with a
    # timeout, so that such a fault fails instead of stopping the run.
    run_isolated("""
        from orvane_model import _om
        m = _om.PyModel("m", _om.PySense.Min, None)
        x, y = m.add_variable("x"), m.add_variable("y")
        m.set_objective(x + y)
        m.add_constraints([x <= 1, y <= 1], ["a", "b"])
        m.set_objective(m.objective)
        m.objective = m.objective
        m.add_objective(m.objective)
        m.constraints = m.constraints
        assert m.add_constraints(m.constraints, "p_") == ["p_a", "p_b"]
        try:
            view = m.constraints
            view += m.constraints
        except _om.PyDuplicateConstraintNameError:
            pass
        else:
            raise AssertionError("the names are taken")
        assert m.equal_contents(m)
        m.substitute(x, m.objective)
        assert str(m.objective) == "4 x + 6 y", str(m.objective)
        assert m.num_constraints == 4
    """, timeout=30)
