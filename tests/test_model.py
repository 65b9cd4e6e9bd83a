"""PyModel: construction, the model argument of other bindings, properties and setters, the live
views of the objective and the constraints, borrows and capsules."""

import pytest

from orvane_model import _om
from holders import EnvHolder, ExprHolder, VarHolder

Min, Max = _om.PySense.Min, _om.PySense.Max


class ModelHolder:
    def __init__(self, m):
        self._m = m


class RaisingModelHolder:
    @property
    def _m(self):
        raise ValueError("hidden")


@pytest.fixture
def model(env):
    return _om.PyModel("m", Min, env)


def notes(err):
    return getattr(err.value, "__notes__", [])


# ---- construction ---------------------------------------------------------------------------

def test_without_env_and_without_active_environment_the_model_gets_a_new_one(env):
    m = _om.PyModel(None, Min, None)
    assert m.name == "unnamed"
    assert m.environment.id != env.id
    assert m.environment.num_variables == 0
    assert _om.PyModel(None, Min, None).environment.id != m.environment.id


def test_the_active_environment_is_used_unless_env_is_given(env):
    other = _om.PyEnvironment()
    with env:
        active = _om.PyModel("a", Max, None)
        explicit = _om.PyModel("e", Max, other)
        held = _om.PyModel("h", Max, EnvHolder(other))
    assert active.environment.id == env.id
    assert explicit.environment.id == other.id
    assert held.environment.id == other.id
    x = active.add_variable("x")
    assert env.get_variable("x").id == x.id


def test_keywords_give_the_same_model(env):
    m = _om.PyModel(env=env, sense=Max, name="k")
    assert (m.name, m.sense, m.environment.id) == ("k", Max, env.id)


@pytest.mark.parametrize("args,param,message", [
    ((1, Min, None), "name", "'int' object is not an instance of 'str'"),
    (("m", None, None), "sense", "'None' is not an instance of 'PySense'"),
    (("m", 0, None), "sense", "'int' object is not an instance of 'PySense'"),
    (("m", Min, 3), "env", "Expected (Py)Environment"),
])
def test_construction_refuses_wrong_arguments(args, param, message):
    with pytest.raises(TypeError) as err:
        _om.PyModel(*args)
    assert str(err.value) == message
    assert f"while processing '{param}'" in notes(err)


def test_the_class_is_final():
    with pytest.raises(TypeError):
        type("Sub", (_om.PyModel,), {})


# ---- the model argument of other bindings ----------------------------------------------------

def test_a_holder_is_read_as_its_model(model):
    x = model.add_variable("x")
    model.objective = 2 * x
    other = _om.PyModel("o", Min, model.environment)
    assert model.equal_contents(ModelHolder(model))
    assert not other.equal_contents(ModelHolder(model))


@pytest.mark.parametrize("make_bad", [
    lambda m: 3,
    lambda m: "m",
    lambda m: ModelHolder(ModelHolder(m)),
    lambda m: RaisingModelHolder(),
], ids=["int", "str", "nested holder", "raising attribute"])
def test_anything_else_is_refused_as_model(model, make_bad):
    bad = make_bad(model)
    with pytest.raises(TypeError) as err:
        model.equal_contents(bad)
    assert str(err.value) == "Expected (Py)Model"
    assert "while processing 'other'" in notes(err)


# ---- properties -----------------------------------------------------------------------------

def test_name_and_sense_setters(model):
    model.name = "renamed"
    model.sense = Max
    assert (model.name, model.sense) == ("renamed", Max)
    assert model.sense is model.sense
    model.set_sense(sense=Min)
    assert model.sense is Min


@pytest.mark.parametrize("attr,value,param", [
    ("name", None, "name"),
    ("name", 3, "name"),
    ("sense", "Min", "sense"),
    ("sense", None, "sense"),
    ("_metadata", {}, "metadata"),
    ("constraints", [], "coll"),
    ("objective", "x", "obj"),
])
def test_setters_refuse_wrong_values_and_leave_the_model(model, attr, value, param):
    before = (model.name, model.sense, model.num_constraints, str(model.objective))
    with pytest.raises(TypeError) as err:
        setattr(model, attr, value)
    assert f"while processing '{param}'" in notes(err)
    assert (model.name, model.sense, model.num_constraints, str(model.objective)) == before


@pytest.mark.parametrize("attr", ["name", "sense", "objective", "constraints", "_metadata"])
def test_settable_properties_have_no_deleter(model, attr):
    with pytest.raises(AttributeError, match="property has no deleter"):
        delattr(model, attr)


@pytest.mark.parametrize("attr", ["num_variables", "num_constraints", "environment"])
def test_read_only_properties(model, attr):
    with pytest.raises(AttributeError):
        setattr(model, attr, 1)


def test_counts_and_variable_lists_follow_use_not_the_environment(model):
    x, y, z = (model.add_variable(n, _om.PyVtype.Integer) for n in "xyz")
    assert model.num_variables == 0 and model.variables() == [] and model.vtypes() == []
    model.objective = x
    model.add_constraint(z + x <= 3)
    model.add_constraint(x + 1.0 * z >= 0)
    assert model.num_variables == 2
    assert [v.name for v in model.variables()] == ["x", "z"]
    assert model.vtypes() == [_om.PyVtype.Integer]
    assert model.num_constraints == 2
    assert model.get_variable("y").id == y.id
    with pytest.raises(_om.PyVariableNotExistingError, match="variable does not exist: w"):
        model.get_variable("w")
    with pytest.raises(TypeError) as err:
        model.get_variable(1)
    assert "while processing 'name'" in notes(err)


def test_variables_in_first_occurrence_order(model):
    a, b, c = (model.add_variable(n) for n in "abc")
    model.objective = c + a
    model.add_constraint(b + c <= 1)
    model.add_constraint(a + b + c <= 2)
    assert [v.name for v in model.variables()] == ["a", "c", "b"]


def test_specs_of_an_empty_and_of_a_filled_model(model):
    s = model.get_specs()
    assert (s.max_degree, s.max_constraint_degree, s.max_num_variables) == (0, 0, 0)
    assert (s.vtypes, s.constraints, s.sense) == ([], [], Min)
    x = model.add_variable("x")
    n = model.add_variable("n", _om.PyVtype.Integer, upper=4)
    model.objective = x * n + 1
    model.add_constraint(x + n == 1)
    model.add_constraint(n >= 1)
    s = model.get_specs()
    assert s.vtypes == [_om.PyVtype.Binary, _om.PyVtype.Integer]
    assert s.constraints == [_om.PyCtype.Equality, _om.PyCtype.GreaterEqual]
    assert (s.max_degree, s.max_constraint_degree, s.max_num_variables) == (2, 1, 2)


# ---- objective: setter and live view ---------------------------------------------------------

def test_the_objective_view_is_live_and_the_setter_copies(model):
    x, y = model.add_variable("x"), model.add_variable("y")
    view = model.objective
    e = x + y
    model.objective = e
    assert str(view) == "x + y"
    e += x
    assert str(model.objective) == "x + y"
    view += 3
    assert str(model.objective) == "x + y + 3"


@pytest.mark.parametrize("value,text", [
    (3, "3"),
    (-0.0, "0"),
    (2.5, "2.5"),
])
def test_number_objectives_live_in_the_model_environment(model, value, text):
    model.objective = value
    assert str(model.objective) == text
    assert model.objective.environment.id == model.environment.id


def test_variable_and_holder_objectives(model):
    x = model.add_variable("x")
    for value in (x, VarHolder(x), ExprHolder(1 * x)):
        model.objective = 0
        model.objective = value
        assert str(model.objective) == "x"


def test_an_expression_of_another_environment_becomes_the_objective(model):
    other = _om.PyEnvironment()
    z = _om.PyVariable("z", _om.PyVtype.Binary, env=other)
    model.objective = z + 1
    assert model.objective.environment.id == other.id


def test_own_views_are_valid_sources_for_the_setters(model):
    x = model.add_variable("x")
    model.objective = 2 * x + 1
    model.add_constraint(x <= 1, "c")
    model.objective = model.objective
    model.constraints = model.constraints
    assert str(model.objective) == "2 x + 1"
    assert model.num_constraints == 1


def test_a_removed_variable_is_refused_as_objective(model):
    x, y = model.add_variable("x"), model.add_variable("y")
    model.objective = x + y
    model.substitute(x, y)
    with pytest.raises(_om.PyVariableNotExistingError):
        model.objective = x
    assert str(model.objective) == "2 y"


# ---- constraints: setter and live view -------------------------------------------------------

def test_the_constraints_setter_copies_a_standalone_collection(model):
    x = model.add_variable("x")
    source = _om.PyModel("s", Min, model.environment)
    source.add_constraint(x <= 1, "a")
    source.add_constraint(x >= 0, "b")
    model.constraints = source.constraints
    source.add_constraint(x == 0, "z")
    assert model.num_constraints == 2
    model.constraints = _om.PyConstraintCollection()
    assert model.num_constraints == 0


def test_a_constraint_added_through_the_view_reaches_the_model(model):
    x = model.add_variable("x")
    view = model.constraints
    assert type(view) is _om.PyConstraintCollection
    model.add_constraint(x <= 1, "n")
    assert model.num_constraints == 1


# ---- metadata -------------------------------------------------------------------------------

def test_metadata_is_shared_after_assignment():
    a = _om.PyModel("a", Min, None)
    b = _om.PyModel("b", Min, None)
    b._metadata = a._metadata
    a._metadata["k"] = "v"
    assert b._metadata["k"] == "v"
    assert a._metadata.to_dict() == b._metadata.to_dict() == {"k": "v"}
    mine = _om.PyModelMetadata()
    a._metadata = mine
    mine["own"] = 1
    assert "own" in a._metadata and "own" not in b._metadata


def test_copies_and_clones_carry_no_metadata(model):
    model._metadata["k"] = 1
    assert len(model.deep_clone()._metadata) == 0
    rebuilt = _om.PyModel._from_capsule(model._to_capsule())
    assert rebuilt._metadata["k"] == 1  # a capsule shares, it does not copy


# ---- borrows --------------------------------------------------------------------------------

class Reentrant:
    """A number whose conversion calls back into the model while the model is in use."""

    def __init__(self, action):
        self.action = action

    def __float__(self):
        self.action()
        return 1.0


@pytest.mark.parametrize("action,message", [
    (lambda m: m.name, "Already mutably borrowed"),
    (lambda m: m.set_sense(Max), "Already borrowed"),
    (lambda m: m.add_variable("q"), "Already borrowed"),
    (lambda m: setattr(m, "name", "z"), "Already borrowed"),
    (lambda m: setattr(m, "objective", 2.0), "Already borrowed"),
    (lambda m: setattr(m, "_metadata", _om.PyModelMetadata()), "Already borrowed"),
])
def test_a_modifying_call_holds_the_model_exclusively(model, action, message):
    with pytest.raises(RuntimeError, match=message):
        model.set_objective(Reentrant(lambda: action(model)))
    assert str(model.objective) == "0"
    assert model.sense is Min


def reading(model, attr, value):
    """An object whose `attr` (a property, or the number conversion) reads `model` first."""
    def read(self):
        assert model.name == "m"
        return value
    return type("Reading", (), {attr: read if attr == "__float__" else property(read)})()


def one_constraint(x):
    c = _om.PyConstraintCollection()
    c.add_constraint(x <= 1, "c")
    return c


# The setters convert their value before they take the model: a value whose conversion reads the
# model is stored, where a call that takes the model first (set_objective) refuses it.
@pytest.mark.parametrize("attr,via,make,text", [
    ("objective", "_expr", lambda x: 2 * x + 1, "2 x + 1"),
    ("objective", "_v", lambda x: x, "x"),
    ("objective", "__float__", lambda x: 3.5, "3.5"),
    ("constraints", "_cc", one_constraint, "x <= 1"),
])
def test_setters_convert_before_taking_the_model(model, attr, via, make, text):
    x = model.add_variable("x")
    setattr(model, attr, reading(model, via, make(x)))
    got = model.objective if attr == "objective" else dict(model.constraints)["c"]
    assert str(got) == text
    assert model.name == "m"


# ---- capsules -------------------------------------------------------------------------------

def test_capsules_share_the_model(model):
    pair = model._to_capsule()
    assert isinstance(pair, tuple) and len(pair) == 2
    again = _om.PyModel._from_capsule(pair)
    x = again.add_variable("x")
    again.objective = x
    assert str(model.objective) == "x"


@pytest.mark.parametrize("bad,exc", [
    (1, TypeError),
    ((1, 2, 3), ValueError),
    ((1, 2), TypeError),
])
def test_capsule_import_refuses_other_input(model, bad, exc):
    with pytest.raises(exc):
        _om.PyModel._from_capsule(bad)


def test_capsule_tuple_is_metadata_then_model(model):
    metadata, cell = model._to_capsule()
    assert "builtins.capsule.PyModelMetadata" in repr(metadata)
    assert "builtins.capsule.PyModel\"" in repr(cell)
    with pytest.raises(ValueError, match="PyCapsule_GetPointer called with incorrect name"):
        _om.PyModel._from_capsule((cell, metadata))
    with pytest.raises(TypeError) as err:
        _om.PyModel._from_capsule((metadata, 1))
    assert "while processing 'capsule'" in err.value.__notes__


# ---- the expression class's model-objective view ---------------------------------------------

def test_the_objective_view_keeps_the_model_alive(env):
    m = _om.PyModel("m", Min, env)
    x = m.add_variable("x")
    m.objective = 3 * x + 1
    view = m.objective
    del m
    assert str(view) == "3 x + 1"
    view *= 2
    assert str(view) == "6 x + 2"


def test_arithmetic_on_the_view_builds_standalone_expressions(model):
    x, y = model.add_variable("x"), model.add_variable("y")
    model.objective = x + y
    view = model.objective
    built = view * x + 2
    assert str(built) == "x y + x + 2"
    model.objective = y
    assert str(built) == "x y + x + 2"
    assert str(view) == "y"
    assert view.degree() == 1 and [v.name for v in view.variables()] == ["y"]
    assert view.evaluate_sample({"y": 1}) == 1.0


def test_in_place_operators_on_the_view_change_the_model(model):
    x, y = model.add_variable("x"), model.add_variable("y")
    view = model.objective
    view += x
    view -= 2 * y
    view *= 3
    assert str(model.objective) == "3 x - 6 y"
    view += model.objective  # another view of the same cell: its value from before
    assert str(model.objective) == "6 x - 12 y"


def test_the_objective_view_travels_by_capsule(model):
    x = model.add_variable("x")
    again = _om.PyExpression._from_capsule(model.objective._to_capsule())
    again += x
    assert str(model.objective) == "x"


def test_a_view_as_constraint_side(model):
    x, y = model.add_variable("x"), model.add_variable("y")
    model.objective = x + y
    model.add_constraint(model.objective <= 1, "cap")
    model.objective = 0
    assert str(model.constraints["cap"]) == "x + y <= 1"
