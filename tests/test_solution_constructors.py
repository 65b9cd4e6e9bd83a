"""Solutions from Python data: the class constructor, from_dict and from_dicts, and the steps
every constructor shares (conflicts of env/model/sense, the environment, the typed value rule,
folding, evaluation against a model, error rewriting)."""

import math

import numpy as np
import pytest

from orvane_model import _om
from holders import EnvHolder, VarHolder

B, S, I, R = _om.PyVtype.Binary, _om.PyVtype.Spin, _om.PyVtype.Integer, _om.PyVtype.Real
MIN, MAX = _om.PySense.Min, _om.PySense.Max
NO_ENV = "no active environment found."


def notes(exc_info):
    return getattr(exc_info.value, "__notes__", [])


def columns(s):
    """Column name -> list of values, in column order."""
    out = {name: [] for name in s.variable_names}
    for row in s.samples:
        for name, value in zip(s.variable_names, row):
            out[name].append(value)
    return out


@pytest.fixture
def xyz(env):
    x = _om.PyVariable("x", B, env=env)
    y = _om.PyVariable("y", I, lower=-5, upper=5, env=env)
    z = _om.PyVariable("z", R, env=env)
    return env, x, y, z


def new(samples, *, counts=None, raw_energies=None, obj_values=None, feasible=None,
        constraints=None, variables_bounds=None, timing=None, sense=None, env=None, vtypes=None,
        tol=None):
    return _om.PySolution(samples, counts, raw_energies, obj_values, feasible, constraints,
                          variables_bounds, timing, sense, env, vtypes, tol)


def from_dict(data, env=None, model=None, timing=None, counts=None, sense=None, energy=None,
              tol=None):
    return _om.PySolution.from_dict(data, env, model, timing, counts, sense, energy, tol)


def from_dicts(data, env=None, model=None, timing=None, counts=None, sense=None, energies=None,
               tol=None):
    return _om.PySolution.from_dicts(data, env, model, timing, counts, sense, energies, tol)


# ---- the typed value rule, through every road that applies it ------------------------------

TYPED_CASES = [
    # (vtype, value, tol, stored or an exception class)
    (B, 0.9999995, None, 1),
    (B, 0.99, None, _om.PySampleIncompatibleVtypeError),
    (B, 2.0, None, _om.PySampleIncompatibleVtypeError),
    (B, -1e-7, None, 0),
    (B, math.inf, None, _om.PySampleIncompatibleVtypeError),
    (B, math.nan, None, _om.PySampleIncompatibleVtypeError),
    (B, 1.0, 1.0, _om.PyInvalidToleranceError),
    (S, 0.0, None, _om.PySampleIncompatibleVtypeError),
    (S, -1.0000001, None, -1),
    (I, 2.5, 0.6, 3),
    (I, 2.5, None, _om.PySampleIncompatibleVtypeError),
    (I, 1e19, None, _om.PySampleIncompatibleVtypeError),
    (I, -9223372036854775808.0, None, -9223372036854775808),
    (I, 2.0, math.nan, _om.PyInvalidToleranceError),
    (I, 2.0, -0.1, _om.PyInvalidToleranceError),
    (R, math.inf, 1.5, math.inf),
    (R, 0.25, 7.0, 0.25),
]


@pytest.mark.parametrize("road", ["new", "from_dict", "from_arrays"])
@pytest.mark.parametrize("vtype,value,tol,expected", TYPED_CASES)
def test_typed_value_rule(env, road, vtype, value, tol, expected):
    kwargs = {"lower": None, "upper": None} if vtype in (I, R) else {}
    _om.PyVariable("v", vtype, env=env, **kwargs)

    def build():
        if road == "new":
            return new([{"v": value}], env=env, tol=tol)
        if road == "from_dict":
            return from_dict({"v": value}, env, tol=tol)
        import numpy as np
        return _om.PySolution.from_arrays(np.array([[value]]), None, env, None, None, None,
                                          None, None, tol)

    if isinstance(expected, type):
        with pytest.raises(expected) as info:
            build()
        if expected is _om.PyInvalidToleranceError:
            assert str(info.value) == "invalid tolerance: tol must be in [0.0, 1.0)."
        else:
            assert str(info.value) == "sample contains incompatible variable assignments"
        return
    (stored,) = columns(build())["v"]
    assert stored == expected and type(stored) is (float if vtype is R else int)


# ---- the class constructor -----------------------------------------------------------------


def test_new_signature_and_empty_samples():
    assert _om.PySolution.__text_signature__ == (
        "(samples, counts, raw_energies, obj_values, feasible, constraints, variables_bounds, "
        "timing, sense, env, vtypes, tol)")
    # Nothing but the samples is examined when there are none: no environment is needed.
    timing = _om.PyTimer.start().stop()
    s = new([], counts=[1, 2, 3], tol=7.0, timing=timing, sense=MAX)
    assert len(s) == 0 and s.counts.tolist() == [] and s.sense == MAX and s.runtime == timing
    s = new([{}], vtypes=[])
    assert s.variable_names == [] and s.counts.tolist() == [1]


def test_new_columns_types_and_tables(xyz):
    env, x, y, z = xyz
    s = new([{"z": 0.5, y: 2, "x": 1}, {"z": 0.5, y: 2, "x": 1}, {"x": 0, "y": -1, "z": 1.5}],
            raw_energies=[1.0, 1.0, 2.0], obj_values=[3.0, 3.0, 4.0],
            feasible=[True, True, False],
            constraints=[{"c1": True}, {"c1": True}, {"c1": False}],
            variables_bounds={"x": [True, True, True]}, env=env)
    # Environment order, identical samples folded.
    assert s.variable_names == ["x", "y", "z"]
    assert columns(s) == {"x": [1, 0], "y": [2, -1], "z": [0.5, 1.5]}
    assert s.counts.tolist() == [2, 1] and s.raw_energies.tolist() == [1.0, 2.0]
    assert s.sense == MIN


def test_new_without_environment_uses_vtypes_in_key_order():
    s = new([{"b": 1, "a": 0.5}], vtypes=[B, R])
    assert s.variable_names == ["b", "a"] and columns(s) == {"b": [1], "a": [0.5]}
    # vtypes override the environment's own types.
    env = _om.PyEnvironment()
    _om.PyVariable("k", B, env=env)
    assert columns(new([{"k": 0.25}], env=env, vtypes=[R])) == {"k": [0.25]}


def test_new_inverted_partner_gets_no_column(env):
    x = _om.PyVariable("x", B, env=env)
    nx = ~x
    for sample in ({"x": 1}, {"x": 1, nx: 7.0}):
        # The value for ~x is discarded, never tested... but a sample must then assign it too
        # when it assigns it at all (equal key counts across samples).
        assert new([sample], env=env).variable_names == ["x"]


NEW_ERRORS = [
    # (kwargs, exception class, message)
    (dict(samples=[{"x": 1}], vtypes=[B, B]), ValueError,
     "The number of variables does not match the number of variable types."),
    (dict(samples=[{"x": 1}], counts=[1, 2]), ValueError,
     "counts length does not match number of samples."),
    (dict(samples=[{"x": 1}], raw_energies=[]), ValueError,
     "energies length does not match number of samples."),
    (dict(samples=[{"x": 1}], obj_values=[1.0, 2.0]), ValueError,
     "obj_values length does not match number of samples."),
    (dict(samples=[{"x": 1}, {"x": 1, "y": 2}]), ValueError, "samples have different lengths."),
    (dict(samples=[{"q": 1}]), _om.PyVariableNotExistingError, "variable does not exist: q"),
    (dict(samples=[{"x": 0.5}]), _om.PySampleIncompatibleVtypeError,
     "sample contains incompatible variable assignments"),
    (dict(samples=[{"x": 1}], constraints=[]), ValueError,
     "constraints length does not match number of samples."),
    (dict(samples=[{"x": 1}], variables_bounds={"a": [True], "b": []}), ValueError,
     "variables_bounds at index '1' length does not match number of samples."),
    # Mended: lists out of step with the samples are refused before folding.
    (dict(samples=[{"x": 1}], feasible=[True, False]), ValueError,
     "feasible length does not match number of samples."),
    (dict(samples=[{"x": 1}, {"x": 0}], constraints=[{"a": True}, {"b": True}]), ValueError,
     "constraints length does not match number of samples."),
    (dict(samples=[{"y": 1}]), ValueError,
     "variable 'x' length does not match number of samples."),
]


@pytest.mark.parametrize("kwargs,cls,message", NEW_ERRORS)
def test_new_errors(env, kwargs, cls, message):
    _om.PyVariable("x", B, env=env)
    if kwargs["samples"] == [{"y": 1}]:
        _om.PyVariable("y", B, env=env)
    kwargs = dict(kwargs, env=env)
    samples = kwargs.pop("samples")
    with pytest.raises(cls) as info:
        new(samples, **kwargs)
    assert str(info.value) == message


def test_new_environment_fallbacks(env):
    # Sample checks come before the missing environment.
    with pytest.raises(ValueError, match="samples have different lengths"):
        new([{"a": 1}, {"a": 1, "b": 2}])
    with pytest.raises(_om.PyNoActiveEnvironmentFoundError) as info:
        new([{"a": 1}])
    assert str(info.value) == NO_ENV
    _om.PyVariable("a", B, env=env)
    with env:
        assert new([{"a": 1}]).variable_names == ["a"]
    # A column name without a type (vtypes shorter than the environment) is refused.
    _om.PyVariable("b", B, env=env)
    with pytest.raises(ValueError, match="number of variable types"):
        new([{"a": 1}], env=env, vtypes=[B])


def test_new_conversion_notes_in_parameter_order(env):
    cases = [
        (dict(samples="ab"), "samples", TypeError),
        (dict(samples=[{1: 2}]), "samples", TypeError),
        (dict(samples=[{"x": 1}], counts=[-1]), "counts", OverflowError),
        (dict(samples=[{"x": 1}], feasible=[1]), "feasible", TypeError),
        (dict(samples=[{"x": 1}], timing=5), "timing", TypeError),
        (dict(samples=[{"x": 1}], sense=5, env=5), "sense", TypeError),
        (dict(samples=[{"x": 1}], env=5), "env", TypeError),
        (dict(samples=[{"x": 1}], vtypes=[5]), "vtypes", TypeError),
        (dict(samples=[{"x": 1}], tol="a"), "tol", TypeError),
    ]
    for kwargs, param, cls in cases:
        samples = kwargs.pop("samples")
        with pytest.raises(cls) as info:
            new(samples, **kwargs)
        assert notes(info) == [f"while processing '{param}'"], param


# Every flag argument takes a bool or a NumPy bool, never an object merely by its truth value.
FLAG_ARGS = {
    "feasible": lambda f: [f],
    "constraints": lambda f: [{"c": f}],
    "variables_bounds": lambda f: {"x": [f]},
}


@pytest.mark.parametrize("param", list(FLAG_ARGS))
@pytest.mark.parametrize("flag,type_name", [
    ("False", "str"), (1, "int"), (0.0, "float"), (None, "NoneType"), ([], "list"),
])
def test_flags_must_be_booleans(env, param, flag, type_name):
    _om.PyVariable("x", B, env=env)
    with pytest.raises(TypeError) as info:
        new([{"x": 1}], env=env, **{param: FLAG_ARGS[param](flag)})
    text = ("'None' is" if flag is None else f"'{type_name}' object is") + " not an instance of 'bool'"
    assert str(info.value) == text
    assert notes(info) == [f"while processing '{param}'"]


@pytest.mark.parametrize("flag", [True, False, np.bool_(True), np.bool_(False)])
def test_constraint_flags_are_stored_as_given(env, flag):
    _om.PyVariable("x", B, env=env)
    s = new([{"x": 1}], env=env, constraints=[{"c": flag}])
    assert next(iter(s)).constraints == {"c": bool(flag)}


# ---- from_dict ------------------------------------------------------------------------------


def test_from_dict_basics(xyz):
    env, x, y, z = xyz
    s = from_dict({}, env)
    assert s.variable_names == [] and s.counts.tolist() == [1]
    s = from_dict({"x": 1.0}, env, counts=5, energy=-2.5)
    assert s.counts.tolist() == [5] and s.raw_energies.tolist() == [-2.5]
    # Environment order, whatever the dict's order; holders and variables of another
    # environment stand for the variable of that name.
    other = _om.PyEnvironment()
    y_elsewhere = _om.PyVariable("y", I, env=other)
    s = from_dict({"z": 1.5, y_elsewhere: 2, VarHolder(x): 0}, EnvHolder(env))
    assert s.variable_names == ["x", "y", "z"] and columns(s) == {"x": [0], "y": [2], "z": [1.5]}


def test_from_dict_errors(xyz):
    env, x, y, z = xyz
    nx = ~x
    with pytest.raises(_om.PySampleUnexpectedVariableError) as info:
        from_dict({nx: 1, "q": 2}, env)
    assert str(info.value) == (
        "sample contains unexpected variable: cannot set values for inverted binary variables "
        "directly. Value is determined based on it's counterpart '~x'")
    with pytest.raises(_om.PySampleUnexpectedVariableError) as info:
        from_dict({"q": 2}, env)
    assert str(info.value) == "sample contains unexpected variable: q"
    with pytest.raises(_om.PySampleIncompatibleVtypeError):
        from_dict({"x": 0.5}, env)
    with pytest.raises(OverflowError) as info:
        from_dict({}, env, counts=-1)
    assert notes(info) == ["while processing 'counts'"]
    # Mended: a str key and a variable key naming one variable give two values for one cell.
    with pytest.raises(ValueError) as info:
        from_dict({"x": 1, x: 0}, env)
    assert str(info.value) == "sample at index '0' assigns 'x' more than once."


def test_from_dict_variable_removed_is_rewritten(env):
    m = _om.PyModel("m", MIN, env)
    a = _om.PyVariable("a", I, env=env)
    b = _om.PyVariable("b", I, env=env)
    m.set_objective(a + 2 * b)
    m.substitute(a, b)  # `a` leaves the environment
    import numpy as np
    # (A dict cannot even hold it as a key any more: hashing reads its name.)
    with pytest.raises(_om.PySampleUnexpectedVariableError) as info:
        _om.PySolution.from_arrays(np.zeros((1, 1)), [a], env, None, None, None, None, None,
                                   None)
    # The lookup error's payload (the index) carried over.
    assert str(info.value) == "sample contains unexpected variable: 0"


# ---- from_dicts -----------------------------------------------------------------------------


def test_from_dicts_folding_and_empty(xyz):
    env = xyz[0]
    s = from_dicts([{"x": 1}, {"x": 1}, {"x": 0}], env)
    assert columns(s) == {"x": [1, 0]} and s.counts.tolist() == [2, 1]
    # Empty data: the empty solution; counts and energies are not looked at.
    s = from_dicts([], env, counts=[4, 5], energies=[1.0])
    assert len(s) == 0 and s.counts.tolist() == [] and s.raw_energies is None
    with pytest.raises(_om.PyNoActiveEnvironmentFoundError):
        from_dicts([])


@pytest.mark.parametrize("data,kwargs,cls,message", [
    ([{"x": 1, "y": 0}, {"x": 1}], {}, _om.PySampleIncorrectLengthError,
     "sample incorrect length: expected 2, is 1"),
    ([{"x": 1}, {"y": 1}], {}, _om.PySampleUnexpectedVariableError,
     "sample contains unexpected variable: y"),
    # Mended: counts and energies out of step are refused before folding.
    ([{"x": 1}, {"x": 0}], {"counts": [1]}, ValueError,
     "counts length does not match number of samples."),
    ([{"x": 1}, {"x": 0}], {"energies": [1.0, 2.0, 3.0]}, ValueError,
     "energies length does not match number of samples."),
])
def test_from_dicts_errors(xyz, data, kwargs, cls, message):
    with pytest.raises(cls) as info:
        from_dicts(data, xyz[0], **kwargs)
    assert str(info.value) == message


# ---- checks and resolution shared by the static constructors --------------------------------


def test_env_model_sense_conflicts_and_model_evaluation(xyz):
    env, x, y, z = xyz
    m = _om.PyModel("m", MAX, env)
    m.set_objective(2 * x + y)
    m.add_constraint(x + y <= 1, "c")
    with pytest.raises(ValueError) as info:
        from_dict({"x": 1}, env, m, sense=MIN)
    assert str(info.value) == "either `env` or `model` has to be `None`"
    with pytest.raises(ValueError) as info:
        from_dict({"x": 1}, None, m, sense=MIN)
    assert str(info.value) == "either `sense` or `model` has to be `None`"
    s = from_dicts([{"x": 1, "y": 1}, {"x": 0, "y": 1}], None, m)
    assert s.sense == MAX
    assert s.obj_values.tolist() == [3.0, 1.0]
    assert [r.feasible for r in s.results] == [False, True]
    assert from_dict({"x": 1, "y": 1}, env).obj_values is None
    # The model uses a variable the sample leaves out: the evaluation's error.
    with pytest.raises(_om.PyEvaluationError):
        from_dict({"x": 1}, None, m)
    # A tolerance is checked where it is applied: by the evaluation.
    with pytest.raises(_om.PyInvalidToleranceError):
        from_dict({"z": 0.5, "x": 1, "y": 0}, None, m, tol=1.0)
    assert from_dict({"z": 0.5}, env, tol=1.0).variable_names == ["z"]
    # A model's data and timing are copies: the result keeps nothing of the arguments.
    timing = _om.PyTimer.start().stop()
    s = from_dict({"x": 1}, env, timing=timing)
    timing.qpu = 3.0
    assert s.runtime.qpu is None


def test_conversions_that_change_their_dict_do_not_crash():
    # A value whose conversion empties the dict it sits in: the key stays alive for the read.
    flags = {}

    class Clears:
        def __bool__(self):
            flags.clear()
            return True

        def __index__(self):
            counts.clear()
            return 1

    # A flag is a bool: the object is refused without its __bool__ being run.
    flags["c" * 40] = Clears()
    with pytest.raises(TypeError, match="^'Clears' object is not an instance of 'bool'"):
        new([{"x": 1}], constraints=[flags], vtypes=[B])
    assert len(flags) == 1
    counts = {"1" * 1: Clears()}
    env = _om.PyEnvironment()
    _om.PyVariable("x", B, env=env)
    s = _om.PySolution.from_counts(counts, env, None, None, None, "LTR", None, None, None)
    assert s.counts.tolist() == [1]
