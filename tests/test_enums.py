import operator

import pytest

from orvane_model import _om

# class, kind word, members in value order (name, member word)
ENUMS = [
    ("PyValueSource", "value_source", [("Raw", "raw"), ("Obj", "obj")]),
    ("PyCtype", "ctype", [("Unconstrained", "unconstrained"), ("Equality", "equality"),
                          ("Inequality", "inequality"), ("LessEqual", "less_equal"),
                          ("GreaterEqual", "greater_equal")]),
    ("PySense", "sense", [("Min", "min"), ("Max", "max")]),
    ("PyVtype", "vtype", [("Binary", "binary"), ("InvertedBinary", "inverted_binary"),
                          ("Spin", "spin"), ("Integer", "integer"), ("Real", "real")]),
    ("PyTranslationTarget", "translation_target", [("Qubo", "qubo"), ("Lp", "lp"), ("Mps", "mps"),
                                                   ("Bqm", "bqm"), ("Cqm", "cqm"),
                                                   ("Varloom", "varloom")]),
    ("PyComparator", "comparator", [("Eq", "eq"), ("Le", "le"), ("Ge", "ge")]),
]

MEMBERS = [
    (cls, kind, value, name, word)
    for cls, kind, members in ENUMS
    for value, (name, word) in enumerate(members)
]
KERNEL_NAMES = {"PyValueSource": "ValueSource", "PyCtype": "Ctype", "PySense": "Sense",
                "PyVtype": "Vtype", "PyTranslationTarget": "TranslationTarget",
                "PyComparator": "Comparator"}


@pytest.mark.parametrize("cls_name, kind, value, name, word", MEMBERS,
                         ids=[f"{m[0]}.{m[3]}" for m in MEMBERS])
def test_member_forms_and_round_trip(cls_name, kind, value, name, word):
    cls = getattr(_om, cls_name)
    member = getattr(cls, name)
    assert type(member) is cls
    assert repr(member) == str(member) == f"{cls_name}.{name}"
    assert int(member) == value
    text = member._to_capsule()
    assert type(text) is str and text == f"builtins.capsule.{kind}.{word}"
    assert cls._from_capsule(text) is member
    assert member._from_capsule(capsule=text) is member
    assert member == value and value == member and not (member != value)
    assert bool(member)


@pytest.mark.parametrize("cls_name, kind, members", ENUMS, ids=[e[0] for e in ENUMS])
def test_class_objects(cls_name, kind, members):
    cls = getattr(_om, cls_name)
    assert cls.__doc__ == f"Python-facing wrapper for [`{KERNEL_NAMES[cls_name]}`]."
    assert cls.__text_signature__ is None
    assert [n for n in vars(cls) if n[0].isupper()] == [m[0] for m in members]
    assert cls._to_capsule.__text_signature__ == "($self)" and cls._to_capsule.__doc__ is None
    assert cls._from_capsule.__text_signature__ == "(capsule)"
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_comparisons():
    V, S = _om.PyVtype, _om.PySense
    assert V.InvertedBinary == True  # noqa: E712
    assert V.Binary == V.Binary and V.Binary != V.Real
    for other in (0.0, "Binary", "builtins.capsule.vtype.binary", 2**64, -1, None, S.Min):
        assert not (V.Binary == other)
        assert V.Binary != other
    with pytest.raises(TypeError):
        V.Binary < V.Real
    with pytest.raises(TypeError):
        sorted([V.Real, V.Binary])
    assert sorted([V.Real, V.Binary], key=int) == [V.Binary, V.Real]


class Indexable:
    def __index__(self):
        return 2


def test_comparison_accepts_index_objects_only():
    assert _om.PyComparator.Ge == Indexable()
    assert _om.PyVtype.Spin == Indexable()
    assert not (_om.PyVtype.Spin == _om.PyComparator.Ge)  # __int__ alone does not convert


def test_members_are_unhashable_and_not_indices():
    with pytest.raises(TypeError):
        hash(_om.PySense.Min)
    with pytest.raises(TypeError):
        {_om.PyVtype.Real: 1}
    with pytest.raises(TypeError):
        [1, 2][_om.PySense.Max]
    with pytest.raises(TypeError):
        operator.index(_om.PyVtype.Real)


class Text(str):
    pass


def test_from_capsule_accepts_str_subclasses():
    assert _om.PyVtype.Real._from_capsule(Text("builtins.capsule.vtype.spin")) is _om.PyVtype.Spin


@pytest.mark.parametrize("text", ["builtins.capsule.vtype.Binary", "builtins.capsule.sense.min",
                                  "", " builtins.capsule.vtype.binary"])
def test_from_capsule_refuses_other_texts(text):
    with pytest.raises(_om.PyOrvaneModelError) as info:
        _om.PyVtype._from_capsule(text)
    assert type(info.value) is _om.PyOrvaneModelError
    assert info.value.args == (f"internal OrvaneModel error: 'unknown vtype capsule: {text}'",)


@pytest.mark.parametrize("arg, type_name", [(b"builtins.capsule.vtype.binary", "bytes"),
                                            (0, "int")])
def test_from_capsule_refuses_non_strings(arg, type_name):
    with pytest.raises(TypeError) as info:
        _om.PyVtype._from_capsule(arg)
    assert info.value.args == (f"'{type_name}' object is not an instance of 'str'",)
    assert info.value.__notes__ == ["while processing 'capsule'"]


def test_from_capsule_refuses_object_capsules(hooks):
    capsule = hooks.PyTestCell()._to_capsule()
    with pytest.raises(TypeError) as info:
        _om.PySense._from_capsule(capsule)
    assert info.value.args == ("'PyCapsule' object is not an instance of 'str'",)


def test_from_capsule_refuses_unencodable_text():
    with pytest.raises(UnicodeEncodeError) as info:
        _om.PyVtype._from_capsule("\ud800")
    assert info.value.__notes__ == ["while processing 'capsule'"]


def test_from_capsule_argument_errors():
    with pytest.raises(TypeError) as info:
        _om.PyVtype._from_capsule()
    assert info.value.args == (
        "PyVtype._from_capsule() missing 1 required positional argument: 'capsule'",)
