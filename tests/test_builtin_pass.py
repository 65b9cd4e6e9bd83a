import pytest

from orvane_model import _om
from orvane_model._om import (PyBinarySpinPass, PyChangeSensePass,
                              PyEqualityConstraintsToQuadraticPenaltyPass,
                              PyGeToLeConstraintsPass, PyIntegerToBinaryPass,
                              PyLeToEqConstraintsPass, PyMinValueForConstraintAnalysis,
                              PyMaxBiasAnalysis, PyModel, PyPassContext, PyPassManager,
                              PyReduceInvertedBinaryPass, PySense, PyTransformError,
                              PyVtype)

MINS = "orvane_model::min-value-for-constraint"

# (pass, name, requires, invalidates)
PASSES = [
    (lambda: PyBinarySpinPass(PyVtype.Spin), "binary-spin", [], []),
    (lambda: PyChangeSensePass(PySense.Min), "change-sense", [], ["orvane_model::specs"]),
    (lambda: PyReduceInvertedBinaryPass(), "reduce-inverted-binary", [], []),
    (lambda: PyIntegerToBinaryPass(), "integer-to-binary", [], []),
    (lambda: PyEqualityConstraintsToQuadraticPenaltyPass(2),
     "equality-constraints-to-quadratic-penalty", ["orvane_model::max-bias"], []),
    (lambda: PyGeToLeConstraintsPass(), "ge-to-le-constraints", [], []),
    (lambda: PyLeToEqConstraintsPass(), "le-to-eq-constraints", [MINS], []),
]


def model():
    # Integer, spin and binary variables, one constraint of each comparator.
    m = PyModel("m", PySense.Max, None)
    x = m.add_variable("x", PyVtype.Integer, lower=0, upper=3)
    s = m.add_variable("s", PyVtype.Spin)
    b = m.add_variable("b", PyVtype.Binary)
    m.set_objective(3 * x - 5 * s + b)
    m.add_constraint(x + b <= 3, "le")
    m.add_constraint(x + b >= 1, "ge")
    m.add_constraint(x + 2 * b == 2, "eq")
    return m


def state(m):
    return str(m), [repr(v) for v in m.environment.variables()]


def run_context(*analyses):
    return PyPassManager(list(analyses)).run(model()).context


@pytest.mark.parametrize("make, name, requires, invalidates", PASSES)
def test_descriptions(make, name, requires, invalidates):
    p = make()
    assert (str(p), p.name(), p.requires(), p.invalidates()) == (
        "⚙️ " + name, name, requires, invalidates)
    assert p.requires() is not p.requires()
    assert type(p).__module__ == "builtins" and getattr(_om, type(p).__name__) is type(p)
    assert type(p).forward.__text_signature__ == "($self, model, ctx)"
    assert type(p).backward.__text_signature__ == "($cls, artifact, solution)"


@pytest.mark.parametrize("make, name, requires, invalidates", PASSES)
def test_forward_works_on_a_private_copy_with_its_own_environment(make, name, requires,
                                                                  invalidates):
    m = model()
    before = state(m)
    ctx = run_context(PyMinValueForConstraintAnalysis(), PyMaxBiasAnalysis())
    if name == "equality-constraints-to-quadratic-penalty":
        PyGeToLeConstraintsPass().forward(m, ctx)  # the penalty refuses inequalities
        m2 = PyModel("m", PySense.Max, None)
        x = m2.add_variable("x", PyVtype.Integer, lower=0, upper=3)
        m2.add_constraint(x == 2, "eq")
        m, before = m2, state(m2)
    out, artifact = make().forward(m, ctx)
    assert type(out) is PyModel and out is not m
    assert out.environment.id != m.environment.id
    assert state(m) == before
    restored = type(artifact).deserialize(artifact.serialize())
    assert type(restored) is type(artifact)


def test_forward_failure_leaves_the_caller_untouched():
    m = model()
    before = state(m)
    with pytest.raises(PyTransformError, match=r"^transformation error: external: transformation "
                       r"error: BinarySpinPass: unsupported target vtype 'Integer'$"):
        PyBinarySpinPass(PyVtype.Integer).forward(m, PyPassContext())
    unbounded = model()
    unbounded.add_variable("u", PyVtype.Integer, lower=0)
    before_u = state(unbounded)
    with pytest.raises(PyTransformError, match="cannot be unbounded"):
        PyIntegerToBinaryPass().forward(unbounded, PyPassContext())
    assert state(m) == before
    assert state(unbounded) == before_u


@pytest.mark.parametrize("p", [PyLeToEqConstraintsPass(),
                               PyEqualityConstraintsToQuadraticPenaltyPass(1.0)])
def test_forward_needs_the_analysis_in_the_context(p):
    key = p.requires()[0]
    with pytest.raises(PyTransformError, match=f"missing analysis pass '{key}'$"):
        p.forward(model(), PyPassContext())


@pytest.mark.parametrize("args, param", [
    (("model", PyPassContext()), "model"),
    ((None, object()), "model"),
    ((model(), object()), "ctx"),
])
def test_forward_argument_types(args, param):
    with pytest.raises(TypeError) as info:
        PyBinarySpinPass(PyVtype.Binary).forward(*args)
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_integer_to_binary_forward_backward(make_solution):
    m = PyModel("m", PySense.Min, None)
    x = m.add_variable("x", PyVtype.Integer, lower=0, upper=3)
    m.set_objective(x)
    out, art = PyIntegerToBinaryPass().forward(m, PyPassContext())
    assert art.varmap == {"x": {"x_b0": 1, "x_b1": 2}} and art.offsetmap == {"x": 0}
    assert str(out.objective) == "x_b0 + 2 x_b1"
    sol = make_solution([("x_b0", 0, [1, 0]), ("x_b1", 0, [1, 1])])
    back = PyIntegerToBinaryPass.backward(art, sol)
    assert back == make_solution([("x", 2, [3, 2])])
    assert sol.variable_names == ["x_b0", "x_b1"]
    again = type(art).deserialize(art.serialize())
    assert (again.varmap, again.offsetmap) == (art.varmap, art.offsetmap)
    empty = type(art).deserialize(b"")
    assert (empty.varmap, empty.offsetmap) == ({}, {})


def test_binary_spin_artifact_and_backward(make_solution):
    p = PyBinarySpinPass(PyVtype.Binary, prefix="q")
    assert (p.vtype, p.prefix) == (PyVtype.Binary, "q")
    assert PyBinarySpinPass(PyVtype.Spin).prefix is None
    out, art = p.forward(model(), PyPassContext())
    assert (art.map, art.old_vtype, art.new_vtype) == ({"s": "q_s"}, PyVtype.Spin, PyVtype.Binary)
    again = type(art).deserialize(art.serialize())
    assert (again.map, again.old_vtype, again.new_vtype) == (art.map, art.old_vtype, art.new_vtype)
    back = PyBinarySpinPass.backward(art, make_solution([("q_s", 0, [1, 0])]))
    assert back == make_solution([("s", 1, [-1, 1])])
    with pytest.raises(PyTransformError, match="Matching variant not found"):
        type(art).deserialize(b"")


def test_change_sense(make_solution):
    m = model()
    out, art = PyChangeSensePass(PySense.Min).forward(m, PyPassContext())
    assert (out.sense, m.sense, art.did_change) == (PySense.Min, PySense.Max, True)
    assert str(out.objective) == str(-m.objective)
    _, same = PyChangeSensePass(PySense.Max).forward(m, PyPassContext())
    assert same.did_change is False
    sol = make_solution([("b", 0, [1, 0])], obj_values=[3, -1], sense=PySense.Min)
    back = PyChangeSensePass.backward(art, sol)
    assert (list(back.obj_values), back.sense) == ([-3, 1], PySense.Max)
    assert list(sol.obj_values) == [3, -1]
    assert type(art).deserialize(b"").did_change is False
    assert type(art).deserialize(same.serialize()).did_change is False


def test_le_to_eq_with_a_run_context(make_solution):
    ctx = run_context(PyMinValueForConstraintAnalysis())
    m = model()
    out, art = PyLeToEqConstraintsPass().forward(m, ctx)
    assert art.slackvars == ["slack_le"]
    # A private environment each time: the second forward names its slack the same.
    assert PyLeToEqConstraintsPass().forward(m, ctx)[1].slackvars == ["slack_le"]
    assert type(art).deserialize(art.serialize()).slackvars == ["slack_le"]
    assert type(art).deserialize(b"").slackvars == []
    sol = make_solution([("x", 2, [1, 1]), ("slack_le", 2, [0, 1])])
    assert PyLeToEqConstraintsPass.backward(art, sol) == make_solution([("x", 2, [1])],
                                                                       counts=[2])


def test_equality_penalty():
    p = PyEqualityConstraintsToQuadraticPenaltyPass(2)
    assert p.penalty_scaling == 2.0 and type(p.penalty_scaling) is float
    with pytest.raises(TypeError) as info:
        PyEqualityConstraintsToQuadraticPenaltyPass("2")
    assert info.value.__notes__ == ["while processing 'penalty_scaling'"]
    ctx = run_context(PyMaxBiasAnalysis())
    with pytest.raises(PyTransformError, match="inequality|Inequality"):
        p.forward(model(), ctx)
    m = PyModel("e", PySense.Min, None)
    x = m.add_variable("x", PyVtype.Binary)
    y = m.add_variable("y", PyVtype.Binary)
    m.set_objective(x)
    m.add_constraint(x + y == 1, "one")
    out, art = p.forward(m, ctx)
    assert len(out.constraints) == 0 and len(m.constraints) == 1
    # w = 2 · the max bias 5 of the model the context was computed on.
    assert str(out.objective) == "20 x y - 9 x - 10 y + 10"
    assert art.serialize() == b"" and type(art).deserialize(b"\x01") is not art


@pytest.mark.parametrize("make, name, requires, invalidates", PASSES)
def test_backward_copies_and_checks_the_artifact_class(make, name, requires, invalidates,
                                                       make_solution):
    other = PyGeToLeConstraintsPass() if name != "ge-to-le-constraints" else PyIntegerToBinaryPass()
    _, foreign = other.forward(model(), PyPassContext())
    sol = make_solution([("zz", 3, [0.5])])
    with pytest.raises(TypeError) as info:
        type(make()).backward(foreign, sol)
    assert info.value.__notes__ == ["while processing 'artifact'"]
    _, own = make().forward(model(), run_context(PyMinValueForConstraintAnalysis(),
                                                 PyMaxBiasAnalysis())) if name not in (
        "equality-constraints-to-quadratic-penalty",) else (None, None)
    if own is not None:
        with pytest.raises(TypeError) as info:
            type(make()).backward(own, object())
        assert info.value.__notes__ == ["while processing 'solution'"]


@pytest.mark.parametrize("cls", [PyReduceInvertedBinaryPass, PyGeToLeConstraintsPass])
def test_stateless_artifacts(cls, make_solution):
    out, art = cls().forward(model(), PyPassContext())
    assert art.serialize() == b""
    assert type(type(art).deserialize(b"\x00garbage")) is type(art)
    sol = make_solution([("x", 2, [1])])
    back = cls.backward(art, sol)
    assert back == sol and back is not sol
    with pytest.raises(TypeError) as info:
        type(art).deserialize("text")
    assert info.value.__notes__ == ["while processing 'buf'"]
    with pytest.raises(TypeError):
        cls(1)


def test_artifact_classes_cannot_be_called_or_subclassed():
    arts = [p.forward(model(), run_context(PyMinValueForConstraintAnalysis()))[1]
            for p in (PyBinarySpinPass(PyVtype.Binary), PyChangeSensePass(PySense.Min),
                      PyIntegerToBinaryPass(), PyGeToLeConstraintsPass(),
                      PyLeToEqConstraintsPass())]
    assert len({type(a) for a in arts}) == len(arts)
    for a in arts:
        assert type(a).__doc__ == ""
        with pytest.raises(TypeError):
            type(a)()
        with pytest.raises(TypeError):
            type("Sub", (type(a),), {})
        assert not hasattr(_om, type(a).__name__) or type(a).__name__ == "PyArtifact"
        with pytest.raises(TypeError) as info:
            type(a).deserialize(bytearray(b""))
        assert info.value.__notes__ == ["while processing 'buf'"]


def test_subclass_of_a_pass_behaves_the_same(make_solution):
    class Mine(PyIntegerToBinaryPass):
        def name(self):
            return "mine"

    out, art = Mine().forward(model(), PyPassContext())
    assert art.offsetmap == {"x": 0}
    record = PyPassManager([Mine()]).run(model()).record
    assert [str(e) for e in record.entries] == ["TransformEntry(integer-to-binary)"]
