import os
import subprocess
import sys

import pytest

from holders import EnvHolder
from orvane_model import _om

V = _om.PyVtype
U = _om.PyUnbounded
PyVariable = _om.PyVariable

BOUNDS_CONFLICT = (
    "`bounds` cannot be combined with `lower` or `upper`; pass either `bounds=` or "
    "`lower=`/`upper=`"
)
INVERTED_DIRECT = (
    "unsupported operation: cannot create an inverted binary variable directly. Use the '.inv` "
    "method or the '~' operator."
)


# kwargs besides name/env -> (lower, upper) of the created variable
CREATED = [
    ({"vtype": V.Binary}, 0.0, 1.0),
    ({"vtype": V.Spin}, -1.0, 1.0),
    ({"vtype": V.Integer}, 0.0, U),
    ({"vtype": V.Real}, 0.0, U),
    ({"vtype": V.Integer, "lower": None, "upper": None}, 0.0, U),
    ({"vtype": V.Real, "lower": -5.0}, -5.0, U),
    ({"vtype": V.Real, "upper": 2}, 0.0, 2.0),
    ({"vtype": V.Real, "lower": U, "upper": U._from_capsule("builtins.capsule.unbounded")}, U, U),
    ({"vtype": V.Integer, "bounds": _om.PyBounds(-3, 4), "lower": None}, -3.0, 4.0),
    ({"vtype": V.Integer, "bounds": _om.PyBounds(upper=4)}, 0.0, 4.0),
    ({"vtype": V.Real, "bounds": _om.PyBounds.real()}, 0.0, U),
    ({"vtype": V.Real, "bounds": None, "lower": 1}, 1.0, U),
]


@pytest.mark.parametrize("kwargs,lower,upper", CREATED)
def test_created_bounds(env, kwargs, lower, upper):
    x = PyVariable("x", env=env, **kwargs)
    b = x.bounds
    assert b.lower is lower or b.lower == lower
    assert b.upper is upper or b.upper == upper
    assert repr(b).startswith("Bounds(")
    assert x.bounds is not b and x.bounds == b


def test_positional_parameters_and_env_holder(env):
    x = PyVariable("x", V.Integer, _om.PyBounds(1, 2), EnvHolder(env))
    assert (x.name, x.id, x.vtype) == ("x", 0, V.Integer)
    y = PyVariable("y", V.Real, None, env, -1, 1)
    assert (y.bounds.lower, y.bounds.upper, y.id) == (-1.0, 1.0, 1)
    assert env.num_variables == 2


# kwargs -> (exception class, message, note or None); all without an active environment.
REFUSED = [
    ({"name": 1, "vtype": V.Real}, TypeError, "'int' object is not an instance of 'str'", "name"),
    ({"name": "x", "vtype": 3}, TypeError, None, "vtype"),
    ({"name": "x", "vtype": V.Real, "bounds": 5}, TypeError, "Expected (Py)Bounds", "bounds"),
    ({"name": "x", "vtype": V.Real, "env": 5}, TypeError, "Expected (Py)Environment", "env"),
    ({"name": "x", "vtype": V.Real, "env": EnvHolder(EnvHolder(_om.PyEnvironment()))}, TypeError,
     "Expected (Py)Environment", "env"),
    ({"name": "x", "vtype": V.Real, "lower": "1"}, _om.PyOrvaneModelError,
     "Expected float, None, or 'Unbounded'", "lower"),
    ({"name": "x", "vtype": V.InvertedBinary, "upper": "a"}, _om.PyOrvaneModelError,
     "Expected float, None, or 'Unbounded'", "upper"),
    ({"name": "x", "vtype": V.InvertedBinary}, _om.PyUnsupportedOperationError, INVERTED_DIRECT,
     None),
    ({"name": "x", "vtype": V.Integer, "bounds": _om.PyBounds(), "lower": 0.0}, TypeError,
     BOUNDS_CONFLICT, None),
    ({"name": "x", "vtype": V.Integer, "bounds": _om.PyBounds(), "upper": U}, TypeError,
     BOUNDS_CONFLICT, None),
    ({"name": "x", "vtype": V.Real}, _om.PyNoActiveEnvironmentFoundError,
     "no active environment found.", None),
]


@pytest.mark.parametrize("kwargs,cls,message,note", REFUSED)
def test_refused_arguments(kwargs, cls, message, note):
    with pytest.raises(cls) as info:
        PyVariable(**kwargs)
    assert type(info.value) is cls
    if message is not None:
        assert str(info.value) == message
    expected = [f"while processing '{note}'"] if note else None
    assert getattr(info.value, "__notes__", None) == expected


@pytest.mark.parametrize(
    "call,message",
    [
        (lambda: PyVariable("x"), "PyVariable() missing 1 required positional argument: 'vtype'"),
        (lambda: PyVariable(),
         "PyVariable() missing 2 required positional arguments: 'name' and 'vtype'"),
        (lambda: PyVariable("x", V.Real, None, None, 1, 2, 3),
         "PyVariable() takes from 2 to 6 positional arguments but 7 were given"),
        (lambda: PyVariable("x", V.Real, lowr=1),
         "PyVariable() got an unexpected keyword argument 'lowr'"),
    ],
)
def test_signature_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message


# name, vtype, kwargs -> (exception class, message); the environment stays unchanged.
KERNEL_REFUSALS = [
    ("1x", V.Real, {}, _om.PyVariableNamesError,
     "variable name '1x' invalid: must start with an alphabetic character."),
    ("", V.Real, {}, _om.PyVariableNamesError,
     "variable name '' invalid: must start with an alphabetic character."),
    ("~x", V.Binary, {}, _om.PyVariableNamesError,
     "variable name '~x' invalid: must start with an alphabetic character."),
    ("x y", V.Real, {}, _om.PyVariableNamesError,
     "variable name 'x y' invalid: must only contain alphanumeric characters, '_', ',', ')' "
     "or '('"),
    ("x", V.Binary, {"lower": 0.0}, _om.PyVariableCreationError,
     "invalid bounds: cannot set bounds for vtype Binary"),
    ("x", V.Spin, {"bounds": _om.PyBounds.spin()}, _om.PyVariableCreationError,
     "invalid bounds: cannot set bounds for vtype Spin"),
    ("x", V.Integer, {"lower": 0.5}, _om.PyVariableCreationError,
     "invalid bounds: Invalid lower bound for integer variable."),
    ("x", V.Integer, {"lower": 0.5, "upper": float("nan")}, _om.PyVariableCreationError,
     "invalid bounds: Invalid lower and upper bound for integer variable."),
]


@pytest.mark.parametrize("name,vtype,kwargs,cls,message", KERNEL_REFUSALS)
def test_kernel_refusals(env, name, vtype, kwargs, cls, message):
    with pytest.raises(cls) as info:
        PyVariable(name, vtype, env=env, **kwargs)
    assert str(info.value) == message
    assert env.num_variables == 0


def test_names_are_per_environment(env):
    PyVariable("x", V.Binary, env=env)
    with pytest.raises(_om.PyVariableExistsError, match="^variable exists: x$"):
        PyVariable("x", V.Real, env=env)
    assert PyVariable("x", V.Real, env=_om.PyEnvironment()).id == 0


def test_active_environment_is_used(env):
    with env:
        x = PyVariable("x", V.Binary)
        y = PyVariable("y", V.Binary, env=_om.PyEnvironment())
    assert x.environment == env and y.environment != env
    assert env.num_variables == 1


def test_identity_and_properties(env):
    x = PyVariable("x", V.Real, env=env, lower=-1)
    again = env.get_variable("x")
    assert again is not x and again.id == x.id == 0
    assert x.vtype is V.Real and again.vtype is x.vtype
    assert x.environment is not env and x.environment == env
    assert x.environment is not x.environment
    assert hash(x) == hash(again)
    assert PyVariable.__text_signature__ == (
        "(name, vtype, bounds=None, env=None, lower=..., upper=...)"
    )
    assert PyVariable.__doc__ in (None, "")
    for prop in ("id", "name", "bounds", "vtype", "environment"):
        assert getattr(PyVariable, prop).__doc__ is None
    with pytest.raises(TypeError):
        type("Sub", (PyVariable,), {})
    with pytest.raises(AttributeError):
        x.name = "y"


def test_inversion(env):
    x = PyVariable("x", V.Binary, env=env)
    PyVariable("y", V.Real, env=env)
    nx = x.inv()
    assert (nx.name, nx.id, nx.vtype) == ("~x", 2, V.InvertedBinary)
    assert (nx.bounds.lower, nx.bounds.upper) == (0.0, 1.0)
    assert x.inv().id == 2 and nx.inv().id == 0
    assert env.num_variables == 3 and "~x" in env
    assert x.inv.__text_signature__ == "($self)"
    for vtype in (V.Spin, V.Integer, V.Real):
        v = PyVariable(f"v{int(vtype)}", vtype, env=env)
        with pytest.raises(_om.PyUnsupportedOperationError) as info:
            v.inv()
        assert str(info.value) == "unsupported operation: not"


TEXTS = [
    ("x", V.Binary, {}, "x: Binary"),
    ("s", V.Spin, {}, "s: Spin"),
    ("i", V.Integer, {}, "i: Integer(lower=0)"),
    ("i", V.Integer, {"lower": -0.0, "upper": 10}, "i: Integer(lower=0, upper=10)"),
    ("r", V.Real, {"lower": U}, "r: Real"),
    ("r", V.Real, {"lower": U, "upper": 2.5}, "r: Real(upper=2.5)"),
    ("r", V.Real, {"lower": 1e-7, "upper": float("inf")}, "r: Real(lower=0.0000001, upper=inf)"),
]


@pytest.mark.parametrize("name,vtype,kwargs,text", TEXTS)
def test_str_and_repr(env, name, vtype, kwargs, text):
    v = PyVariable(name, vtype, env=env, **kwargs)
    assert str(v) == text
    assert repr(v) == (
        f'Variable(name="{name}", vtype={text.split(": ")[1].split("(")[0]}, id=0, env={env.id})'
    )


NAMES = ["x", "y", "x_1", "long_name_with,commas(and)parens", "Z9"]


def test_hash_is_siphash13_of_the_name_and_ff(env):
    # CPython hashes bytes with SipHash-1-3 and, with hash randomisation off, zero keys.
    script = "import sys; print([hash(n.encode() + b'\\xff') for n in sys.argv[1:]])"
    out = subprocess.run(
        [sys.executable, "-c", script, *NAMES],
        env={**os.environ, "PYTHONHASHSEED": "0"},
        capture_output=True, text=True, check=True,
    ).stdout
    expected = eval(out)
    variables = [PyVariable(n, V.Real, env=env) for n in NAMES]
    assert [hash(v) for v in variables] == expected
    assert hash(PyVariable("x", V.Binary, env=_om.PyEnvironment())) == expected[0]


def test_hash_known_value(env):
    assert hash(PyVariable("x", V.Binary, env=env)) == 8312289520117458465


def test_capsule_round_trip(env):
    x = PyVariable("x", V.Binary, env=env)
    exported = x._to_capsule()
    assert isinstance(exported, tuple) and exported[0] == 0
    assert type(exported[1]).__name__ == "PyCapsule"
    again = PyVariable._from_capsule(exported)
    assert again is not x and again.name == "x" and again.environment == env
    PyVariable("y", V.Real, env=again.environment)
    assert "y" in env
    # An index that no variable has is accepted; it fails only when used.
    ghost = PyVariable._from_capsule((7, exported[1]))
    with pytest.raises(_om.PyVariableNotExistingError) as info:
        ghost.name
    assert str(info.value) == "variable does not exist: 7"
    for use in (lambda: ghost.id, lambda: ghost.bounds, lambda: ghost.vtype, lambda: hash(ghost),
                lambda: str(ghost), lambda: repr(ghost), lambda: ghost.environment, ghost.inv):
        with pytest.raises(_om.PyVariableNotExistingError, match="^variable does not exist: 7$"):
            use()


# Making the exception object may run Python code: here the class's `__init__` adds a variable to
# the same environment, and it must not find the environment still locked by the failing call.
# Inside a handler every CPython version makes the object at once, while the error is raised.
PYTHON_CODE_DURING_RAISE = """
from orvane_model import _om
env = _om.PyEnvironment()
x = _om.PyVariable("x", _om.PyVtype.Binary, env=env)
ghost = _om.PyVariable._from_capsule((7, x._to_capsule()[1]))
cls = _om.PyVariableNotExistingError
base_init = cls.__init__
def init(self, *args):
    _om.PyVariable("y", _om.PyVtype.Binary, env=env)
    base_init(self, *args)
cls.__init__ = init
try:
    raise KeyError("context")
except KeyError:
    try:
        {use}
    except cls as error:
        assert str(error) == "variable does not exist: 7", str(error)
print("y" in env)
"""


@pytest.mark.parametrize("use", ["hash(ghost)", "ghost.name", "str(ghost)"])
def test_no_environment_lock_is_held_while_the_error_is_made(use):
    out = subprocess.run(
        [sys.executable, "-c", PYTHON_CODE_DURING_RAISE.format(use=use)],
        capture_output=True, text=True, timeout=20,
    )
    assert out.stdout.strip() == "True", out.stderr


class TupleSub(tuple):
    pass


@pytest.mark.parametrize(
    "arg,cls,message,noted",
    [
        ([0, None], TypeError, "'list' object is not an instance of 'PyTuple'", True),
        ((0,), ValueError, "expected tuple of length 2, but got tuple of length 1", True),
        ((0, 1, 2), ValueError, "expected tuple of length 2, but got tuple of length 3", True),
        ((-1, None), OverflowError, "out of range integral type conversion attempted", True),
        ((2**32, None), OverflowError, "out of range integral type conversion attempted", True),
        ((1.0, None), TypeError, None, True),
        ((0, "c"), TypeError, "'str' object is not an instance of 'PyCapsule'", True),
    ],
)
def test_capsule_import_refusals(arg, cls, message, noted):
    with pytest.raises(cls) as info:
        PyVariable._from_capsule(arg)
    if message:
        assert str(info.value) == message
    expected = ["while processing 'capsule'"] if noted else None
    assert getattr(info.value, "__notes__", None) == expected


def test_capsule_import_of_another_kind(env):
    capsule = env._to_capsule()
    with pytest.raises(ValueError) as info:
        PyVariable._from_capsule((0, capsule))
    assert not hasattr(info.value, "__notes__")
    x = PyVariable("x", V.Binary, env=env)
    assert PyVariable._from_capsule(TupleSub(x._to_capsule())).name == "x"
