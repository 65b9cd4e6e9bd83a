"""PyModel.substitute: which variables stay in the environment afterwards, and that the model
reads back from its bytes after any sequence of substitutions."""

import random

import pytest

from orvane_model import _om

B, I, R = _om.PyVtype.Binary, _om.PyVtype.Integer, _om.PyVtype.Real


@pytest.fixture
def model(env):
    return _om.PyModel("m", _om.PySense.Min, env)


def names(env):
    return [v.name for v in env.variables()]


# Each case: the objective, the replaced variable and its replacement over binaries x, y and
# ~x (created before the case runs), and the variables of the environment afterwards.
@pytest.mark.parametrize("objective,target,replacement,kept", [
    # The replacement names x though the substituted model does not: x stays, and the
    # caller's replacement stays usable.
    (lambda x, nx, y: y + 0, "x", lambda x, nx, y: x + 1, ["x", "y", "~x"]),
    # ~x is still named: x stays, or the model would hold an inverted variable without partner.
    (lambda x, nx, y: nx + y, "x", lambda x, nx, y: 1 - y, ["x", "y", "~x"]),
    # ~x is named by nothing but is in the environment: the same holds.
    (lambda x, nx, y: x + y, "x", lambda x, nx, y: 1 - y, ["x", "y", "~x"]),
    # ~x replaced by its complement goes (x keeps its link to it, which encoding leaves out).
    (lambda x, nx, y: nx + y, "~x", lambda x, nx, y: 1 - x, ["x", "y"]),
    # Named by the replacement, ~x stays too.
    (lambda x, nx, y: nx * y, "~x", lambda x, nx, y: nx + y, ["x", "y", "~x"]),
    # Named by nothing, y goes.
    (lambda x, nx, y: x + y, "y", lambda x, nx, y: 2 * x, ["x", "~x"]),
])
def test_what_stays_in_the_environment(model, objective, target, replacement, kept):
    x, y = model.add_variable("x", B), model.add_variable("y", B)
    nx = ~x
    model.set_objective(objective(x, nx, y))
    rep = replacement(x, nx, y)
    text = str(rep)
    model.substitute(model.get_variable(target), rep)
    assert names(model.environment) == kept
    assert str(rep) == text
    assert_reads_back(model)


def test_the_variable_leaves_its_own_environment(model):
    # The objective may come from another environment: the replaced variable leaves that one,
    # and the model's own environment keeps every variable.
    model.add_variable("a", B)
    other = _om.PyEnvironment()
    z = _om.PyVariable("z", B, env=other)
    w = _om.PyVariable("w", B, env=other)
    model.set_objective(z + w)
    model.substitute(z, w + 1)
    assert str(model.objective) == "2 w + 1"
    assert names(model.environment) == ["a"] and names(other) == ["w"]


def random_expression(rng, pool):
    e = rng.uniform(-3, 3) + 0 * pool[0]
    for _ in range(rng.randint(0, 4)):
        term = float(rng.randint(-4, 4))
        for v in rng.sample(pool, rng.randint(1, min(3, len(pool)))):
            term = term * v
        e = e + term
    return e


def assert_reads_back(m):
    back = _om.PyModel.decode(m.encode())
    assert back.environment.equal_contents(m.environment)
    assert back.objective.equal_contents(m.objective)
    got, want = list(back.constraints.items()), list(m.constraints.items())
    assert [name for name, _ in got] == [name for name, _ in want]
    for (_, a), (_, b) in zip(got, want):
        # Decoding moves a constant that substitution left on the left-hand side to the right.
        constant = b.lhs.get_offset()
        assert a.comparator == b.comparator and a.rhs == b.rhs - constant
        assert a.lhs.equal_contents(b.lhs - constant)


def test_every_substituted_model_reads_back():
    rng = random.Random(25)
    for _ in range(200):
        env = _om.PyEnvironment()
        m = _om.PyModel("m", _om.PySense.Min, env)
        binaries = [m.add_variable(f"b{k}", B) for k in range(3)]
        m.add_variable("i", I, lower=0, upper=5)
        m.add_variable("r", R)
        for b in rng.sample(binaries, rng.randint(0, 3)):
            ~b
        m.set_objective(random_expression(rng, env.variables()))
        for k in range(2):
            m.add_constraint(random_expression(rng, env.variables()) <= rng.randint(-2, 2))
        for _ in range(3):
            pool = env.variables()
            target = rng.choice(pool)
            rep = random_expression(rng, pool)
            if rng.random() < 0.4:
                # The target itself, or its partner, in the replacement.
                partner = ("~" + target.name if target.vtype == B else target.name[1:])
                if partner in names(env) and rng.random() < 0.5:
                    rep = rep + env.get_variable(partner)
                else:
                    rep = rep + target
            m.substitute(target, rep)
            str(rep)  # every variable of the replacement is still there
            assert_reads_back(m)
