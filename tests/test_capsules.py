import ctypes
import gc

import pytest

from orvane_model import _om

# The object exchange is exercised through the test class of the hooks until the shareable
# classes land; they use the same capsule layer.

_PyCapsule_New = ctypes.pythonapi.PyCapsule_New
_PyCapsule_New.restype = ctypes.py_object
_PyCapsule_New.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]


_PyCapsule_GetPointer = ctypes.pythonapi.PyCapsule_GetPointer
_PyCapsule_GetPointer.restype = ctypes.c_void_p
_PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]

_WRONG_CAPSULE = ("PyCapsule_GetPointer called with incorrect name",)


def forged_capsule(name, payload, size=64):
    # A capsule with one of our names over memory that we did not lay out.
    buf = ctypes.create_string_buffer(payload, size)
    capsule = _PyCapsule_New(ctypes.addressof(buf), name, None)
    return capsule, buf


def payload_address(capsule, name):
    return _PyCapsule_GetPointer(capsule, name)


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


# Pointers that must be refused without being read: a tiny buffer, addresses that map nothing
# (reading them would fault), and the address of a payload whose capsule is gone.
@pytest.mark.parametrize("address", [
    pytest.param("four-byte buffer", id="four-bytes"),
    pytest.param(0x10, id="first-page"),
    pytest.param(0x7FFF_FFFF_F000, id="unmapped-high"),
    pytest.param(2**64 - 8, id="top-of-address-space"),
    pytest.param("freed payload", id="freed-payload"),
])
def test_capsule_with_our_exact_name_over_an_unknown_pointer_is_refused(hooks, address):
    name = b"builtins.capsule.PyTestCell"
    keep = None
    if address == "four-byte buffer":
        keep = ctypes.create_string_buffer(b"orm", 4)
        address = ctypes.addressof(keep)
    elif address == "freed payload":
        genuine = hooks.PyTestCell(7)._to_capsule()
        address = payload_address(genuine, name)
        del genuine
        gc.collect()
    capsule = _PyCapsule_New(address, name, None)
    with pytest.raises(ValueError) as info:
        hooks.PyTestCell._from_capsule(capsule)
    assert info.value.args == _WRONG_CAPSULE
    del capsule, keep


def test_live_payload_under_another_of_our_names_is_refused(hooks):
    # A genuine payload of one class, relabelled with another class's name, would hand one kind
    # of cell to code expecting another.
    env_capsule = _om.PyEnvironment()._to_capsule()
    address = payload_address(env_capsule, b"builtins.capsule.PyEnvironment")
    relabelled = _PyCapsule_New(address, b"builtins.capsule.PyTestCell", None)
    with pytest.raises(ValueError) as info:
        hooks.PyTestCell._from_capsule(relabelled)
    assert info.value.args == _WRONG_CAPSULE
    del relabelled
    assert type(_om.PyEnvironment._from_capsule(env_capsule)) is _om.PyEnvironment


def test_live_payload_under_its_own_name_is_accepted(hooks):
    # The registry vouches for the payload itself, not for the capsule object that carries it.
    cell = hooks.PyTestCell(4)
    genuine = cell._to_capsule()
    name = b"builtins.capsule.PyTestCell"
    copy = _PyCapsule_New(payload_address(genuine, name), name, None)
    assert hooks.PyTestCell._from_capsule(copy).value == 4
    del copy
    assert cell.use_count() == 2
