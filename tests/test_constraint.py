import math

import pytest

from holders import CellHolder
from orvane_model import _om

V = _om.PyVtype
C = _om.PyComparator
PyConstraint = _om.PyConstraint
PyVariable = _om.PyVariable


@pytest.fixture
def xy(env):
    return PyVariable("x", V.Binary, env=env), PyVariable("y", V.Binary, env=env)


@pytest.mark.parametrize(
    "lhs,rhs,cmp,text",
    [
        (lambda x, y: x + 2, lambda x, y: 5, C.Le, "x <= 3"),
        (lambda x, y: 5, lambda x, y: x + 2, C.Le, "-x <= -3"),
        (lambda x, y: x + 1, lambda x, y: y - 1, C.Ge, "x - y >= -2"),
        (lambda x, y: x + 1, lambda x, y: y, C.Eq, "x - y == -1"),
        (lambda x, y: x, lambda x, y: y + 3, C.Eq, "x - y == 3"),
        (lambda x, y: x, lambda x, y: x, C.Le, "0 <= 0"),
        (lambda x, y: x, lambda x, y: 1e-7, C.Ge, "x >= 0.0000001"),
        (lambda x, y: 2, lambda x, y: y, C.Le, "-y <= -2"),
        (lambda x, y: x + 2, lambda x, y: 2, C.Eq, "x == 0"),
        # An infinite constant moves to the right and leaves a clean zero behind.
        (lambda x, y: x + math.inf, lambda x, y: 5, C.Le, "x <= -inf"),
        (lambda x, y: -math.inf, lambda x, y: y, C.Ge, "-y >= inf"),
        (lambda x, y: x, lambda x, y: -0.0, C.Le, "x <= 0"),
    ],
)
def test_construction_table(xy, lhs, rhs, cmp, text):
    c = PyConstraint(lhs(*xy), rhs(*xy), cmp)
    assert str(c) == repr(c) == text
    assert c.comparator is cmp


def test_properties(xy):
    x, y = xy
    c = PyConstraint(x + 2, 5, C.Le)
    assert c.name.startswith("c") and c.name[1:].isdigit()
    assert c.rhs == 3.0 and str(c.lhs) == "x"
    lhs = c.lhs
    lhs += y
    assert str(c.lhs) == "x" and c.lhs is not c.lhs
    c.name = "x_1"
    assert c.name == "x_1"
    for bad in ("", "inf_flow", "NaNs", "1a"):
        with pytest.raises(_om.PyIllegalConstraintNameError):
            c.name = bad
    assert c.name == "x_1"
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        del c.name
    assert c.name == "x_1"
    named = PyConstraint(x, 1, C.Eq, name="cap")
    assert named.name == "cap"

    class Sub(PyConstraint):
        pass

    assert type(Sub(x, 1, C.Eq)) is Sub
    assert PyConstraint.__text_signature__ == "(lhs, rhs, cmp, name=None)"


@pytest.mark.parametrize(
    "name, error",
    [
        ("x_1", None),
        ("in", None),
        ("nA", None),
        ("\u00e9t\u00e9", None),
        ("\u65e5\u672c", None),
        ("inf", "constraint names cannot start with one of 'inf, nan', is inf"),
        ("Infinity", "constraint names cannot start with one of 'inf, nan', is Infinity"),
        ("nAn_flow", "constraint names cannot start with one of 'inf, nan', is nAn_flow"),
        ("9lives", "constraint names must start with an alphabetical character, is 9"),
        ("\u20acx", "constraint names must start with an alphabetical character, is \u20ac"),
        (" x", "constraint names must start with an alphabetical character, is  "),
        ("", "constraint names cannot be empty strings"),
    ],
)
def test_name_rules_in_constructor_and_setter(xy, name, error):
    x, _ = xy
    c = x <= 1
    if error is None:
        assert PyConstraint(x, 1, C.Le, name).name == name
        c.name = name
        assert c.name == name
        return
    with pytest.raises(_om.PyIllegalConstraintNameError) as info:
        PyConstraint(x, 1, C.Le, name)
    assert info.value.args == (f"constraint name invalid: {error}",)
    old = c.name
    with pytest.raises(_om.PyIllegalConstraintNameError):
        c.name = name
    assert c.name == old


def test_provisional_names_count_up(xy):
    x, y = xy
    numbers = [int((x <= k).name[1:]) for k in range(3)]
    numbers.append(int(PyConstraint(y, 1, C.Eq).name[1:]))
    assert numbers == list(range(numbers[0], numbers[0] + 4))


@pytest.mark.parametrize(
    "args,cls,note",
    [
        (("a", 1, C.Eq), TypeError, "lhs"),
        ((1, [], C.Eq), TypeError, "rhs"),
        ((1, 2, 0), TypeError, "cmp"),
        ((1, 2, C.Eq, 3), TypeError, "name"),
    ],
)
def test_argument_errors(args, cls, note):
    with pytest.raises(cls) as info:
        PyConstraint(*args)
    assert info.value.__notes__ == [f"while processing '{note}'"]


def test_ops_other_error_text():
    with pytest.raises(TypeError) as info:
        PyConstraint("a", 1, C.Eq)
    text = str(info.value)
    assert text.startswith("failed to extract enum OpsOther ('Expr | Var | Num')\n- variant Expr")
    assert "Expected (Py)Expression" in text and "Expected (Py)Variable" in text


def test_kernel_refusals(xy):
    x, _ = xy
    for name in (None, "c"):
        with pytest.raises(_om.PyOrvaneModelError,
                           match="^cannot create a constraint from two numerical values.$"):
            PyConstraint(1, 2, C.Le, name)
    w = PyVariable("w", V.Binary, env=_om.PyEnvironment())
    with pytest.raises(_om.PyDifferentEnvsError):
        PyConstraint(x, w, C.Le)
    with pytest.raises(_om.PyIllegalConstraintNameError):
        PyConstraint(x, 1, C.Le, "")


def test_equality(xy):
    x, y = xy
    a = PyConstraint(x + y, 1, C.Le)
    b = PyConstraint(x + y, 1, C.Le)
    assert a == a and not (a != a)
    assert not (a == b) and a != b and a.equal_contents(b) and a.equal_contents(CellHolder(b))
    b.name = a.name
    assert a == b and a == CellHolder(b)
    assert not (a == PyConstraint(x + y, 1, C.Ge)) and not a.equal_contents(x + y <= 2)
    assert (a == 3) is False and (a != 3) is True
    with pytest.raises(TypeError):
        a < b
    with pytest.raises(TypeError):
        hash(a)
    nan = PyConstraint(x, math.nan, C.Le)
    assert not (nan == nan) and not nan.equal_contents(nan)
    with pytest.raises(TypeError, match="Expected \\(Py\\)Constraint") as info:
        a.equal_contents(3)
    assert info.value.__notes__ == ["while processing 'other'"]


def test_equal_contents_across_environments(xy):
    x, _ = xy
    x2 = PyVariable("x", V.Binary, env=_om.PyEnvironment())
    assert (2 * x <= 1).equal_contents(2 * x2 <= 1) and not ((2 * x <= 1) == (2 * x2 <= 1))


def test_renaming_while_the_constraint_is_in_shared_use(xy):
    c = xy[0] <= 1

    class Renamer:
        """Its `_c` lookup renames `c` while `c == Renamer()` holds shared use of `c`."""

        @property
        def _c(self):
            c.name = "renamed"
            raise AttributeError

    assert (c == Renamer()) is False
    assert c.name == "renamed"


def test_capsule_shares_the_cell(xy):
    c = xy[0] <= 1
    d = PyConstraint._from_capsule(c._to_capsule())
    assert type(d) is PyConstraint and d is not c
    d.name = "renamed"
    assert c.name == "renamed"
    with pytest.raises(ValueError):
        PyConstraint._from_capsule((xy[0] + 1)._to_capsule())
