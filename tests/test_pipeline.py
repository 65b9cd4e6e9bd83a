import pytest

from orvane_model import _om
from orvane_model._om import (PyControlFlowPlan, PyIfElsePass, PyPassManager, PyPipeline,
                              PyToBinaryMinimizationPipeline, PyToUnconstrainedBinaryPipeline)

UNCONS_TEXT = ("🛢️ constrained-to-unconstrained  \n  🔎 check-specs\n  ⚙️ binary-spin\n"
               "  ⚙️ change-sense\n  🔎 specs\n  ⚙️ ge-to-le-constraints\n"
               "  🔎 min-value-for-constraint\n  ⚙️ le-to-eq-constraints\n"
               "  ⚙️ integer-to-binary\n  🔎 max-bias\n"
               "  ⚙️ equality-constraints-to-quadratic-penalty")


def test_builtin_pipeline_texts():
    assert str(PyToBinaryMinimizationPipeline()).startswith(
        "🛢️ to-binary-minimization  \n  🔎 check-specs\n  ⚙️ change-sense\n")
    assert str(PyToUnconstrainedBinaryPipeline(0)) == UNCONS_TEXT


@pytest.mark.parametrize("steps, requires, provides, invalidates", [
    ([], [], [], []),
    ([PyToBinaryMinimizationPipeline()], [], ["orvane_model::check-specs"],
     ["orvane_model::specs"]),
    # Plain unions: a key provided and required inside lists in both answers.
    ([PyToUnconstrainedBinaryPipeline(1.0)],
     ["orvane_model::max-bias", "orvane_model::min-value-for-constraint"],
     ["orvane_model::check-specs", "orvane_model::max-bias",
      "orvane_model::min-value-for-constraint", "orvane_model::specs"],
     ["orvane_model::specs"]),
    # Two steps with the same keys list them once, sorted; nesting contributes.
    ([PyPipeline("inner", [PyToUnconstrainedBinaryPipeline(1.0)]),
      PyToUnconstrainedBinaryPipeline(2.0)],
     ["orvane_model::max-bias", "orvane_model::min-value-for-constraint"],
     ["orvane_model::check-specs", "orvane_model::max-bias",
      "orvane_model::min-value-for-constraint", "orvane_model::specs"],
     ["orvane_model::specs"]),
])
def test_key_sets(steps, requires, provides, invalidates):
    p = PyPipeline("p", steps)
    assert p.requires() == requires
    assert p.provides() == provides
    assert p.invalidates() == invalidates
    assert p.name() == "p"


@pytest.mark.parametrize("steps, message", [
    ("abc", "Can't extract `str` to `Vec`"),
    (PyToBinaryMinimizationPipeline(), "not an instance of 'Sequence'"),
    (5, "not an instance of 'Sequence'"),
])
def test_steps_must_be_a_list(steps, message):
    with pytest.raises(TypeError, match=message) as info:
        PyPipeline("p", steps)
    assert "while processing 'steps'" in info.value.__notes__


def test_name_must_be_a_str():
    with pytest.raises(TypeError) as info:
        PyPipeline(3, [])
    assert "while processing 'name'" in info.value.__notes__


def test_add_clear_and_snapshots():
    p = PyPipeline("p", [])
    p.add(PyToBinaryMinimizationPipeline())
    manager = PyPassManager([p])
    plan = PyControlFlowPlan("plan", p)
    # Later changes do not reach what was taken before.
    p.add(PyToUnconstrainedBinaryPipeline(1.0))
    assert str(manager).count("🛢️") == 2
    p.clear()
    assert p.name() == "p"
    assert str(p) == repr(p) == "🛢️ p  \n"
    assert p.requires() == p.provides() == p.invalidates() == []
    assert "to-binary-minimization" in str(manager)
    assert plan.name == "plan"


def test_adding_a_pipeline_to_itself_is_refused_and_changes_nothing():
    p = PyPipeline("p", [PyToBinaryMinimizationPipeline()])
    before = str(p)
    with pytest.raises(TypeError, match="Invalid pass object of type 'builtins.PyPipeline'"):
        p.add(p)
    assert str(p) == before


def test_nested_pipeline_step_keeps_its_name_in_runs():
    inner = PyPipeline("inner", [PyToBinaryMinimizationPipeline()])
    outer = PyPipeline("outer", [inner])
    assert str(outer).startswith("🛢️ outer  \n  🛢️ inner  \n    🛢️ to-binary-minimization")


@pytest.mark.parametrize("scaling, ok", [(0, True), (-1.5, True), (float("inf"), True),
                                         ("x", False), (None, False)])
def test_penalty_scaling_argument(scaling, ok):
    if ok:
        PyToUnconstrainedBinaryPipeline(scaling)
    else:
        with pytest.raises(TypeError) as info:
            PyToUnconstrainedBinaryPipeline(scaling)
        assert "while processing 'penalty_scaling'" in info.value.__notes__


def test_base_classes_accept_any_arguments_and_are_subclassable():
    for cls in (_om.PyTransformationPass, _om.PyAnalysisPass, _om.PyMetaAnalysisPass,
                _om.PyControlFlowPass, _om.PyCompositePass):
        obj = cls(1, 2, key=3)
        assert type(obj) is cls
        assert cls.__doc__ is None or cls.__doc__ == ""
        assert cls.__text_signature__ == "(*args, **kwargs)"

        class Derived(cls):
            pass
        assert isinstance(Derived(), cls)


def test_control_flow_plan_flattens_pipelines_and_checks_arguments():
    assert PyControlFlowPlan("empty", []).name == "empty"
    with pytest.raises(TypeError, match="failed to extract enum PipelineOrPassVec") as info:
        PyControlFlowPlan("x", "abc")
    assert "while processing 'steps'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        PyControlFlowPlan(1, [])
    assert "while processing 'name'" in info.value.__notes__
    with pytest.raises(TypeError, match="Invalid pass object"):
        PyControlFlowPlan("x", [1])


def test_a_sequence_reporting_a_huge_length_is_read_by_iteration():
    class Liar:
        def __len__(self):
            return 2**62

        def __getitem__(self, i):
            if i == 0:
                return PyToBinaryMinimizationPipeline()
            raise IndexError(i)
    p = PyPipeline("p", Liar())
    assert str(p).count("🛢️") == 2


def test_passes_and_docs():
    assert PyPipeline("p", []).passes() == []
    assert PyPipeline.__text_signature__ == "(name, steps)"
    assert PyPipeline.name.__doc__ == "Return the configured name."
    assert PyPipeline.add.__doc__ == "Append one pass to the end of the pipeline."
    assert PyToUnconstrainedBinaryPipeline.__text_signature__ == "(penalty_scaling)"


def test_passes_come_back_as_python_objects():
    bs = _om.PyBinarySpinPass(_om.PyVtype.Binary)
    ie = PyIfElsePass(lambda m, c: True, [], [], "c")
    p = PyPipeline("p", [bs, _om.PyMaxBiasAnalysis(), PyToBinaryMinimizationPipeline(), ie,
                         PyPipeline("inner", [_om.PyIntegerToBinaryPass()])])
    got = p.passes()
    assert [type(x).__name__ for x in got] == [
        "PyBinarySpinPass", "PyMaxBiasAnalysis", "PyPipeline", "PyIfElsePass", "PyPipeline"]
    assert got[0] is not bs
    assert got[2].name() == "to-binary-minimization"
    assert str(got[2]) == str(PyToBinaryMinimizationPipeline())
    assert got[3].name() == "c"
    assert [type(x).__name__ for x in got[4].passes()] == ["PyIntegerToBinaryPass"]
    # Steps given back make the same pipeline again.
    assert str(PyPipeline("p", got)) == str(p)


def test_a_subclass_of_a_builtin_pass_is_read_as_the_builtin():
    class Named(_om.PyBinarySpinPass):
        def name(self):
            raise AssertionError("never called")
    p = PyPipeline("p", [Named(_om.PyVtype.Binary)])
    assert str(p) == "🛢️ p  \n  ⚙️ binary-spin"


def test_key_sets_of_builtin_passes():
    p = PyPipeline("p", [_om.PyMaxBiasAnalysis(),
                         _om.PyEqualityConstraintsToQuadraticPenaltyPass(1.0),
                         _om.PyChangeSensePass(_om.PySense.Min)])
    assert p.requires() == ["orvane_model::max-bias"]
    assert p.provides() == ["orvane_model::max-bias"]
    assert p.invalidates() == ["orvane_model::specs"]
