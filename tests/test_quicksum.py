import array
import math
import random
import struct

import numpy as np
import pytest

from holders import ExprHolder, VarHolder, linear_shape
from orvane_model import _om

V = _om.PyVtype
PyVariable = _om.PyVariable
PyExpression = _om.PyExpression
quicksum = _om.quicksum
NO_START = "start cannot be inferred and no active environment found."


@pytest.fixture
def xy(env):
    return PyVariable("x", V.Binary, env=env), PyVariable("y", V.Binary, env=env)


def test_signature():
    assert quicksum.__text_signature__ == "(iterable, start=None)"
    assert quicksum.__doc__ is None or quicksum.__doc__ == ""


def test_items_of_every_kind(xy):
    x, y = xy
    items = [x, y, 2, 0.5, True, np.float64(1.0), x + 1, ExprHolder(y * 2), VarHolder(x)]
    assert linear_shape(quicksum(items)) == (5.5, [("x", 3.0), ("y", 3.0)])
    assert linear_shape(quicksum(iter(items))) == (5.5, [("x", 3.0), ("y", 3.0)])


def test_environment_choice(env, xy):
    x, y = xy
    with pytest.raises(_om.PyStartCannotBeInferredError, match=f"^{NO_START}$"):
        quicksum([])
    with pytest.raises(_om.PyStartCannotBeInferredError):
        quicksum([1, 2])
    with env:
        e = quicksum([])
        assert e.environment == env and linear_shape(e) == (0.0, [])
        assert linear_shape(quicksum([1, 2])) == (3.0, [])
    assert quicksum([x, y]).environment == env
    assert quicksum([ExprHolder(x + 1)]).environment == env


def test_start_is_accumulated_in_place(xy):
    x, y = xy
    start = x + 1
    r = quicksum([y, x], start=start)
    assert r is not start and linear_shape(start) == (1.0, [("x", 2.0), ("y", 1.0)])
    r += 1
    assert start.get_offset() == 2.0
    empty = quicksum([], start)
    assert empty is not start and linear_shape(start) == (2.0, [("x", 2.0), ("y", 1.0)])
    assert linear_shape(quicksum([start, start], start=start)) == (8.0, [("x", 8.0), ("y", 4.0)])


def test_start_refusals(xy):
    for start in (0, xy[0]):
        with pytest.raises(TypeError, match="Expected \\(Py\\)Expression") as info:
            quicksum([], start=start)
        assert info.value.__notes__ == ["while processing 'start'"]


def test_failing_item_keeps_earlier_additions(xy):
    x, y = xy
    start = PyExpression(x.environment)
    with pytest.raises(TypeError):
        quicksum([x, "s", y], start=start)
    assert linear_shape(start) == (0.0, [("x", 1.0)])


def test_iterator_failure(env, xy):
    x, y = xy

    def gen():
        yield x
        yield y
        raise KeyError("boom")

    start = PyExpression(env)
    with pytest.raises(KeyError):
        quicksum(gen(), start)
    assert linear_shape(start) == (0.0, [("x", 1.0), ("y", 1.0)])
    with pytest.raises(KeyError):
        quicksum(gen())


def test_different_environments(xy):
    x, y = xy
    w = PyVariable("w", V.Binary, env=_om.PyEnvironment())
    with pytest.raises(_om.PyDifferentEnvsError, match="^different environments encountered$"):
        quicksum([x, w])
    start = PyExpression(x.environment)
    for bad in (w, w + 1):
        with pytest.raises(_om.PyDifferentEnvsError):
            quicksum([y, x, bad, x], start)
    assert linear_shape(start) == (0.0, [("x", 2.0), ("y", 2.0)])


def test_array_sources(env, xy):
    x, y = xy
    grid = np.array([[x, y], [x, 1]], dtype=object)
    assert linear_shape(quicksum(grid)) == (1.0, [("x", 2.0), ("y", 1.0)])
    for source in (array.array("d", [1.0]), bytearray(b"a")):
        with pytest.raises(AttributeError):
            quicksum(source, PyExpression(env))


def test_holder_with_wrong_content_during_inference(xy):
    with pytest.raises(TypeError, match="'int' object is not an instance of 'PyExpression'"):
        quicksum([ExprHolder(3)])


def test_a_lying_length_hint_only_caps_the_reservation(xy):
    class Liar:
        def __iter__(self):
            return iter(xy)

        def __length_hint__(self):
            return 2**62

    assert linear_shape(quicksum(Liar())) == (0.0, [("x", 1.0), ("y", 1.0)])


@pytest.mark.parametrize("seed", range(4))
def test_same_result_as_adding_one_item_at_a_time(env, seed):
    import random

    rng = random.Random(seed)
    xs = [PyVariable(f"v{i}", V.Integer, env=env) for i in range(30)]
    pool = [
        lambda: rng.choice(xs),
        lambda: rng.choice([0.1, -0.3, 7, 1e16]),
        lambda: rng.choice([0.1, -1.0, 0.0, 3.7]) * rng.choice(xs),
        lambda: rng.choice(xs) - rng.choice(xs) + 0.2,
        lambda: rng.choice(xs) * rng.choice(xs),
        lambda: rng.choice([0.5, -2.0]) * rng.choice(xs) * rng.choice(xs) + rng.choice(xs),
        lambda: (lambda a, b: a * b - a * b)(rng.choice(xs), rng.choice(xs)),  # a stored 0 pair
        lambda: rng.choice(xs) * rng.choice(xs) * 0,  # a quadratic part without pairs
    ]
    items = [rng.choice(pool)() for _ in range(300)]
    start = 0.7 * xs[5] + 0.1 * xs[20]
    expected = start * 1
    for item in items:
        expected += item
    got = quicksum(items, start=start)
    assert got.is_equal(expected) and linear_shape(start) == linear_shape(expected)

    def pairs(e):
        return [(a.name, b.name, c) for a, b, c in e.quadratic_items()]

    assert got.quadratic_items() and pairs(got) == pairs(expected)
    # The first item with a quadratic part lends it whole (its stored zero pairs included).
    first = next(i for i in items if isinstance(i, PyExpression) and i.has_quadratic())
    assert pairs(quicksum([first], start=xs[0] * 1)) == pairs(first)


def test_start_among_the_items_sees_the_sum_so_far(env):
    xs = [PyVariable(f"v{i}", V.Binary, env=env) for i in range(3)]
    start = PyExpression(env)
    quicksum([xs[2], xs[0], start, xs[1], start], start=start)
    # v2 + v0, doubled, plus v1, doubled
    assert linear_shape(start) == (0.0, [("v0", 4.0), ("v1", 2.0), ("v2", 4.0)])


def test_descending_order_is_not_quadratic(env):
    import time

    xs = [PyVariable(f"v{i}", V.Binary, env=env) for i in range(200_000)]

    def seconds(items):
        began = time.perf_counter()
        quicksum(items)
        return time.perf_counter() - began

    ascending = seconds(xs)
    # Item-by-item insertion below the largest index made this ~100 times slower than ascending.
    assert seconds(list(reversed(xs))) < 10 * ascending + 0.05
    # The same for quadratic rows.
    pairs = [xs[i] * xs[i + 1] for i in range(0, 100_000, 2)]
    ascending = seconds(pairs)
    assert seconds(list(reversed(pairs))) < 10 * ascending + 0.05


def _bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def _stored_bits(e):
    """Every stored term in stored order (zero biases included), biases as bit patterns."""
    return (
        _bits(e.get_offset()),
        [(v.name, _bits(c)) for v, c in e.linear_items()],
        e.has_quadratic(),
        [(a.name, b.name, _bits(c)) for a, b, c in e.quadratic_items()],
        [(tuple(v.name for v in vs), _bits(c)) for vs, c in e.higher_order_items()],
    )


def _nan(payload, negative=False):
    top = 0xFFF8 if negative else 0x7FF8
    return struct.unpack("<d", struct.pack("<Q", top << 48 | payload))[0]


SPECIAL = [0.0, -0.0, math.inf, -math.inf, math.nan, _nan(0x123), _nan(0x456, True), 1e308, -1e308,
           5e-324, 0.1, -0.3, 1.0]


@pytest.mark.parametrize("order", ["ascending", "descending", "shuffled"])
@pytest.mark.parametrize("seed", range(3))
def test_streamed_sum_is_bit_identical_to_adding_each_item(env, order, seed):
    rng = random.Random(seed * 10 + len(order))
    xs = [PyVariable(f"v{i}", V.Real, env=env) for i in range(40)]

    def coefficient():
        return rng.choice(SPECIAL) if rng.random() < 0.4 else rng.uniform(-4, 4)

    # (kind, first index, second index, coefficient); items are made from these as they are
    # consumed, so the streamed sum never sees a list of them.
    specs = []
    for _ in range(600):
        kind = rng.choice(["scaled", "scaled", "pair", "variable", "number", "affine"])
        specs.append((kind, rng.randrange(40), rng.randrange(40), coefficient()))
    if order == "shuffled":
        rng.shuffle(specs)
    else:
        specs.sort(key=lambda s: s[1], reverse=order == "descending")

    def make(spec):
        kind, i, j, c = spec
        if kind == "scaled":
            return c * xs[i]
        if kind == "pair":
            return c * xs[i] * xs[j]
        if kind == "variable":
            return xs[i]
        if kind == "number":
            return c
        return xs[i] - c * xs[j] + c

    for with_start in (False, True):
        start = (_nan(0x789) * xs[3] + xs[7] * xs[2]) if with_start else None
        expected = start * 1 if with_start else PyExpression(env)
        for spec in specs:
            expected += make(spec)
        got = quicksum((make(spec) for spec in specs), start)
        assert _stored_bits(got) == _stored_bits(expected)
        if with_start:
            assert _stored_bits(start) == _stored_bits(expected)


def test_streamed_items_are_not_kept_alive(env):
    xs = [PyVariable(f"v{i}", V.Binary, env=env) for i in range(50)]
    alive = 0
    most = 0

    class Counted(ExprHolder):
        def __init__(self, e):
            nonlocal alive, most
            super().__init__(e)
            alive += 1
            most = max(most, alive)

        def __del__(self):
            nonlocal alive
            alive -= 1

    total = quicksum(Counted((i + 1.0) * x) for i, x in enumerate(xs))
    assert linear_shape(total)[1][-1] == ("v49", 50.0)
    assert most <= 2 and alive == 0


def test_code_run_by_the_iteration_may_use_the_start(env):
    xs = [PyVariable(f"v{i}", V.Binary, env=env) for i in range(3)]
    start = xs[0] + 1

    def items():
        for x in xs:
            start.get_offset(), start.degree(), str(start)  # reads are safe meanwhile
            yield x
            yield start * 2

    result = quicksum(items(), start)
    assert result.environment == env and start.environment == env
    # The start's sum so far is put back whole, whatever the items read from it meanwhile.
    names = [v.name for v, _ in start.linear_items()]
    assert names == ["v0", "v1", "v2"]
