"""Every text signature the module shows is the parameter list its parsing accepts: each
parameter named there is accepted by that name and in that position, and no further positional
argument is."""

import re

import pytest

from orvane_model import _om

ENV = _om.PyEnvironment()
X = _om.PyVariable("x", _om.PyVtype.Binary, env=ENV)
INSTANCES = {
    "PyEnvironment": ENV,
    "PyVariable": X,
    "PyExpression": X + 1,
    "PyConstraint": X <= 1,
    "PySolution": _om.PySolution.from_dict({"x": 1}, ENV, None, None, None, None, None, None),
    "PyConstraintCollection": _om.PyConstraintCollection(),
    "PyModel": _om.PyModel("m", _om.PySense.Min, ENV),
    "PyModelMetadata": _om.PyModelMetadata(),
    "PyModelSpecs": _om.PyModelSpecs(None, None, None, None, None, None),
    "PyPassManager": _om.PyPassManager(None),
    "PyPipeline": _om.PyPipeline("p", []),
    "PyIfElsePass": _om.PyIfElsePass(lambda m, c: True, [], [], "if-else"),
    "PyPassContext": _om.PyPassContext(),
    "PyTransformationRecord": _om.PyTransformationRecord.decode(b""),
    "PyBinarySpinPass": _om.PyBinarySpinPass(_om.PyVtype.Binary),
    "PyChangeSensePass": _om.PyChangeSensePass(_om.PySense.Min),
    "PyCheckModelSpecsAnalysis": _om.PyCheckModelSpecsAnalysis(
        _om.PyModelSpecs(None, None, None, None, None, None)),
    "PyEqualityConstraintsToQuadraticPenaltyPass":
        _om.PyEqualityConstraintsToQuadraticPenaltyPass(1.0),
    "PyGeToLeConstraintsPass": _om.PyGeToLeConstraintsPass(),
    "PyIntegerToBinaryPass": _om.PyIntegerToBinaryPass(),
    "PyLeToEqConstraintsPass": _om.PyLeToEqConstraintsPass(),
    "PyMaxBiasAnalysis": _om.PyMaxBiasAnalysis(),
    "PyMinValueForConstraintAnalysis": _om.PyMinValueForConstraintAnalysis(),
    "PyReduceInvertedBinaryPass": _om.PyReduceInvertedBinaryPass(),
    "PySpecsAnalysis": _om.PySpecsAnalysis(),
}
PARSE_ERRORS = ("unexpected keyword argument", "missing", "positional argument", "multiple values")


def signed_callables():
    for cls_name in sorted(dir(_om)):
        cls = getattr(_om, cls_name)
        if not isinstance(cls, type) or not cls_name.startswith("Py"):
            continue
        constructor = cls.__text_signature__
        if constructor is not None and constructor != "()":
            names = [p.strip().split("=")[0] for p in constructor.strip("()").split(",")]
            if any(n.startswith("*") for n in names):
                continue  # takes any arguments: no parameter list to hold it to
            yield pytest.param(cls_name, None, None, names, id=f"{cls_name}()")
        for name, member in sorted(vars(cls).items()):
            # Slots get CPython's own wrappers; the module's methods are the other callables.
            if type(member).__name__ == "wrapper_descriptor" or name == "__new__":
                continue
            signature = getattr(getattr(cls, name), "__text_signature__", None)
            if signature is None:
                continue
            params = [p.strip() for p in signature.strip("()").split(",") if p.strip()]
            receiver = params[0] if params and params[0].startswith("$") else None
            names = [p.split("=")[0] for p in params if not p.startswith("$")]
            if names:
                yield pytest.param(cls_name, name, receiver, names, id=f"{cls_name}.{name}")


def parse_error(fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except Exception as err:  # the arguments are placeholders: conversion errors are expected
        text = str(err)
        return text if isinstance(err, TypeError) and any(e in text for e in PARSE_ERRORS) else None
    return None


@pytest.mark.parametrize("cls_name,name,receiver,names", list(signed_callables()))
def test_signature_matches_the_parsed_parameters(cls_name, name, receiver, names):
    # A class with methods that take parameters needs an instance here.
    owner = INSTANCES[cls_name] if receiver == "$self" else getattr(_om, cls_name)
    fn = owner if name is None else getattr(owner, name)
    placeholder = object()
    assert parse_error(fn, **{n: placeholder for n in names}) is None
    assert parse_error(fn, *[placeholder] * len(names)) is None
    too_many = parse_error(fn, *[placeholder] * (len(names) + 1))
    assert too_many is not None and re.search(r"takes .*positional argument", too_many)

