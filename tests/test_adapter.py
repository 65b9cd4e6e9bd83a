import sys
import types

import pytest

from pbwire import f_bytes
from orvane_model._om import (PyAnalysisPass, PyChangeSensePass, PyCompositePass,
                              PyControlFlowPass, PyControlFlowPlan, PyGeToLeConstraintsPass,
                              PyMetaAnalysisPass, PyModel, PyOrvaneModelError, PyPassManager,
                              PyPipeline, PySense, PyTransformError, PyTransformationPass,
                              PyTransformationRecord, PyVtype)

ADAPTER_TAG = "orvane_model::PyTransformationPassAdapterArtifact"

PASSES_SOURCE = '''
from orvane_model._om import *

LOG = []
KEPT = []


class A:
    def __init__(self, payload):
        self.payload = payload

    def serialize(self):
        return self.payload

    @classmethod
    def deserialize(cls, data):
        LOG.append(("deserialize", data))
        return cls(data)


class Outer:
    class Inner(A):
        pass


class Base:
    def requires(self):
        return []

    def invalidates(self):
        return []


class P(Base, PyTransformationPass):
    def __init__(self, ret=None, payload=b"xy"):
        self.ret, self.payload = ret, payload

    def name(self):
        return "p"

    def _forward(self, model, ctx):
        if self.ret is not None:
            return self.ret(model)
        model.set_objective(2 * model.objective)
        return (model, A(self.payload))

    @classmethod
    def _backward(cls, artifact, solution):
        LOG.append(("backward", artifact.payload))
        return solution


class Leaky(P):
    @classmethod
    def _backward(cls, artifact, solution):
        KEPT.append(solution)
        return solution


class C(Base, PyCompositePass):
    def __init__(self, size=3):
        self.size = size

    def name(self):
        return "c"

    def provides(self):
        return "c-key"

    def _forward(self, model, ctx):
        return (model, A(b"c"), {"found": True})[:self.size]

    @classmethod
    def _backward(cls, artifact, solution):
        LOG.append(("composite", artifact.payload))
        return solution


class NotAPass:
    @classmethod
    def _backward(cls, artifact, solution):
        LOG.append(("not a pass", artifact.payload))
        return solution
'''


@pytest.fixture
def mod():
    # A module of passes and artifacts defined at its top level, as records name them.
    m = types.ModuleType("adapter_passes")
    sys.modules["adapter_passes"] = m
    exec(compile(PASSES_SOURCE, "adapter_passes", "exec"), m.__dict__)
    yield m
    sys.modules.pop("adapter_passes", None)


def model():
    m = PyModel("m", PySense.Min, None)
    x = m.add_variable("x", PyVtype.Binary)
    y = m.add_variable("y", PyVtype.Integer, lower=0, upper=2)
    m.set_objective(x + y)
    m.add_constraint(x + y >= 1, "c")
    return m


def field(b):
    return len(b).to_bytes(4, "big") + b


def pta1(amod, aname, payload, pmod, pname):
    ptb1 = b"PTB1\x01" + field(pmod) + field(pname)
    return b"PTA1\x01" + field(amod) + field(aname) + field(payload) + field(ptb1)


def record_with(tag, data, pass_id="orvane_model::PyTransformationPassAdapter"):
    artifact = f_bytes(1, tag.encode()) + f_bytes(2, data)
    entry = (f_bytes(1, b"PassEntry::Transform") + f_bytes(2, pass_id.encode())
             + f_bytes(3, b"p") + f_bytes(4, artifact))
    return PyTransformationRecord.decode(f_bytes(1, entry))


@pytest.mark.parametrize("payload", [b"xy", b""])
def test_transformation_artifact_envelope_bytes(mod, payload):
    out = PyPassManager([mod.P(payload=payload)]).run(model())
    entry = out.record.entries[0]
    assert (entry.pass_id, entry.artifact.type_tag) == (
        "orvane_model::PyTransformationPassAdapter", ADAPTER_TAG)
    assert entry.artifact.data == pta1(b"adapter_passes", b"A", payload, b"adapter_passes", b"P")
    assert str(out.model.objective) == "2 x + 2 y"


def test_small_envelope_example():
    m = types.ModuleType("m")
    sys.modules["m"] = m
    try:
        exec(compile(PASSES_SOURCE, "m", "exec"), m.__dict__)
        data = PyPassManager([m.P(payload=b"")]).run(model()).record.entries[0].artifact.data
    finally:
        del sys.modules["m"]
    assert data == (b"PTA1\x01\x00\x00\x00\x01m\x00\x00\x00\x01A\x00\x00\x00\x00"
                    b"\x00\x00\x00\x0fPTB1\x01\x00\x00\x00\x01m\x00\x00\x00\x01P")


def test_backward_through_the_pass_class(mod, make_solution):
    out = PyPassManager([mod.P(), mod.C()]).run(model())
    assert [str(e) for e in out.record.entries] == ["TransformEntry(p)", "CompositeEntry(c)"]
    assert out.context.require_analysis("c-key") == {"found": True}
    sol = make_solution([("x", 0, [1]), ("y", 2, [1])])
    back = out.record.backward(sol)
    assert back == sol and back is not sol
    assert [e for e in mod.LOG if e[0] != "deserialize"] == [("composite", b"c"),
                                                              ("backward", b"xy")]


def test_leaked_solution_reference_fails(mod, make_solution):
    record = PyPassManager([mod.Leaky()]).run(model()).record
    with pytest.raises(PyTransformError,
                       match=r"Solution reference leaked out of backwards scope\.'$"):
        record.backward(make_solution([("x", 0, [1])]))
    assert len(mod.KEPT) == 1


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


@pytest.mark.parametrize("ret, text", [
    (lambda m: [m, None], "TypeError: 'list' object is not an instance of 'tuple'"),
    (lambda m: (m, None, None), "expected (_model, _artifact)"),
    (lambda m: (m,), "expected (_model, _artifact)"),
    (lambda m: ("m", None), "TypeError: 'str' object is not an instance of 'PyModel'"),
    (lambda m: 1 / 0, "ZeroDivisionError: division by zero"),
    (lambda m: (_ for _ in ()).throw(Unprintable()), "Unprintable: <exception str() failed>"),
])
def test_forward_return_protocol(mod, ret, text):
    m = model()
    with pytest.raises(PyTransformError) as info:
        PyPassManager([PyChangeSensePass(PySense.Max), mod.P(ret=ret)]).run(m)
    assert text in str(info.value)
    assert [str(e) for e in info.value.record.entries] == ["TransformEntry(change-sense)"]
    assert m.sense == PySense.Min


def test_composite_tuple_length(mod):
    with pytest.raises(PyTransformError, match=r"expected \(model, artifact, result\)"):
        PyPassManager([mod.C(size=2)]).run(model())


def test_artifact_serialize_must_give_bytes(mod):
    class Bad(mod.A):
        def serialize(self):
            return "text"

    p = mod.P(ret=lambda m: (m, Bad(b"")))
    with pytest.raises(PyTransformError, match="'str' object is not an instance of 'bytes'"):
        PyPassManager([p]).run(model())


def test_analysis_meta_analysis_and_control_flow():
    seen = []

    class An(PyAnalysisPass):
        def __init__(self, value):
            self.value = value

        def name(self):
            return "an"

        def requires(self):
            return []

        def provides(self):
            return "an-key"

        def _run(self, model, ctx):
            seen.append(str(model.objective))
            model.set_objective(0 * model.objective)  # a private copy
            return self.value

    class Meta(PyMetaAnalysisPass):
        def name(self):
            return "meta"

        def provides(self):
            return "meta-key"

        def _run(self, steps):
            seen.append(steps)
            return len(steps)

    class Flow(PyControlFlowPass):
        def name(self):
            return "flow"

        def requires(self):
            return []

        def invalidates(self):
            return []

        def provides(self):
            return []

        def _run(self, model, ctx):
            return PyControlFlowPlan("chosen", [PyGeToLeConstraintsPass()])

    first, second = An("first"), An(None)
    meta = Meta()
    out = PyPassManager([first, meta, PyPipeline("pl", []), second, Flow()]).run(model())
    assert out.context.require_analysis("an-key") is None
    assert out.context.require_analysis("meta-key") == 4
    steps = seen[1]
    assert steps[0] is meta and steps[2] is second and type(steps[1]) is PyPipeline
    assert seen[0] == seen[2] == "x + y"
    assert [str(e) for e in out.record.entries][-1] == "ControlFlowEntry(flow)"
    assert "<=" in str(out.model.constraints)


def test_meta_analysis_sees_builtin_steps_as_new_objects():
    from orvane_model._om import (PyBinarySpinPass, PyCheckModelSpecsAnalysis, PyIfElsePass,
                                  PyModelSpecs)
    seen = []

    class Meta(PyMetaAnalysisPass):
        def name(self):
            return "meta"

        def provides(self):
            return "k"

        def _run(self, steps):
            seen.extend(steps)

    spin = PyBinarySpinPass(PyVtype.Binary, "q")
    check = PyCheckModelSpecsAnalysis(PyModelSpecs(None, None, None, None, None, None))
    branch = PyIfElsePass(lambda m, c: True, [], [], "choice")
    PyPassManager([Meta(), spin, check, branch]).run(model())
    assert [type(s).__name__ for s in seen] == ["Meta", "PyBinarySpinPass",
                                                "PyCheckModelSpecsAnalysis", "PyIfElsePass"]
    assert seen[1] is not spin and (seen[1].prefix, seen[1].vtype) == ("q", PyVtype.Binary)
    assert seen[2] is not check and seen[3] is not branch


def test_flow_must_return_a_plan():
    class Flow(PyControlFlowPass):
        def name(self):
            return "flow"

        def requires(self):
            return []

        def invalidates(self):
            return []

        def provides(self):
            return []

        def _run(self, model, ctx):
            return [PyGeToLeConstraintsPass()]

    with pytest.raises(PyTransformError, match="not an instance of 'PyControlFlowPlan'"):
        PyPassManager([Flow()]).run(model())


@pytest.mark.parametrize("method, value, cause", [
    ("name", 1, TypeError),
    ("requires", "key", TypeError),
    ("requires", None, TypeError),
    ("requires", ["a", 1], TypeError),
    ("name", ValueError("no name"), ValueError),
])
def test_conversion_errors_carry_the_cause(method, value, cause):
    class T(PyTransformationPass):
        def name(self):
            return "t"

        def requires(self):
            return ("a", "b")

        def invalidates(self):
            return []

    def answer(self):
        if isinstance(value, Exception):
            raise value
        return value

    setattr(T, method, answer)
    with pytest.raises(PyOrvaneModelError, match="^internal OrvaneModel error: ") as info:
        PyPassManager([T()])
    assert type(info.value.__cause__) is cause


def test_tuple_of_requirements_is_accepted():
    class T(PyTransformationPass):
        def name(self):
            return "t"

        def requires(self):
            return ("x",)

        def invalidates(self):
            return []

    with pytest.raises(PyTransformError, match="requires 'x'"):
        PyPassManager([T()]).run(model())


def test_references_are_released_with_their_holders(mod, make_solution):
    p = mod.P()
    result = object()

    class An(PyAnalysisPass):
        def name(self):
            return "an"

        def requires(self):
            return []

        def provides(self):
            return "an-key"

        def _run(self, model, ctx):
            return result

    before = (sys.getrefcount(p), sys.getrefcount(result))
    manager = PyPassManager([p, An()])
    assert sys.getrefcount(p) == before[0] + 1
    out = manager.run(model())
    assert sys.getrefcount(result) == before[1] + 1
    out.record.backward(make_solution([("x", 0, [1])]))
    out.record.entries[0].artifact.restore()
    del manager, out
    assert (sys.getrefcount(p), sys.getrefcount(result)) == before


def test_runs_and_walks_on_several_threads(mod, make_solution):
    import threading
    manager = PyPassManager([mod.P(), PyChangeSensePass(PySense.Max), mod.C()])
    sol = make_solution([("x", 0, [1]), ("y", 2, [1])])
    expected = manager.run(model()).record.backward(sol)
    failures = []

    def work():
        try:
            for _ in range(20):
                out = manager.run(model())
                assert out.record.backward(sol) == expected
                out.record.entries[0].artifact.restore()
        except Exception as e:  # reported below, with the thread's failure
            failures.append(e)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []
