import ctypes
import gc

import pytest

from orvane_model import _om

# The object exchange is exercised through the test class of the hooks until the shareable
# classes land; they use the same capsule layer.

_PyCapsule_New = ctypes.pythonapi.PyCapsule_New
_PyCapsule_New.restype = ctypes.py_object
_PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]


def forged_capsule(name, payload):
    # A capsule with one of our names over memory that we did not lay out.
    buf = ctypes.create_string_buffer(payload, 64)
    capsule = _PyCapsule_New(ctypes.addressof(buf), name, None)
    return capsule, buf


def test_round_trip_shares_the_value(hooks):
    cell = hooks.PyTestCell(5)
    capsule = cell._to_capsule()
    assert type(capsule).__name__ == "PyCapsule"
    first = hooks.PyTestCell._from_capsule(capsule)
    second = hooks.PyTestCell._from_capsule(capsule=capsule)
    assert first is not cell and second is not first
    assert type(first) is hooks.PyTestCell
    first.value = 11
    assert cell.value == second.value == 11


def test_capsule_holds_one_reference(hooks):
    cell = hooks.PyTestCell()
    assert cell.use_count() == 1
    capsule = cell._to_capsule()
    assert cell.use_count() == 2
    imported = hooks.PyTestCell._from_capsule(capsule)
    assert cell.use_count() == 3
    del capsule
    gc.collect()
    assert cell.use_count() == 2
    del cell
    assert imported.use_count() == 1 and imported.value == 0


def test_value_outlives_the_exporting_object(hooks):
    cell = hooks.PyTestCell(3)
    capsule = cell._to_capsule()
    del cell
    assert hooks.PyTestCell._from_capsule(capsule).value == 3


@pytest.mark.parametrize("payload", [b"", b"\x00" * 64, b"ormodel1" + b"\x02" * 56])
def test_forged_capsule_with_our_name_is_refused(hooks, payload):
    capsule, buf = forged_capsule(b"builtins.capsule.PyTestCell", payload)
    with pytest.raises(ValueError) as info:
        hooks.PyTestCell._from_capsule(capsule)
    assert info.value.args == ("PyCapsule_GetPointer called with incorrect name",)
    del capsule, buf


def test_capsule_of_another_name_is_refused(hooks):
    capsule, buf = forged_capsule(b"builtins.capsule.PyEnvironment", b"")
    with pytest.raises(ValueError) as info:
        hooks.PyTestCell._from_capsule(capsule)
    assert info.value.args == ("PyCapsule_GetPointer called with incorrect name",)
    assert not hasattr(info.value, "__notes__")
    del capsule, buf


@pytest.mark.parametrize("arg, type_name", [("builtins.capsule.PyTestCell", "str"), (None, None),
                                            ((1, 2), "tuple")])
def test_non_capsules_are_refused_with_a_note(hooks, arg, type_name):
    with pytest.raises(TypeError) as info:
        hooks.PyTestCell._from_capsule(arg)
    expected = ("'None' is not an instance of 'PyCapsule'" if arg is None
                else f"'{type_name}' object is not an instance of 'PyCapsule'")
    assert info.value.args == (expected,)
    assert info.value.__notes__ == ["while processing 'capsule'"]


def test_enumeration_texts_are_plain_strings():
    text = _om.PyTranslationTarget.Varloom._to_capsule()
    assert text == "builtins.capsule.translation_target.varloom"
    assert int(_om.PyTranslationTarget.Varloom) == 5
    assert _om.PyTranslationTarget._from_capsule(text) is _om.PyTranslationTarget.Varloom
