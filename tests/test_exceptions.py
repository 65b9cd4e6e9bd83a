import sys

import pytest

from orvane_model import _om

ROOT = "PyOrvaneModelError"

# class, base, documentation text (None: no documentation)
CLASSES = [
    ("PyOrvaneModelError", "Exception", "The based OrvaneModel error type."),
    ("PyUnsupportedOperationError", ROOT, "Raised when an operation is used on an unsupported type."),
    ("PyCompressionError", ROOT,
     "Raised when an error occurred during the compression step of encoding."),
    ("PyInternalPanicError", ROOT, "Raised when an internal and unrecoverable error occurred."),
    ("PyComputationError", ROOT, "Raised when an error occurred in an internal computation."),
    ("PyDuplicateConstraintNameError", ROOT, "Raised when a duplicate constraint name is used."),
    ("PyVariableOutOfRangeError", ROOT,
     "Raised when a variable referenced in an expression is out of bounds for the environment.\n"
     "\n"
     "This error typically occurs when querying coefficients (linear, quadratic,\n"
     "or higher-order) from an `Expression` using a `Variable` whose index does not\n"
     "exist in the environment's internal registry.\n"
     "\n"
     "This may happen if:\n"
     "    - A variable is used from a different environment\n"
     "    - A variable was removed or never registered properly\n"
     "    - A raw index or tuple refers to a non-existent variable ID"),
    ("PyVariableExistsError", ROOT,
     "Raised when trying to create a variable with a name that already exists.\n"
     "\n"
     "Variable names must be unique within an `Environment`. Attempting to redefine\n"
     "a variable with the same name will raise this exception."),
    ("PyVariableNotExistingError", ROOT,
     "Raised when trying to get a variable with a name that does not exist."),
    ("PyVariableCreationError", ROOT,
     "Raised when an error occurs during the creation of a variable.\n"
     "\n"
     "For example, binary and spin variables cannot be created with bounds."),
    ("PyVariablesFromDifferentEnvsError", ROOT,
     "Raised when multiple variables from different environments are used together.\n"
     "\n"
     "All variables in an expression or constraint must belong to the same\n"
     "`Environment`. Mixing across environments is disallowed to ensure consistency."),
    ("PyDifferentEnvsError", ROOT,
     "Raised when two incompatible environments are passed to a model or operation.\n"
     "\n"
     "Unlike `VariablesFromDifferentEnvsError`, this error may occur at the model level\n"
     "or in structural operations that require consistency across multiple environments."),
    ("PyNoActiveEnvironmentFoundError", ROOT,
     "Raised when a variable or expression is created without an active environment context.\n"
     "\n"
     "This typically happens when not using `with Environment(): ...` and no environment\n"
     "was explicitly provided."),
    ("PyMultipleActiveEnvironmentsError", ROOT,
     "Raised when multiple environments are active simultaneously.\n"
     "\n"
     "This is a logic error, since `orvane_model` only supports one active environment\n"
     "at a time. This is enforced to maintain clarity and safety."),
    ("PyDecodeError", ROOT,
     "Raised when decoding or deserialization of binary data fails.\n"
     "\n"
     "This can occur if the encoded data is corrupted, incompatible, or not generated\n"
     "by `.encode()`."),
    ("PyIllegalConstraintNameError", ROOT,
     "Raised when a constraint is tried to be created with an illegal name."),
    ("PyTranslationError", ROOT, "Raised when an error occurred during translation."),
    ("PyModelNotQuadraticError", "PyTranslationError",
     "Raised when a model is expected to be quadratic but contains higher-order terms.\n"
     "\n"
     "Some solvers or transformations require the model to have at most quadratic\n"
     "expressions. This error signals that unsupported terms were detected."),
    ("PyModelNotUnconstrainedError", "PyTranslationError",
     "Raised when an operation requires an unconstrained model, but constraints are present.\n"
     "\n"
     "Some solution methods may only work on unconstrained models, such as when\n"
     "transforming a symbolic model to a low-level format."),
    ("PyModelSenseNotMinimizeError", "PyTranslationError",
     "Raised when an operation requires a model with minimization sense, but has maximization sense.\n"
     "\n"
     "Some model formats only work with minimization sense. In this case, consider\n"
     "setting the sense to `minimize` before the transformation, and multiplying the\n"
     "objective by `-1` if necessary."),
    ("PyModelVtypeError", "PyTranslationError",
     "Raised when an operation has certain constraints on a model's variable types that are violated.\n"
     "\n"
     "Some solution methods may only work on models where all variables have the same\n"
     "type, or where only certain variable types are permitted."),
    ("PyVariableNamesError", "PyTranslationError",
     "Raised when the QuboTranslator tries to create a model from a QUBO matrix, but the provided "
     "variable names are invalid.\n"
     "\n"
     "If variable names are provided to the QuboTranslator, they have to be unique, and the number "
     "of names has to match the number of variables in the QUBO matrix."),
    ("PyEvaluationError", ROOT, "Raised when an error occured during evaluation of a model."),
    ("PySolutionTranslationError", ROOT, None),
    ("PySampleIncorrectLengthError", "PySolutionTranslationError",
     "Raised when a sample length is different from the number of model variables.\n"
     "\n"
     "When an external solution format is translated to an OrvaneModel Solution, the number of\n"
     "variable assignments in the solution's sample has to exactly match the number of\n"
     "variables in the model environment that is passed to the translator."),
    ("PySampleUnexpectedVariableError", "PySolutionTranslationError",
     "Raised when a sample contains a variable with a name that is not present in the environment.\n"
     "\n"
     "When a sample is translated to an OrvaneModel Result, the currently active environment has to\n"
     "contain the same variables as the sample."),
    ("PySampleIncompatibleVtypeError", "PySolutionTranslationError",
     "Raised when a sample's assignments have variable types incompatible with the model's variable "
     "types.\n"
     "\n"
     "When an external solution format is translated to a OrvaneModel Solution, the variable\n"
     "assignments are tried to be converted into the model's corresponding variable type.\n"
     "This may fail when the assignment types are incompatible.\n"
     "\n"
     "Note that conversions with precision loss or truncation are admitted, but\n"
     "conversions of variables outside the permitted range will fail."),
    ("PyStartCannotBeInferredError", ROOT,
     "To be raised when the start value in the quicksum cannot be inferred."),
    ("PySampleColCreationError", ROOT,
     "Raised when an error occured during creation of a sample column."),
    ("PyNoConstraintForKeyError", ROOT,
     "Raised getting a constraint from the constraints that does not exist."),
    ("PyRandomSamplingError", ROOT, "Raised when an error occured during random sampling."),
    ("PyTransformationError", ROOT, "Raised when an error occured during a transformation."),
    ("PyTransformationPassError", "PyTransformationError",
     "Raised when an error occured during execution of a transformation pass."),
    ("PyAnalysisPassError", "PyTransformationError",
     "Raised when an error occured during execution of an analysis pass."),
    ("PyIfElsePassError", "PyTransformationError",
     "Raised when an error occured during execution of an IfElse pass."),
    ("PyMetaAnalysisPassError", "PyTransformationError",
     "Raised when an error occured during execution of a meta analysis pass."),
    ("PyTransformError", "PyTransformationError", "Raised when an error occured during compilation."),
    ("PyInvalidToleranceError", ROOT, "Raised when an invalid tolerance is specified."),
]


def cls(name):
    return Exception if name == "Exception" else getattr(_om, name)


@pytest.mark.parametrize("name, base, doc", CLASSES, ids=[c[0] for c in CLASSES])
def test_class_name_base_and_doc(name, base, doc):
    c = getattr(_om, name)
    assert c.__name__ == name and c.__qualname__ == name
    assert c.__module__ == "builtins.errors"
    assert c.__bases__ == (cls(base),)
    assert c.__doc__ == doc
    assert issubclass(c, _om.PyOrvaneModelError)
    assert not issubclass(c, (ValueError, TypeError, IndexError))


def test_every_exception_class_is_listed():
    exported = [n for n in _om.__all__ if n.endswith("Error")]
    assert sorted(exported) == sorted(c[0] for c in CLASSES)


def test_classes_accept_subclassing_and_any_arguments():
    class Mine(_om.PyModelVtypeError):
        pass

    err = Mine(1, "two", None)
    assert err.args == (1, "two", None)
    assert isinstance(err, _om.PyTranslationError)
    assert not issubclass(_om.PyIfElsePassError, _om.PyAnalysisPassError)


# kind number, payload (message, name), class, message of the raised exception
KINDS = [
    (0, None, None, "PyDifferentEnvsError", "different environments encountered"),
    (1, "x", None, "PyVariableExistsError", "variable exists: x"),
    (2, "7", None, "PyVariableNotExistingError", "variable does not exist: 7"),
    (3, "must start with an alphabetic character.", "1x", "PyVariableNamesError",
     "variable name '1x' invalid: must start with an alphabetic character."),
    (4, "bad", None, "PyIllegalConstraintNameError", "constraint name invalid: bad"),
    (5, "b", None, "PyVariableCreationError", "invalid bounds: b"),
    (6, "i", None, "PyUnsupportedOperationError", "invalid inversion: i"),
    (7, "c", None, "PyCompressionError", "compression failed: c"),
    (8, "d", None, "PyDecodeError", "decoding failed: d"),
    (9, "f", None, "PyOrvaneModelError", "formatting failed: f"),
    (10, "not", None, "PyUnsupportedOperationError", "unsupported operation: not"),
    (11, "", None, "PyOrvaneModelError", "internal OrvaneModel error: ''"),
    (12, "t", None, "PySampleColCreationError", "invalid data type: t"),
    (13, "c", None, "PyComputationError", "error during computation: c"),
    (14, "k", None, "PyNoConstraintForKeyError", "no constraint for key: k"),
    (15, "n", None, "PyDuplicateConstraintNameError", "duplicate constraint name: n"),
    (16, None, None, "PyModelNotQuadraticError", "the model is not linear or quadratic"),
    (17, None, None, "PyModelNotUnconstrainedError", "the model is not unconstrained"),
    (18, None, None, "PyModelSenseNotMinimizeError", "the model's sense is not Minimize"),
    (19, "v", None, "PyModelVtypeError", "unexpected Vtype: v"),
    (20, "t", None, "PyTranslationError", "translation error: t"),
    (21, "3", None, "IndexError", "index out of bounds: 3"),
    (22, "e", None, "PyEvaluationError", "error in evaluation: e"),
    (23, "l", None, "PySampleIncorrectLengthError", "sample incorrect length: l"),
    (24, "u", None, "PySampleUnexpectedVariableError", "sample contains unexpected variable: u"),
    (25, None, None, "PySampleIncompatibleVtypeError",
     "sample contains incompatible variable assignments"),
    (26, "names", None, "PyVariableNamesError", "names"),
    (27, "m", "p", "PyTransformationPassError", "error in Transformation pass 'p': m"),
    (28, "m", "p", "PyAnalysisPassError", "error in Analysis pass 'p': m"),
    (29, "m", None, "PyIfElsePassError", "error in IfElse pass: m"),
    (30, "m", "p", "PyMetaAnalysisPassError", "error in MetaAnalysis pass 'p': m"),
    (31, "m", None, "PyTransformError", "transformation error: m"),
    (32, "r", None, "PyRandomSamplingError", "random sampling failed due to: r"),
    (33, "tol must be in [0.0, 1.0).", None, "PyInvalidToleranceError",
     "invalid tolerance: tol must be in [0.0, 1.0)."),
]


@pytest.mark.parametrize("kind, message, name, cls_name, text", KINDS, ids=[str(k[0]) for k in KINDS])
def test_into_py_err_class_table(hooks, kind, message, name, cls_name, text):
    kwargs = {}
    if message is not None:
        kwargs["message"] = message
    if name is not None:
        kwargs["name"] = name
    expected = IndexError if cls_name == "IndexError" else getattr(_om, cls_name)
    with pytest.raises(BaseException) as info:
        hooks.raise_error(kind, **kwargs)
    err = info.value
    assert type(err) is expected
    assert err.args == (text,) and str(err) == text
    assert err.__cause__ is None
    assert isinstance(err, _om.PyOrvaneModelError) == (cls_name != "IndexError")


def test_transformation_error_drops_its_record(hooks):
    with pytest.raises(_om.PyTransformError) as info:
        hooks.raise_error(31, message="m", record=True)
    assert info.value.args == ("transformation error: m",)
    assert not hasattr(info.value, "record")


def test_with_cause_raises_the_inner_class_with_the_cause(hooks):
    cause = RuntimeError("user failure")
    with pytest.raises(_om.PyOrvaneModelError) as info:
        hooks.raise_with_causes(11, "RuntimeError: user failure", [cause])
    err = info.value
    assert type(err) is _om.PyOrvaneModelError
    assert err.args == ("internal OrvaneModel error: 'RuntimeError: user failure'",)
    assert err.__cause__ is cause and err.__suppress_context__


def test_nested_with_cause_keeps_the_innermost_class_and_the_outer_cause(hooks):
    inner, outer = ValueError("inner"), KeyError("outer")
    with pytest.raises(_om.PyComputationError) as info:
        hooks.raise_with_causes(13, "c", [inner, outer])
    assert info.value.args == ("error during computation: c",)
    assert info.value.__cause__ is outer


def test_with_cause_around_index_out_of_bounds(hooks):
    cause = ValueError("v")
    with pytest.raises(IndexError) as info:
        hooks.raise_with_causes(21, "4", [cause])
    assert info.value.args == ("index out of bounds: 4",) and info.value.__cause__ is cause


class StrFails(Exception):
    def __str__(self):
        raise RuntimeError("no text")


@pytest.mark.parametrize(
    "exc, kind, cls_name, text",
    [
        (ValueError("bad"), 13, "PyComputationError", "error during computation: ValueError: bad"),
        (StrFails(), 11, "PyOrvaneModelError",
         "internal OrvaneModel error: 'StrFails: <exception str() failed>'"),
    ],
)
def test_exception_of_a_user_callable_becomes_the_cause(hooks, exc, kind, cls_name, text):
    def fn():
        raise exc

    with pytest.raises(getattr(_om, cls_name)) as info:
        hooks.call_wrapped(fn, kind)
    assert info.value.args == (text,)
    assert info.value.__cause__ is exc
    assert exc.__traceback__ is not None  # the cause keeps its traceback


def test_debug_text_of_a_carried_exception(hooks):
    text = hooks.debug_of_cause(ValueError("v"))
    assert text == (
        "WithCause(Internal(ErrString(\"x\")), PyErrW { err: PyErr { type: <class 'ValueError'>, "
        "value: ValueError('v'), traceback: None } })"
    )


@pytest.mark.parametrize("gil_held", [False, True])
def test_cause_dropped_by_a_detached_thread_is_released_later(hooks, gil_held):
    obj = ValueError("kept")
    before = sys.getrefcount(obj)
    # Another thread holding the interpreter does not make the dropping thread attached.
    hooks.release_detached(obj, gil_held)
    assert sys.getrefcount(obj) == before + 1
    hooks.fail_guarded("none")  # any entry carries out the parked releases
    assert sys.getrefcount(obj) == before


def test_handler_for_the_root_class_catches_every_class():
    for name, _, _ in CLASSES:
        try:
            raise getattr(_om, name)("m")
        except _om.PyOrvaneModelError as err:
            assert err.args == ("m",)


@pytest.mark.parametrize(
    "which, cls_name, text",
    [
        ("two_numbers", "PyOrvaneModelError", "cannot create a constraint from two numerical values."),
        ("modulo", "PyOrvaneModelError", "the 'modulo' parameter is not supported."),
        ("bad_bound", "PyOrvaneModelError", "Expected float, None, or 'Unbounded'"),
        ("unbounded", "PyOrvaneModelError",
         "Unbounded cannot be instantiated directly. Use the `Unbounded` type."),
        ("variable_eq", "PyOrvaneModelError",
         "cannot use '__eq__' on two PyVariables directly. Use '.is_equal'"),
        ("no_active", "PyNoActiveEnvironmentFoundError", "no active environment found."),
        ("multiple_active", "PyMultipleActiveEnvironmentsError",
         "multiple active environments are not allowed"),
        ("start", "PyStartCannotBeInferredError",
         "start cannot be inferred and no active environment found."),
    ],
)
def test_fixed_text_raises(hooks, which, cls_name, text):
    with pytest.raises(_om.PyOrvaneModelError) as info:
        hooks.raise_fixed(which)
    assert type(info.value) is getattr(_om, cls_name)
    assert info.value.args == (text,) and str(info.value) == text
