"""Views and iterators over a solution: result views and their iterator, the samples iterator,
sample views and their iterator. All of them read the live solution at each use."""

import numpy as np
import pytest

from orvane_model import _om
from holders import VarHolder

BIN, SPIN, INT, REAL = 0, 1, 2, 3


def notes(exc_info):
    return getattr(exc_info.value, "__notes__", [])


@pytest.fixture
def mixed(make_solution):
    # One column per kind; sample 0 is (1, -1, 7, 0.25), sample 1 (0, 1, -3, 2.0).
    return make_solution([("b", BIN, [1, 0]), ("s", SPIN, [-1, 1]), ("i", INT, [7, -3]),
                          ("r", REAL, [0.25, 2.0])], counts=[3, 1])


# ---- result views ------------------------------------------------------------------------------


def test_result_view_properties(make_solution):
    s = make_solution([("x", BIN, [1, 0])], counts=[4, 5], obj_values=[1.5, -2.0],
                      raw_energies=[0.5, 0.25], feasible=[False, True],
                      constraints={"c1": [True, False], "c2": [False, False]},
                      variable_bounds={"x": [True, True]})
    r = s[1]
    assert (r.counts, r.obj_value, r.raw_energy, r.feasible) == (5, -2.0, 0.25, True)
    assert r.constraints == {"c1": False, "c2": False}
    assert r.variable_bounds == {"x": True}
    assert str(r) == "[0]" and type(r.sample).__name__ == "PySampleView"


def test_result_view_absent_values(mixed):
    r = mixed[0]
    assert (r.obj_value, r.raw_energy, r.feasible, r.constraints, r.variable_bounds) == (
        None, None, None, None, None)
    assert str(r) == "[1, -1, 7, 0.25]"


def test_result_view_is_live(make_solution):
    s = make_solution([("x", REAL, [1.0, 2.0, 3.0])], obj_values=[0.0, 0.0, 0.0])
    view = s[2]
    s.obj_values = np.array([4.0, 5.0, 6.0])
    assert view.obj_value == 6.0
    s.obj_values = np.array([1.0])  # now shorter than the view's index
    with pytest.raises(_om.PyInternalPanicError, match="^internal panic: "):
        view.obj_value
    assert str(make_solution([("y", REAL, [3.0])])[0]) == "[3.0]"


def test_result_view_classes_cannot_be_made(worked):
    view, it = worked[0], iter(worked)
    for obj in (view, it):
        with pytest.raises(TypeError):
            type(obj)()
        with pytest.raises(TypeError):
            type("Sub", (type(obj),), {})
    assert view != worked[0] and view == view


def test_result_iterator_follows_edits(make_solution):
    s = make_solution([("x", BIN, [0, 1, 0])])
    twin = _om.PySolution._from_capsule(s._to_capsule())
    it = s.results
    assert str(next(it)) == "[0]"
    twin.add_var("y", [1, 1, 1], None)
    assert str(next(it)) == "[1, 1]"
    twin.remove_vars(["x", "y"])
    with pytest.raises(StopIteration):
        next(it)
    twin.add_var("z", [5, 6, 7, 8], _om.PyVtype.Integer)
    assert str(next(it)) == "[8]"  # the ending call advanced the index too: 3 calls, index 3


# ---- samples iterator --------------------------------------------------------------------------


def test_samples_iterator(mixed):
    it = mixed.samples
    assert len(it) == 2 and iter(it) is it
    assert str(next(it)) == "[1, -1, 7, 0.25]"
    assert len(it) == 2
    assert [str(v) for v in it] == ["[0, 1, -3, 2.0]"]
    with pytest.raises(StopIteration):
        next(it)
    assert mixed.samples is not mixed.samples
    assert mixed.samples.tolist() == [[1, -1, 7, 0.25], [0, 1, -3, 2.0]]
    assert str(mixed.samples) == "{\n  [1, -1, 7, 0.25]: 3,\n  [0, 1, -3, 2.0]: 1\n}"


def test_samples_iterator_pair_keys(mixed):
    it = mixed.samples
    assert it[0, 0] == 1.0 and type(it[0, 0]) is float
    assert it[1, 2] == -3.0 and it[1, 3] == 2.0
    assert type(it[0][0]) is int


def test_samples_iterator_text_worked(make_solution):
    s = make_solution([("x", BIN, [1, 0]), ("y", REAL, [0.5, 2.0])], counts=[3, 1])
    assert str(s.samples) == "{\n  [1, 0.5]: 3,\n  [0, 2.0]: 1\n}"
    short = make_solution([("x", BIN, [1, 0])], counts=[3])
    assert str(short.samples) == "{\n  [1]: 3\n}"


def test_samples_iterator_without_columns(make_solution):
    it = make_solution([], counts=[1]).samples
    assert len(it) == 0 and list(it) == [] and it.tolist() == []
    assert str(it) == "{\n\n}"
    with pytest.raises(IndexError, match=r"^index '0' out of bounds for '0' num samples$"):
        it[0]
    with pytest.raises(IndexError, match=r"^index '\(0, 0\)' out of bounds for '\(0, 0\)' "
                       r"\(num samples, sample len\)$"):
        it[0, 0]


@pytest.mark.parametrize("key, exc, text, noted", [
    (-1, ValueError, "Expected a non-negative number, received: -1", True),
    (2, IndexError, "index '2' out of bounds for '2' num samples", False),
    (2**64, IndexError, "index '18446744073709551616' out of bounds for '2' num samples", False),
    (2**127, TypeError, "'int' object is not an instance of 'tuple'", True),
    (slice(0, 1), TypeError, "'slice' object is not an instance of 'tuple'", True),
    ("0", TypeError, "'str' object is not an instance of 'tuple'", True),
    (None, TypeError, "'None' is not an instance of 'tuple'", True),
    ((0, 1, 2), ValueError, "expected tuple of length 2, but got tuple of length 3", True),
    ((0, -2), ValueError, "Expected a non-negative number, received: -2", True),
    ((2**127, 0), OverflowError, "Python int larger than 128 bits", True),
    ((0, 1.5), TypeError, None, True),
    ((2, 0), IndexError,
     "index '(2, 0)' out of bounds for '(2, 4)' (num samples, sample len)", False),
    ((0, 4), IndexError,
     "index '(0, 4)' out of bounds for '(2, 4)' (num samples, sample len)", False),
])
def test_samples_iterator_key_errors(mixed, key, exc, text, noted):
    with pytest.raises(exc) as e:
        mixed.samples[key]
    if text is not None:
        assert str(e.value) == text
    assert notes(e) == (["while processing 'index'"] if noted else [])


# ---- sample views ------------------------------------------------------------------------------


def test_sample_view_types(mixed):
    view = mixed.samples[0]
    values = [view[i] for i in range(4)]
    assert values == [1, -1, 7, 0.25]
    assert [type(v) for v in values] == [int, int, int, float]
    assert type(mixed.samples[1][3]) is float and mixed.samples[1][3] == 2.0


def test_sample_view_lookups_agree(env, make_solution):
    x = _om.PyVariable("x", _om.PyVtype.Integer, env=env)
    other = _om.PyVariable("x", _om.PyVtype.Real, env=_om.PyEnvironment())
    s = make_solution([("w", BIN, [1]), ("x", INT, [42])])
    view = s.samples[0]
    assert view[1] == view["x"] == view[x] == view[VarHolder(x)] == view[other] == 42
    assert view[np.int64(1)] == 42


@pytest.mark.parametrize("key, exc, text", [
    (2, IndexError, "index out of bounds: 2, sample length is 2"),
    ("nope", _om.PyVariableNotExistingError, "variable does not exist: nope"),
    (-1, AttributeError, None),
    (1.5, AttributeError, None),
    (VarHolder(3), TypeError, "'int' object is not an instance of 'PyVariable'"),
])
def test_sample_view_key_errors(make_solution, key, exc, text):
    view = make_solution([("w", BIN, [1]), ("x", INT, [42])]).samples[0]
    with pytest.raises(exc) as e:
        view[key]
    if text is not None:
        assert str(e.value) == text


def test_sample_view_iteration_and_dict(mixed):
    view = mixed.samples[1]
    d = view.to_dict()
    assert d == {"b": 0, "s": 1, "i": -3, "r": 2.0}
    it = iter(view)
    assert iter(it) is it and len(it) == 4
    assert list(it) == list(d.values())
    assert len(it) == 4 and len(view) == len(d)
    with pytest.raises(StopIteration):
        next(it)
    assert iter(view) is not iter(view)
    assert str(view) == "[0, 1, -3, 2.0]"


def test_sample_view_after_every_column_is_removed(mixed):
    view = mixed.samples[1]
    it = iter(view)
    mixed.remove_vars(["b", "s", "i", "r"])
    assert len(view) == 0 and str(view) == "[]" and view.to_dict() == {}
    assert list(it) == []
    with pytest.raises(IndexError, match=r"^index out of bounds: 1, number of samples is 0$"):
        view[0]
    with pytest.raises(IndexError, match=r"^index out of bounds: 1, is 0$"):
        view["b"]


def test_sample_view_past_the_samples(make_solution):
    s = make_solution([("x", BIN, [1, 0])], obj_values=[1.0, 2.0])
    other = make_solution([("x", BIN, [1, 0, 1])])
    view = other[2].sample  # a view made on a longer solution, then moved past the end
    twin = _om.PySolution._from_capsule(other._to_capsule())
    twin.remove_var("x")
    twin.add_var("x", [0], None)
    with pytest.raises(_om.PyInternalPanicError):
        str(view)
    with pytest.raises(_om.PyInternalPanicError):
        view.to_dict()
    assert list(iter(view)) == []
    del s


def test_view_classes_are_not_module_attributes(mixed):
    for obj in (mixed.samples, mixed.samples[0], iter(mixed.samples[0]), mixed[0], iter(mixed)):
        assert not hasattr(_om, type(obj).__name__)
        assert type(obj).__module__ == "builtins"


# ---- sample dictionaries -----------------------------------------------------------------------


def test_sample_dictionaries(hooks, env):
    x = _om.PyVariable("x", _om.PyVtype.Binary, env=env)
    assert hooks.sample_map({}) == []
    assert hooks.sample_map({"x": 1, "y": 2.5, "z": True}) == [("x", 1.0), ("y", 2.5), ("z", 1.0)]
    both = hooks.sample_map({"x": 1, x: 2})
    assert [(type(k).__name__, v) for k, v in both] == [("str", 1.0), ("PyVariable", 2.0)]
    # One variable under two Python keys: one entry, at the first key's place, last value.
    merged = hooks.sample_map({x: 1, "w": 0, VarHolder(x): 3})
    assert [(getattr(k, "name", k), v) for k, v in merged] == [("x", 3.0), ("w", 0.0)]
    # A variable of another environment with equal contents is the same key.
    twin_env = _om.PyEnvironment()
    x2 = _om.PyVariable("x", _om.PyVtype.Binary, env=twin_env)
    assert len(hooks.sample_map({x: 1, VarHolder(x2): 2})) == 1


@pytest.mark.parametrize("d, exc, text", [
    ({3: 1.0}, TypeError, "keys have to be 'str' or 'Variable'"),
    ({3: "1.0"}, TypeError, "keys have to be 'str' or 'Variable'"),  # the key first
    ({"x": "1.0"}, TypeError, "must be real number, not str"),
    ([("x", 1)], TypeError, "'list' object is not an instance of 'dict'"),
])
def test_sample_dictionary_errors(hooks, d, exc, text):
    with pytest.raises(exc) as e:
        hooks.sample_map(d)
    assert str(e.value) == text


def test_sample_dictionary_changed_while_walked(hooks):
    d = {}

    class Grows:
        def __float__(self):
            d["late"] = 1.0
            return 1.0

    d["a"] = Grows()
    with pytest.raises(_om.PyInternalPanicError):
        hooks.sample_map(d)
