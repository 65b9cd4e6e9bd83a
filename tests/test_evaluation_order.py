"""Evaluation meets a sample's names term by term, and counts and lists of an expression's
variables are kept between reads: both must answer exactly as a fresh full walk would."""

import random

import pytest

from orvane_model import _om

V = _om.PyVtype


@pytest.fixture
def xyz():
    env = _om.PyEnvironment()
    return (
        _om.PyVariable("x", V.Binary, env=env),
        _om.PyVariable("y", V.Binary, env=env),
        _om.PyVariable("z", V.Integer, env=env),
    )


# The name reported is the first missing one along the variable order: linear terms by index,
# then quadratic rows (row before partner), then higher-order keys.
@pytest.mark.parametrize(
    "build, present, missing",
    [
        (lambda x, y, z: y + x * z, {}, "y"),
        (lambda x, y, z: z + y * z + x * y * z, {"y": 1, "z": 2}, "x"),
        (lambda x, y, z: z + y * z + x * y * z, {"y": 1}, "z"),
        (lambda x, y, z: 3 * y * z + x * z, {"x": 1}, "z"),
        (lambda x, y, z: 3 * y * z + x * z, {"z": 1}, "x"),
        (lambda x, y, z: y * z - y * z + x, {"x": 1, "z": 1}, "y"),  # a zero-bias pair asks
        (lambda x, y, z: ~x * y, {"~x": 1, "y": 1}, "x"),  # the partner's name
    ],
)
def test_first_missing_name(xyz, build, present, missing):
    e = build(*xyz)
    expected = f"^variable does not exist: {missing}$"
    with pytest.raises(_om.PyVariableNotExistingError, match=expected):
        e.evaluate_sample(present)


def test_counts_and_lists_follow_in_place_changes(xyz):
    x, y, z = xyz
    env = x.environment
    more = [_om.PyVariable(f"w{i}", V.Real, env=env) for i in range(6)]
    pool = [x, y, z, ~x] + more
    rng = random.Random(3)
    e = _om.PyExpression(env)
    for _ in range(200):
        v = rng.choice(pool)
        op = rng.randrange(5)
        if op == 0:
            e += v
        elif op == 1:
            e -= 2.5 * v
        elif op == 2:
            e *= v if e.degree() < 3 else 0.5
        elif op == 3:
            e += v * rng.choice(pool)
        else:
            e = e - e if rng.random() < 0.1 else e
        fresh = e + 0  # a new expression, listed from scratch
        assert e.num_variables == fresh.num_variables
        assert [w.name for w in e.variables()] == [w.name for w in fresh.variables()]
        assert e.num_variables == e.num_variables  # a second read, from the kept list
