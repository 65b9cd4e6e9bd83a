import re

import numpy as np
import pytest

from orvane_model._om import (PyControlFlowPlan, PyIfElsePass, PyModel, PyPassContext,
                              PyPassManager, PyPipeline, PySense, PyToBinaryMinimizationPipeline,
                              PyToUnconstrainedBinaryPipeline, PyTransformError, PyVtype)


def small_model():
    m = PyModel("small", PySense.Max, None)
    a = m.add_variable("a", PyVtype.Integer, lower=0, upper=5)
    c = m.add_variable("c", PyVtype.Binary)
    m.set_objective(3 * a + c)
    m.add_constraint(a + c <= 4, "cap")
    return m


@pytest.mark.parametrize("result, chosen", [
    (True, "then"), (False, "else"), (np.bool_(True), "then"), (np.bool_(False), "else"),
])
def test_condition_results_choose_the_plan(result, chosen):
    p = PyIfElsePass(lambda m, ctx: result, [], [], "choice")
    plan = p.run(small_model(), PyPassContext())
    assert isinstance(plan, PyControlFlowPlan)
    assert plan.name == f"choice-{chosen}"


def boom(m, ctx):
    raise ValueError("boom")


@pytest.mark.parametrize("condition, text", [
    (lambda m, ctx: 1, "TypeError: 'int' object is not an instance of 'bool'"),
    (lambda m, ctx: None, "TypeError: 'None' is not an instance of 'bool'"),
    (lambda m, ctx: np.int64(1), "not an instance of 'bool'"),
    (boom, "ValueError: boom"),
    (42, "'int' object is not callable"),
    (lambda m: True, "TypeError"),
])
def test_bad_conditions_fail_the_step(condition, text):
    p = PyIfElsePass(condition, [], [], "bad")
    with pytest.raises(PyTransformError) as info:
        p.run(small_model(), PyPassContext())
    assert str(info.value).startswith("transformation error: ")
    assert text in str(info.value)
    assert not hasattr(info.value, "record")
    # Inside a manager run the failure carries the partial record.
    with pytest.raises(PyTransformError) as info:
        PyPassManager([PyToBinaryMinimizationPipeline(), p]).run(small_model())
    assert [str(e) for e in info.value.record.entries] == [
        "PipelineEntry(to-binary-minimization)"]


def test_condition_sees_copies_of_model_and_context():
    seen = {}

    def condition(model, ctx):
        seen["model"] = model
        seen["ctx"] = ctx
        model.set_objective(model.objective * 0)
        return isinstance(model, PyModel) and isinstance(ctx, PyPassContext)
    m = small_model()
    before = str(m)
    assert PyIfElsePass(condition, [], [], "n").run(m, PyPassContext()).name == "n-then"
    assert str(m) == before
    assert seen["model"].environment.id == m.environment.id
    # In a run the condition receives the context accumulated so far.
    manager = PyPassManager([PyToUnconstrainedBinaryPipeline(1.0),
                             PyIfElsePass(condition, [], [], "late")])
    out = manager.run(small_model())
    assert seen["ctx"].require_analysis("orvane_model::specs") is not None
    (_, cf) = out.record.entries
    assert str(cf) == "ControlFlowEntry(late)"
    assert cf.name == "late-then"
    assert cf.record.entries == []


def test_default_names_are_random_and_well_formed():
    a = PyIfElsePass(lambda m, c: True, [], [], None).name()
    b = PyIfElsePass(lambda m, c: True, [], [], None).name()
    assert a != b
    for n in (a, b):
        assert re.fullmatch(r"if-else-[A-Za-z0-9]{10}", n)


def test_branches_given_as_pipeline_are_flattened():
    p = PyPipeline("p", [PyToBinaryMinimizationPipeline()])
    ie = PyIfElsePass(lambda m, c: True, p, [], "flat")
    out = PyPassManager([ie]).run(small_model())
    (cf,) = out.record.entries
    assert cf.pass_name == "flat"
    assert [str(e) for e in cf.record.entries] == ["PipelineEntry(to-binary-minimization)"]


@pytest.mark.parametrize("then", [PyToBinaryMinimizationPipeline(), "abc", 3])
def test_a_branch_must_be_a_pipeline_or_a_list(then):
    with pytest.raises(TypeError) as info:
        PyIfElsePass(lambda m, c: True, then, [], None)
    assert "while processing 'then'" in info.value.__notes__
    assert str(info.value).startswith(
        "failed to extract enum PipelineOrPassVec ('Pipeline | PassVec')")


def test_a_list_holding_a_builtin_pipeline_nests_it():
    ie = PyIfElsePass(lambda m, c: False, [], [PyToBinaryMinimizationPipeline()], "n")
    out = PyPassManager([ie]).run(small_model())
    (cf,) = out.record.entries
    assert cf.name == "n-else"
    assert [str(e) for e in cf.record.entries] == ["PipelineEntry(to-binary-minimization)"]


def test_keys_of_both_branches_sorted_once():
    ie = PyIfElsePass(lambda m, c: True, [PyToUnconstrainedBinaryPipeline(1.0)],
                      [PyToBinaryMinimizationPipeline()], "k")
    assert ie.requires() == ["orvane_model::max-bias", "orvane_model::min-value-for-constraint"]
    assert ie.provides() == ["orvane_model::check-specs", "orvane_model::max-bias",
                             "orvane_model::min-value-for-constraint", "orvane_model::specs"]
    assert ie.invalidates() == ["orvane_model::specs"]
    assert ie.requires() is not ie.requires()


def test_run_arguments_are_checked():
    ie = PyIfElsePass(lambda m, c: True, [], [], "a")
    with pytest.raises(TypeError) as info:
        ie.run(3, PyPassContext())
    assert "while processing 'model'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        ie.run(small_model(), None)
    assert "while processing 'ctx'" in info.value.__notes__
    with pytest.raises(TypeError) as info:
        PyIfElsePass(lambda m, c: True, [], [], 5)
    assert "while processing 'name'" in info.value.__notes__


def test_text_is_the_tree_also_inside_a_manager():
    ie = PyIfElsePass(lambda m, c: True, [PyToBinaryMinimizationPipeline()], [], "tree")
    text = str(ie)
    assert text.startswith("❔ tree")
    assert "to-binary-minimization" in text
    assert str(PyPassManager([ie])) == "PassManager\n" + text
    assert str(PyPipeline("p", [ie])).startswith("🛢️ p  \n  ❔ tree")
