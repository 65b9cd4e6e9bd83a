"""PyModel.evaluate, evaluate_sample, violated_constraints, satisfies, equal_contents,
deep_clone and substitute."""

import pytest

from orvane_model import _om
from holders import ExprHolder, VarHolder

Min, Max = _om.PySense.Min, _om.PySense.Max
V = _om.PyVtype


@pytest.fixture
def model(env):
    m = _om.PyModel("m", Min, env)
    x = m.add_variable("x")
    y = m.add_variable("y", V.Real)
    m.objective = x + 2 * y
    m.add_constraint(x + y <= 1, "c")
    return m


def solution(x, y, counts=None):
    samples = [{"x": a, "y": b} for a, b in zip(x, y)]
    return _om.PySolution(samples, counts, None, None, None, None, None, None, None, None,
                          [V.Binary, V.Real], None)


def one_column(name, vtype, value):
    return _om.PySolution([{name: value}], None, None, None, None, None, None, None, None, None,
                          [vtype], None)


def sample(sol, i=0):
    return list(sol.samples)[i]


def keys(cc):
    return [k for k, _ in cc.items()]


# ---- evaluation ------------------------------------------------------------------------------

def test_evaluate_returns_a_new_solution(model):
    sol = solution([1, 0], [0.5, 0.25])
    out = model.evaluate(sol)
    assert type(out) is _om.PySolution and out is not sol
    assert list(out.obj_values) == [2.0, 0.5]
    assert sol.obj_values is None


def test_evaluate_names_a_missing_column(model):
    sol = one_column("y", V.Real, 0.5)
    with pytest.raises(_om.PyEvaluationError,
                       match="error in evaluation: variable 'x' is not contained in sample"):
        model.evaluate(sol)


def test_evaluate_sample_is_a_one_sample_result(model):
    sol = solution([1, 0], [0.5, 0.25], counts=[3, 7])
    view = model.evaluate_sample(sample(sol, 1))
    assert type(view).__name__ == "PyResultView"
    assert (view.counts, view.obj_value, view.feasible) == (7, 0.5, True)
    assert view.constraints == {"c": True}
    assert list(view.sample) == [0, 0.25]
    assert sol.obj_values is None
    broken = model.evaluate_sample(sample(solution([1], [0.5])))
    assert (broken.obj_value, broken.feasible, broken.constraints) == (2.0, False, {"c": False})


@pytest.mark.parametrize("method", ["evaluate_sample", "violated_constraints"])
def test_sample_arguments_are_sample_views(model, method):
    sol = solution([1], [0.5])
    for bad in (sol, {"x": 1}, 0):
        with pytest.raises(TypeError) as err:
            getattr(model, method)(bad)
        assert "while processing 'sample'" in err.value.__notes__


@pytest.mark.parametrize("bad", [3, {"x": 1}, VarHolder(1)])
def test_solution_arguments(model, bad):
    with pytest.raises(TypeError, match=r"Expected \(Py\)Solution") as err:
        model.evaluate(bad)
    assert "while processing 'solution'" in err.value.__notes__


# ---- violated constraints ---------------------------------------------------------------------

@pytest.mark.parametrize("tol,expected", [
    (None, ["c"]),
    (0.6, []),
    (0, ["c"]),
    (0.5 + 1e-9, []),
    (False, ["c"]),
])
def test_violated_constraints_with_tolerances(model, tol, expected):
    view = sample(solution([1], [0.5]))
    out = model.violated_constraints(view, tol)
    assert type(out) is _om.PyConstraintCollection
    assert keys(out) == expected


@pytest.mark.parametrize("tol", [1.5, 1.0, -0.1, float("nan"), float("inf")])
def test_an_invalid_tolerance_is_raised_at_the_first_comparison(model, tol):
    view = sample(solution([1], [0.5]))
    with pytest.raises(_om.PyInvalidToleranceError,
                       match=r"invalid tolerance: tol must be in \[0.0, 1.0\)."):
        model.violated_constraints(view, tol)
    empty = _om.PyModel("e", Min, None)
    assert keys(empty.violated_constraints(view, tol)) == []


def test_tol_follows_float_conversion(model):
    view = sample(solution([1], [0.5]))
    with pytest.raises(TypeError) as err:
        model.violated_constraints(view, "0.5")
    assert "while processing 'tol'" in err.value.__notes__


def test_violated_constraints_are_copies(model):
    out = model.violated_constraints(sample(solution([1], [0.5])))
    out.remove("c")
    assert model.num_constraints == 1


def test_inverted_partner_reads_one_minus_its_column(env):
    m = _om.PyModel("m", Min, env)
    x = m.add_variable("x")
    m.add_constraint(~x >= 1, "inv")
    assert keys(m.violated_constraints(sample(one_column("x", V.Binary, 1)))) == ["inv"]
    assert keys(m.violated_constraints(sample(one_column("x", V.Binary, 0)))) == []
    with pytest.raises(_om.PyVariableNotExistingError, match="variable does not exist: x"):
        m.violated_constraints(sample(one_column("y", V.Binary, 0)))


def test_columns_are_matched_by_name_across_environments(model):
    other = model.deep_clone()
    view = sample(model.evaluate(solution([1], [0.5])))
    assert keys(other.violated_constraints(view)) == ["c"]


# ---- satisfies --------------------------------------------------------------------------------

def specs(sense=None, vtypes=None, constraints=None, deg=None, cdeg=None, nvars=None):
    return _om.PyModelSpecs(sense, vtypes, constraints, deg, cdeg, nvars)


class SpecsHolder:
    def __init__(self, sp):
        self._sp = sp


@pytest.mark.parametrize("required,expected", [
    (specs(), True),
    (specs(sense=Min), True),
    (specs(sense=Max), False),
    (specs(vtypes=[V.Binary]), False),
    (specs(vtypes=[V.Real, V.Binary]), True),
    (specs(constraints=[_om.PyCtype.Inequality]), True),
    (specs(constraints=[_om.PyCtype.Equality]), False),
    (specs(nvars=2), True),
    (specs(nvars=1), False),
    (specs(deg=1, cdeg=1), True),
    (specs(deg=0), False),
    (SpecsHolder(specs(nvars=1)), False),
])
def test_satisfies(model, required, expected):
    assert model.satisfies(required) is expected
    own = model.get_specs()
    inner = required._sp if isinstance(required, SpecsHolder) else required
    assert own.satisfies(inner) is expected


@pytest.mark.parametrize("bad", [3, None, "specs"])
def test_satisfies_refuses_non_specs(model, bad):
    with pytest.raises(TypeError, match=r"Expected \(Py\)ModelSpecs") as err:
        model.satisfies(bad)
    assert "while processing 'specs'" in err.value.__notes__
    with pytest.raises(TypeError, match=r"Expected \(Py\)ModelSpecs"):
        model.get_specs().satisfies(model)


# ---- equal_contents and deep_clone ------------------------------------------------------------

def test_a_deep_clone_is_equal_by_content_and_independent(model):
    model._metadata["k"] = 1
    clone = model.deep_clone()
    assert clone.environment.id != model.environment.id
    assert model.equal_contents(clone) and clone.equal_contents(model)
    assert len(clone._metadata) == 0
    clone.add_variable("extra")
    assert "extra" not in model.environment
    assert not model.equal_contents(clone)  # one environment holds a variable more


@pytest.mark.parametrize("change,equal", [
    (lambda m: setattr(m, "name", "renamed"), True),
    (lambda m: setattr(m, "sense", Max), False),
    (lambda m: m.add_objective(1 * m.get_variable("x")), False),
    (lambda m: m.constraints.remove("c"), False),
    (lambda m: m.add_constraint(m.get_variable("x") >= 0, "d"), False),
])
def test_equal_contents_after_one_change(model, change, equal):
    clone = model.deep_clone()
    change(clone)
    assert model.equal_contents(clone) is equal


def test_constraint_order_does_not_count(env):
    def build(order):
        m = _om.PyModel("m", Min, _om.PyEnvironment())
        x, y = m.add_variable("x"), m.add_variable("y")
        cs = {"a": x <= 1, "b": y >= 0}
        for name in order:
            m.add_constraint(cs[name], name)
        return m
    assert build("ab").equal_contents(build("ba"))


def test_a_model_equals_itself(model):
    assert model.equal_contents(model)


# ---- substitute -------------------------------------------------------------------------------

def test_substitute_replaces_and_removes_the_target(env):
    m = _om.PyModel("m", Min, env)
    x, y = m.add_variable("x"), m.add_variable("y")
    m.objective = x + 2 * y
    m.add_constraint(x - y <= 0, "c")
    m.substitute(x, y)
    assert str(m.objective) == "3 y"
    assert str(m.constraints["c"]).endswith("<= 0")
    assert [v.name for v in m.variables()] == ["y"]
    with pytest.raises(_om.PyVariableNotExistingError, match="variable does not exist: x"):
        m.get_variable("x")
    with pytest.raises(_om.PyVariableNotExistingError):
        x.name


def test_substitute_by_itself_keeps_the_target(model):
    x = model.get_variable("x")
    model.substitute(x, x)
    assert model.get_variable("x").id == x.id


def test_substitute_forms_of_the_replacement(model):
    x, y = model.get_variable("x"), model.get_variable("y")
    model.substitute(VarHolder(x), ExprHolder(1 - y))
    assert str(model.objective) == "y + 1"


@pytest.mark.parametrize("target,replacement,exc,param", [
    (1, "y", TypeError, "target"),
    ("x", 2.0, TypeError, "replacement"),
])
def test_substitute_argument_errors(model, target, replacement, exc, param):
    resolve = lambda v: model.get_variable(v) if isinstance(v, str) else v
    with pytest.raises(exc) as err:
        model.substitute(resolve(target), resolve(replacement))
    assert f"while processing '{param}'" in err.value.__notes__
    if param == "replacement":
        assert "failed to extract enum Replacement ('Expr | Var')" in str(err.value)


def test_substitute_from_another_environment(model):
    z = _om.PyVariable("z", V.Binary, env=_om.PyEnvironment())
    with pytest.raises(_om.PyDifferentEnvsError):
        model.substitute(z, model.get_variable("y"))
    with pytest.raises(_om.PyDifferentEnvsError):
        model.substitute(model.get_variable("x"), z)
    assert str(model.objective) == "x + 2 y"


def test_another_holder_of_a_removed_variable_is_told(env):
    a = _om.PyModel("a", Min, env)
    b = _om.PyModel("b", Min, env)
    x, y = a.add_variable("x"), a.add_variable("y")
    a.objective = x + y
    b.objective = x
    a.substitute(x, y)  # nothing left in `a` uses x, so it leaves the shared environment
    with pytest.raises(_om.PyVariableNotExistingError):
        b.variables()
