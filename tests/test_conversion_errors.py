"""An exception raised inside an operand's own __float__ or __index__ reaches the caller as it
was raised; only an object offering no conversion of the kind asked for, or whose conversion
raises TypeError (its way of saying it does not convert), is refused as such."""

import numpy as np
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
    pytest.param(lambda: RuntimeError("bug"), id="RuntimeError"),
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


# Entry points that take a number as one of several forms of operand, or as a bound: a TypeError
# from the operand's own conversion makes them refuse it exactly as they refuse an object that
# offers no conversion (an operator declines and the interpreter answers). The other entry
# points read a plain number argument, whose conversion error they pass on.
PASSING_ON = {"PyExpression.const(o)", "var ** o", "encode(level=o)",
              "PyVariable._from_capsule((o, capsule))"}
DECLINING = [pytest.param(entry, cls, id=f"{name}-{cls.__name__}")
             for table, classes in ((FLOAT_ENTRIES, (RaisingFloat, RaisingIndex)),
                                    (INDEX_ENTRIES, (RaisingIndex,)))
             for name, entry in table.items() if name not in PASSING_ON
             for cls in classes]


class NoConversion:
    pass


def outcome(entry, env, operand):
    try:
        return "returned", call(entry, env, operand)
    except Exception as err:  # compared below, type and text
        # The first line: a combined refusal goes on with each form's own reason.
        return type(err), str(err).splitlines()[0].replace(type(operand).__name__, "<operand>")


@pytest.mark.parametrize("entry, operand_class", DECLINING)
def test_own_type_error_is_a_refusal(env, entry, operand_class):
    exc = TypeError("own type error")
    got = outcome(entry, env, operand_class(exc))
    assert got == outcome(entry, _om.PyEnvironment(), NoConversion())
    assert got[0] != "returned" or got[1] is False  # == falls back to identity


@pytest.mark.parametrize("name", sorted(PASSING_ON))
def test_own_type_error_of_a_number_argument_propagates(env, name):
    entry = FLOAT_ENTRIES.get(name) or INDEX_ENTRIES[name]
    exc = TypeError("own type error")
    with pytest.raises(TypeError) as info:
        call(entry, env, RaisingIndex(exc))
    assert info.value is exc


# An array of several numbers cannot be read as one: the operator declines and NumPy builds the
# object array of the elementwise results, from either side.
@pytest.mark.parametrize("form", [
    lambda a, o: o + a, lambda a, o: a + o, lambda a, o: o - a, lambda a, o: a - o,
    lambda a, o: o * a, lambda a, o: a * o,
])
@pytest.mark.parametrize("make", [lambda x: x, lambda x: 2 * x + 1], ids=["var", "expr"])
def test_array_operand_is_left_to_numpy(env, form, make):
    x = PyVariable("x", V.Real, env=env)
    o = make(x)
    values = np.array([1.0, 2.0])
    got = form(values, o)
    assert type(got) is np.ndarray and got.dtype == object and got.shape == (2,)
    for item, v in zip(got, values):
        assert item.equal_contents(form(v, o) + 0)


def test_inplace_with_array_operand_gives_the_array(env):
    e = PyVariable("x", V.Real, env=env) + 1
    before = e
    e += np.array([1.0, 2.0])
    assert type(e) is np.ndarray and [str(i) for i in e] == ["x + 2", "x + 3"]
    assert str(before) == "x + 1"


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
