import importlib
import subprocess
import sys
import textwrap
import weakref

import pytest

from holders import CellHolder, RaisingHolder
from orvane_model import _om

# The module classes in registration order; a class whose bindings have not landed is absent.
CLASS_ORDER = [
    "PyValueSource", "PyVtype", "PySense", "PyCtype", "PyComparator", "PyTranslationTarget",
    "PyUnbounded", "PyExpression", "PyVariable", "PyEnvironment", "PyBounds", "PyModel",
    "PyModelMetadata", "PyConstraint", "PyModelSpecs", "PyConstraintCollection", "PySolution",
    "PyTimer", "PyConstraintCollectionIterator", "PyExpressionIterator", "PyConstant", "PyLinear",
    "PyQuadratic", "PyHigherOrder", "PyLpTranslator", "PyMpsTranslator", "PyBqmTranslator",
    "PyQuboTranslator", "PyQubo", "PyPassManager", "PyTransformationOutput",
    "PyTransformationRecord", "PyPassContext", "PyTransformationPass", "PyAnalysisPass",
    "PyControlFlowPass", "PyControlFlowPlan", "PyPipeline", "PyPassEntry", "PyCompositePass",
    "PyMetaAnalysisPass", "PyCheckModelSpecsAnalysis", "PyMaxBiasAnalysis", "PyMaxBias",
    "PyMinValueForConstraintAnalysis", "PyMinConstraintValues", "PySpecsAnalysis",
    "PyIntegerToBinaryPass", "PyBinarySpinPass", "PyChangeSensePass",
    "PyEqualityConstraintsToQuadraticPenaltyPass", "PyGeToLeConstraintsPass",
    "PyLeToEqConstraintsPass", "PyReduceInvertedBinaryPass", "PyIfElsePass",
    "PyToUnconstrainedBinaryPipeline", "PyToBinaryMinimizationPipeline",
]

EXCEPTION_ORDER = [
    "PyOrvaneModelError", "PyUnsupportedOperationError", "PyCompressionError",
    "PyInternalPanicError", "PyComputationError", "PyDuplicateConstraintNameError",
    "PyVariableOutOfRangeError", "PyVariableExistsError", "PyVariableNotExistingError",
    "PyVariableCreationError", "PyVariablesFromDifferentEnvsError", "PyDifferentEnvsError",
    "PyNoActiveEnvironmentFoundError", "PyMultipleActiveEnvironmentsError", "PyDecodeError",
    "PyIllegalConstraintNameError", "PyTranslationError", "PyModelNotQuadraticError",
    "PyModelNotUnconstrainedError", "PyModelSenseNotMinimizeError", "PyModelVtypeError",
    "PyVariableNamesError", "PyEvaluationError", "PySolutionTranslationError",
    "PySampleIncorrectLengthError", "PySampleUnexpectedVariableError",
    "PySampleIncompatibleVtypeError", "PyStartCannotBeInferredError", "PySampleColCreationError",
    "PyNoConstraintForKeyError", "PyTransformationError", "PyTransformationPassError",
    "PyAnalysisPassError", "PyIfElsePassError", "PyMetaAnalysisPassError", "PyTransformError",
    "PyRandomSamplingError", "PyInvalidToleranceError",
]

ENUM_CLASSES = ["PyValueSource", "PyVtype", "PySense", "PyCtype", "PyComparator",
                "PyTranslationTarget"]


def test_all_lists_every_attribute_in_registration_order():
    head = ["__version__", "__capsule_abi__"] + (["quicksum"] if hasattr(_om, "quicksum") else [])
    classes = [name for name in CLASS_ORDER if hasattr(_om, name)]
    assert set(ENUM_CLASSES) <= set(classes)
    assert _om.__all__ == head + classes + EXCEPTION_ORDER
    assert type(_om.__all__) is list
    assert all(hasattr(_om, name) for name in _om.__all__)
    # The 15th exception sits right behind the classes.
    assert _om.__all__.index("PyDecodeError") == len(head) + len(classes) + 14


def test_module_attributes():
    assert type(_om.__version__) is str and _om.__version__ == "0.6.11"
    assert type(_om.__capsule_abi__) is int and _om.__capsule_abi__ == 1
    assert _om.__doc__ == ""


@pytest.mark.parametrize("name", [n for n in CLASS_ORDER if hasattr(_om, n)])
def test_class_names(name):
    cls = getattr(_om, name)
    assert cls.__module__ == "builtins"
    assert cls.__name__ == name and cls.__qualname__ == name
    assert not cls.__flags__ & (1 << 14)  # never tracked by the cycle collector


def test_reimport_gives_the_same_type_objects():
    old = sys.modules.pop("orvane_model._om")
    try:
        new = importlib.import_module("orvane_model._om")
        assert new is not old
        assert new.__all__ == old.__all__
        # Classes and exceptions are process-wide; a module function belongs to its module.
        for name in old.__all__[2:]:
            if name != "quicksum":
                assert getattr(new, name) is getattr(old, name), name
        assert new.PyVtype.Real is old.PyVtype.Real
    finally:
        sys.modules["orvane_model._om"] = old


# ---- class objects, instances and borrows (through the test class of the hooks) -------------


def test_constructible_class_docs_and_signature(hooks):
    cls = hooks.PyTestCell
    assert cls.__module__ == "builtins" and cls.__name__ == "PyTestCell"
    assert cls.__text_signature__ == "(value=0)"
    assert cls.__doc__ == "A shared integer cell."
    assert cls._from_capsule.__text_signature__ == "(capsule)"
    assert cls._from_capsule.__doc__ is None
    assert cls(5).value == 5 and cls(value=6).value == 6


def test_instances_have_no_dict_and_no_weakrefs(hooks):
    cell = hooks.PyTestCell()
    with pytest.raises(AttributeError):
        cell.other = 1
    with pytest.raises(TypeError):
        weakref.ref(cell)


def test_python_subclass_of_a_subclassable_class(hooks):
    class Sub(hooks.PyTestCell):
        pass

    sub = Sub(3)
    sub.extra = "python attributes live in the subclass"
    assert sub.value == 3 and isinstance(sub, hooks.PyTestCell)
    del sub  # deallocated through the subclass's free function


@pytest.mark.parametrize(
    "holder, inner, message",
    [
        ("call_exclusive", lambda c: c.value, "Already mutably borrowed"),
        ("call_exclusive", lambda c: c.call_shared(lambda _: None), "Already mutably borrowed"),
        ("call_exclusive", lambda c: c.call_exclusive(lambda _: None), "Already borrowed"),
        ("call_shared", lambda c: setattr(c, "value", 1), "Already borrowed"),
        ("call_shared", lambda c: c.call_exclusive(lambda _: None), "Already borrowed"),
    ],
)
def test_borrow_conflicts_fail_at_once(hooks, holder, inner, message):
    cell = hooks.PyTestCell(4)
    with pytest.raises(RuntimeError) as info:
        getattr(cell, holder)(inner)
    assert info.value.args == (message,)
    # The borrows ended with the calls: the object is free again.
    cell.value = 9
    assert cell.call_exclusive(lambda c: 1) == 1 and cell.value == 9


def test_borrow_conflict_between_threads(hooks):
    import threading
    import time

    cell = hooks.PyTestCell(1)
    entered = threading.Event()
    seen = []

    def hold(c):
        entered.set()
        time.sleep(0.3)  # the exclusive borrow stays held while the interpreter runs others

    holder = threading.Thread(target=lambda: cell.call_exclusive(hold))
    holder.start()
    entered.wait()
    try:
        cell.value
    except RuntimeError as err:
        seen.append(err.args)
    holder.join()
    assert seen == [("Already mutably borrowed",)]
    assert cell.value == 1


def test_shared_borrows_nest(hooks):
    cell = hooks.PyTestCell(2)
    assert cell.call_shared(lambda c: c.call_shared(lambda d: d.value + 1)) == 3


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda c: c.call_shared(), "PyTestCell.call() missing 1 required positional argument: 'fn'"),
        (lambda c: c.call_shared(1, 2), "PyTestCell.call() takes 1 positional argument but 2 were given"),
        (lambda c: c.call_shared(f=1), "PyTestCell.call() got an unexpected keyword argument 'f'"),
        (lambda c: c.call_shared(len, fn=len), "PyTestCell.call() got multiple values for argument 'fn'"),
        (lambda c: type(c)(1, 2), "PyTestCell() takes from 0 to 1 positional arguments but 2 were given"),
    ],
)
def test_argument_matching_errors(hooks, call, message):
    with pytest.raises(TypeError) as info:
        call(hooks.PyTestCell())
    assert info.value.args == (message,)


def test_conversion_errors_carry_the_parameter_note(hooks):
    with pytest.raises(TypeError) as info:
        hooks.PyTestCell("x")
    assert info.value.__notes__ == ["while processing 'value'"]
    with pytest.raises(TypeError) as info:
        hooks.raise_error(1, message=None)
    assert info.value.args == ("'None' is not an instance of 'str'",)
    assert info.value.__notes__ == ["while processing 'message'"]


def test_failed_class_attributes_chain_their_causes_and_retry(hooks):
    for _ in range(2):
        with pytest.raises(RuntimeError) as info:
            hooks.broken_class()
        err = info.value
        assert err.args == ("An error occurred while initializing class PyBrokenAttr",)
        assert err.__cause__.args == ("An error occurred while initializing `PyBrokenAttr.X`",)
        assert type(err.__cause__.__cause__) is ValueError
        assert err.__cause__.__cause__.args == ("attribute failed",)


# ---- the panic boundary ----------------------------------------------------------------------


@pytest.mark.parametrize(
    "how, text, expected",
    [
        ("internal", "index 7 past the end", "internal panic: index 7 past the end"),
        ("std", "boom", "internal panic: boom"),
        ("other", "", "internal panic: a native failure occurred without a message"),
    ],
)
def test_guarded_failures_raise_internal_panic(hooks, capfd, how, text, expected):
    with pytest.raises(_om.PyInternalPanicError) as info:
        hooks.fail_guarded(how, text)
    assert isinstance(info.value, _om.PyOrvaneModelError)
    assert info.value.args == (expected,)
    assert expected[len("internal panic: "):] in capfd.readouterr().err
    # Nothing is left behind: the next call works.
    assert hooks.fail_guarded("none") is None


def test_out_of_memory_becomes_memory_error(hooks):
    with pytest.raises(MemoryError):
        hooks.fail_guarded("bad_alloc")
    with pytest.raises(MemoryError):
        hooks.fail_unguarded("bad_alloc")


def test_unguarded_failures_raise_the_binding_panic_exception(hooks):
    with pytest.raises(BaseException) as info:
        hooks.fail_unguarded("internal", "outside")
    assert type(info.value) is hooks.PanicException
    assert not isinstance(info.value, Exception)
    assert info.value.args == ("outside",)


def test_a_failing_deallocation_ends_the_process():
    code = textwrap.dedent(
        """
        from conftest import _load_hooks
        cell = _load_hooks().PyTestCell()
        cell.fail_on_dealloc()
        del cell
        print("survived")
        """
    )
    import os
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join(sys.path)
    here = os.path.dirname(__file__)
    import resource

    def no_core_dump():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))

    proc = subprocess.run([sys.executable, "-c", code], cwd=here, env=env, capture_output=True,
                          text=True, timeout=60, preexec_fn=no_core_dump)
    assert proc.returncode != 0
    assert "survived" not in proc.stdout
    assert "uncaught panic at ffi boundary" in proc.stderr


# ---- item access, operators and argument readers ---------------------------------------------


def test_item_slots_and_iteration_through_getitem(hooks):
    cell = hooks.PyTestCell(10)
    assert cell[1] == 11
    cell[2] = 5
    assert cell.value == 3
    assert list(cell) == [3, 4, 5]  # no __iter__: iterated through __getitem__ until IndexError
    del cell[0]
    assert cell.value == 0
    with pytest.raises(IndexError):
        cell[3]
    assert cell.call_shared(lambda c: c[0]) == 0
    with pytest.raises(RuntimeError, match="Already borrowed"):
        cell.call_shared(lambda c: c.__setitem__(0, 1))


def test_binary_operator_on_either_side(hooks):
    a, b = hooks.PyTestCell(2), hooks.PyTestCell(5)
    assert a + b == 7 and a + 1 == 3 and 1 + a == 3
    with pytest.raises(TypeError):
        a + "x"


def test_reading_an_instance_or_its_holder(hooks):
    cell = hooks.PyTestCell(8)
    assert hooks.read_cell(cell) == 8
    assert hooks.read_cell(CellHolder(cell)) == 8
    for refused in (CellHolder(CellHolder(cell)), RaisingHolder(), None, 8):
        with pytest.raises(TypeError) as info:
            hooks.read_cell(refused)
        assert info.value.args == ("Expected (Py)TestCell",)
        assert info.value.__cause__ is None and info.value.__context__ is None
    # While exclusively borrowed the object itself is not readable; its holder attribute is.
    assert cell.call_exclusive(lambda c: hooks.read_cell(CellHolder(hooks.PyTestCell(1)))) == 1


@pytest.mark.parametrize("value", [0, -1, 2**127 - 1, -(2**127), True])
def test_128_bit_integers_round_trip(hooks, value):
    assert hooks.echo_i128(value) == value


@pytest.mark.parametrize("value", [2**127, -(2**127) - 1, 2**200])
def test_128_bit_integer_overflow(hooks, value):
    with pytest.raises(OverflowError) as info:
        hooks.echo_i128(value)
    assert info.value.args == ("Python int larger than 128 bits",)
    assert info.value.__notes__ == ["while processing 'value'"]


# ---- process-wide objects made once (exception classes, enumeration members) ----------------


def test_once_object_retries_after_a_failed_creation(hooks):
    def failing():
        raise KeyError("not yet")

    with pytest.raises(KeyError):
        hooks.once_object(0, failing)
    made = object()
    assert hooks.once_object(0, lambda: made) is made
    assert hooks.once_object(0, object) is made


def test_once_object_is_made_once_while_other_threads_wait_detached(hooks):
    import threading
    import time

    calls = []

    def slow():
        calls.append(1)
        time.sleep(0.2)  # releases the interpreter: the other threads reach the cell meanwhile
        return object()

    results = []
    threads = [threading.Thread(target=lambda: results.append(hooks.once_object(1, slow)))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(calls) == 1
    assert len(results) == 4 and all(r is results[0] for r in results)


def test_once_object_requested_from_its_own_creation_is_an_internal_panic(hooks):
    with pytest.raises(_om.PyInternalPanicError) as info:
        hooks.once_object(2, lambda: hooks.once_object(2, object))
    assert info.value.args == (
        "internal panic: a process-wide object was requested while it was being made",)
    assert hooks.once_object(2, lambda: 5) == 5


def test_class_attribute_holding_a_subclass_of_its_own_class(hooks):
    variant = hooks.PyTestCell.Variant
    assert variant.__bases__ == (hooks.PyTestCell,)
    assert variant.__module__ == "builtins" and variant.__name__ == "PyTestVariant"
    v = variant(4)
    assert isinstance(v, hooks.PyTestCell) and v.value == 4 and v[1] == 5
    with pytest.raises(TypeError):
        type("Sub", (variant,), {})  # not subclassable itself
