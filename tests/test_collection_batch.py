import sys

import numpy as np
import pytest

from holders import CellHolder
from orvane_model import _om

V = _om.PyVtype
C = _om.PyComparator
CC = _om.PyConstraintCollection

NAMES_REFUSED = (
    "internal OrvaneModel error: 'names sequence is not allowed when constraints are provided as "
    "ConstraintCollection or as a sequence of (name, constraint)/(constraint, name) \nitems'")


def length_error(got, expected):
    return ("internal OrvaneModel error: 'names and constraints must have the same length "
            f"(got {got}, expected {expected})'")


@pytest.fixture
def xs(env):
    """Four variables x0..x3; constraint k of a batch below is xk <= 1."""
    return [_om.PyVariable(f"x{i}", V.Binary, env=env) for i in range(4)]


def keys(cc):
    return [k for k, _ in cc]


def texts(cc):
    return [str(c) for _, c in cc]


def named(v, name):
    return _om.PyConstraint(v, 1, C.Le, name)


def object_array(items):
    arr = np.empty(len(items), dtype=object)
    arr[:] = items
    return arr


# ---------------------------------------------------------------------------------------------
# Every input form with every naming form


def source_collection(xs):
    src = CC()
    src.add_constraint(xs[0] <= 1, "a")
    src.add_constraint(xs[1] <= 1, "b")
    return src


FORMS = {
    # form: (build the batch from xs, its constraints in batch order)
    "list": (lambda xs: [xs[0] <= 1, xs[1] <= 1], ["x0 <= 1", "x1 <= 1"]),
    "tuple": (lambda xs: (xs[0] <= 1, xs[1] <= 1), ["x0 <= 1", "x1 <= 1"]),
    "holders": (lambda xs: [CellHolder(xs[0] <= 1), xs[1] <= 1], ["x0 <= 1", "x1 <= 1"]),
    "array": (lambda xs: object_array([xs[0] <= 1, xs[1] <= 1]), ["x0 <= 1", "x1 <= 1"]),
    "reversed array": (lambda xs: object_array([x <= 1 for x in xs])[::-1],
                       ["x3 <= 1", "x2 <= 1", "x1 <= 1", "x0 <= 1"]),
    "strided array": (lambda xs: object_array([x <= 1 for x in xs])[1::2],
                      ["x1 <= 1", "x3 <= 1"]),
    "reversed strided array": (lambda xs: object_array([x <= 1 for x in xs])[::-3],
                               ["x3 <= 1", "x0 <= 1"]),
    "collection": (source_collection, ["x0 <= 1", "x1 <= 1"]),
    "pairs": (lambda xs: [("a", xs[0] <= 1), xs[1] <= 1, (xs[2] <= 1, "b")],
              ["x0 <= 1", "x1 <= 1", "x2 <= 1"]),
}

# (form, name argument) -> the stored names, or the error text. None as a name stands for the
# default naming of an unnamed constraint: "c{count}".
NAMING = [
    ("list", None, ["c0", "c1"]),
    ("list", "p", ["p_0", "p_1"]),
    ("list", ["m", "n"], ["m", "n"]),
    ("list", ["m"], length_error(1, 2)),
    ("tuple", "p", ["p_0", "p_1"]),
    ("holders", None, ["c0", "c1"]),
    ("array", None, ["c0", "c1"]),
    ("array", "p", ["p_0", "p_1"]),
    ("array", ("m", "n"), ["m", "n"]),
    ("array", ["m", "n", "o"], length_error(3, 2)),
    ("reversed array", "p", ["p_0", "p_1", "p_2", "p_3"]),
    ("reversed array", ["d", "c", "b", "a"], ["d", "c", "b", "a"]),
    ("strided array", "p", ["p_0", "p_1"]),
    ("reversed strided array", None, ["c0", "c1"]),
    ("collection", None, ["a", "b"]),
    ("collection", "p", ["pa", "pb"]),
    ("collection", "", ["a", "b"]),
    ("collection", ["m", "n"], NAMES_REFUSED),
    ("pairs", None, ["a", "c1", "b"]),
    ("pairs", "p", ["p_a", "p_1", "p_b"]),
    ("pairs", ["m", "n", "o"], NAMES_REFUSED),
]


@pytest.mark.parametrize("form, names, expected", NAMING,
                         ids=[f"{f}-{n!r}" for f, n, _ in NAMING])
def test_naming_table(xs, form, names, expected):
    build, constraint_texts = FORMS[form]
    for add in ("method", "iadd"):
        cc = CC()
        batch = build(xs)
        if add == "iadd":
            if names is not None:
                continue
            cc += batch
            assert keys(cc) == expected
        elif isinstance(expected, str):
            with pytest.raises(_om.PyOrvaneModelError) as info:
                cc.add_constraints(batch, names)
            assert type(info.value) is _om.PyOrvaneModelError
            assert info.value.args == (expected,)
            assert len(cc) == 0
            continue
        else:
            assert cc.add_constraints(batch, names) == expected
        assert keys(cc) == expected
        assert texts(cc) == constraint_texts
        assert all(c.name == k for k, c in cc)


@pytest.mark.parametrize("names", [None, "x", []])
def test_empty_batches(names):
    cc = CC()
    for empty in ([], (), object_array([]), CC()):
        if isinstance(empty, CC) and names == []:
            continue
        assert cc.add_constraints(empty, names) == []
    assert len(cc) == 0


def test_empty_batch_with_one_name():
    with pytest.raises(_om.PyOrvaneModelError) as info:
        CC().add_constraints([], ["a"])
    assert info.value.args == (length_error(1, 0),)


def test_same_base_name_twice_inserts_nothing_the_second_time(xs):
    cc = CC()
    batch = [xs[0] <= 1, xs[1] <= 1]
    assert cc.add_constraints(batch, "x") == ["x_0", "x_1"]
    with pytest.raises(_om.PyDuplicateConstraintNameError,
                       match="^duplicate constraint name: x_0$"):
        cc.add_constraints(batch, "x")
    assert keys(cc) == ["x_0", "x_1"]


@pytest.mark.parametrize("wrap", [list, object_array])
def test_a_later_taken_name_keeps_the_earlier_insertions(xs, wrap):
    cc = CC()
    cc.add_constraint(xs[3] <= 1, "taken")
    batch = wrap([named(xs[0], "a"), named(xs[1], "b"), named(xs[2], "taken"), xs[3] <= 1])
    with pytest.raises(_om.PyDuplicateConstraintNameError,
                       match="^duplicate constraint name: taken$"):
        cc.add_constraints(batch, None)
    assert keys(cc) == ["taken", "a", "b"]


@pytest.mark.parametrize("wrap", [list, object_array])
def test_empty_base_name_is_refused_by_the_name_rules(xs, wrap):
    cc = CC()
    with pytest.raises(_om.PyIllegalConstraintNameError) as info:
        cc.add_constraints(wrap([xs[0] <= 1, xs[1] <= 1]), "")
    assert info.value.args == ("constraint name invalid: constraint names must start with an "
                               "alphabetical character, is _",)
    assert len(cc) == 0


def test_a_batch_stores_copies(xs):
    cc = CC()
    c = xs[0] <= 1
    src = CC()
    src.add_constraint(xs[1] <= 1, "s")
    cc.add_constraints([c], "p")
    cc.add_constraints(src, None)
    c.name = "changed"
    src.remove("s")
    assert keys(cc) == ["p_0", "s"] and cc["p_0"].name == "p_0"


# ---------------------------------------------------------------------------------------------
# Refused inputs


def gen(xs):
    return (x <= 1 for x in xs)


@pytest.mark.parametrize(
    "make",
    [
        lambda xs: "x0 <= 1",
        lambda xs: set(),
        lambda xs: {"a": xs[0] <= 1},
        gen,
        lambda xs: 3,
        lambda xs: None,
        lambda xs: object_array([xs[0] <= 1, xs[1] <= 1]).reshape(1, 2),
        lambda xs: np.zeros(2),
        lambda xs: [xs[0] <= 1, 3],
        lambda xs: [["a", xs[0] <= 1]],  # a pair must be a tuple
        lambda xs: [("a", xs[0] <= 1, "b")],
        lambda xs: [("a", "b")],
        lambda xs: CellHolder(xs[0] <= 1),
        lambda xs: type("Holder", (), {"_cc": CC()})(),  # a batch collection is never read from _cc
    ],
    ids=["str", "set", "dict", "generator", "int", "None", "2-D array", "float array",
         "non-constraint item", "list pair", "triple", "no constraint in pair", "constraint holder",
         "collection holder"],
)
def test_refused_shapes(xs, make):
    cc = CC()
    with pytest.raises(TypeError) as info:
        cc.add_constraints(make(xs), None)
    assert str(info.value).startswith(
        "failed to extract enum ConstraintsIn ('Ca | Cc | Cv | Ncv')\n- variant Ca (Ca): ")
    assert info.value.__notes__ == ["while processing 'constraints'"]
    assert len(cc) == 0


@pytest.mark.parametrize("names", [3, [1], ["a", None], b"ab", {"a": 1}])
def test_refused_names(xs, names):
    cc = CC()
    with pytest.raises(TypeError) as info:
        cc.add_constraints([xs[0] <= 1], names)
    assert str(info.value).startswith("failed to extract enum NameIn ('S | SV')\n- variant S (S): ")
    assert info.value.__notes__ == ["while processing 'name'"]
    assert len(cc) == 0


def test_name_is_required(xs):
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'name'"):
        CC().add_constraints([xs[0] <= 1])
    cc = CC()
    assert cc.add_constraints(constraints=[xs[0] <= 1], name=None) == ["c0"]


def test_a_collection_is_not_its_own_batch(xs):
    cc = CC()
    cc.add_constraint(xs[0] <= 1, "a")
    with pytest.raises(TypeError) as info:
        cc.add_constraints(cc, "p")
    assert info.value.__notes__ == ["while processing 'constraints'"]
    assert keys(cc) == ["a"]


# ---------------------------------------------------------------------------------------------
# NumPy arrays


@pytest.mark.parametrize(
    "bad",
    [
        "s",
        None,
        ("a", "pair in an array"),
        3,
    ],
)
def test_array_elements_are_all_converted_before_any_insertion(xs, bad):
    cc = CC()
    arr = object_array([xs[0] <= 1, bad if not isinstance(bad, tuple) else ("a", xs[1] <= 1)])
    with pytest.raises(_om.PySampleColCreationError) as info:
        cc.add_constraints(arr, "p")
    assert info.value.args == ("invalid data type: TypeError: Expected (Py)Constraint",)
    cause = info.value.__cause__
    assert type(cause) is TypeError and cause.args == ("Expected (Py)Constraint",)
    assert len(cc) == 0


def test_unfilled_array_slots_read_as_none(xs):
    with pytest.raises(_om.PySampleColCreationError):
        CC().add_constraints(np.empty(2, dtype=object), None)


def test_array_of_a_subclass_and_non_contiguous_memory(xs):
    class Sub(np.ndarray):
        pass

    base = object_array([x <= 1 for x in xs])
    cc = CC()
    assert cc.add_constraints(base.view(Sub)[::2], "s") == ["s_0", "s_1"]
    two_d = np.empty((2, 2), dtype=object)
    two_d[:, :] = [[xs[0] <= 1, xs[1] <= 1], [xs[2] <= 1, xs[3] <= 1]]
    assert cc.add_constraints(two_d[:, 1], "col") == ["col_0", "col_1"]  # a column: stride 2
    assert texts(cc)[2:] == ["x1 <= 1", "x3 <= 1"]


def test_array_elements_keep_their_reference_counts(xs):
    items = [xs[0] <= 1, xs[1] <= 1]
    arr = object_array(items)
    before = [sys.getrefcount(c) for c in items] + [sys.getrefcount(arr)]
    CC().add_constraints(arr, None)
    with pytest.raises(_om.PySampleColCreationError):
        CC().add_constraints(object_array([items[0], "s"]), None)
    assert [sys.getrefcount(c) for c in items] + [sys.getrefcount(arr)] == before


def test_numpy_is_not_needed_for_lists(run_isolated):
    run_isolated("""
        import sys
        from orvane_model import _om
        env = _om.PyEnvironment()
        x = _om.PyVariable("x", _om.PyVtype.Binary, env=env)
        cc = _om.PyConstraintCollection()
        assert cc.add_constraints([x <= 1], "p") == ["p_0"]
        assert "numpy" not in sys.modules
    """)


# ---------------------------------------------------------------------------------------------
# A batch whose source is its own target


def test_a_source_sharing_the_targets_cell_never_waits_on_itself(run_isolated):
    run_isolated("""
        from orvane_model import _om
        env = _om.PyEnvironment()
        x = _om.PyVariable("x", _om.PyVtype.Binary, env=env)
        cc = _om.PyConstraintCollection()
        cc.add_constraint(x <= 1, "a")
        twin = _om.PyConstraintCollection._from_capsule(cc._to_capsule())
        assert cc.add_constraints(twin, "p") == ["pa"]
        assert [k for k, _ in cc] == ["a", "pa"]
        try:
            cc += twin
        except _om.PyDuplicateConstraintNameError as e:
            assert str(e) == "duplicate constraint name: a"
        else:
            raise AssertionError("the first key is present")
        assert [k for k, _ in cc] == ["a", "pa"]
        assert cc == twin and cc.equal_contents(twin)
        empty = _om.PyConstraintCollection()
        empty_twin = _om.PyConstraintCollection._from_capsule(empty._to_capsule())
        empty += empty_twin
        assert len(empty) == 0
    """)
