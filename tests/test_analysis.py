import pytest

from orvane_model import _om
from orvane_model._om import (PyCheckModelSpecsAnalysis, PyMaxBias, PyMaxBiasAnalysis,
                              PyMinConstraintValues, PyMinValueForConstraintAnalysis, PyModel,
                              PyModelSpecs, PyPassContext, PyPassManager, PySense,
                              PySpecsAnalysis, PyTransformError, PyVtype)

# (class, constructor arguments, name, key)
ANALYSES = [
    (PyMaxBiasAnalysis, (), "max-bias", "orvane_model::max-bias"),
    (PyMinValueForConstraintAnalysis, (), "min-value-for-constraint",
     "orvane_model::min-value-for-constraint"),
    (PySpecsAnalysis, (), "specs", "orvane_model::specs"),
    (PyCheckModelSpecsAnalysis, (PyModelSpecs(None, None, None, None, None, None),),
     "check-specs", "orvane_model::check-specs"),
]


def model():
    m = PyModel("m", PySense.Min, None)
    x = m.add_variable("x", PyVtype.Integer, lower=-2, upper=4)
    y = m.add_variable("y", PyVtype.Binary)
    m.set_objective(3 * x - 5 * y)
    m.add_constraint(x + y <= 3, "le")
    m.add_constraint(2 * x - y >= -1, "ge")
    m.add_constraint(x == 1, "eq")
    return m


@pytest.mark.parametrize("cls, args, name, key", ANALYSES)
def test_descriptions(cls, args, name, key):
    a = cls(*args)
    assert (str(a), a.name(), a.requires(), cls.provides(), a.provides()) == (
        "🔎 " + name, name, [], key, key)
    assert getattr(_om, cls.__name__) is cls
    assert type("Sub", (cls,), {})(*args).name() == name


def test_results_match_the_pipeline_context():
    ctx = PyPassContext()
    m = model()
    bias = PyMaxBiasAnalysis().run(m, ctx)
    mins = PyMinValueForConstraintAnalysis().run(m, ctx)
    assert type(bias) is PyMaxBias and bias.val == 5.0
    assert type(mins) is PyMinConstraintValues
    assert mins.vals == {"le": -2.0, "ge": -5.0, "eq": -2.0}
    mins.vals["le"] = 0.0
    assert mins.vals["le"] == -2.0
    # The run's context holds the same results under the analyses' keys.
    out = PyPassManager([PyMaxBiasAnalysis(), PyMinValueForConstraintAnalysis()]).run(m)
    assert out.context.require_analysis("orvane_model::max-bias").val == 5.0
    assert out.context.require_analysis(PyMinValueForConstraintAnalysis.provides()).vals == \
        mins.vals
    with pytest.raises(PyTransformError):
        ctx.require_analysis("orvane_model::max-bias")  # `run` stores nothing


def test_specs_and_check():
    m = model()
    specs = PySpecsAnalysis().run(m, PyPassContext())
    assert type(specs) is PyModelSpecs and specs.max_num_variables == 2
    assert PyCheckModelSpecsAnalysis(specs).run(m, PyPassContext()) is None
    binary_only = PyModelSpecs(None, [PyVtype.Binary], None, None, None, None)
    with pytest.raises(PyTransformError, match="model specs do not match the requirements:"):
        PyCheckModelSpecsAnalysis(binary_only).run(m, PyPassContext())


def test_min_value_refuses_unbounded_variables():
    m = model()
    z = m.add_variable("z", PyVtype.Real)
    m.add_constraint(-1 * z <= 1, "free")  # the minimum needs the missing upper bound
    with pytest.raises(PyTransformError,
                       match="^transformation error: external: analysis "
                             "'min-value-for-constraint' errored: "):
        PyMinValueForConstraintAnalysis().run(m, PyPassContext())


@pytest.mark.parametrize("args, param", [(("m", PyPassContext()), "model"),
                                         ((model(), None), "ctx")])
def test_run_argument_types(args, param):
    before = str(args[0])
    with pytest.raises(TypeError) as info:
        PyMaxBiasAnalysis().run(*args)
    assert info.value.__notes__ == [f"while processing '{param}'"]
    assert str(args[0]) == before


def test_check_needs_specs_and_results_have_no_constructor():
    with pytest.raises(TypeError) as info:
        PyCheckModelSpecsAnalysis(model())
    assert info.value.__notes__ == ["while processing 'specs'"]
    for cls in (PyMaxBias, PyMinConstraintValues):
        assert cls.__doc__ == ""
        with pytest.raises(TypeError):
            cls()
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
