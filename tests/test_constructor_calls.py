"""Calls of PyVariable and PyExpression take a vectorcall entry of their own; `cls.__new__`
still takes tp_new's tuple and dictionary. Both must accept and reject the same arguments with the
same exceptions."""

import sys

import pytest

from orvane_model._om import PyBounds, PyEnvironment, PyExpression, PyVariable, PyVtype


def outcome(call):
    try:
        value = call()
    except BaseException as exc:  # noqa: BLE001 - the class is part of what is compared
        return ("raised", type(exc), str(exc), getattr(exc, "__notes__", None))
    return ("value", type(value))


BINARY = PyVtype.Binary

# Arguments after the environment is inserted where the marker stands.
ENV = object()

VARIABLE_CALLS = [
    ((), {}),
    (("v",), {}),
    (("v", BINARY), {"env": ENV}),
    (("v", BINARY, None, ENV), {}),
    (("v", BINARY, None, ENV, 0, 1, 2), {}),
    (("v", BINARY), {"env": ENV, "name": "w"}),
    (("v",), {"vtype": BINARY, "env": ENV}),
    ((), {"name": "v", "vtype": BINARY, "env": ENV}),
    (("v", BINARY), {"env": ENV, "nope": 1}),
    (("v", BINARY), {"env": ENV, "lower": 0.0, "upper": 3.0}),
    (("v", PyVtype.Real), {"env": ENV, "bounds": PyBounds(0.0, 1.0), "lower": 0.0}),
    ((1, BINARY), {"env": ENV}),
    (("v", "Binary"), {"env": ENV}),
    (("v", BINARY), {"env": 5}),
    (("v", BINARY), {"env": ENV, "lower": "x"}),
    (("v",), {"vtype": BINARY, "env": ENV, "bounds": None}),
    (("v", BINARY), {"env": ENV, "\u00e9": 1}),
    (("v", BINARY), {"env": ENV, "en": 1}),
    (("v", BINARY), {"env": ENV, "envx": 1}),
    (("v", BINARY), {"env": ENV, "e\x00nv": 1}),
]

EXPRESSION_CALLS = [
    ((ENV,), {}),
    ((), {"env": ENV}),
    ((ENV, ENV), {}),
    ((ENV,), {"env": ENV}),
    ((), {"environment": ENV}),
    ((3,), {}),
    ((None,), {}),
]


def fill(args, kwargs, env):
    return (tuple(env if a is ENV else a for a in args),
            {k: env if v is ENV else v for k, v in kwargs.items()})


@pytest.mark.parametrize("cls, calls", [(PyVariable, VARIABLE_CALLS),
                                        (PyExpression, EXPRESSION_CALLS)])
def test_vectorcall_and_tp_new_agree(cls, calls):
    for args, kwargs in calls:
        # A fresh environment per path: a created variable's name is then free on both.
        a, k = fill(args, kwargs, PyEnvironment())
        called = outcome(lambda: cls(*a, **k))
        a, k = fill(args, kwargs, PyEnvironment())
        through_new = outcome(lambda: cls.__new__(cls, *a, **k))
        assert called == through_new, (args, kwargs)


def test_keywords_must_be_strings_on_both_paths():
    env = PyEnvironment()
    for call in (lambda: PyVariable("v", BINARY, **{1: env}),
                 lambda: PyExpression(**{1: env})):
        with pytest.raises(TypeError, match="^keywords must be strings$"):
            call()


def test_created_variable_and_references():
    env = PyEnvironment()
    name = "created_by_vectorcall"
    before = sys.getrefcount(name), sys.getrefcount(env), sys.getrefcount(BINARY)
    x = PyVariable(name, BINARY, env=env)
    assert (x.name, x.vtype) == (name, BINARY)
    assert env.get_variable(name).id == x.id
    e = PyExpression(env=env)
    assert e.degree() == 0
    del x, e
    assert (sys.getrefcount(name), sys.getrefcount(env), sys.getrefcount(BINARY)) == before
    # A failed call keeps no reference either.
    with pytest.raises(TypeError):
        PyVariable(name, BINARY, env=env, nope=1)
    assert (sys.getrefcount(name), sys.getrefcount(env), sys.getrefcount(BINARY)) == before
