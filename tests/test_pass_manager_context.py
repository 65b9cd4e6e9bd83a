import pytest

from orvane_model import _om
from orvane_model._om import (PyModel, PyModelSpecs, PyPassContext, PyPassManager, PySense,
                              PyToBinaryMinimizationPipeline, PyToUnconstrainedBinaryPipeline,
                              PyTransformError, PyVtype)


def small_model():
    m = PyModel("small", PySense.Max, None)
    a = m.add_variable("a", PyVtype.Integer, lower=0, upper=5)
    c = m.add_variable("c", PyVtype.Binary)
    m.set_objective(3 * a + c)
    m.add_constraint(a + c <= 4, "cap")
    return m


@pytest.fixture(scope="module")
def ctx():
    return PyPassManager([PyToUnconstrainedBinaryPipeline(1.0)]).run(small_model()).context


@pytest.mark.parametrize("key", ["orvane_model::max-bias", "orvane_model::specs",
                                 "orvane_model::check-specs", "anything", ""])
def test_fresh_context_misses_every_key(key):
    with pytest.raises(PyTransformError) as info:
        PyPassContext().require_analysis(key)
    assert str(info.value) == f"transformation error: missing analysis pass '{key}'"
    assert not hasattr(info.value, "record")


def test_builtin_results_after_a_run(ctx):
    specs = ctx.require_analysis("orvane_model::specs")
    assert isinstance(specs, PyModelSpecs)
    assert ctx.require_analysis("orvane_model::check-specs") is None
    with pytest.raises(PyTransformError, match="missing analysis pass 'unknown'"):
        ctx.require_analysis("unknown")


def test_max_bias_and_min_values_have_their_classes(ctx):
    assert isinstance(ctx.require_analysis("orvane_model::max-bias"), _om.PyMaxBias)
    assert isinstance(ctx.require_analysis("orvane_model::min-value-for-constraint"),
                      _om.PyMinConstraintValues)


def test_a_later_step_invalidates_a_key():
    # The second pipeline's change-sense step invalidates the specs of the first.
    out = PyPassManager([PyToUnconstrainedBinaryPipeline(1.0),
                         PyToBinaryMinimizationPipeline()]).run(small_model())
    with pytest.raises(PyTransformError, match="missing analysis pass 'orvane_model::specs'"):
        out.context.require_analysis("orvane_model::specs")
    assert out.context.require_analysis("orvane_model::check-specs") is None


def test_key_must_be_a_str():
    with pytest.raises(TypeError) as info:
        PyPassContext().require_analysis(3)
    assert "while processing 'key'" in info.value.__notes__


def test_capsule_shares_the_context(ctx):
    again = PyPassContext._from_capsule(ctx._to_capsule())
    assert isinstance(again.require_analysis("orvane_model::specs"), PyModelSpecs)
    with pytest.raises(ValueError):
        PyPassContext._from_capsule(small_model().environment._to_capsule())


def test_docs():
    assert PyPassContext.__text_signature__ == "()"
    assert PyPassContext.require_analysis.__doc__.startswith(
        "Resolve an analysis result by key and convert it to a Python object.")


class Stores(_om.PyAnalysisPass):
    def __init__(self, key, value):
        self.key, self.value = key, value

    def name(self):
        return "stores"

    def requires(self):
        return []

    def provides(self):
        return self.key

    def _run(self, model, ctx):
        return self.value


def test_python_analysis_results_come_back_as_the_same_object():
    value = {"answer": 42}
    out = PyPassManager([Stores("mine", value)]).run(small_model())
    assert out.context.require_analysis("mine") is value
    with pytest.raises(PyTransformError, match="missing analysis pass 'other'"):
        out.context.require_analysis("other")


def test_a_python_result_under_a_builtin_key_is_not_read():
    out = PyPassManager([Stores("orvane_model::specs", {"fake": True})]).run(small_model())
    with pytest.raises(PyTransformError, match="missing analysis pass 'orvane_model::specs'"):
        out.context.require_analysis("orvane_model::specs")


def test_python_passes_read_the_run_context():
    seen = []

    class Reads(_om.PyAnalysisPass):
        def name(self):
            return "reads"

        def requires(self):
            return ["orvane_model::max-bias"]

        def provides(self):
            return "reads"

        def _run(self, model, ctx):
            seen.append(ctx.require_analysis("orvane_model::max-bias").val)
            return None

    PyPassManager([_om.PyMaxBiasAnalysis(), Reads()]).run(small_model())
    assert seen == [3.0]
