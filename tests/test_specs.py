"""PyModelSpecs: construction, the Inequality expansion, the asymmetric `satisfies`, the text
and the capsule exchange."""

import pytest

from orvane_model import _om

S, V, C = _om.PySense, _om.PyVtype, _om.PyCtype
NONE_TEXT = ("ModelSpecs(sense=None, vtype=None, constraints=None, max_degree=None, "
             "max_constraint_degree=None, max_num_variables=None)")


def specs(sense=None, vtypes=None, constraints=None, deg=None, cdeg=None, nvars=None):
    return _om.PyModelSpecs(sense, vtypes, constraints, deg, cdeg, nvars)


def test_every_field_absent():
    s = specs()
    assert (s.sense, s.vtypes, s.constraints) == (None, None, None)
    assert (s.max_degree, s.max_constraint_degree, s.max_num_variables) == (None, None, None)
    assert str(s) == repr(s) == NONE_TEXT


@pytest.mark.parametrize("kwargs,text", [
    (dict(sense=S.Min, vtypes=[V.Integer, V.Binary], constraints=[C.LessEqual, C.Equality],
          deg=2, cdeg=1, nvars=10),
     "ModelSpecs(sense=Minimize, vtype=Binary | Integer, constraints=Equality | LessEqual, "
     "max_degree=2, max_constraint_degree=1, max_num_variables=10)"),
    (dict(sense=S.Max, vtypes=[], constraints=[]),
     "ModelSpecs(sense=Maximize, vtype=, constraints=, max_degree=None, "
     "max_constraint_degree=None, max_num_variables=None)"),
    (dict(constraints=[C.Inequality]),
     "ModelSpecs(sense=None, vtype=None, constraints=Inequality | LessEqual | GreaterEqual, "
     "max_degree=None, max_constraint_degree=None, max_num_variables=None)"),
    (dict(deg=2**64 - 1),
     "ModelSpecs(sense=None, vtype=None, constraints=None, max_degree=18446744073709551615, "
     "max_constraint_degree=None, max_num_variables=None)"),
])
def test_texts(kwargs, text):
    s = specs(**kwargs)
    assert str(s) == repr(s) == text


def test_sets_are_ordered_and_collapse_repetitions():
    s = specs(vtypes=[V.Real, V.Binary, V.Binary], constraints=(C.Inequality, C.Equality))
    assert s.vtypes == [V.Binary, V.Real]
    assert s.vtypes[0] is V.Binary
    assert s.constraints == [C.Equality, C.Inequality, C.LessEqual, C.GreaterEqual]
    assert specs(vtypes=[]).vtypes == [] and specs(constraints=[]).constraints == []
    assert specs(sense=S.Max).sense is S.Max


@pytest.mark.parametrize("args,param,exc,message", [
    (dict(vtypes="Binary"), "vtypes", TypeError, "Can't extract `str` to `Vec`"),
    (dict(vtypes=3), "vtypes", TypeError, "'int' object is not an instance of 'Sequence'"),
    (dict(vtypes=[C.Equality]), "vtypes", TypeError, "is not an instance of 'PyVtype'"),
    (dict(constraints="x"), "constraints", TypeError, "Can't extract `str` to `Vec`"),
    (dict(constraints=[V.Binary]), "constraints", TypeError, "is not an instance of 'PyCtype'"),
    (dict(sense="Min"), "sense", TypeError, "is not an instance of 'PySense'"),
    (dict(deg=-1), "max_degree", OverflowError, ""),
    (dict(cdeg=2**64), "max_constraint_degree", OverflowError, ""),
    (dict(nvars=1.5), "max_num_variables", TypeError, ""),
])
def test_construction_errors(args, param, exc, message):
    with pytest.raises(exc) as err:
        specs(**args)
    assert message in str(err.value)
    assert f"while processing '{param}'" in err.value.__notes__


def test_all_six_are_required_and_take_keywords():
    with pytest.raises(TypeError):
        _om.PyModelSpecs(None, None, None, None, None)
    s = _om.PyModelSpecs(sense=None, vtypes=None, constraints=None, max_degree=1,
                         max_constraint_degree=None, max_num_variables=None)
    assert s.max_degree == 1


@pytest.mark.parametrize("tested,required,expected", [
    (specs(deg=2), specs(deg=3), True),
    (specs(deg=3), specs(deg=2), False),
    (specs(), specs(vtypes=[]), False),
    (specs(vtypes=[]), specs(vtypes=[V.Binary]), True),
    (specs(vtypes=[V.Binary, V.Integer]), specs(vtypes=[V.Binary]), False),
    (specs(constraints=[C.LessEqual, C.GreaterEqual]), specs(constraints=[C.Inequality]), True),
    (specs(constraints=[C.Equality]), specs(constraints=[C.Inequality]), False),
    (specs(sense=S.Min), specs(sense=S.Max), False),
    (specs(), specs(sense=S.Min), False),
    (specs(nvars=2**64 - 1), specs(nvars=2**64 - 1), True),
    (specs(deg=1, cdeg=5), specs(deg=1, cdeg=4), False),
])
def test_satisfies_is_asymmetric(tested, required, expected):
    assert tested.satisfies(required) is expected
    assert tested.satisfies(specs()) is True


def test_all_absent_is_satisfied_by_everything_and_satisfies_only_all_absent():
    full = specs(S.Min, [V.Binary], [C.Equality], 1, 1, 1)
    assert full.satisfies(specs()) and specs().satisfies(specs())
    assert not specs().satisfies(full)


class SpecsHolder:
    def __init__(self, sp):
        self._sp = sp


def test_satisfies_reads_holders_and_refuses_models():
    assert specs(deg=1).satisfies(other=SpecsHolder(specs(deg=1)))
    with pytest.raises(TypeError, match=r"Expected \(Py\)ModelSpecs") as err:
        specs().satisfies(_om.PyModel("m", S.Min, None))
    assert "while processing 'other'" in err.value.__notes__


def test_the_class_is_final():
    with pytest.raises(TypeError):
        type("Sub", (_om.PyModelSpecs,), {})


def test_immutable():
    s = specs(deg=1)
    with pytest.raises(AttributeError):
        s.max_degree = 2
    with pytest.raises(AttributeError):
        del s.sense


def test_capsule_round_trip():
    s = specs(S.Max, [V.Spin], [C.Equality], 2, 1, 3)
    back = _om.PyModelSpecs._from_capsule(s._to_capsule())
    assert str(back) == str(s)
    assert back.satisfies(s) and s.satisfies(back)
    with pytest.raises(ValueError):
        _om.PyModelSpecs._from_capsule(_om.PyEnvironment()._to_capsule())
