"""PyModel.add_variable, add_variable_with_fallback and add_variables: types, bounds, fallback
names, shapes and the NumPy arrays of new variables."""

import itertools
import os

import numpy as np
import pytest

from orvane_model import _om

V = _om.PyVtype
Unb = _om.PyUnbounded


@pytest.fixture
def model(env):
    return _om.PyModel("m", _om.PySense.Min, env)


def bounds(v):
    b = v.bounds
    return (b.lower, b.upper)


@pytest.mark.parametrize("kwargs,expected", [
    ({}, "Bounds(lower=0, upper=1)"),
    ({"vtype": None}, "Bounds(lower=0, upper=1)"),
    ({"vtype": V.Spin}, "Bounds(lower=-1, upper=1)"),
    ({"vtype": V.Integer}, "Bounds(lower=0, upper=Unbounded)"),
    ({"vtype": V.Integer, "lower": None, "upper": 5}, "Bounds(lower=0, upper=5)"),
    ({"vtype": V.Integer, "lower": Unb}, "Bounds(lower=Unbounded, upper=Unbounded)"),
    ({"vtype": V.Real, "lower": Unb, "upper": 2.5}, "Bounds(lower=Unbounded, upper=2.5)"),
    ({"vtype": V.Real, "lower": True, "upper": 3}, "Bounds(lower=1, upper=3)"),
    ({"vtype": V.Integer, "lower": None, "upper": None}, "Bounds(lower=0, upper=Unbounded)"),
])
def test_types_and_bounds(model, kwargs, expected):
    x = model.add_variable("x", **kwargs)
    assert str(x.bounds) == expected
    assert x.vtype is (kwargs.get("vtype") or V.Binary)
    assert model.environment.get_variable("x").id == x.id


@pytest.mark.parametrize("kwargs,exc,message", [
    ({"lower": 0}, _om.PyVariableCreationError, "invalid bounds: cannot set bounds for vtype Binary"),
    ({"vtype": V.Spin, "upper": 1}, _om.PyVariableCreationError, "cannot set bounds for vtype Spin"),
    ({"vtype": V.Integer, "upper": 2.5}, _om.PyVariableCreationError,
     "Invalid upper bound for integer variable."),
    ({"vtype": V.Real, "lower": "0"}, _om.PyOrvaneModelError,
     "Expected float, None, or 'Unbounded'"),
    ({"vtype": 3}, TypeError, "'int' object is not an instance of 'PyVtype'"),
    ({"vtype": V.InvertedBinary}, _om.PyOrvaneModelError, "cannot create an inverted binary"),
])
def test_refused_requests_create_nothing(model, kwargs, exc, message):
    with pytest.raises(exc, match=message.replace("(", r"\(").replace(")", r"\)")):
        model.add_variable("x", **kwargs)
    assert model.environment.num_variables == 0


@pytest.mark.parametrize("name,exc", [
    ("", _om.PyVariableNamesError),
    ("1x", _om.PyVariableNamesError),
    ("x-y", _om.PyVariableNamesError),
    (3, TypeError),
])
def test_names_are_checked(model, name, exc):
    with pytest.raises(exc):
        model.add_variable(name)


def test_a_taken_name_and_the_fallback(model):
    x = model.add_variable("x")
    with pytest.raises(_om.PyVariableExistsError, match="variable exists: x"):
        model.add_variable("x")
    fallback = model.add_variable_with_fallback("x", V.Integer, upper=3)
    assert fallback.name.startswith("x_") and fallback.name != "x_"
    assert fallback.vtype is V.Integer and str(fallback.bounds) == "Bounds(lower=0, upper=3)"
    # The retry uses the same fallback name, which is now taken.
    with pytest.raises(_om.PyVariableExistsError):
        model.add_variable_with_fallback("x")
    assert model.environment.num_variables == 2
    assert x.name == "x"


def names(arr):
    return [v.name for v in arr.flat]


@pytest.mark.parametrize("shape,kwargs,expected_shape,expected", [
    (3, {}, (3,), ["x0", "x1", "x2"]),
    ((2, 2), {}, (2, 2), ["x0,0", "x0,1", "x1,0", "x1,1"]),
    ([2, 2], {"delimiter": "_"}, (2, 2), ["x0_0", "x0_1", "x1_0", "x1_1"]),
    ((1, 2), {"delimiter": ""}, (1, 2), ["x00", "x01"]),
    ((), {}, (), ["x"]),
    (0, {}, (0,), []),
    ((2, 0, 3), {}, (2, 0, 3), []),
    ((11,), {}, (11,), [f"x{i}" for i in range(11)]),
    (np.int64(2), {}, (2,), ["x0", "x1"]),
])
def test_shapes_and_names(model, shape, kwargs, expected_shape, expected):
    arr = model.add_variables("x", shape, **kwargs)
    assert isinstance(arr, np.ndarray) and arr.dtype == object
    assert arr.shape == expected_shape
    assert names(arr) == expected
    assert model.environment.num_variables == len(expected)
    # Row-major creation: indices increase along the flat order.
    ids = [v.id for v in arr.flat]
    assert ids == sorted(ids)
    assert all(type(v) is _om.PyVariable for v in arr.flat)


def test_element_type_and_bounds_apply_to_every_element(model):
    arr = model.add_variables("n", (2, 3), V.Integer, lower=-1, upper=Unb)
    assert {str(v.bounds) for v in arr.flat} == {"Bounds(lower=-1, upper=Unbounded)"}
    assert all(v.vtype is V.Integer for v in arr.flat)


def test_a_bad_delimiter_fails_at_the_first_element(model):
    with pytest.raises(_om.PyVariableNamesError, match="x0-0"):
        model.add_variables("x", (2, 2), delimiter="-")
    assert model.environment.num_variables == 0


def test_repeated_calls_collide_unless_with_fallback(model):
    model.add_variables("x", 2)
    with pytest.raises(_om.PyVariableExistsError, match="x0"):
        model.add_variables("x", 2)
    again = model.add_variables("x", 2, with_fallback=True)
    assert all(n.startswith(f"x{i}_") for i, n in enumerate(names(again)))


def test_base_names_can_collide_across_calls(model):
    model.add_variables("x", 11)
    with pytest.raises(_om.PyVariableExistsError, match="x10"):
        model.add_variables("x1", 1)


def test_a_failed_element_keeps_the_earlier_ones(model):
    model.add_variable("x1")
    with pytest.raises(_om.PyVariableExistsError):
        model.add_variables("x", 3)
    assert model.environment.num_variables == 2


@pytest.mark.parametrize("shape,exc", [
    ((2**62, 4), ValueError),
    ((2**63,), ValueError),
    ((0, 2**62, 2**62), ValueError),
    ((10**15,), MemoryError),
    ((1,) * 70, ValueError),
])
def test_shapes_too_large_are_refused_before_any_variable(model, shape, exc):
    with pytest.raises(exc):
        model.add_variables("x", shape)
    assert model.environment.num_variables == 0


@pytest.mark.parametrize("shape", [-1, (2, -1), "ab", 1.5, (1.5,), None, [[1]]])
def test_shapes_of_no_variant_are_refused(model, shape):
    with pytest.raises(TypeError) as err:
        model.add_variables("x", shape)
    assert "failed to extract enum Shape ('Tuple | Single')" in str(err.value)
    assert "while processing 'shape'" in err.value.__notes__
    assert model.environment.num_variables == 0


@pytest.mark.parametrize("kwargs,param", [
    ({"with_fallback": 1}, "with_fallback"),
    ({"delimiter": 1}, "delimiter"),
    ({"vtype": "Binary"}, "vtype"),
    ({"upper": "1"}, "upper"),
])
def test_argument_errors_name_their_parameter(model, kwargs, param):
    with pytest.raises((TypeError, _om.PyOrvaneModelError)) as err:
        model.add_variables("x", 2, **kwargs)
    assert f"while processing '{param}'" in err.value.__notes__
    assert model.environment.num_variables == 0


def test_the_array_holds_new_references(model):
    import sys
    arr = model.add_variables("x", 3)
    v = arr[1]
    assert sys.getrefcount(v) == 3  # the array, `v` and the call's argument
    del arr
    assert sys.getrefcount(v) == 2


# ---- batches larger than one creation step ------------------------------------------------------

def test_large_shapes_name_and_index_in_row_major_order(model):
    first = model.add_variable("y")
    grid = model.add_variables("x", (3, 5000), delimiter="_")
    assert grid.shape == (3, 5000)
    flat = grid.ravel()
    assert [v.name for v in flat[4095:4098]] == ["x0_4095", "x0_4096", "x0_4097"]
    assert flat[-1].name == "x2_4999" and flat[5000].name == "x1_0"
    assert [v.id for v in flat] == list(range(first.id + 1, first.id + 1 + 15000))
    assert model.environment.num_variables == 15001


def test_a_failure_after_the_first_step_keeps_the_elements_before_it(model):
    model.add_variable("x9000")
    with pytest.raises(_om.PyVariableExistsError, match="x9000"):
        model.add_variables("x", 10000)
    assert model.environment.num_variables == 9001
    again = model.add_variables("x", 10000, with_fallback=True)
    names = [v.name for v in again]
    assert all(n.startswith(f"x{i}_") for i, n in enumerate(names[:9001]))
    assert names[9001:] == [f"x{i}" for i in range(9001, 10000)]
    assert model.environment.num_variables == 19001


# ---- the batch against one-by-one additions ------------------------------------------------------

def grid_names(base, shape, delimiter):
    shape = (shape,) if isinstance(shape, int) else shape
    return [base + delimiter.join(map(str, idx))
            for idx in itertools.product(*(range(d) for d in shape))]


def contents(model):
    return [(v.name, v.id, v.vtype, str(v.bounds)) for v in model.environment.variables()]


def outcome(call):
    try:
        call()
    except Exception as err:  # noqa: BLE001 - the test compares whatever is raised
        return type(err), str(err)
    return None


@pytest.mark.parametrize("shape,kwargs,taken", [
    (0, {}, []),
    ((3, 0), {}, ["x0,0"]),
    ((), {}, []),
    (7, {"vtype": V.Real, "lower": Unb}, ["y"]),
    ((2, 3, 4), {"vtype": V.Integer, "upper": 5}, ["y"]),
    ((4,), {}, ["x2"]),
    ((2, 2), {"vtype": V.Spin}, ["x0,0"]),
    ((2, 2), {"lower": 1}, []),
    ((2, 2), {"delimiter": "-"}, []),
    # A name made twice within the batch: "x111" is (1, 11) and (11, 1).
    ((12, 12), {"delimiter": ""}, ["y"]),
    ((3, 11, 101), {"delimiter": "_"}, []),
    # Digits in the delimiter: names still count up in their last component alone.
    ((2, 12), {"delimiter": "9"}, ["x1910"]),
    # Taken names in a later creation step, and at its first element.
    ((3, 5000), {"delimiter": "_"}, ["x1_2500"]),
    ((2, 4096), {}, ["x1,0"]),
    ((5000,), {"vtype": V.Integer}, ["x4999"]),
])
def test_the_batch_matches_one_by_one_additions(shape, kwargs, taken):
    batch = _om.PyModel("m", _om.PySense.Min, None)
    single = _om.PyModel("m", _om.PySense.Min, None)
    for model in (batch, single):
        for name in taken:
            model.add_variable(name)
    delimiter = kwargs.get("delimiter", ",")
    request = {k: v for k, v in kwargs.items() if k != "delimiter"}
    made = []
    got = outcome(lambda: made.append(batch.add_variables("x", shape, **kwargs)))

    def one_by_one():
        for name in grid_names("x", shape, delimiter):
            single.add_variable(name, **request)

    assert got == outcome(one_by_one)
    assert contents(batch) == contents(single)
    # The next index too.
    assert batch.add_variable("z").id == single.add_variable("z").id
    if got is None:
        assert names(made[0]) == grid_names("x", shape, delimiter)


@pytest.mark.parametrize("base,shape,delimiter", [
    ("", 3, ","), ("1x", (2, 2), ","), ("x y", (), ","), ("\u00e9", 2, ","), ("x", (2, 2), " "),
])
def test_an_invalid_name_pattern_fails_at_the_first_element(model, base, shape, delimiter):
    first = grid_names(base, shape, delimiter)[0]
    with pytest.raises(_om.PyVariableNamesError) as want:
        _om.PyModel("m", _om.PySense.Min, None).add_variable(first)
    with pytest.raises(_om.PyVariableNamesError) as got:
        model.add_variables(base, shape, delimiter=delimiter)
    assert str(got.value) == str(want.value)
    assert model.environment.num_variables == 0


# ---- element names against the name rule --------------------------------------------------------

def element_name_cases():
    # Base names empty, valid, or invalid from the start or later; delimiters starting with each
    # class of character the rule tells apart; 0-D to 3-D shapes (multi-digit components too).
    # Each grid fresh, and, where its second name is valid, with that name taken first: a batch
    # of valid names then stops there, keeping the first element.
    bases = ["", "x", "X_1(", "1x", "x-"]
    delimiters = ["a", "Ab", "9", "9a", "_", ",", "(", ")", "", "-", "a-", "\u00e9"]
    shapes = [(), 3, (2, 2), (2, 1, 3), (1, 12)]
    for base, delimiter, shape in itertools.product(bases, delimiters, shapes):
        label = f"{base!r}-{delimiter!r}-{shape}"
        yield pytest.param(base, shape, delimiter, [], id=label)
        second = grid_names(base, shape, delimiter)[1:2]
        if second and outcome(lambda: _om.PyModel("m", _om.PySense.Min, None).add_variable(
                second[0])) is None:
            yield pytest.param(base, shape, delimiter, second, id=label + "-second-taken")


@pytest.mark.parametrize("base,shape,delimiter,taken", list(element_name_cases()))
def test_element_names_obey_the_name_rule_as_one_by_one_additions(base, shape, delimiter, taken):
    batch = _om.PyModel("m", _om.PySense.Min, None)
    single = _om.PyModel("m", _om.PySense.Min, None)
    for model in (batch, single):
        for name in taken:
            model.add_variable(name)
    made = []
    got = outcome(lambda: made.append(batch.add_variables(base, shape, delimiter=delimiter)))

    def one_by_one():
        for name in grid_names(base, shape, delimiter):
            single.add_variable(name)

    # The same exception class and message (naming the element), the same variables kept.
    assert got == outcome(one_by_one)
    assert contents(batch) == contents(single)
    assert batch.add_variable("z").id == single.add_variable("z").id
    if got is None:
        assert names(made[0]) == grid_names(base, shape, delimiter)


def test_an_empty_base_with_a_letter_delimiter_makes_no_variable(model):
    # Every name would start with a digit ("0a0"), which no variable name may.
    with pytest.raises(_om.PyVariableNamesError,
                       match="variable name '0a0' invalid: must start with an alphabetic"):
        model.add_variables("", (2, 2), delimiter="a")
    assert model.environment.num_variables == 0


# ---- room given back after a request stops early -------------------------------------------------

# Under AddressSanitizer (the children see the same LD_PRELOAD) freed memory waits in a quarantine
# and the sanitizer maps memory of its own: the paths still run, but the figures say nothing.
UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")


def test_a_clash_gives_back_the_room_made_for_the_rest(run_isolated):
    # 10^7 elements requested, 9,000 made before the clash: the name index made for the whole
    # request (about 130 MB) must not stay.
    run_isolated("""
        import os, re
        import numpy  # noqa: F401 - loaded before the figures are taken
        from orvane_model import _om

        UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")

        def rss_mb():
            with open("/proc/self/status") as f:
                return int(re.search(r"VmRSS:\\s+(\\d+)", f.read()).group(1)) / 1024

        m = _om.PyModel("m", _om.PySense.Min, None)
        m.add_variable("x9000")
        before = rss_mb()
        try:
            m.add_variables("x", 10**7)
        except _om.PyVariableExistsError:
            pass
        else:
            raise AssertionError("x9000 did not clash")
        assert m.environment.num_variables == 9001
        growth = rss_mb() - before
        assert UNDER_ASAN or growth < 40, f"{growth:.0f} MB kept for 9,001 variables"
        m.add_variables("y", 1000)
    """)


@pytest.mark.skipif(UNDER_ASAN, reason="the sanitizer's own mappings fail under the cap")
def test_a_memory_failure_gives_back_the_room_made_for_the_rest(run_isolated):
    # The address space is capped below what the records of 10^7 elements need: the request
    # fails with MemoryError part-way, and the record blocks and index made for it go.
    run_isolated("""
        import re, resource
        import numpy  # noqa: F401 - loaded before the figures are taken
        from orvane_model import _om

        def vm_mb():
            with open("/proc/self/status") as f:
                return int(re.search(r"VmSize:\\s+(\\d+)", f.read()).group(1)) / 1024

        m = _om.PyModel("m", _om.PySense.Min, None)
        m.add_variable("y")
        before = vm_mb()
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        resource.setrlimit(resource.RLIMIT_AS, (int((before + 400) * 2**20), hard))
        try:
            m.add_variables("x", 10**7)
        except MemoryError:
            pass
        else:
            raise AssertionError("no memory failure")
        finally:
            resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        kept = m.environment.num_variables - 1
        assert kept < 10**7
        growth = vm_mb() - before
        assert growth < 100, f"{growth:.0f} MB of address space kept for {kept:,} variables"
        more = m.add_variables("z", 1000)
        assert more[-1].id == m.environment.num_variables - 1
    """)


def test_ctrl_c_gives_back_the_room_made_for_the_rest(run_isolated):
    # A Ctrl-C from another process part-way through 10^7 elements: what stays is within a loose
    # margin of what a request for exactly the kept elements leaves.
    run_isolated("""
        import os, re, signal, subprocess, sys
        import numpy  # noqa: F401 - loaded before the figures are taken
        from orvane_model import _om

        # A child of a shell's background job starts with SIGINT ignored.
        signal.signal(signal.SIGINT, signal.default_int_handler)

        UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")

        def rss_mb():
            with open("/proc/self/status") as f:
                return int(re.search(r"VmRSS:\\s+(\\d+)", f.read()).group(1)) / 1024

        m = _om.PyModel("m", _om.PySense.Min, None)
        before = rss_mb()
        sender = subprocess.Popen([sys.executable, "-c", "import os, signal, time; "
                                   f"time.sleep(0.1); os.kill({os.getpid()}, signal.SIGINT)"])
        try:
            m.add_variables("x", 10**7)
        except KeyboardInterrupt:
            pass
        else:
            raise AssertionError("no signal arrived")
        finally:
            sender.wait()
        kept = m.environment.num_variables
        assert 0 < kept < 10**7
        assert m.environment.get_variable(f"x{kept - 1}").id == kept - 1
        interrupted = rss_mb() - before

        exact = _om.PyModel("m", _om.PySense.Min, None)
        before = rss_mb()
        exact.add_variables("x", kept)  # the array dropped at once
        needed = rss_mb() - before
        report = f"{interrupted:.0f} MB kept, {needed:.0f} MB needed"
        assert UNDER_ASAN or interrupted < needed + 40, report
    """)
