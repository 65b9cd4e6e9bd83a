"""The temporaries of a Python loop (`c * x`, `(c * x) * y`, `e += c * x * y`) take short paths;
each must leave what the general path leaves, bit for bit."""

import math
import random
import struct

import pytest

from orvane_model import _om

V = _om.PyVtype

COEFFICIENTS = [1.5, -2.0, 0.0, -0.0, math.inf, -math.inf, math.nan, -math.nan, 1e-310, 3]


def bits(f):
    return struct.pack("<d", f)


def stored(e):
    """Every stored term with the bits of its bias, in stored order."""
    return (
        bits(e.get_offset()),
        [(v.name, bits(c)) for v, c in e.linear_items()],
        [(a.name, b.name, bits(c)) for a, b, c in e.quadratic_items()],
        [(tuple(v.name for v in vs), bits(c)) for vs, c in e.higher_order_items()],
        e.degree(),
    )


@pytest.fixture
def variables(env):
    made = {
        name: _om.PyVariable(name, vtype, env=env)
        for name, vtype in [
            ("x", V.Binary), ("y", V.Binary), ("s", V.Spin), ("t", V.Spin),
            ("i", V.Integer), ("j", V.Integer), ("r", V.Real), ("q", V.Real),
        ]
    }
    made["nx"] = ~made["x"]
    return made


def test_number_times_variable_matches_the_scaled_expression(variables):
    for v in variables.values():
        for c in COEFFICIENTS:
            reference = v + 0.0
            reference *= c
            assert stored(c * v) == stored(reference), (v.name, c)
            assert stored(v * c) == stored(reference), (v.name, c)


def test_monomial_times_variable_matches_the_general_product(env, variables):
    for a in variables.values():
        for v in variables.values():
            for c in COEFFICIENTS:
                for k in (0.0, -0.0, 2.5, math.nan):
                    reference = c * a + k
                    reference *= v  # the general product, in place
                    label = (a.name, v.name, c, k)
                    assert stored((c * a + k) * v) == stored(reference), label
                    assert stored(v * (c * a + k)) == stored(reference), label
    for v in variables.values():
        for k in COEFFICIENTS:
            reference = _om.PyExpression.const(k, env)
            reference *= v
            assert stored(_om.PyExpression.const(k, env) * v) == stored(reference), (v.name, k)


def random_term(rng, xs):
    c = rng.choice(COEFFICIENTS + [rng.uniform(-3, 3) for _ in range(10)])
    kind = rng.randrange(6)
    if kind == 0:
        return c * rng.choice(xs) * rng.choice(xs)
    if kind == 1:
        return c * rng.choice(xs)
    if kind == 2:
        return c * rng.choice(xs) * rng.choice(xs) + rng.choice(xs) * rng.choice(xs) + c
    if kind == 3:  # beyond the small form: a higher-order term, or many pairs
        return c * rng.choice(xs) * rng.choice(xs) * rng.choice(xs)
    if kind == 4:
        return _om.quicksum(c * a * b for a in xs[:3] for b in xs[3:6])
    return (c * xs[4] * xs[5]) * 0.0  # a present, empty quadratic part


def test_adding_and_subtracting_temporaries_matches_the_general_forms(env, variables):
    xs = list(variables.values())
    rng = random.Random(5)
    for trial in range(60):
        e = _om.PyExpression(env)
        reference = _om.PyExpression(env)
        for _ in range(rng.randrange(1, 40)):
            term = random_term(rng, xs)
            if rng.randrange(3) == 0:
                e -= term
                reference = reference - term
            else:
                e += term
                reference = reference + term
            assert stored(e) == stored(reference), trial
        if not math.isnan(e.get_offset()):
            assert e.is_equal(reference) == reference.is_equal(reference)


def test_adding_a_temporary_of_another_environment_fails_alike(env, variables):
    other = _om.PyEnvironment()
    a = _om.PyVariable("a", V.Binary, env=other)
    b = _om.PyVariable("b", V.Integer, env=other)
    e = 2.0 * variables["x"] * variables["y"]
    before = stored(e)
    for term in (3.0 * a * b, 3.0 * a, _om.PyExpression.const(1.0, other)):
        with pytest.raises(Exception) as general:
            e + term
        for in_place in ("__iadd__", "__isub__"):
            with pytest.raises(Exception) as short:
                getattr(e, in_place)(term)
            assert type(short.value) is type(general.value)
            assert str(short.value) == str(general.value)
            assert stored(e) == before
        with pytest.raises(Exception) as general:
            (2.0 * a) * variables["x"]
        with pytest.raises(Exception) as reference:
            t = 2.0 * a
            t *= variables["x"]
        assert type(general.value) is type(reference.value)
        assert str(general.value) == str(reference.value)


def test_adding_an_expression_of_the_same_cell_adds_its_value_from_before(variables):
    x, y = variables["x"], variables["i"]
    e = 1.5 * x * y + 2.0
    twin = _om.PyExpression._from_capsule(e._to_capsule())
    e += twin
    expected = 1.5 * x * y + 2.0
    expected = expected + expected
    assert stored(e) == stored(expected)
    assert stored(twin) == stored(e)


def test_variable_times_variable_matches_the_general_product(variables):
    for a in variables.values():
        for b in variables.values():
            reference = a + 0.0
            reference *= b
            assert stored(a * b) == stored(reference), (a.name, b.name)


def cell_of(e):
    """The same value in an expression of its own cell (built through the general paths)."""
    copy = _om.PyExpression(e.environment)
    copy += e
    return copy


READS = [
    ("str", str),
    ("degree", lambda e: e.degree()),
    ("num_variables", lambda e: e.num_variables),
    ("variables", lambda e: [v.name for v in e.variables()]),
    ("items", lambda e: [(str(t), bits(c)) for t, c in e.items()]),
    ("evaluate_sample", lambda e: bits(e.evaluate_sample({"x": 1.0, "y": 1.0, "i": 2.0,
                                                          "r": -1.5, "s": -1.0}))),
    ("encode", lambda e: len(e.encode())),
    ("constraint", lambda e: str(e <= 3.0)),
    ("deep_clone", lambda e: stored(_om.PyExpression.deep_clone_many([e])[0])),
]


@pytest.mark.parametrize("name, read", READS, ids=[r[0] for r in READS])
def test_a_temporary_reads_as_its_value(variables, name, read):
    x, y, i, r, s = (variables[k] for k in ("x", "y", "i", "r", "s"))
    for term in (2.5 * x * y, -1.0 * i * i, 3.0 * r, s * s, 0.0 * x, x * ~x, 4.0 * i * r):
        assert read(term) == read(cell_of(term))


def test_a_temporary_handed_out_shares_one_value_with_every_holder(variables):
    x, y = variables["x"], variables["y"]
    t = 2.0 * x * y
    twins = [_om.PyExpression._from_capsule(t._to_capsule()) for _ in range(3)]
    t += 1.0
    for twin in twins:
        assert stored(twin) == stored(t)
    twins[0] += x
    assert t.get_linear(x) == 1.0
    assert all(stored(twin) == stored(t) for twin in twins)


def test_a_temporary_handed_out_by_several_threads_gets_one_cell(variables):
    import threading

    x, y = variables["x"], variables["y"]
    for _ in range(20):
        t = 2.0 * x * y
        twins = []
        barrier = threading.Barrier(4)

        def take():
            barrier.wait()
            twins.append(_om.PyExpression._from_capsule(t._to_capsule()))

        threads = [threading.Thread(target=take) for _ in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        t += 5.0
        assert [twin.get_offset() for twin in twins] == [5.0] * 4


def test_a_temporary_as_the_start_of_quicksum_receives_the_sum(variables):
    x, y = variables["x"], variables["y"]
    t = 2.0 * x
    total = _om.quicksum([x, t, 3.0 * y], start=t)
    # The start among the items contributes the sum reached so far: 2x + x, doubled.
    assert t.get_linear(x) == 6.0 and t.get_linear(y) == 3.0
    assert stored(total) == stored(t)


def test_a_temporary_changed_in_place_matches_the_general_forms(variables):
    x, y, i = variables["x"], variables["y"], variables["i"]
    for change in ("__iadd__", "__isub__", "__imul__"):
        for operand in (1.5, x, 2.0 * y, 3.0 * x * i, _om.PyExpression.const(2.0, x.environment)):
            t = 2.0 * x * i
            reference = cell_of(t)
            assert getattr(t, change)(operand) is t
            getattr(reference, change)(operand)
            assert stored(t) == stored(reference), (change, str(operand))
    t = 3.0 * i
    t **= 2
    reference = cell_of(3.0 * i)
    reference **= 2
    assert stored(t) == stored(reference)


def test_quicksum_of_temporaries_matches_the_sum_of_their_expressions(env, variables):
    xs = list(variables.values())
    rng = random.Random(9)
    for trial in range(40):
        terms = [rng.choice(COEFFICIENTS) * rng.choice(xs) * rng.choice(xs)
                 if rng.randrange(3) else rng.choice(COEFFICIENTS) * rng.choice(xs)
                 for _ in range(rng.randrange(1, 30))]
        start = rng.choice([None, 1.5 * xs[0], 2.0 * xs[4] * xs[5]])
        reference_start = None if start is None else cell_of(start)
        total = _om.quicksum(terms, start=start)
        reference = _om.quicksum([cell_of(t) for t in terms], start=reference_start)
        assert stored(total) == stored(reference), trial


# Operations that read two values together (equality, evaluation against a solution) on
# temporaries that have no cell yet, that got one (a second holder), and on ordinary expressions.
@pytest.mark.parametrize("left", ["inline", "with cell", "plain"])
@pytest.mark.parametrize("right", ["inline", "with cell", "plain"])
def test_two_value_reads_take_temporaries(env, left, right):
    x = _om.PyVariable("x", V.Binary, env=env)
    y = _om.PyVariable("y", V.Binary, env=env)

    def make(kind):
        e = 3 * x * y
        if kind == "with cell":
            held = [e]
            e += 0  # a write gives it its cell, shared with `held`
            assert held[0] is e
        elif kind == "plain":
            e = e + 0
        return e

    a, b = make(left), make(right)
    assert a.equal_contents(b) and a.is_equal(b)
    m = _om.PyModel("m", _om.PySense.Min, None)
    m.add_variable("x", V.Binary)
    m.add_variable("y", V.Binary)
    sol = _om.PySolution.from_dicts([{"x": 1, "y": 1}, {"x": 1, "y": 0}], None, m, None, None,
                                    None, None, None)
    assert list(a.evaluate(sol)) == [3.0, 0.0]
    assert b.evaluate_sample(sol.samples[0]) == 3.0
