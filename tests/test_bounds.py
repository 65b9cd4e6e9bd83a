import gc
import math
import sys

import numpy as np
import pytest

from holders import BoundsHolder, RaisingHolder
from orvane_model import _om

PyBounds = _om.PyBounds
U = _om.PyUnbounded


def unbounded_instance():
    return U._from_capsule("builtins.capsule.unbounded")


# (args, kwargs) -> lower, upper, repr, str
CONSTRUCTED = [
    ((), {}, None, None, "LazyBounds(lower=None, upper=None)", "Bounds(lower=None, upper=None)"),
    ((0.5,), {}, 0.5, None, "LazyBounds(lower=0.5, upper=None)", "Bounds(lower=0.5, upper=None)"),
    ((), {"upper": 3}, None, 3.0, "LazyBounds(lower=None, upper=3)", "Bounds(lower=None, upper=3)"),
    ((5, 1), {}, 5.0, 1.0, "LazyBounds(lower=5, upper=1)", "Bounds(lower=5, upper=1)"),
    ((U, None), {}, U, None, "LazyBounds(lower=Unbounded, upper=None)",
     "Bounds(lower=Unbounded, upper=None)"),
    ((-0.0, 1e21), {}, -0.0, 1e21, "LazyBounds(lower=-0, upper=1000000000000000000000)",
     "Bounds(lower=-0, upper=1000000000000000000000)"),
    ((True, np.float64(2.25)), {}, 1.0, 2.25, "LazyBounds(lower=1, upper=2.25)",
     "Bounds(lower=1, upper=2.25)"),
    ((-math.inf, math.inf), {}, -math.inf, math.inf, "LazyBounds(lower=-inf, upper=inf)",
     "Bounds(lower=-inf, upper=inf)"),
    ((1e-7,), {}, 1e-7, None, "LazyBounds(lower=0.0000001, upper=None)",
     "Bounds(lower=0.0000001, upper=None)"),
]


@pytest.mark.parametrize("args,kwargs,lower,upper,rep,text", CONSTRUCTED)
def test_constructor_sides_and_texts(args, kwargs, lower, upper, rep, text):
    b = PyBounds(*args, **kwargs)
    assert b.lower is lower or b.lower == lower
    assert b.upper is upper or b.upper == upper
    assert repr(b) == rep
    assert str(b) == text


def test_unbounded_instance_and_nan_sides():
    b = PyBounds(unbounded_instance(), math.nan)
    assert b.lower is U
    assert math.isnan(b.upper)
    assert repr(b) == "LazyBounds(lower=Unbounded, upper=NaN)"


@pytest.mark.parametrize(
    "method,text",
    [
        ("binary", "Bounds(lower=0, upper=1)"),
        ("spin", "Bounds(lower=-1, upper=1)"),
        ("integer", "Bounds(lower=0, upper=Unbounded)"),
        ("real", "Bounds(lower=0, upper=Unbounded)"),
    ],
)
def test_static_constructors(method, text):
    b = getattr(PyBounds, method)()
    assert repr(b) == str(b) == text
    assert getattr(PyBounds, method).__doc__ is None
    assert getattr(PyBounds, method).__text_signature__ == "()"


class Subclass(U):
    pass


@pytest.mark.parametrize(
    "bad,param",
    [("1.5", "lower"), (b"1", "upper"), (object(), "lower"), (Subclass, "upper"), ([], "lower")],
)
def test_bad_side_is_refused_with_note(bad, param):
    with pytest.raises(_om.PyOrvaneModelError) as info:
        PyBounds(**{param: bad})
    assert type(info.value) is _om.PyOrvaneModelError
    assert str(info.value) == "Expected float, None, or 'Unbounded'"
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_constructor_argument_errors():
    with pytest.raises(TypeError, match=r"takes from 0 to 2 positional arguments but 3 were given"):
        PyBounds(1, 2, 3)
    with pytest.raises(TypeError, match="unexpected keyword argument 'low'"):
        PyBounds(low=1)


@pytest.mark.parametrize(
    "left,right,equal",
    [
        (PyBounds(0, 1), PyBounds.binary(), True),
        (PyBounds.integer(), PyBounds.real(), True),
        (PyBounds(), PyBounds(upper=None), True),
        (PyBounds(-0.0, 1), PyBounds(0.0, 1), True),
        (PyBounds(math.nan), PyBounds(math.nan), False),
        (PyBounds(0, math.inf), PyBounds(0, U), False),
        (PyBounds(0), PyBounds(0, U), False),
        (PyBounds(U), PyBounds(unbounded_instance()), True),
        (PyBounds.spin(), BoundsHolder(PyBounds.spin()), True),
        (PyBounds.spin(), BoundsHolder(BoundsHolder(PyBounds.spin())), False),
        (PyBounds.spin(), RaisingHolder(), False),
        (PyBounds(1), 1, False),
        (PyBounds(), None, False),
    ],
)
def test_equality(left, right, equal):
    assert (left == right) is equal
    assert (left != right) is (not equal)
    assert (right == left) is equal


def test_unhashable_and_unordered():
    with pytest.raises(TypeError, match="unhashable"):
        hash(PyBounds())
    with pytest.raises(TypeError):
        PyBounds() < PyBounds()
    with pytest.raises(TypeError):
        PyBounds() >= 1


def test_class_flags_and_docs():
    with pytest.raises(TypeError):
        type("Sub", (PyBounds,), {})
    assert PyBounds.__doc__ == "Python-visible bounds wrapper used across the binding layer."
    assert PyBounds.__text_signature__ == "(lower=..., upper=...)"
    assert type(PyBounds()).__name__ == "PyBounds"


def test_bounds_capsule_shares_the_cell():
    b = PyBounds(2, U)
    capsule = b._to_capsule()
    again = PyBounds._from_capsule(capsule)
    assert again is not b and again == b and repr(again) == repr(b)
    del b
    assert PyBounds._from_capsule(capsule=capsule).lower == 2.0
    with pytest.raises(ValueError):
        PyBounds._from_capsule(_om.PyEnvironment()._to_capsule())
    with pytest.raises(TypeError) as info:
        PyBounds._from_capsule("builtins.capsule.PyBounds")
    assert info.value.__notes__ == ["while processing 'capsule'"]


@pytest.mark.parametrize("args", [(), (1,), ("x",)])
def test_unbounded_cannot_be_instantiated(args):
    with pytest.raises((_om.PyOrvaneModelError, TypeError)) as info:
        U(*args)
    if not args:
        assert str(info.value) == (
            "Unbounded cannot be instantiated directly. Use the `Unbounded` type."
        )
    with pytest.raises(_om.PyOrvaneModelError):
        Subclass()


def test_unbounded_texts_and_capsule():
    u = unbounded_instance()
    assert type(u) is U
    assert repr(u) == str(u) == "Unbounded"
    assert repr(U) == "<class 'builtins.PyUnbounded'>"
    assert u._to_capsule() == "builtins.capsule.unbounded"
    assert u != unbounded_instance() and u == u
    hash(u)

    class Text(str):
        pass

    assert type(U._from_capsule(Text("builtins.capsule.unbounded"))) is U
    with pytest.raises(_om.PyOrvaneModelError) as info:
        U._from_capsule("builtins.capsule.Unbounded")
    assert str(info.value) == (
        "internal OrvaneModel error: 'unknown unbounded capsule: builtins.capsule.Unbounded'"
    )
    with pytest.raises(TypeError) as info:
        U._from_capsule(1)
    assert info.value.__notes__ == ["while processing 'capsule'"]
    assert U.__text_signature__ == "()"


def test_no_reference_leaks():
    b = PyBounds(U, 1)
    holder = BoundsHolder(b)
    gc.collect()
    before = (sys.getrefcount(U), sys.getrefcount(b), sys.getrefcount(holder))
    for _ in range(200):
        assert b.lower is U
        assert b == holder
        PyBounds(U, U)
        with pytest.raises(_om.PyOrvaneModelError):
            PyBounds("x")
    gc.collect()
    assert (sys.getrefcount(U), sys.getrefcount(b), sys.getrefcount(holder)) == before
