"""An exception raised inside an operand's own __float__ or __index__ reaches the caller as it
was raised; only an object offering no conversion of the kind asked for is refused with the
module's TypeError."""

import pytest

from orvane_model import _om

V = _om.PyVtype
PyVariable = _om.PyVariable
PyExpression = _om.PyExpression


class CustomError(Exception):
    pass


# Instances, so that the test can tell the very object apart from a copy of its class.
RAISED = [
    pytest.param(lambda: MemoryError("no room"), id="MemoryError"),
    pytest.param(lambda: KeyboardInterrupt(), id="KeyboardInterrupt"),
    pytest.param(lambda: ValueError("bad value"), id="ValueError"),
    pytest.param(lambda: TypeError("own type error"), id="TypeError"),
    pytest.param(lambda: CustomError("custom"), id="custom"),
]


class RaisingFloat:
    def __init__(self, exc):
        self.exc = exc

    def __float__(self):
        raise self.exc


class RaisingIndex:
    def __init__(self, exc):
        self.exc = exc

    def __index__(self):
        raise self.exc


# Entry points reading a float (an __index__ object converts to float as well). Each takes the
# environment, two variables and the operand.
FLOAT_ENTRIES = {
    "var + o": lambda env, x, y, o: x + o,
    "o + var": lambda env, x, y, o: o + x,
    "var - o": lambda env, x, y, o: x - o,
    "o - var": lambda env, x, y, o: o - x,
    "var * o": lambda env, x, y, o: x * o,
    "o * var": lambda env, x, y, o: o * x,
    "expr + o": lambda env, x, y, o: (x + y) + o,
    "o + expr": lambda env, x, y, o: o + (x + y),
    "expr - o": lambda env, x, y, o: (x + y) - o,
    "o - expr": lambda env, x, y, o: o - (x + y),
    "o * expr": lambda env, x, y, o: o * (x + y),
    "expr += o": lambda env, x, y, o: iadd(x + y, o),
    "expr *= o": lambda env, x, y, o: imul(x + y, o),
    "var <= o": lambda env, x, y, o: x <= o,
    "o >= var": lambda env, x, y, o: o >= x,
    "var == o": lambda env, x, y, o: x == o,
    "expr <= o": lambda env, x, y, o: (x + y) <= o,
    "expr == o": lambda env, x, y, o: (x + y) == o,
    "expr >= (o, name)": lambda env, x, y, o: (x + y) >= (o, "c"),
    "PyConstraint(o, var)": lambda env, x, y, o: _om.PyConstraint(o, x, _om.PyComparator.Le),
    "PyConstraint(var, o)": lambda env, x, y, o: _om.PyConstraint(x, o, _om.PyComparator.Ge),
    "PyBounds(lower=o)": lambda env, x, y, o: _om.PyBounds(o),
    "PyBounds(upper=o)": lambda env, x, y, o: _om.PyBounds(0, upper=o),
    "PyVariable(lower=o)": lambda env, x, y, o: PyVariable("z", V.Real, env=env, lower=o),
    "PyExpression.const(o)": lambda env, x, y, o: PyExpression.const(o, env),
    "quicksum([var, o])": lambda env, x, y, o: _om.quicksum([x, o]),
    "quicksum([o])": lambda env, x, y, o: _om.quicksum([o], start=x + 0),
}

# Entry points reading an integer through __index__.
INDEX_ENTRIES = {
    "expr ** o": lambda env, x, y, o: (x + y) ** o,
    "expr **= o": lambda env, x, y, o: ipow(x + y, o),
    "pow(expr, 2, o)": lambda env, x, y, o: pow(x + y, 2, o),
    "var ** o": lambda env, x, y, o: x ** o,
    "pow(var, 2, o)": lambda env, x, y, o: pow(x, 2, o),
    "enum == o": lambda env, x, y, o: V.Spin == o,
    "encode(level=o)": lambda env, x, y, o: env.encode(level=o),
    "PyVariable._from_capsule((o, capsule))":
        lambda env, x, y, o: PyVariable._from_capsule((o, x._to_capsule()[1])),
}


def iadd(e, o):
    e += o
    return e


def imul(e, o):
    e *= o
    return e


def ipow(e, o):
    e **= o
    return e


def call(entry, env, operand):
    x = PyVariable("x", V.Binary, env=env)
    y = PyVariable("y", V.Integer, env=env, upper=5)
    return entry(env, x, y, operand)


@pytest.mark.parametrize("make", RAISED)
@pytest.mark.parametrize("operand_class", [RaisingFloat, RaisingIndex])
@pytest.mark.parametrize("entry", list(FLOAT_ENTRIES.values()), ids=list(FLOAT_ENTRIES))
def test_float_conversion_error_propagates(env, entry, operand_class, make):
    exc = make()
    with pytest.raises(type(exc)) as info:
        call(entry, env, operand_class(exc))
    assert info.value is exc


@pytest.mark.parametrize("make", RAISED)
@pytest.mark.parametrize("entry", list(INDEX_ENTRIES.values()), ids=list(INDEX_ENTRIES))
def test_index_conversion_error_propagates(env, entry, make):
    exc = make()
    with pytest.raises(type(exc)) as info:
        call(entry, env, RaisingIndex(exc))
    assert info.value is exc


def test_128_bit_argument_conversion_error_propagates(hooks):
    exc = MemoryError("no room")
    with pytest.raises(MemoryError) as info:
        hooks.echo_i128(RaisingIndex(exc))
    assert info.value is exc


# A __float__ alone is no integer: the integer entry points still refuse it with their own
# TypeError, without calling it.
@pytest.mark.parametrize("entry", list(INDEX_ENTRIES.values()), ids=list(INDEX_ENTRIES))
def test_float_only_object_is_still_refused_as_an_integer(env, entry):
    operand = RaisingFloat(CustomError("must not be called"))
    if entry is INDEX_ENTRIES["enum == o"]:
        assert call(entry, env, operand) is False
        return
    with pytest.raises(TypeError):
        call(entry, env, operand)


class Converting:
    """Converts successfully, as float and as index."""

    def __float__(self):
        return 2.0

    def __index__(self):
        return 2


@pytest.mark.parametrize("entry", list(FLOAT_ENTRIES.values()), ids=list(FLOAT_ENTRIES))
def test_float_entry_points_accept_a_converting_object(env, entry):
    call(entry, env, Converting())
