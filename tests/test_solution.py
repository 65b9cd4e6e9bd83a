"""The solution object: properties and their setters, equality, length, iteration, indexing,
capsules, and its texts (str, repr, print)."""

import numpy as np
import pytest

from orvane_model import _om
from holders import RaisingHolder, SolutionHolder

BIN, SPIN, INT, REAL = 0, 1, 2, 3

WORKED_TABLE = (
    "x  y    z \u2502 feas  raw  obj count\n"
    "1  3  0.5 \u2502    t -1.5 -1.5     2\n"
    "0 10 2.25 \u2502    f  3.0  3.0     1\n"
    "\n"
    "Total samples: 3\n"
    "Unique samples: 2\n"
    "Total variables: 3"
)

WORKED_ROWS = (
    "         x     1     0\n"
    "         y     3    10\n"
    "         z   0.5  2.25\n"
    + "\u2500" * 22 + "\n"
    "  feasible     t     f\n"
    "raw energy  -1.5   3.0\n"
    " objective  -1.5   3.0\n"
    "     count     2     1\n"
    "\n"
    "Total samples: 3\n"
    "Unique samples: 2\n"
    "Total variables: 3"
)

EMPTY_REPR = (
    "Solution(samples=[], obj_values=None, raw_energies=None, counts=[], constraints=[], "
    "variable_bounds=[], feasible=None, runtime=None, n_samples=0, variable_names=[], "
    "sense=Minimize)"
)


def notes(exc_info):
    return getattr(exc_info.value, "__notes__", [])


# ---- the class ------------------------------------------------------------------------------


def test_class_shape():
    cls = _om.PySolution
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    assert cls.print.__text_signature__ == (
        "($self, layout, max_line_len, max_col_len, max_lines, max_var_name_len, show_metadata)")
    assert cls.add_var.__text_signature__ == "($self, var, data, vtype)"
    assert cls.add_vars.__text_signature__ == "($self, vars, data, vtypes)"
    assert cls.remove_var.__text_signature__ == "($self, var)"
    assert cls.remove_vars.__text_signature__ == "($self, vars)"


# ---- properties -----------------------------------------------------------------------------


def test_array_properties_are_fresh_copies(worked):
    counts = worked.counts
    assert counts.dtype == np.uint64 and counts.tolist() == [2, 1]
    counts[0] = 99
    assert worked.counts.tolist() == [2, 1]
    assert worked.counts is not worked.counts
    obj = worked.obj_values
    assert obj.dtype == np.float64 and obj.flags.c_contiguous and obj.flags.writeable
    assert obj.tolist() == [-1.5, 3.0]
    obj[0] = 7.0
    assert worked.obj_values.tolist() == [-1.5, 3.0]
    assert worked.raw_energies.tolist() == [-1.5, 3.0]


def test_absent_and_empty_values(make_solution):
    s = make_solution([("x", BIN, [0, 1])])
    assert s.obj_values is None and s.raw_energies is None and s.runtime is None
    s.obj_values = np.array([], dtype=np.float64)
    assert s.obj_values.tolist() == []
    s.obj_values = None
    assert s.obj_values is None
    assert make_solution([]).counts.tolist() == []


@pytest.mark.parametrize("prop", ["obj_values", "raw_energies"])
def test_array_setters(make_solution, prop):
    s = make_solution([("x", BIN, [0, 1, 0, 1, 0])])
    values = np.array([1.0, 2.0, 3.0])
    setattr(s, prop, values)  # any length is stored
    values[0] = 9.0
    assert getattr(s, prop).tolist() == [1.0, 2.0, 3.0]
    setattr(s, prop, np.asfortranarray(np.array([4.0])))
    assert getattr(s, prop).tolist() == [4.0]
    setattr(s, prop, np.arange(10.0)[::3][:0])  # an empty slice of any step
    assert getattr(s, prop).tolist() == []


@pytest.mark.parametrize("value, type_name", [
    (np.array([1, 2], dtype=np.int64), "ndarray"),
    ([1.0, 2.0], "list"),
    (np.zeros((2, 2)), "ndarray"),
    (np.array([1.0], dtype=">f8"), "ndarray"),
    (1.5, "float"),
])
def test_array_setter_refusals(worked, value, type_name):
    with pytest.raises(TypeError) as e:
        worked.obj_values = value
    assert str(e.value) == f"'{type_name}' object is not an instance of 'ndarray'"
    assert notes(e) == ["while processing 'values'"]
    assert worked.obj_values.tolist() == [-1.5, 3.0]


def test_strided_array_refused(worked):
    with pytest.raises(TypeError) as e:
        worked.raw_energies = np.arange(6.0)[::2]
    assert str(e.value) == "The given array is not contiguous or is misaligned."
    assert notes(e) == []
    assert worked.raw_energies.tolist() == [-1.5, 3.0]


def test_properties_cannot_be_deleted(worked):
    for prop in ["obj_values", "raw_energies", "runtime", "sense"]:
        with pytest.raises(AttributeError, match="^property has no deleter$"):
            delattr(worked, prop)
    with pytest.raises(AttributeError):
        worked.counts = np.array([1], dtype=np.uint64)


def test_runtime_is_a_copy(make_solution):
    s = make_solution([("x", BIN, [1])], timing=(10, 0, 11, 500_000_000, 0.25))
    t = s.runtime
    assert type(t).__name__ == "PyTiming" and s.runtime is not t
    assert str(t) == "Timing(start=1970-01-01T00:00:10Z, stop=1970-01-01T00:00:11.5Z, qpu=0.25)"
    other = make_solution([("x", BIN, [1])])
    other.runtime = t
    assert str(other.runtime) == str(t)
    assert other == s


@pytest.mark.parametrize("value, text", [
    (None, "'None' is not an instance of 'PyTiming'"),
    (1.5, "'float' object is not an instance of 'PyTiming'"),
])
def test_runtime_refusals(worked, value, text):
    with pytest.raises(TypeError) as e:
        worked.runtime = value
    assert str(e.value) == text and notes(e) == ["while processing 'timing'"]


def test_sense(worked):
    assert worked.sense is _om.PySense.Min
    worked.sense = _om.PySense.Max
    assert worked.sense is _om.PySense.Max
    assert worked.obj_values.tolist() == [-1.5, 3.0]
    for bad in [1, "Max", _om.PyVtype.Binary]:
        with pytest.raises(TypeError, match="object is not an instance of 'PySense'") as e:
            worked.sense = bad
        assert notes(e) == ["while processing 'sense'"]


def test_variable_names(make_solution, worked):
    assert make_solution([]).variable_names == []
    assert worked.variable_names == ["x", "y", "z"]


@pytest.mark.parametrize("obj, feasible, sense, idx", [
    ([3.0, 1.0, 1.0, 2.0], [True] * 4, None, 1),
    ([3.0, 1.0, 1.0, 2.0], [True, False, True, True], None, 2),
    ([3.0, 1.0, 7.0, 2.0], [True] * 4, _om.PySense.Max, 2),
    ([1.0, 2.0], [False, False], None, None),
    ([1.0, 2.0], None, None, None),
    ([float("nan"), 5.0], [True, True], None, 1),
    ([4.0, float("-inf")], [True, True], None, 1),
])
def test_best_sample_idx(make_solution, obj, feasible, sense, idx):
    n = len(obj)
    s = make_solution([("x", REAL, [0.0] * n)], obj_values=obj, feasible=feasible, sense=sense)
    assert s.best_sample_idx == idx
    best = s.best()
    assert (best[0].sample.to_dict() if best else None) == (
        None if idx is None else s[idx].sample.to_dict())


# ---- equality, length, iteration, indexing ---------------------------------------------------


def columns(order=("x", "y")):
    data = {"x": ("x", BIN, [0, 1]), "y": ("y", REAL, [0.5, -0.0])}
    return [data[name] for name in order]


@pytest.mark.parametrize("kwargs_a, kwargs_b, equal", [
    ({}, {}, True),
    ({"cols": ("y", "x")}, {}, True),
    ({"feasible": []}, {}, True),
    ({"obj_values": []}, {}, False),
    ({"constraints": {"c1": [True, True]}}, {"constraints": {"c1": [True, True], "c2": [1, 1]}},
     False),
    ({"timing": (0, 0, 1, 0, None)}, {"timing": (0, 0, 1, 0, None)}, True),
    ({"timing": (0, 0, 1, 0, None)}, {"timing": (0, 0, 1, 0, 0.0)}, False),
    ({"sense": _om.PySense.Max}, {}, False),
    ({"counts": [1, 2]}, {"counts": [1, 3]}, False),
])
def test_equality_rules(make_solution, kwargs_a, kwargs_b, equal):
    def make(kwargs):
        kwargs = dict(kwargs)
        return make_solution(columns(kwargs.pop("cols", ("x", "y"))), **kwargs)

    a, b = make(kwargs_a), make(kwargs_b)
    assert (a == b) is equal and (b == a) is equal
    assert (a != b) is (not equal)


def test_equality_details(make_solution):
    base = make_solution(columns())
    swapped = make_solution([("x", BIN, [1, 0]), ("y", REAL, [-0.0, 0.5])])
    assert base != swapped  # the order of samples matters
    as_integer = make_solution([("x", INT, [0, 1]), ("y", REAL, [0.5, -0.0])])
    assert base != as_integer  # the kind matters
    zero = make_solution([("x", BIN, [0, 1]), ("y", REAL, [0.5, 0.0])])
    assert base == zero  # 0.0 equals -0.0
    nan = make_solution(columns(), obj_values=[float("nan"), 1.0])
    assert nan != nan and not (nan == nan)
    assert base == SolutionHolder(base) and SolutionHolder(zero) == base
    assert base != SolutionHolder(SolutionHolder(base))  # one level only
    assert (base == RaisingHolder()) is False
    for other in [None, 1, [1, 2]]:
        assert (base == other) is False and (base != other) is True
    with pytest.raises(TypeError):
        base < zero
    with pytest.raises(TypeError, match="unhashable"):
        hash(base)


def test_length_and_truth(make_solution, worked):
    assert len(worked) == 2 and bool(worked)
    empty = make_solution([], counts=[1, 2, 3])
    assert len(empty) == 0 and not empty
    assert list(empty) == [] and list(empty.results) == []


def test_iteration(worked):
    a, b = iter(worked), iter(worked)
    assert a is not b and iter(a) is a
    assert [str(r) for r in a] == ["[1, 3, 0.5]", "[0, 10, 2.25]"]
    assert next(b).counts == 2
    with pytest.raises(StopIteration):
        next(a)
    with pytest.raises(StopIteration):
        next(a)


@pytest.mark.parametrize("key, exc, text", [
    (-1, ValueError, "Expected a non-negative number, received: -1"),
    (2, IndexError, "Index 2 out of bounds"),
    (1.0, TypeError, "unsupported type for indexing"),
    (slice(0, 1), TypeError, "unsupported type for indexing"),
    ("0", TypeError, "unsupported type for indexing"),
    (2**63, TypeError, "unsupported type for indexing"),
])
def test_indexing_errors(worked, key, exc, text):
    with pytest.raises(exc) as e:
        worked[key]
    assert str(e.value) == text


def test_indexing(worked, make_solution):
    assert str(worked[True]) == "[0, 10, 2.25]"
    assert worked[0] is not worked[0]
    with pytest.raises(IndexError, match="^Index 0 out of bounds$"):
        make_solution([], counts=[1])[0]


def test_capsule_shares_the_cell(worked):
    twin = _om.PySolution._from_capsule(worked._to_capsule())
    assert twin is not worked and twin == worked
    twin.obj_values = np.array([5.0, 6.0])
    assert worked.obj_values.tolist() == [5.0, 6.0]
    twin.add_var("w", [1, 1], None)
    assert worked.variable_names == ["x", "y", "z", "w"]


def test_views_outlive_the_solution(make_solution):
    s = make_solution([("x", INT, [4, 5])], obj_values=[1.0, 2.0])
    view, samples, results = s[1], s.samples, s.results
    del s
    assert view.obj_value == 2.0 and view.sample[0] == 5
    assert samples.tolist() == [[4], [5]] and len(list(results)) == 2


# ---- texts -----------------------------------------------------------------------------------


def test_worked_tables(worked):
    assert str(worked) == WORKED_TABLE
    assert worked.print("column", 80, 5, 10, 10, "after") == WORKED_TABLE
    assert worked.print("row", 80, 5, 10, 10, "after") == WORKED_ROWS


def test_repr(make_solution, worked):
    assert repr(make_solution([])) == EMPTY_REPR
    assert repr(worked) == (
        "Solution(samples=[[1, 3, 0.5], [0, 10, 2.25]], obj_values=[-1.5, 3], "
        "raw_energies=[-1.5, 3], counts=[2, 1], constraints=[], variable_bounds=[], "
        "feasible=[True, False], runtime=None, n_samples=3, variable_names=[x, y, z], "
        "sense=Minimize)")


def test_print_hide_and_before(worked):
    hidden = worked.print("column", 80, 5, 10, 10, "hide")
    assert hidden.splitlines()[:3] == ["x  y    z", "1  3  0.5", "0 10 2.25"]
    before = worked.print("column", 80, 5, 10, 10, "before")
    assert before.splitlines()[0] == "feas  raw  obj count \u2502 x  y    z"


GOOD = ["column", 80, 5, 10, 10, "after"]


@pytest.mark.parametrize("index, value, exc, text, note", [
    (0, "Row", ValueError, "Invalid spec 'Row'. Expected one of 'row', 'column'.", "layout"),
    (0, 1, TypeError, "'int' object is not an instance of 'str'", "layout"),
    (5, "none", ValueError, "Invalid spec 'none'. Expected one of 'before', 'after', 'hide'.",
     "show_metadata"),
    (5, True, TypeError, "'bool' object is not an instance of 'str'", "show_metadata"),
    (1, -1, ValueError, "Expected a non-negative number, received: -1", "max_line_len"),
    (3, 10.0, TypeError, None, "max_lines"),
    (4, 2**64, OverflowError, None, "max_var_name_len"),
    (1, 4, ValueError, "`max_line_len needs` to be at least 5; actual value: 4", None),
    (2, 0, ValueError, "`max_col_len` needs to be at least 1; actual value: 0", None),
    (3, 0, ValueError, "`max_lines` needs to be at least 1; actual value: 0", None),
    (4, 0, ValueError, "`max_var_name_len` needs to be at least 1; actual value: 0", None),
])
def test_print_validation(worked, index, value, exc, text, note):
    args = list(GOOD)
    args[index] = value
    with pytest.raises(exc) as e:
        worked.print(*args)
    if text is not None:
        assert str(e.value) == text
    assert notes(e) == ([f"while processing '{note}'"] if note else [])


def test_print_validation_order(worked):
    with pytest.raises(ValueError, match="max_line_len needs"):
        worked.print("column", 4, 0, 0, 0, "after")
    with pytest.raises(ValueError, match="Invalid spec 'table'"):
        worked.print("table", 4, 0, 0, 0, "after")
    with pytest.raises(TypeError):
        worked.print("column", 80, 5, 10, 10)
    assert worked.print("column", 5, 5, 10, 10, "after").endswith("Total variables: 3")


@pytest.mark.parametrize("layout", ["row", "column"])
@pytest.mark.parametrize("placement", ["before", "after", "hide"])
def test_print_never_fails_on_narrow_options(make_solution, layout, placement):
    s = make_solution([("a_long_name", REAL, [10.0, -1.5, 1e300, float("nan")]),
                       ("i", INT, [-(2**62), 2**62, 0, 1]), ("b", BIN, [0, 1, 1, 0]),
                       ("s", SPIN, [1, -1, 1, -1])],
                      raw_energies=[float("-inf"), 2.0], obj_values=[10.0, -1.5, 0.0, 1e-300],
                      feasible=[True, False, True, False])
    for line in (5, 6, 7, 12):
        for col in (1, 2, 3, 4, 2**40):
            for lines in (1, 2, 2**63 - 1):
                for name in (1, 2, 2**63 - 1):
                    text = s.print(layout, line, col, lines, name, placement)
                    assert text.endswith("Total variables: 4")


def test_print_cells_at_width_three(make_solution):
    s = make_solution([("v", REAL, [10.0, -1.5, 7.25])], counts=[3, 2, 1])
    lines = s.print("column", 80, 3, 10, 10, "hide").splitlines()
    assert lines[:4] == ["   v", "10.0", "-1.5", " 7.2"]
