import numpy as np
import pytest

from holders import VarHolder, shape
from orvane_model import _om

V = _om.PyVtype
PyVariable = _om.PyVariable
PyExpression = _om.PyExpression
EQ_TEXT = "cannot use '__eq__' on two PyVariables directly. Use '.is_equal'"


@pytest.fixture
def xy(env):
    return PyVariable("x", V.Binary, env=env), PyVariable("y", V.Integer, env=env, upper=5)


@pytest.mark.parametrize(
    "fn,expected",
    [
        (lambda x, y: x + x, (0.0, [("x", 2.0)], [], [])),
        (lambda x, y: x - x, (0.0, [("x", 0.0)], [], [])),
        (lambda x, y: 3 - x, (3.0, [("x", -1.0)], [], [])),
        (lambda x, y: x - 3, (-3.0, [("x", 1.0)], [], [])),
        (lambda x, y: x + y, (0.0, [("x", 1.0), ("y", 1.0)], [], [])),
        (lambda x, y: y - x, (0.0, [("x", -1.0), ("y", 1.0)], [], [])),
        (lambda x, y: x * 0, (0.0, [], [], [])),
        (lambda x, y: 0 * x, (0.0, [], [], [])),
        (lambda x, y: 2 * x, (0.0, [("x", 2.0)], [], [])),
        (lambda x, y: x * np.float64(2), (0.0, [("x", 2.0)], [], [])),
        (lambda x, y: x + True, (1.0, [("x", 1.0)], [], [])),
        (lambda x, y: -x, (0.0, [("x", -1.0)], [], [])),
        (lambda x, y: x * x, (0.0, [("x", 1.0)], [], [])),
        (lambda x, y: x * y, (0.0, [], [("x", "y", 1.0)], [])),
        (lambda x, y: y * y, (0.0, [], [("y", "y", 1.0)], [])),
        (lambda x, y: x**0, (1.0, [], [], [])),
        (lambda x, y: x**1, (0.0, [("x", 1.0)], [], [])),
        (lambda x, y: x**True, (0.0, [("x", 1.0)], [], [])),
        (lambda x, y: x**5, (0.0, [("x", 1.0)], [], [])),
        (lambda x, y: y**3, (0.0, [], [], [(("y", "y", "y"), 1.0)])),
        (lambda x, y: x + (y + 1), (1.0, [("x", 1.0), ("y", 1.0)], [], [])),
        (lambda x, y: x - (y + 1), (-1.0, [("x", 1.0), ("y", -1.0)], [], [])),
        (lambda x, y: x * (y + 1), (0.0, [("x", 1.0)], [("x", "y", 1.0)], [])),
        (lambda x, y: x + VarHolder(y), (0.0, [("x", 1.0), ("y", 1.0)], [], [])),
        (lambda x, y: VarHolder(y) - x, (0.0, [("x", -1.0), ("y", 1.0)], [], [])),
        (lambda x, y: VarHolder(y) * x, (0.0, [], [("x", "y", 1.0)], [])),
    ],
)
def test_arithmetic(xy, fn, expected):
    r = fn(*xy)
    assert type(r) is PyExpression and shape(r) == expected
    assert r.environment == xy[0].environment


@pytest.mark.parametrize(
    "fn,cls,text",
    [
        (lambda x, y: x / 2, TypeError, None),
        (lambda x, y: +x, TypeError, None),
        (lambda x, y: x + "s", TypeError, None),
        (lambda x, y: x**2.0, TypeError, None),
        (lambda x, y: 2**x, TypeError, None),
        (lambda x, y: pow(x, 2, 3.0), TypeError, None),
        (lambda x, y: x < 3, TypeError, None),
        (lambda x, y: x**-1, ValueError, "Expected a non-negative number, received: -1"),
        (lambda x, y: pow(x, 2, 3), _om.PyOrvaneModelError, "the 'modulo' parameter is not supported."),
        (lambda x, y: x == y, _om.PyOrvaneModelError, EQ_TEXT),
        (lambda x, y: x == x, _om.PyOrvaneModelError, EQ_TEXT),
        (lambda x, y: x != x, _om.PyOrvaneModelError, EQ_TEXT),
        (lambda x, y: x == (y, "c"), _om.PyOrvaneModelError, EQ_TEXT),
        (lambda x, y: x == VarHolder(y), _om.PyOrvaneModelError, EQ_TEXT),
        (lambda x, y: ~y, _om.PyUnsupportedOperationError, "unsupported operation: not"),
    ],
)
def test_refusals(xy, fn, cls, text):
    with pytest.raises(cls) as info:
        fn(*xy)
    if text is not None:
        assert str(info.value) == text


def test_x_in_list_and_dict_keys(env, xy):
    x, _ = xy
    assert x in [x]
    same = env.get_variable("x")
    with pytest.raises(_om.PyOrvaneModelError, match="cannot use '__eq__'"):
        {x: 1, same: 2}


def test_comparisons(xy):
    x, y = xy
    c = x == 3
    assert type(c) is _om.PyConstraint and str(c) == "x == 3"
    assert (x != 3) is False and (x == "s") is False and (x != "s") is True
    assert str(x <= (3, "cap")) == "x <= 3" and (x <= (3, "cap")).name == "cap"
    assert str(5 <= y) == "y >= 5"
    assert str(x <= y) == "x - y <= 0"
    assert str(x >= y + 2) == "x - y >= 2"
    assert str(VarHolder(y) >= x) == str(x <= VarHolder(y)) == "x - y <= 0"


def test_other_environments(xy):
    x, _ = xy
    w = PyVariable("w", V.Binary, env=_om.PyEnvironment())
    for fn in (lambda: x + w, lambda: x - w, lambda: x * w, lambda: x <= w, lambda: x + (w + 1)):
        with pytest.raises(_om.PyDifferentEnvsError, match="^different environments encountered$"):
            fn()


def test_inversion_and_is_equal(env, xy):
    x, _ = xy
    nx = ~x
    assert type(nx) is PyVariable and nx.name == "~x" and (~nx).name == "x"
    assert x.is_equal(env.get_variable("x")) and not x.is_equal(nx)
    (copy,) = PyExpression.deep_clone_many([x + 0])
    cloned_x = copy.variables()[0]
    assert cloned_x.environment != env and x.is_equal(VarHolder(cloned_x))
    assert not cloned_x.is_equal(nx)
    with pytest.raises(TypeError, match="Expected \\(Py\\)Variable") as info:
        x.is_equal(3)
    assert info.value.__notes__ == ["while processing 'other'"]
