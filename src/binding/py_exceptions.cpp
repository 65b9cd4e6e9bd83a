/*
 * Builds the module's Python exception classes lazily from a fixed table and turns
 * OrvaneModelError values into Python exceptions. kClasses gives each class its dotted name,
 * docstring and base row. exception_class makes a class on first request through its once-cell,
 * building the base first, and every accessor in the header goes through it. class_for_kind maps
 * an ErrorKind to one of those accessors, and into_py_err uses that map, with separate paths for
 * IndexOutOfBounds, WithCause chains and Ctrl-C interrupts. ctrl_c_pending is installed as the
 * interrupt check, so long operations notice a pending SIGINT without running its handler.
 */
#include "binding/py_exceptions.h"

#include <signal.h>

#include "binding/compat.h"
#include "binding/once.h"
#include "binding/pycause.h"
#include "core/interrupt.h"

namespace om::py {

namespace {

// One row per exception class: the enum value it serves, the dotted name passed to
// PyErr_NewExceptionWithDoc, the table row of its base, and its docstring.
struct ClassInfo {
  ExcClass cls;
  const char* qualified_name;
  int base;         // index into the table; -1 for the built-in Exception
  const char* doc;  // null: no documentation
};

// Table rows of the four classes that other rows use as bases. Each must equal the row of that
// class, e.g. Translation is row 16 and SolutionTranslation row 23, so reordering kClasses means
// updating these.
constexpr int kRoot = 0;
constexpr int kTranslation = 16;
constexpr int kSolutionTranslation = 23;
constexpr int kTransformation = 31;

// Declaration order; the qualified names give __module__ "builtins.errors".
constexpr ClassInfo kClasses[kNumExceptionClasses] = {
    {ExcClass::OrvaneModel, "builtins.errors.PyOrvaneModelError", -1,
     "The based OrvaneModel error type."},
    {ExcClass::UnsupportedOperation, "builtins.errors.PyUnsupportedOperationError", kRoot,
     "Raised when an operation is used on an unsupported type."},
    {ExcClass::Compression, "builtins.errors.PyCompressionError", kRoot,
     "Raised when an error occurred during the compression step of encoding."},
    {ExcClass::InternalPanic, "builtins.errors.PyInternalPanicError", kRoot,
     "Raised when an internal and unrecoverable error occurred."},
    {ExcClass::Computation, "builtins.errors.PyComputationError", kRoot,
     "Raised when an error occurred in an internal computation."},
    {ExcClass::DuplicateConstraintName, "builtins.errors.PyDuplicateConstraintNameError", kRoot,
     "Raised when a duplicate constraint name is used."},
    {ExcClass::VariableOutOfRange, "builtins.errors.PyVariableOutOfRangeError", kRoot,
     "Raised when a variable referenced in an expression is out of bounds for the environment.\n"
     "\n"
     "This error typically occurs when querying coefficients (linear, quadratic,\n"
     "or higher-order) from an `Expression` using a `Variable` whose index does not\n"
     "exist in the environment's internal registry.\n"
     "\n"
     "This may happen if:\n"
     "    - A variable is used from a different environment\n"
     "    - A variable was removed or never registered properly\n"
     "    - A raw index or tuple refers to a non-existent variable ID"},
    {ExcClass::VariableExists, "builtins.errors.PyVariableExistsError", kRoot,
     "Raised when trying to create a variable with a name that already exists.\n"
     "\n"
     "Variable names must be unique within an `Environment`. Attempting to redefine\n"
     "a variable with the same name will raise this exception."},
    {ExcClass::VariableNotExisting, "builtins.errors.PyVariableNotExistingError", kRoot,
     "Raised when trying to get a variable with a name that does not exist."},
    {ExcClass::VariableCreation, "builtins.errors.PyVariableCreationError", kRoot,
     "Raised when an error occurs during the creation of a variable.\n"
     "\n"
     "For example, binary and spin variables cannot be created with bounds."},
    {ExcClass::VariablesFromDifferentEnvs, "builtins.errors.PyVariablesFromDifferentEnvsError",
     kRoot,
     "Raised when multiple variables from different environments are used together.\n"
     "\n"
     "All variables in an expression or constraint must belong to the same\n"
     "`Environment`. Mixing across environments is disallowed to ensure consistency."},
    {ExcClass::DifferentEnvs, "builtins.errors.PyDifferentEnvsError", kRoot,
     "Raised when two incompatible environments are passed to a model or operation.\n"
     "\n"
     "Unlike `VariablesFromDifferentEnvsError`, this error may occur at the model level\n"
     "or in structural operations that require consistency across multiple environments."},
    {ExcClass::NoActiveEnvironmentFound, "builtins.errors.PyNoActiveEnvironmentFoundError", kRoot,
     "Raised when a variable or expression is created without an active environment context.\n"
     "\n"
     "This typically happens when not using `with Environment(): ...` and no environment\n"
     "was explicitly provided."},
    {ExcClass::MultipleActiveEnvironments, "builtins.errors.PyMultipleActiveEnvironmentsError",
     kRoot,
     "Raised when multiple environments are active simultaneously.\n"
     "\n"
     "This is a logic error, since `orvane_model` only supports one active environment\n"
     "at a time. This is enforced to maintain clarity and safety."},
    {ExcClass::Decode, "builtins.errors.PyDecodeError", kRoot,
     "Raised when decoding or deserialization of binary data fails.\n"
     "\n"
     "This can occur if the encoded data is corrupted, incompatible, or not generated\n"
     "by `.encode()`."},
    {ExcClass::IllegalConstraintName, "builtins.errors.PyIllegalConstraintNameError", kRoot,
     "Raised when a constraint is tried to be created with an illegal name."},
    {ExcClass::Translation, "builtins.errors.PyTranslationError", kRoot,
     "Raised when an error occurred during translation."},
    {ExcClass::ModelNotQuadratic, "builtins.errors.PyModelNotQuadraticError", kTranslation,
     "Raised when a model is expected to be quadratic but contains higher-order terms.\n"
     "\n"
     "Some solvers or transformations require the model to have at most quadratic\n"
     "expressions. This error signals that unsupported terms were detected."},
    {ExcClass::ModelNotUnconstrained, "builtins.errors.PyModelNotUnconstrainedError", kTranslation,
     "Raised when an operation requires an unconstrained model, but constraints are present.\n"
     "\n"
     "Some solution methods may only work on unconstrained models, such as when\n"
     "transforming a symbolic model to a low-level format."},
    {ExcClass::ModelSenseNotMinimize, "builtins.errors.PyModelSenseNotMinimizeError", kTranslation,
     "Raised when an operation requires a model with minimization sense, but has maximization "
     "sense.\n"
     "\n"
     "Some model formats only work with minimization sense. In this case, consider\n"
     "setting the sense to `minimize` before the transformation, and multiplying the\n"
     "objective by `-1` if necessary."},
    {ExcClass::ModelVtype, "builtins.errors.PyModelVtypeError", kTranslation,
     "Raised when an operation has certain constraints on a model's variable types that are "
     "violated.\n"
     "\n"
     "Some solution methods may only work on models where all variables have the same\n"
     "type, or where only certain variable types are permitted."},
    {ExcClass::VariableNames, "builtins.errors.PyVariableNamesError", kTranslation,
     "Raised when the QuboTranslator tries to create a model from a QUBO matrix, but the "
     "provided variable names are invalid.\n"
     "\n"
     "If variable names are provided to the QuboTranslator, they have to be unique, and the "
     "number of names has to match the number of variables in the QUBO matrix."},
    {ExcClass::Evaluation, "builtins.errors.PyEvaluationError", kRoot,
     "Raised when an error occured during evaluation of a model."},
    {ExcClass::SolutionTranslation, "builtins.errors.PySolutionTranslationError", kRoot, nullptr},
    {ExcClass::SampleIncorrectLength, "builtins.errors.PySampleIncorrectLengthError",
     kSolutionTranslation,
     "Raised when a sample length is different from the number of model variables.\n"
     "\n"
     "When an external solution format is translated to an OrvaneModel Solution, the number of\n"
     "variable assignments in the solution's sample has to exactly match the number of\n"
     "variables in the model environment that is passed to the translator."},
    {ExcClass::SampleUnexpectedVariable, "builtins.errors.PySampleUnexpectedVariableError",
     kSolutionTranslation,
     "Raised when a sample contains a variable with a name that is not present in the "
     "environment.\n"
     "\n"
     "When a sample is translated to an OrvaneModel Result, the currently active environment "
     "has to\n"
     "contain the same variables as the sample."},
    {ExcClass::SampleIncompatibleVtype, "builtins.errors.PySampleIncompatibleVtypeError",
     kSolutionTranslation,
     "Raised when a sample's assignments have variable types incompatible with the model's "
     "variable types.\n"
     "\n"
     "When an external solution format is translated to a OrvaneModel Solution, the variable\n"
     "assignments are tried to be converted into the model's corresponding variable type.\n"
     "This may fail when the assignment types are incompatible.\n"
     "\n"
     "Note that conversions with precision loss or truncation are admitted, but\n"
     "conversions of variables outside the permitted range will fail."},
    {ExcClass::StartCannotBeInferred, "builtins.errors.PyStartCannotBeInferredError", kRoot,
     "To be raised when the start value in the quicksum cannot be inferred."},
    {ExcClass::SampleColCreation, "builtins.errors.PySampleColCreationError", kRoot,
     "Raised when an error occured during creation of a sample column."},
    {ExcClass::NoConstraintForKey, "builtins.errors.PyNoConstraintForKeyError", kRoot,
     "Raised getting a constraint from the constraints that does not exist."},
    {ExcClass::RandomSampling, "builtins.errors.PyRandomSamplingError", kRoot,
     "Raised when an error occured during random sampling."},
    {ExcClass::Transformation, "builtins.errors.PyTransformationError", kRoot,
     "Raised when an error occured during a transformation."},
    {ExcClass::TransformationPass, "builtins.errors.PyTransformationPassError", kTransformation,
     "Raised when an error occured during execution of a transformation pass."},
    {ExcClass::AnalysisPass, "builtins.errors.PyAnalysisPassError", kTransformation,
     "Raised when an error occured during execution of an analysis pass."},
    {ExcClass::IfElsePass, "builtins.errors.PyIfElsePassError", kTransformation,
     "Raised when an error occured during execution of an IfElse pass."},
    {ExcClass::MetaAnalysisPass, "builtins.errors.PyMetaAnalysisPassError", kTransformation,
     "Raised when an error occured during execution of a meta analysis pass."},
    {ExcClass::Transform, "builtins.errors.PyTransformError", kTransformation,
     "Raised when an error occured during compilation."},
    {ExcClass::InvalidTolerance, "builtins.errors.PyInvalidToleranceError", kRoot,
     "Raised when an invalid tolerance is specified."},
};

// Compile-time check of two table rules. Row i holds enum value i, so exception_class can index
// kClasses and g_cells by the enum's number. Every base is smaller than its own row, so following
// bases always ends at row 0 (base -1) without a cycle. For example, row 17 (ModelNotQuadratic)
// with base 16 passes, while a base of 17 or more fails the static_assert.
constexpr bool table_is_consistent() {
  for (int i = 0; i < kNumExceptionClasses; ++i) {
    if (static_cast<int>(kClasses[i].cls) != i) return false;
    if (kClasses[i].base >= i) return false;  // bases are declared first
  }
  return true;
}
static_assert(table_is_consistent());

// One once-cell per class, indexed like kClasses; once filled, it holds the type object for the
// rest of the process.
OnceObject g_cells[kNumExceptionClasses];

// The debug form of the pending exception, for the failure text.
std::string pending_exception_debug() {
  // Taking the raised exception also clears the error indicator, so building the failure text
  // leaves nothing pending.
  PyObject* exc = PyErr_GetRaisedException();
  // With nothing pending, the text keeps the same shape and describes a SystemError.
  if (exc == nullptr)
    return "PyErr { type: <class 'SystemError'>, value: SystemError('attempted "
           "to fetch exception but none was set'), traceback: None }";
  std::string text = exception_debug_text(exc);
  // exception_debug_text only borrows the exception; this drops the reference taken above.
  Py_DECREF(exc);
  return text;
}

}  // namespace

// The order in which the module registers the classes. It matches kClasses except that
// RandomSampling comes after Transform rather than after NoConstraintForKey.
const std::array<ExcClass, kNumExceptionClasses> kModuleExceptionOrder = {
    ExcClass::OrvaneModel,
    ExcClass::UnsupportedOperation,
    ExcClass::Compression,
    ExcClass::InternalPanic,
    ExcClass::Computation,
    ExcClass::DuplicateConstraintName,
    ExcClass::VariableOutOfRange,
    ExcClass::VariableExists,
    ExcClass::VariableNotExisting,
    ExcClass::VariableCreation,
    ExcClass::VariablesFromDifferentEnvs,
    ExcClass::DifferentEnvs,
    ExcClass::NoActiveEnvironmentFound,
    ExcClass::MultipleActiveEnvironments,
    ExcClass::Decode,
    ExcClass::IllegalConstraintName,
    ExcClass::Translation,
    ExcClass::ModelNotQuadratic,
    ExcClass::ModelNotUnconstrained,
    ExcClass::ModelSenseNotMinimize,
    ExcClass::ModelVtype,
    ExcClass::VariableNames,
    ExcClass::Evaluation,
    ExcClass::SolutionTranslation,
    ExcClass::SampleIncorrectLength,
    ExcClass::SampleUnexpectedVariable,
    ExcClass::SampleIncompatibleVtype,
    ExcClass::StartCannotBeInferred,
    ExcClass::SampleColCreation,
    ExcClass::NoConstraintForKey,
    ExcClass::Transformation,
    ExcClass::TransformationPass,
    ExcClass::AnalysisPass,
    ExcClass::IfElsePass,
    ExcClass::MetaAnalysisPass,
    ExcClass::Transform,
    ExcClass::RandomSampling,
    ExcClass::InvalidTolerance,
};

PyObject* exception_class(ExcClass cls) {
  const auto index = static_cast<size_t>(cls);
  // An ExcClass made from an out-of-range number would index past kClasses and g_cells, so it is
  // stopped here.
  if (index >= static_cast<size_t>(kNumExceptionClasses)) {
    internal_failure("exception class out of range: " + std::to_string(index));
  }
  OnceObject& cell = g_cells[index];
  // Once a class exists, later calls return the cached object without building anything.
  if (PyObject* made = cell.get()) return made;
  const ClassInfo& info = kClasses[index];
  // The recursion inside builds the base first. For example, a first request for
  // SampleIncorrectLength (row 24) makes SolutionTranslation (row 23), which makes OrvaneModel
  // (row 0) on top of the built-in Exception.
  PyObject* made = cell.get_or_init([&info]() -> PyObject* {
    // The base may itself be made here; waits only ever lead towards the root.
    PyObject* base =
        info.base < 0 ? PyExc_Exception : exception_class(static_cast<ExcClass>(info.base));
    // Holds a reference to the base while the type is created and releases it afterwards; the base
    // itself stays owned by its cell or by the interpreter.
    Py_INCREF(base);
    // The dotted name is split at its last dot, so builtins.errors.PyDecodeError gets __module__
    // builtins.errors and __name__ PyDecodeError. A null doc, as for SolutionTranslation, leaves
    // the class without a docstring.
    PyObject* type = PyErr_NewExceptionWithDoc(info.qualified_name, info.doc, base, nullptr);
    Py_DECREF(base);
    // A null type means the interpreter has set an exception; its debug text goes into the failure
    // message.
    if (type == nullptr) {
      internal_failure("Failed to initialize new exception type.: " + pending_exception_debug());
    }
    return type;
  });
  // A null result from the cell is handled the same way as a class the interpreter refused to
  // make.
  if (made == nullptr) {
    internal_failure("Failed to initialize new exception type.: " + pending_exception_debug());
  }
  return made;
}

// Several kinds share a class: InvalidInversion and UnsupportedOperation give the
// unsupported-operation class, VariableNameInvalid and VariableNames give the variable-names
// class, and Formatter and Internal give the root class. IndexOutOfBounds, WithCause and
// Interrupted give null because into_py_err handles them before it looks up this map. An enum
// value outside the switch reaches the final null.
ClassAccessor class_for_kind(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::DifferentEnvironments:
      return &py_different_envs_error_type;
    case ErrorKind::VariableExists:
      return &py_variable_exists_error_type;
    case ErrorKind::VariableNotExisting:
      return &py_variable_not_existing_error_type;
    case ErrorKind::VariableNameInvalid:
      return &py_variable_names_error_type;
    case ErrorKind::ConstraintNameInvalid:
      return &py_illegal_constraint_name_error_type;
    case ErrorKind::InvalidBounds:
      return &py_variable_creation_error_type;
    case ErrorKind::InvalidInversion:
      return &py_unsupported_operation_error_type;
    case ErrorKind::Compression:
      return &py_compression_error_type;
    case ErrorKind::Decoding:
      return &py_decode_error_type;
    case ErrorKind::Formatter:
      return &py_orvane_model_error_type;
    case ErrorKind::UnsupportedOperation:
      return &py_unsupported_operation_error_type;
    case ErrorKind::Internal:
      return &py_orvane_model_error_type;
    case ErrorKind::Dtype:
      return &py_sample_col_creation_error_type;
    case ErrorKind::Computation:
      return &py_computation_error_type;
    case ErrorKind::NoConstraintForKey:
      return &py_no_constraint_for_key_error_type;
    case ErrorKind::DuplicateConstraintName:
      return &py_duplicate_constraint_name_error_type;
    case ErrorKind::ModelNotQuadratic:
      return &py_model_not_quadratic_error_type;
    case ErrorKind::ModelNotUnconstrained:
      return &py_model_not_unconstrained_error_type;
    case ErrorKind::ModelSenseNotMinimize:
      return &py_model_sense_not_minimize_error_type;
    case ErrorKind::Vtype:
      return &py_model_vtype_error_type;
    case ErrorKind::Translation:
      return &py_translation_error_type;
    case ErrorKind::IndexOutOfBounds:
      return nullptr;
    case ErrorKind::Evaluation:
      return &py_evaluation_error_type;
    case ErrorKind::SampleIncorrectLength:
      return &py_sample_incorrect_length_error_type;
    case ErrorKind::SampleUnexpectedVariable:
      return &py_sample_unexpected_variable_error_type;
    case ErrorKind::SampleIncompatibleVtype:
      return &py_sample_incompatible_vtype_error_type;
    case ErrorKind::VariableNames:
      return &py_variable_names_error_type;
    case ErrorKind::TransformationPass:
      return &py_transformation_pass_error_type;
    case ErrorKind::AnalysisPass:
      return &py_analysis_pass_error_type;
    case ErrorKind::IfElsePass:
      return &py_if_else_pass_error_type;
    case ErrorKind::MetaAnalysisPass:
      return &py_meta_analysis_pass_error_type;
    // The Transformation kind gives the Transform class, which is a subclass of the Transformation
    // class, not that class itself.
    case ErrorKind::Transformation:
      return &py_transform_error_type;
    case ErrorKind::RandomSampling:
      return &py_random_sampling_error_type;
    case ErrorKind::InvalidTolerance:
      return &py_invalid_tolerance_error_type;
    case ErrorKind::WithCause:
      return nullptr;
    case ErrorKind::Interrupted:
      return nullptr;
  }
  return nullptr;
}

namespace {

// Plain functions returning built-in classes, so they fit the ClassAccessor type that
// PyErrValue::deferred takes, just like the module's own accessors.
PyObject* builtin_index_error() { return PyExc_IndexError; }
PyObject* keyboard_interrupt() { return PyExc_KeyboardInterrupt; }

// A pending Ctrl-C, taken and at once made pending again, so that the interpreter still sees it
// should the error ever be dropped. No handler runs here: the operation may hold its operands'
// locks, and a handler touching an operand would wait on them for ever. Only the main thread of
// the main interpreter handles signals (elsewhere this is false at once).
bool ctrl_c_pending() {
  // Because the attachment test comes first, PyOS_InterruptOccurred is never called without an
  // attached thread.
  if (!om_thread_attached() || !PyOS_InterruptOccurred()) return false;
  // PyOS_InterruptOccurred clears the flag it reports. Setting it again lets the
  // PyErr_CheckSignals call in into_py_err's Interrupted branch find the signal and run the
  // handler.
  PyErr_SetInterruptEx(SIGINT);
  return true;
}

}  // namespace

// Picks one of three paths by kind. Interrupted runs the signal handlers. WithCause recurses into
// its inner error and attaches the carried Python exception. Any other kind becomes a deferred
// exception of its mapped class, with the display text as the message.
PyErrValue into_py_err(OrvaneModelError err) {
  if (err.kind() == ErrorKind::Interrupted) {
    // The operation has let go of its operands: the SIGINT handler runs now. One that raises
    // nothing still ends the operation, as a KeyboardInterrupt.
    if (PyErr_Occurred() || PyErr_CheckSignals() != 0) return PyErrValue::fetch();
    return PyErrValue::deferred(&keyboard_interrupt, "");
  }
  if (err.kind() != ErrorKind::WithCause) {
    // IndexOutOfBounds is sent to the built-in IndexError here because class_for_kind has no
    // module class for it.
    ClassAccessor cls = err.kind() == ErrorKind::IndexOutOfBounds ? &builtin_index_error
                                                                  : class_for_kind(err.kind());
    // Every kind that class_for_kind maps to null is handled before this point, so this fires only
    // for an ErrorKind value outside its switch.
    if (cls == nullptr) internal_failure("no exception class for error kind", err);
    return PyErrValue::deferred(cls, err.display());
  }
  const OrvaneModelError* inner = err.inner();
  if (inner == nullptr) internal_failure("WithCause error without an inner error");
  // The recursion resolves nested WithCause errors, so the exception gets the class of the
  // innermost ordinary kind.
  PyErrValue inner_err = into_py_err(*inner);
  // The exception must exist now rather than stay deferred, because a cause can only be attached
  // to an actual exception object.
  PyRef exception = std::move(inner_err).into_object();
  if (!exception) internal_failure("the exception of a WithCause error could not be made");
  // cause_object gives null for a cause not made by this layer; the exception is then returned
  // without a __cause__.
  if (PyObject* cause = cause_object(err.cause().get())) {
    // cause_object returns a borrowed reference and PyException_SetCause steals one, so this extra
    // reference leaves the PyCauseObject's own reference untouched.
    Py_INCREF(cause);
    PyException_SetCause(exception.get(), cause);  // steals; also sets __suppress_context__
  }
  return PyErrValue::created(std::move(exception));
}

// Registers ctrl_c_pending through set_interrupt_check as the test for a pending Ctrl-C.
void install_interrupt_check() { set_interrupt_check(&ctrl_c_pending); }

// Always the root class with the caller's text, deferred like the ordinary kinds in into_py_err.
PyErrValue orvane_model_error_with_text(std::string text) {
  return PyErrValue::deferred(&py_orvane_model_error_type, std::move(text));
}

}  // namespace om::py
