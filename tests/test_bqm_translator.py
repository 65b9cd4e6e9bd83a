"""PyBqmTranslator: the tuple of a model, the checks in their order, arrays by dtype, dimension and
layout, positions refused before any read, energies against a NumPy oracle, and round trips."""

import numpy as np
import pytest

from orvane_model import _om

Bt = _om.PyBqmTranslator
Min, Max = _om.PySense.Min, _om.PySense.Max
V = _om.PyVtype

f64 = lambda *v: np.array(v, dtype=np.float64)
u64 = lambda *v: np.array(v, dtype=np.uint64)


def notes(err):
    return getattr(err.value, "__notes__", [])


def test_tuple_of_a_model():
    m = _om.PyModel("m", Min, None)
    x, y = m.add_variable("x"), m.add_variable("y")
    m.add_variable("z")
    m.set_objective(2 * x - y + 3 * x * y + 5)
    assert Bt.from_om(m) == (5.0, [2.0, -1.0], [3.0], [0], [1], V.Binary, ["x", "y"])
    assert Bt.from_om(m)[5] is V.Binary


def test_signatures():
    assert Bt.from_om.__text_signature__ == "(model)" and Bt.from_om.__doc__ is None
    assert Bt.to_om.__text_signature__ == (
        "(vars, vtype, offset, linears, linear_indices, quads, quads_rows, quads_cols, name)")
    with pytest.raises(TypeError):
        Bt()


def test_variable_order_follows_the_model():
    m = _om.PyModel("m", Min, None)
    v = [m.add_variable(f"v{k}") for k in range(4)]
    m.set_objective(v[3] + v[1] * v[3] + v[0] * v[2] + 0 * v[3])
    offset, linears, quads, rows, cols, _, names = Bt.from_om(m)
    assert names == ["v3", "v0", "v2", "v1"]
    assert linears == [1.0, 0.0, 0.0, 0.0]
    assert [(names[r], names[c], q) for q, r, c in zip(quads, rows, cols)] == [
        ("v0", "v2", 1.0), ("v1", "v3", 1.0)]


@pytest.mark.parametrize("build, error, message", [
    (lambda m: m.set_objective(m.add_variable("a") * m.add_variable("b") * m.add_variable("c")),
     _om.PyModelNotQuadraticError, "the model is not linear or quadratic"),
    (lambda m: (m.add_constraint(m.add_variable("a") <= 1), m.set_sense(Max)),
     _om.PyModelNotUnconstrainedError, "the model is not unconstrained"),
    (lambda m: (m.set_objective(1 * m.add_variable("a")), m.set_sense(Max)),
     _om.PyModelSenseNotMinimizeError, "the model's sense is not Minimize"),
    (lambda m: m.set_objective(m.add_variable("a") * 0 + 3), _om.PyModelVtypeError,
     "unexpected Vtype: variables have different vtypes"),
    (lambda m: m.set_objective(m.add_variable("a") + m.add_variable("s", V.Spin)),
     _om.PyModelVtypeError, "unexpected Vtype: variables have different vtypes"),
    (lambda m: m.set_objective(1 * m.add_variable("i", V.Integer)), _om.PyModelVtypeError,
     "unexpected Vtype: vtype is not Vtype.BINARY or Vtype.SPIN"),
])
def test_model_checks_in_order(build, error, message):
    m = _om.PyModel("m", Min, None)
    build(m)
    with pytest.raises(error) as err:
        Bt.from_om(m)
    assert str(err.value) == message


def test_a_cancelling_higher_order_part_is_still_refused():
    m = _om.PyModel("m", Min, None)
    x, y, z, a, b, c = (m.add_variable(n) for n in "xyzabc")
    m.set_objective(x * y * z - a * b * c)
    with pytest.raises(_om.PyModelNotQuadraticError):
        Bt.from_om(m)


def test_to_om_builds_the_objective():
    m = Bt.to_om(["a", "b"], V.Binary, 1.5, f64(2.0), u64(1), f64(4.0), u64(0), u64(1), None)
    assert (m.name, m.sense) == ("unnamed", Min)
    assert str(m.objective) == "4 a b + 2 b + 1.5"
    # Pairs in either order add up; the longer array of a group is cut to the shorter.
    m = Bt.to_om(["a", "b"], V.Binary, 0.0, f64(1, 1, 1), u64(0, 0), f64(1, 2), u64(0, 1), u64(1, 0), "n")
    assert str(m.objective) == "3 a b + 2 a"
    assert m.name == "n"


@pytest.mark.parametrize("vtype, expected", [
    (V.Binary, "4 a"), (V.Spin, "4"), (V.Integer, "4 a^2"),
])
def test_diagonal_entries_follow_the_product_rules(vtype, expected):
    m = Bt.to_om(["a"], vtype, 0.0, f64(), u64(), f64(4.0), u64(0), u64(0), None)
    assert str(m.objective) == expected


def test_array_forms_and_layouts():
    args = lambda **kw: dict(dict(vars=["a", "b"], vtype=V.Binary, offset=0.0, linears=f64(1, 2),
                                  linear_indices=u64(0, 1), quads=f64(), quads_rows=u64(),
                                  quads_cols=u64(), name=None), **kw)
    for param, bad in [("linear_indices", np.array([0, 1], dtype=np.int64)), ("linears", [1.0, 2.0]),
                       ("quads", np.zeros((1, 1))), ("quads_rows", f64(0))]:
        with pytest.raises(TypeError) as err:
            Bt.to_om(**args(**{param: bad}))
        assert notes(err) == [f"while processing '{param}'"]
    strided = np.zeros(4)[::2]
    with pytest.raises(TypeError, match="^The given array is not contiguous or is misaligned.$"):
        Bt.to_om(**args(linears=strided))
    with pytest.raises(TypeError) as err:
        Bt.to_om(**args(vars="ab"))
    assert notes(err) == ["while processing 'vars'"]
    with pytest.raises(TypeError) as err:
        Bt.to_om(**args(vtype=None))
    assert notes(err) == ["while processing 'vtype'"]
    with pytest.raises(TypeError) as err:
        Bt.to_om(**args(offset=None))
    assert notes(err) == ["while processing 'offset'"]
    with pytest.raises(_om.PyVariableExistsError):
        Bt.to_om(**args(vars=["a", "a"]))
    # Names are checked before the arrays are read.
    with pytest.raises(_om.PyVariableExistsError):
        Bt.to_om(**args(vars=["a", "a"], linears=strided))


@pytest.mark.parametrize("field, values, message", [
    ("linear_indices", u64(0, 2), "index out of bounds: linear_indices[1] = 2 is not below the number of variables (2)"),
    ("quads_rows", u64(7), "index out of bounds: quads_rows[0] = 7 is not below the number of variables (2)"),
    ("quads_cols", u64(2**64 - 1), "index out of bounds: quads_cols[0] = 18446744073709551615 is not below the number of variables (2)"),
])
def test_positions_past_the_variables_are_refused(field, values, message):
    kw = dict(linears=f64(1, 1), linear_indices=u64(0, 1), quads=f64(1), quads_rows=u64(0), quads_cols=u64(1))
    kw[field] = values
    with pytest.raises(IndexError) as err:
        Bt.to_om(["a", "b"], V.Binary, 0.0, kw["linears"], kw["linear_indices"], kw["quads"],
                 kw["quads_rows"], kw["quads_cols"], None)
    assert str(err.value) == message


@pytest.mark.parametrize("vtype, values", [(V.Binary, (0, 1)), (V.Spin, (-1, 1))])
def test_energies_and_round_trip_against_numpy(vtype, values):
    rng = np.random.default_rng(11)
    for _ in range(20):
        n = int(rng.integers(2, 7))
        names = [f"v{k}" for k in range(n)]
        lin, li = rng.normal(size=n), rng.permutation(n).astype(np.uint64)
        k = int(rng.integers(1, 8))
        rows = rng.integers(0, n, size=k).astype(np.uint64)
        cols = (rows + rng.integers(1, n, size=k).astype(np.uint64)) % np.uint64(n)
        quads = rng.normal(size=k)
        m = Bt.to_om(names, vtype, 0.5, lin, li, quads, rows, cols, None)
        for _ in range(5):
            x = rng.choice(values, size=n).astype(np.float64)
            oracle = 0.5 + float(lin @ x[li.astype(int)]) + float(quads @ (x[rows.astype(int)] * x[cols.astype(int)]))
            assert m.objective.evaluate_sample(dict(zip(names, map(float, x)))) == pytest.approx(oracle)
        offset, linears, q, r, c, vt, order = Bt.from_om(m)
        back = Bt.to_om(order, vt, offset, f64(*linears), np.arange(len(order), dtype=np.uint64),
                        f64(*q), u64(*r), u64(*c), None)
        assert back.objective.equal_contents(m.objective) and m.objective.equal_contents(back.objective)
