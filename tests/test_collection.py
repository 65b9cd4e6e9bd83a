import sys

import pytest

from holders import CellHolder
from orvane_model import _om

V = _om.PyVtype
C = _om.PyComparator
CC = _om.PyConstraintCollection
PyVariable = _om.PyVariable


class CollHolder:
    """Any object holding a collection in `_cc` is accepted where a collection is."""

    def __init__(self, cc):
        self._cc = cc


@pytest.fixture
def xy(env):
    return PyVariable("x", V.Binary, env=env), PyVariable("y", V.Binary, env=env)


@pytest.fixture
def abc(xy):
    """A collection holding a: x <= 1, b: y >= 0, c: x + y == 1, in this order."""
    x, y = xy
    cc = CC()
    cc.add_constraint(x <= 1, "a")
    cc.add_constraint(y >= 0, "b")
    cc.add_constraint(x + y == 1, "c")
    return cc


def keys(cc):
    return [k for k, _ in cc]


# ---------------------------------------------------------------------------------------------
# The class


@pytest.mark.parametrize(
    "attr, signature, doc",
    [
        (None, "()", "Python-visible wrapper around either a standalone collection or a "
                     "model-owned collection."),
        ("add_constraint", "($self, constr, name)", "Add a constraint to the collection."),
        ("add_constraints", "($self, constraints, name)", None),
        ("remove", "($self, key)", None),
        ("get", "($self, key)", None),
        ("items", "($self)", None),
        ("equal_contents", "($self, other)", None),
        ("ctypes", "($self)", None),
    ],
)
def test_signatures(attr, signature, doc):
    obj = CC if attr is None else getattr(CC, attr)
    assert obj.__text_signature__ == signature
    assert obj.__doc__ == doc


def test_class_flags(abc):
    with pytest.raises(TypeError):
        type("Sub", (CC,), {})
    with pytest.raises(TypeError):
        CC(1)
    with pytest.raises(TypeError):
        hash(abc)
    it = iter(abc)
    assert type(it).__name__ == "PyConstraintCollectionIterator"
    assert type(it) is _om.PyConstraintCollectionIterator and type(it).__doc__ is None
    with pytest.raises(TypeError):
        type(it)()
    with pytest.raises(TypeError):
        type("Sub", (type(it),), {})


def test_new_collection_is_empty(xy):
    cc = CC()
    assert len(cc) == 0 and not cc
    assert list(cc) == [] and list(cc.items()) == [] and cc.ctypes() == []
    assert str(cc) == "{}"
    assert cc == CC() and cc.equal_contents(CC()) and not (cc != CC())


# ---------------------------------------------------------------------------------------------
# Insertion and naming


def test_automatic_names_count_the_collection(xy):
    x, y = xy
    cc = CC()
    c = x <= 1
    provisional = c.name
    assert cc.add_constraint(c, None) == "c0"
    assert c.name == provisional  # the given constraint keeps its own name
    assert cc.add_constraint(c, None) == "c1"  # an automatic name is recomputed
    assert cc.add_constraint(y <= 1, None) == "c2"
    assert cc["c1"].name == "c1"
    cc.remove("c0")
    with pytest.raises(_om.PyDuplicateConstraintNameError,
                       match="^duplicate constraint name: c2$"):
        cc.add_constraint(x >= 0, None)
    assert keys(cc) == ["c1", "c2"]


def test_explicit_names(xy):
    x, _ = xy
    cc = CC()
    own = _om.PyConstraint(x, 1, C.Le, "own")
    assert cc.add_constraint(own, None) == "own"
    with pytest.raises(_om.PyDuplicateConstraintNameError,
                       match="^duplicate constraint name: own$"):
        cc.add_constraint(own, None)
    assert cc.add_constraint(own, name="other") == "other"
    assert own.name == "own" and cc["other"].name == "other"
    # An explicit name that is present fails even for a constraint named otherwise.
    with pytest.raises(_om.PyDuplicateConstraintNameError):
        cc.add_constraint(x >= 1, "own")
    assert keys(cc) == ["own", "other"]


@pytest.mark.parametrize(
    "name, error",
    [
        ("x1", None),
        ("in", None),
        ("na", None),
        ("\u00e9t\u00e9", None),
        ("Infeasible", "constraint names cannot start with one of 'inf, nan', is Infeasible"),
        ("nanny", "constraint names cannot start with one of 'inf, nan', is nanny"),
        ("INF2", "constraint names cannot start with one of 'inf, nan', is INF2"),
        ("inf", "constraint names cannot start with one of 'inf, nan', is inf"),
        ("1a", "constraint names must start with an alphabetical character, is 1"),
        ("_a", "constraint names must start with an alphabetical character, is _"),
        ("", "constraint names cannot be empty strings"),
    ],
)
def test_name_rules(xy, name, error):
    cc = CC()
    if error is None:
        assert cc.add_constraint(xy[0] <= 1, name) == name
        cc += (xy[1] <= 1, name + "2")
        assert keys(cc) == [name, name + "2"]
        return
    for add in (lambda: cc.add_constraint(xy[0] <= 1, name),
                lambda: cc.__iadd__((xy[0] <= 1, name))):
        with pytest.raises(_om.PyIllegalConstraintNameError) as info:
            add()
        assert info.value.args == (f"constraint name invalid: {error}",)
    assert len(cc) == 0


def test_stored_copies_are_independent(xy):
    x, y = xy
    cc = CC()
    c = x <= 1
    cc.add_constraint(c, "a")
    c.name = "renamed"
    stored = cc["a"]
    assert stored.name == "a" and str(stored) == "x <= 1"
    stored.name = "other"
    assert cc["a"].name == "a"


@pytest.mark.parametrize(
    "args, kwargs, exc, text, note",
    [
        ((), {}, TypeError, "missing 2 required positional arguments: 'constr' and 'name'", None),
        ((1,), {}, TypeError, "missing 1 required positional argument: 'name'", None),
        ((1, None), {}, TypeError, "^Expected \\(Py\\)Constraint", "constr"),
        (("c",), {"name": 3}, TypeError, "^Expected \\(Py\\)Constraint", "constr"),
    ],
)
def test_add_constraint_argument_errors(args, kwargs, exc, text, note):
    with pytest.raises(exc, match=text) as info:
        CC().add_constraint(*args, **kwargs)
    assert getattr(info.value, "__notes__", None) == (None if note is None
                                                      else [f"while processing '{note}'"])


def test_add_constraint_name_must_be_str(xy):
    with pytest.raises(TypeError) as info:
        CC().add_constraint(xy[0] <= 1, 3)
    assert info.value.__notes__ == ["while processing 'name'"]
    assert CC().add_constraint(constr=CellHolder(xy[0] <= 1), name="h") == "h"


def test_in_place_addition_forms(xy):
    x, y = xy
    cc = CC()
    before = cc
    cc += x <= 1
    cc += (y <= 1, "named")
    cc += (x >= 0, y >= 0)  # a tuple of two constraints is a batch
    cc += CellHolder(x + y <= 2)
    assert cc is before
    assert keys(cc) == ["c0", "named", "c2", "c3", "c4"]
    for bad in (("named2", y <= 1), 3, "c", None, [(x <= 1, 2)]):
        with pytest.raises(TypeError, match="unsupported operand"):
            cc += bad
    with pytest.raises(TypeError, match="unsupported operand"):
        cc += cc  # in exclusive use during its own call: no form fits
    assert len(cc) == 5


def test_in_place_batch_stops_at_the_failing_constraint(xy):
    x, y = xy
    cc = CC()
    cc.add_constraint(y <= 1, "taken")
    with pytest.raises(_om.PyDuplicateConstraintNameError):
        cc += [x <= 1, _om.PyConstraint(y, 0, C.Ge, "taken")]
    assert keys(cc) == ["taken", "c1"]


def test_item_assignment_renames_the_copy_to_its_key(abc, xy):
    x, y = xy
    b = _om.PyConstraint(x + y, 2, C.Ge, "b_name")
    abc["a"] = b
    assert keys(abc) == ["a", "b", "c"]
    assert abc["a"].name == "a" and str(abc["a"]) == "x + y >= 2"
    assert b.name == "b_name"
    assert str(abc).splitlines()[1] == "  a: x + y >= 2,"
    # The key and the stored name agree, so the entry can be re-added elsewhere unchanged.
    other = CC()
    other.add_constraint(abc["a"], None)
    assert keys(other) == ["a"]
    with pytest.raises(_om.PyNoConstraintForKeyError, match="^no constraint for key: z$"):
        abc["z"] = b
    assert keys(abc) == ["a", "b", "c"]


@pytest.mark.parametrize("key", ["a", "missing"])
def test_item_deletion_is_refused(abc, key):
    with pytest.raises(NotImplementedError, match="^can't delete item$"):
        del abc[key]
    assert keys(abc) == ["a", "b", "c"]


@pytest.mark.parametrize("key, value, note", [(0, None, "key"), ("a", 3, "constr")])
def test_item_assignment_argument_errors(abc, xy, key, value, note):
    with pytest.raises(TypeError) as info:
        abc[key] = xy[0] <= 1 if value is None else value
    assert info.value.__notes__ == [f"while processing '{note}'"]


def test_remove(abc):
    assert abc.remove("b") is None
    assert keys(abc) == ["a", "c"]
    with pytest.raises(_om.PyNoConstraintForKeyError, match="^no constraint for key: b$"):
        abc.remove("b")
    with pytest.raises(TypeError) as info:
        abc.remove(key=0)
    assert info.value.__notes__ == ["while processing 'key'"]
    assert keys(abc) == ["a", "c"]


def test_text(abc, xy):
    assert str(abc) == "{\n  a: x <= 1,\n  b: y >= 0,\n  c: x + y == 1,\n}"
    one = CC()
    one.add_constraint(xy[0] <= 1, "c0")
    assert str(one) == "{c0: x <= 1}"


# ---------------------------------------------------------------------------------------------
# Exclusive use


class Probe:
    """Its `_c` lookup runs `action` while the collection call is under way, records what that
    raised, and then holds nothing."""

    def __init__(self, action):
        self.action = action
        self.raised = None

    @property
    def _c(self):
        try:
            self.action()
        except RuntimeError as e:
            self.raised = str(e)
        raise AttributeError


@pytest.mark.parametrize(
    "call",
    [
        lambda cc, p: cc.add_constraint(p, None),
        lambda cc, p: cc.__setitem__("a", p),
        lambda cc, p: cc.add_constraints([p], None),
    ],
)
@pytest.mark.parametrize(
    "action, message",
    [
        (lambda cc: len(cc), "Already mutably borrowed"),
        (lambda cc: str(cc), "Already mutably borrowed"),
        (lambda cc: cc.remove("a"), "Already borrowed"),
    ],
)
def test_changes_hold_the_object_exclusively(abc, call, action, message):
    probe = Probe(lambda: action(abc))
    with pytest.raises(TypeError):
        call(abc, probe)
    assert probe.raised == message
    assert keys(abc) == ["a", "b", "c"]


# ---------------------------------------------------------------------------------------------
# Access and iteration


def test_lookups(abc):
    assert str(abc["a"]) == "x <= 1" and str(abc.get("c")) == str(abc.get(key="c"))
    assert type(abc["a"]) is _om.PyConstraint and abc["a"] is not abc["a"]
    for read in (lambda: abc["missing"], lambda: abc.get("missing")):
        with pytest.raises(_om.PyNoConstraintForKeyError) as info:
            read()
        assert info.value.args == ("no constraint for key: missing",)
    assert "a" in abc and "A" not in abc and "missing" not in abc
    with pytest.raises(TypeError) as info:
        abc[0]
    assert info.value.__notes__ == ["while processing 'key'"]
    with pytest.raises(TypeError) as info:
        0 in abc
    assert info.value.__notes__ == ["while processing 'cname'"]
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'key'"):
        abc.get()
    assert len(abc) == 3 and abc


def test_iteration_is_a_snapshot(abc, xy):
    x, _ = xy
    it = iter(abc)
    assert iter(it) is it
    assert next(it) == ("a", abc["a"])
    abc.add_constraint(x >= 1, "d")
    abc.remove("b")
    assert [k for k, _ in it] == ["b", "c"]
    for _ in range(2):
        with pytest.raises(StopIteration):
            next(it)
    assert keys(abc) == ["a", "c", "d"]
    pairs = list(abc)
    assert pairs == list(abc.items())
    assert all(type(p) is tuple and type(p[0]) is str for p in pairs)
    assert {k: str(c) for k, c in dict(abc.items()).items()} == {
        "a": "x <= 1", "c": "x + y == 1", "d": "x >= 1"}


def test_iterator_outlives_the_collection(xy):
    cc = CC()
    cc.add_constraint(xy[0] <= 1, "a")
    it = cc.items()
    del cc
    name, c = next(it)
    assert name == "a" and str(c) == "x <= 1"
    c.name = "renamed"  # the copy belongs to the iterator's caller


def test_equality_ignores_order(abc, xy):
    x, y = xy
    rev = CC()
    for k, c in reversed(list(abc)):
        rev.add_constraint(c, k)
    assert abc == rev and rev == abc and not (abc != rev)
    assert abc.equal_contents(rev)
    assert abc == CollHolder(rev) and abc.equal_contents(CollHolder(rev))
    changes = [
        ("a", x <= 2),   # right-hand side
        ("a", x >= 1),   # comparator
        ("a", 2 * x <= 1),  # coefficient
    ]
    for key, c in changes:
        other = CC()
        for k, old in abc:
            other.add_constraint(c if k == key else old, k)
        assert abc != other and not abc.equal_contents(other)
    bigger = CC()
    bigger += list(abc.items())
    bigger.add_constraint(x <= 1, "z")
    assert abc != bigger and not abc.equal_contents(bigger)
    renamed = CC()
    renamed += [(("e" if k == "a" else k), c) for k, c in abc]
    assert abc != renamed and not abc.equal_contents(renamed)


def test_equality_across_environments(xy):
    env2 = _om.PyEnvironment()
    x2 = PyVariable("x", V.Binary, env=env2)
    a, b = CC(), CC()
    a.add_constraint(xy[0] <= 1, "k")
    b.add_constraint(x2 <= 1, "k")
    assert not (a == b) and a.equal_contents(b)


def test_equality_against_other_objects(abc):
    assert (abc == 1) is False and (abc != 1) is True
    with pytest.raises(TypeError):
        abc < abc
    with pytest.raises(TypeError) as info:
        abc.equal_contents(1)
    assert info.value.args == ("Expected (Py)ConstraintCollection",)
    assert info.value.__notes__ == ["while processing 'other'"]


def test_nan_makes_a_collection_unequal_to_itself(xy):
    cc = CC()
    cc.add_constraint(_om.PyConstraint(xy[0], float("nan"), C.Le), "n")
    twin = CC._from_capsule(cc._to_capsule())
    assert not (cc == cc) and not cc.equal_contents(cc) and not (cc == twin)


def test_ctypes(xy):
    x, y = xy
    cc = CC()
    cc += [x <= 1, x == 1, y <= 1, y >= 0]
    assert cc.ctypes() == [C.Le, C.Eq, C.Ge]
    assert [m is n for m, n in zip(cc.ctypes(), [C.Le, C.Eq, C.Ge])] == [True] * 3


# ---------------------------------------------------------------------------------------------
# Capsules and shared cells


def test_capsule_shares_the_collection(abc, xy):
    twin = CC._from_capsule(abc._to_capsule())
    assert type(twin) is CC and twin is not abc
    twin.add_constraint(xy[0] >= 0, "d")
    assert keys(abc) == ["a", "b", "c", "d"]
    assert abc == twin
    with pytest.raises(ValueError, match="^input is an unexpected capsule type.$"):
        CC._from_capsule((xy[0] <= 1)._to_capsule())
    with pytest.raises(TypeError) as info:
        CC._from_capsule("builtins.capsule.PyConstraintCollectionContent.Cc")
    assert info.value.__notes__ == ["while processing 'capsule'"]


def test_capsule_holds_one_reference(abc):
    before = sys.getrefcount(abc)
    cap = abc._to_capsule()
    assert sys.getrefcount(abc) == before
    del abc
    assert len(CC._from_capsule(cap)) == 3


def test_operations_keep_reference_counts(abc, xy):
    x, _ = xy
    c = x <= 1
    before = (sys.getrefcount(abc), sys.getrefcount(c))
    for _ in range(5):
        abc += c
        abc += (c, f"n{len(abc)}")
        with pytest.raises(TypeError):
            abc += 3
        list(abc)
        abc == abc
        abc.ctypes()
        abc["a"] = c
    assert (sys.getrefcount(abc), sys.getrefcount(c)) == before
