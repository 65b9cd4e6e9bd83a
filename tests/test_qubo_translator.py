"""PyQuboTranslator and PyQubo: matrices against a NumPy energy oracle, the model checks in their
order, argument forms, array layouts (C, Fortran, strided, non-square) and round trips."""

import numpy as np
import pytest

from orvane_model import _om

Qt = _om.PyQuboTranslator
Min, Max = _om.PySense.Min, _om.PySense.Max
V = _om.PyVtype


def notes(err):
    return getattr(err.value, "__notes__", [])


def energy(matrix, offset, x):
    # The diagonal is linear for either type; the two cells of a pair carry its coefficient.
    off_diagonal = matrix - np.diag(np.diag(matrix))
    return float(np.diag(matrix) @ x + x @ off_diagonal @ x) + offset


def test_matrix_of_a_model_in_environment_order():
    m = _om.PyModel("q", Min, None)
    x, y, z = (m.add_variable(n) for n in "xyz")
    m.set_objective(2 * x + 3 * x * y)
    q = Qt.from_om(m)
    assert q.variable_names == ["x", "y", "z"]
    np.testing.assert_array_equal(q.matrix, [[2, 1.5, 0], [1.5, 0, 0], [0, 0, 0]])
    assert (q.name, q.offset, q.vtype) == ("q", 0.0, V.Binary)
    assert q.matrix is not q.matrix and q.matrix.dtype == np.float64
    a = q.matrix
    a[0, 0] = 99
    assert q.matrix[0, 0] == 2


def test_empty_model():
    q = Qt.from_om(_om.PyModel("e", Min, None))
    assert q.matrix.shape == (0, 0) and q.variable_names == [] and q.vtype == V.Binary


@pytest.mark.parametrize("build, error, message", [
    (lambda m, v: (m.set_objective(v("a") * v("b") * v("c")), m.add_constraint(v("a") <= 1)),
     _om.PyModelNotQuadraticError, "the model is not linear or quadratic"),
    (lambda m, v: (m.add_constraint(v("a") <= 1), m.set_sense(Max)),
     _om.PyModelNotUnconstrainedError, "the model is not unconstrained"),
    (lambda m, v: m.set_sense(Max), _om.PyModelSenseNotMinimizeError,
     "the model's sense is not Minimize"),
    (lambda m, v: m.set_objective(v("a") + v("a").inv()), _om.PyModelVtypeError,
     "unexpected Vtype: model's variables must be a single vtype"),
    (lambda m, v: m.set_objective(m.add_variable("i", V.Integer) * 1), _om.PyModelVtypeError,
     "unexpected Vtype: model's vtype must be binary or spin"),
])
def test_model_checks_in_order(build, error, message):
    m = _om.PyModel("m", Min, None)
    made = {}

    def v(name):
        if name not in made:
            made[name] = m.add_variable(name)
        return made[name]

    build(m, v)
    with pytest.raises(error) as err:
        Qt.from_om(m)
    assert str(err.value) == message


def test_cancelling_higher_order_part_passes_and_is_left_out():
    m = _om.PyModel("m", Min, None)
    a, b, c = (m.add_variable(n) for n in "abc")
    m.set_objective(a * b * c - a * b * c + a)
    np.testing.assert_array_equal(Qt.from_om(m).matrix, np.diag([1.0, 0, 0]))


def test_unused_variables_of_other_types_get_zero_rows():
    m = _om.PyModel("m", Min, None)
    s = m.add_variable("s", V.Spin)
    m.add_variable("i", V.Integer)
    m.set_objective(3 * s - 1)
    q = Qt.from_om(m)
    assert q.vtype == V.Spin and q.variable_names == ["s", "i"] and q.offset == -1.0


def test_to_om_reads_cells():
    m = Qt.to_om(np.array([[1.0, 2.0], [3.0, 4.0]]), None, None, None, None)
    assert (m.name, m.sense) == ("unnamed", Min)
    assert [v.name for v in m.environment.variables()] == ["x_0", "x_1"]
    assert str(m.objective) == "5 x_0 x_1 + x_0 + 4 x_1"
    same = Qt.to_om(np.array([[1, 2], [3, 4]], dtype=np.int64), 0.0, ["x_0", "x_1"], None, V.Binary)
    assert str(same.objective) == str(m.objective)
    assert str(Qt.to_om(np.array([[0.0, 1], [-1, 0]]), 2.5, None, "n", V.Spin).objective) == "2.5"


def test_layouts():
    rng = np.random.default_rng(1)
    a = rng.integers(-5, 5, size=(4, 4)).astype(np.float64)
    c = str(Qt.to_om(a, None, None, None, None).objective)
    assert str(Qt.to_om(np.asfortranarray(a), None, None, None, None).objective) == c
    big = np.zeros((8, 8))
    with pytest.raises(TypeError, match="^The given array is not contiguous or is misaligned.$"):
        Qt.to_om(big[::2, ::2], None, None, None, None)
    for shape in [(2, 3), (3, 0), (0, 2)]:
        with pytest.raises(ValueError, match=r"the QUBO matrix must be square, got shape"):
            Qt.to_om(np.zeros(shape), None, None, None, None)
    empty = Qt.to_om(np.zeros((0, 0)), 1.5, None, None, None)
    assert empty.num_variables == 0 and str(empty.objective) == "1.5"


@pytest.mark.parametrize("qubo", [np.zeros((2, 2), dtype=np.float32), [[1.0, 0], [0, 1.0]],
                                  np.zeros(4), np.zeros((2, 2, 1)), None])
def test_refused_qubo_forms(qubo):
    with pytest.raises(TypeError) as err:
        Qt.to_om(qubo, None, None, None, None)
    assert str(err.value).startswith("failed to extract enum QuboType ('F64 | I64')\n- variant F64 (F64): ")
    assert notes(err) == ["while processing 'qubo'"]
    if not isinstance(qubo, np.ndarray):
        which = "'None' is" if qubo is None else "'list' object is"
        assert str(err.value).splitlines()[1:] == [
            f"- variant {t} ({t}): TypeError: {which} not an instance of 'ndarray'"
            for t in ("F64", "I64")]


def test_argument_errors():
    q = np.eye(3)
    with pytest.raises(_om.PyVariableNamesError) as err:
        Qt.to_om(q, None, ["a", "b"], None, None)
    assert str(err.value) == "number of variable names does not match number of variables: is 2, expected 3"
    with pytest.raises(_om.PyVariableExistsError):
        Qt.to_om(q, None, ["a", "b", "a"], None, None)
    with pytest.raises(TypeError) as err:
        Qt.to_om(q, None, "abc", None, None)
    assert notes(err) == ["while processing 'variable_names'"]
    with pytest.raises(TypeError) as err:
        Qt.to_om(q, "x", None, None, None)
    assert notes(err) == ["while processing 'offset'"]
    with pytest.raises(TypeError) as err:
        Qt.to_om(q, None, None, None, 3)
    assert notes(err) == ["while processing 'vtype'"]
    with pytest.raises(TypeError) as err:
        Qt.from_om(5)
    assert notes(err) == ["while processing 'model'"]
    with pytest.raises(TypeError):
        _om.PyQubo()


@pytest.mark.parametrize("vtype, values", [(V.Binary, (0, 1)), (V.Spin, (-1, 1))])
def test_energies_and_round_trip_against_numpy(vtype, values):
    rng = np.random.default_rng(7)
    for _ in range(20):
        n = int(rng.integers(1, 7))
        a = rng.normal(size=(n, n))
        names = [f"v{k}" for k in range(n)]
        m = Qt.to_om(a, 0.25, names, "r", vtype)
        q = Qt.from_om(m)
        assert q.variable_names == names and q.vtype == vtype and q.offset == 0.25
        np.testing.assert_allclose(q.matrix, q.matrix.T)
        for _ in range(5):
            x = rng.choice(values, size=n).astype(np.float64)
            oracle = energy(a, 0.25, x)
            sample = dict(zip(names, map(float, x)))
            assert m.objective.evaluate_sample(sample) == pytest.approx(oracle)
            assert energy(q.matrix, q.offset, x) == pytest.approx(oracle)
        again = Qt.to_om(q.matrix, q.offset, q.variable_names, q.name, q.vtype)
        assert again.objective.equal_contents(m.objective) and m.objective.equal_contents(again.objective)
