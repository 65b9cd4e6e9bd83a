import pytest

from orvane_model import _om

C = _om.PyComparator


@pytest.fixture
def x(env):
    return _om.PyVariable("x", _om.PyVtype.Integer, env=env)


def test_every_route_hands_out_the_same_member(x):
    built = [(x == 1, C.Eq), (x <= 1, C.Le), (x >= 1, C.Ge),
             (_om.PyConstraint(x, 1, C.Ge), C.Ge), (1 <= x, C.Ge)]
    for constraint, member in built:
        assert constraint.comparator is member
    cc = _om.PyConstraintCollection()
    cc += [c for c, _ in built]
    assert all(a is b for a, b in zip(cc.ctypes(), [C.Eq, C.Le, C.Ge]))
    assert all(c.comparator is m for (_, c), (_, m) in zip(cc, built))
    assert C._from_capsule(C.Le._to_capsule()) is C.Le


@pytest.mark.parametrize(
    "member, other, equal",
    [
        (C.Le, 1, True),
        (C.Le, True, True),
        (C.Eq, False, True),
        (C.Ge, 2, True),
        (C.Le, C.Le, True),
        (C.Le, C.Ge, False),
        (C.Eq, 0.0, False),
        (C.Eq, "Eq", False),
        (C.Eq, "PyComparator.Eq", False),
        (C.Eq, -1, False),
        (C.Ge, 2**64 + 2, False),
        (C.Ge, -(2**63) - 1, False),
        (C.Eq, _om.PySense.Min, False),
        (C.Eq, None, False),
    ],
)
def test_equality_table(member, other, equal):
    assert (member == other) is equal
    assert (member != other) is (not equal)
    assert (other == member) is equal


def test_members_are_ordered_by_nothing_and_unhashable():
    for a, b in [(C.Le, C.Ge), (C.Le, 1)]:
        with pytest.raises(TypeError):
            a < b
        with pytest.raises(TypeError):
            a >= b
    with pytest.raises(TypeError):
        {C.Eq}
    with pytest.raises(TypeError):
        C(0)
    assert [int(m) for m in (C.Eq, C.Le, C.Ge)] == [0, 1, 2]
    assert [str(m) for m in (C.Eq, C.Le, C.Ge)] == ["PyComparator.Eq", "PyComparator.Le",
                                                    "PyComparator.Ge"]


@pytest.mark.parametrize(
    "text", ["builtins.capsule.comparator.lt", "Eq", "builtins.capsule.comparator.EQ"])
def test_unknown_capsule_texts(text):
    with pytest.raises(_om.PyOrvaneModelError) as info:
        C._from_capsule(text)
    assert info.value.args == (f"internal OrvaneModel error: 'unknown comparator capsule: {text}'",)
