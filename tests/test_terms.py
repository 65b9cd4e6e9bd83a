import pytest

from orvane_model import _om

V = _om.PyVtype
PyVariable = _om.PyVariable


@pytest.fixture
def xyz(env):
    return (
        PyVariable("x", V.Binary, env=env),
        PyVariable("y", V.Binary, env=env),
        PyVariable("z", V.Integer, env=env),
    )


def described(e):
    return [(str(term), coefficient) for term, coefficient in e.items()]


def test_items_in_walk_order(xyz):
    x, y, z = xyz
    e = 5 + 3 * x * y + 2 * x + 4 * x * y * z
    items = list(e.items())
    assert [type(t) for t, _ in items] == [_om.PyLinear, _om.PyQuadratic, _om.PyHigherOrder,
                                           _om.PyConstant]
    assert described(e) == [("Linear(x)", 2.0), ("Quadratic(x, y)", 3.0),
                            ("HigherOrder(x, y, z)", 4.0), ("Constant()", 5.0)]


@pytest.mark.parametrize(
    "build,expected",
    [
        (lambda x, y, z: x * 0, []),
        (lambda x, y, z: x + y - x - y, []),
        (lambda x, y, z: x + y - y, [("Linear(x)", 1.0)]),
        (lambda x, y, z: z * z, [("Quadratic(z, z)", 1.0)]),
        (lambda x, y, z: z * x * z, [("HigherOrder(x, z, z)", 1.0)]),
        (lambda x, y, z: x + float("nan") * y, None),
    ],
)
def test_non_zero_terms_only(xyz, build, expected):
    got = described(build(*xyz))
    if expected is None:
        assert got[0] == ("Linear(x)", 1.0) and got[1][0] == "Linear(y)" and got[1][1] != got[1][1]
    else:
        assert got == expected


def test_getters_and_pattern_matching(xyz):
    x, y, z = xyz
    seen = []
    for term, c in (2 * x + x * z + x * y * z + 1).items():
        match term:
            case _om.PyLinear(v):
                seen.append(("lin", v.name, c))
            case _om.PyQuadratic(a, b):
                seen.append(("quad", a.name, b.name, c))
            case _om.PyHigherOrder(vs):
                seen.append(("ho", [v.name for v in vs], c))
            case _om.PyConstant():
                seen.append(("const", c))
    assert seen == [("lin", "x", 2.0), ("quad", "x", "z", 1.0), ("ho", ["x", "y", "z"], 1.0),
                    ("const", 1.0)]
    term = next(iter((x * y).items()))[0]
    assert term.var_a is not term.var_a and term.var_a.is_equal(x) and term.var_b.is_equal(y)


def test_snapshot_and_exhaustion(xyz):
    x, y, _ = xyz
    e = x + 1
    it = e.items()
    assert iter(it) is it
    e += y
    assert [str(t) for t, _ in it] == ["Linear(x)", "Constant()"]
    with pytest.raises(StopIteration):
        next(it)
    with pytest.raises(StopIteration):
        next(it)


@pytest.mark.parametrize(
    "cls", [_om.PyConstant, _om.PyLinear, _om.PyQuadratic, _om.PyHigherOrder,
            _om.PyExpressionIterator],
)
def test_not_instantiable(cls):
    with pytest.raises(TypeError):
        cls()


def test_term_classes_are_plain(xyz):
    t = next(iter(xyz[0].__add__(0).items()))[0]
    assert t == t and t != next(iter((xyz[0] + 0).items()))[0]
    assert repr(t).startswith("<builtins.PyLinear object at ")
    assert _om.PyLinear.__doc__ is None
    with pytest.raises(TypeError):
        type("Sub", (_om.PyExpressionIterator,), {})
    type("Sub", (_om.PyLinear,), {})
