import pytest

from orvane_model import _om
from orvane_model._om import (PyIfElsePass, PyModel, PyPassContext, PyPassManager, PyPipeline,
                              PySense, PyToBinaryMinimizationPipeline,
                              PyToUnconstrainedBinaryPipeline, PyTransformError, PyVtype)

TO_BINARY_MIN_TEXT = ("🛢️ to-binary-minimization  \n  🔎 check-specs\n  ⚙️ change-sense\n"
                      "  ⚙️ binary-spin\n  ⚙️ integer-to-binary")
UNCONS_STEPS = ["AnalysisEntry(check-specs)", "TransformEntry(binary-spin)",
                "TransformEntry(change-sense)", "AnalysisEntry(specs)",
                "TransformEntry(ge-to-le-constraints)", "AnalysisEntry(min-value-for-constraint)",
                "TransformEntry(le-to-eq-constraints)", "TransformEntry(integer-to-binary)",
                "AnalysisEntry(max-bias)",
                "TransformEntry(equality-constraints-to-quadratic-penalty)"]


def small_model():
    # Integer and binary variables, a maximisation, one inequality of each direction.
    m = PyModel("small", PySense.Max, None)
    a = m.add_variable("a", PyVtype.Integer, lower=0, upper=5)
    b = m.add_variable("b", PyVtype.Integer, lower=0, upper=3)
    c = m.add_variable("c", PyVtype.Binary)
    m.set_objective(3 * a + 2 * b + c)
    m.add_constraint(a + b <= 6, "cap")
    m.add_constraint(a + 2 * c >= 1, "low")
    return m


def with_real(m):
    r = m.add_variable("r", PyVtype.Real, lower=0, upper=1)
    m.set_objective(m.objective + r)
    return m


def raising(exc):
    def condition(model, ctx):
        raise exc
    return condition


@pytest.mark.parametrize("passes, text", [
    (None, "PassManager\n"),
    ([], "PassManager\n"),
    ((), "PassManager\n"),
    (PyToBinaryMinimizationPipeline(), "PassManager\n" + TO_BINARY_MIN_TEXT),
    ([PyToBinaryMinimizationPipeline()], "PassManager\n" + TO_BINARY_MIN_TEXT),
    (PyPipeline("p", []), "PassManager\n🛢️ p  \n"),
    ([PyPipeline("p", [PyToBinaryMinimizationPipeline()])],
     "PassManager\n🛢️ p  \n" + "\n".join("  " + line
                                         for line in TO_BINARY_MIN_TEXT.splitlines())),
])
def test_manager_text(passes, text):
    manager = PyPassManager(passes)
    assert str(manager) == text
    assert repr(manager) == text


def test_add_appends_steps_and_keeps_the_manager_on_error():
    manager = PyPassManager(None)
    manager.add(PyToBinaryMinimizationPipeline())
    with pytest.raises(TypeError):
        manager.add(3)
    assert str(manager) == "PassManager\n" + TO_BINARY_MIN_TEXT


class NoModule:
    pass


NoModule.__module__ = 7


def _gen():
    yield PyToBinaryMinimizationPipeline()


@pytest.mark.parametrize("passes, shown", [
    ("abc", "builtins.str"),
    (5, "builtins.int"),
    (_gen(), "builtins.generator"),
    ([PyToBinaryMinimizationPipeline(), object()], "builtins.object"),
    ({"a": 1}, "builtins.dict"),
    (NoModule(), "<unknown>.NoModule"),
])
def test_invalid_passes_are_refused_with_their_type(passes, shown):
    with pytest.raises(TypeError) as info:
        PyPassManager(passes)
    assert str(info.value) == (f"Invalid pass object of type '{shown}'. Expected \n"
                               "Pass/AnalysisPass/TransformationPass/ControlFlowPass.")


def test_a_pass_written_in_python_without_methods_fails_at_construction():
    class Bare(_om.PyTransformationPass):
        pass
    manager = PyPassManager(None)
    for make in (lambda: PyPassManager([Bare()]), lambda: manager.add(Bare())):
        with pytest.raises(_om.PyOrvaneModelError) as info:
            make()
        assert isinstance(info.value.__cause__, AttributeError)
    assert str(manager) == "PassManager\n"


DESCRIPTION = ["name", "requires", "invalidates"]


@pytest.mark.parametrize("missing", DESCRIPTION)
def test_a_missing_description_method_is_named_and_stops_the_questions(missing):
    # A user's slip, not an internal fault: the text names the method, the AttributeError is the
    # cause, and the methods after it are not asked.
    asked = []
    answers = {"name": "p", "requires": [], "invalidates": []}

    def answer(key):
        def method(self):
            asked.append(key)
            return answers[key]
        return method

    Partial = type("Partial", (_om.PyTransformationPass,),
                   {key: answer(key) for key in DESCRIPTION if key != missing})
    with pytest.raises(_om.PyOrvaneModelError) as info:
        PyPassManager([Partial()])
    assert str(info.value) == ("internal OrvaneModel error: 'AttributeError: "
                               f"'Partial' object has no attribute '{missing}''")
    assert type(info.value.__cause__) is AttributeError
    assert asked == DESCRIPTION[:DESCRIPTION.index(missing)]


def test_python_passes_are_asked_once_when_added():
    calls = []

    class Counted(_om.PyTransformationPass):
        def name(self):
            calls.append("name")
            return "counted"

        def requires(self):
            calls.append("requires")
            return []

        def invalidates(self):
            calls.append("invalidates")
            return []

        def _forward(self, model, ctx):
            return model, Artifact()

    class Artifact:
        def serialize(self):
            return b""

    manager = PyPassManager([Counted()])
    assert calls == ["name", "requires", "invalidates"]
    manager.run(small_model())
    manager.run(small_model())
    assert calls == ["name", "requires", "invalidates"]


def test_empty_run_returns_a_deep_copy_and_empty_record_and_context():
    m = small_model()
    before = str(m)
    out = PyPassManager(None).run(m)
    assert str(out.model) == before
    assert out.model.environment.id != m.environment.id
    assert out.record.entries == []
    with pytest.raises(PyTransformError, match="missing analysis pass 'orvane_model::specs'"):
        out.context.require_analysis("orvane_model::specs")


@pytest.mark.parametrize("pipeline, steps", [
    (PyToBinaryMinimizationPipeline(),
     ["AnalysisEntry(check-specs)", "TransformEntry(change-sense)", "TransformEntry(binary-spin)",
      "TransformEntry(integer-to-binary)"]),
    (PyToUnconstrainedBinaryPipeline(1.0), UNCONS_STEPS),
])
def test_builtin_pipelines_end_to_end(pipeline, steps):
    m = small_model()
    before, n_before, env_before = str(m), m.environment.num_variables, m.environment.id
    out = PyPassManager([pipeline]).run(m)
    # The caller's model and environment are untouched.
    assert str(m) == before
    assert m.environment.num_variables == n_before
    assert m.environment.id == env_before
    # The output is a binary minimisation on its own environment.
    model = out.model
    assert model.sense == PySense.Min
    assert all(v.vtype == PyVtype.Binary for v in model.variables())
    assert model.environment.id != env_before
    # One pipeline entry holding one entry per step.
    (entry,) = out.record.entries
    assert isinstance(entry, _om.PyPassEntry.Pipeline)
    assert [str(e) for e in entry.record.entries] == steps


def test_unconstrained_pipeline_removes_every_constraint():
    out = PyPassManager(PyToUnconstrainedBinaryPipeline(2.0)).run(small_model())
    assert out.model.num_constraints == 0


def test_backward_maps_columns_back_and_leaves_the_argument(make_solution):
    out = PyPassManager([PyToUnconstrainedBinaryPipeline(1.0)]).run(small_model())
    names = [v.name for v in out.model.variables()]
    ones = {"c", "a_b0", "a_b2", "b_b1"}
    sol = make_solution([(n, 0, [1 if n in ones else 0]) for n in names],
                        raw_energies=[1.0], obj_values=[-5.0])
    back = out.record.backward(sol)
    assert back.variable_names == ["c", "a", "b"]
    assert back.sense == PySense.Max
    assert list(back.raw_energies) == [-5.0]
    # The argument keeps its columns and energies.
    assert sol.variable_names == names
    assert list(sol.raw_energies) == [1.0]
    # The deprecated entry gives the same mapping.
    again = PyPassManager(None).backwards(sol, out)
    assert again.variable_names == back.variable_names
    assert str(again) == str(back)
    with pytest.raises(TypeError):
        PyPassManager(None).backwards(sol, out.record)


def test_failed_run_carries_the_partial_record():
    manager = PyPassManager([PyToBinaryMinimizationPipeline(), PyToBinaryMinimizationPipeline(),
                             PyIfElsePass(raising(ValueError("no")), [], [], "boom")])
    m = small_model()
    before = str(m)
    with pytest.raises(PyTransformError) as info:
        manager.run(m)
    assert str(info.value).startswith("transformation error: ")
    assert "ValueError: no" in str(info.value)
    assert [str(e) for e in info.value.record.entries] == [
        "PipelineEntry(to-binary-minimization)", "PipelineEntry(to-binary-minimization)"]
    assert str(m) == before


def test_failed_check_inside_a_pipeline_records_the_open_pipeline():
    with pytest.raises(PyTransformError, match="check-specs") as info:
        PyPassManager([PyToUnconstrainedBinaryPipeline(1.0)]).run(with_real(small_model()))
    entries = info.value.record.entries
    assert all(isinstance(e, _om.PyPassEntry) for e in entries)


def test_unsatisfied_requirement_fails_before_any_step_without_record():
    with pytest.raises(PyTransformError, match="requires") as info:
        PyPassManager([_om.PyLeToEqConstraintsPass()]).run(small_model())
    assert not hasattr(info.value, "record")


@pytest.mark.parametrize("arg", [None, 3, "m", PyPassContext()])
def test_run_takes_only_models(arg):
    with pytest.raises(TypeError):
        PyPassManager(None).run(arg)


def test_run_refuses_an_object_holding_a_model():
    class Holder:
        _m = small_model()
    with pytest.raises(TypeError):
        PyPassManager(None).run(Holder())


def test_add_from_inside_a_run_is_refused():
    seen = []
    manager = PyPassManager(None)

    def condition(model, ctx):
        try:
            manager.add(PyToBinaryMinimizationPipeline())
        except RuntimeError as e:
            seen.append(str(e))
        return True
    manager.add(PyIfElsePass(condition, [], [], "c"))
    manager.run(small_model())
    assert seen == ["Already borrowed"]
    assert "to-binary-minimization" not in str(manager)


def test_the_same_manager_runs_many_models():
    manager = PyPassManager([PyToUnconstrainedBinaryPipeline(1.0)])
    first = manager.run(small_model())
    second = manager.run(small_model())
    assert str(first.model) == str(second.model)
    assert [str(e) for e in first.record.entries[0].record.entries] == UNCONS_STEPS


def test_docs_and_signatures():
    assert PyPassManager.__text_signature__ == "(passes)"
    assert PyPassManager.add.__doc__ == "Append a pass to the manager."
    assert PyPassManager.run.__doc__.startswith("Run the pass manager on a deep clone")
