// The 38 exception classes of the module and the conversion of an OrvaneModelError into a Python
// exception. Every class is made once per process, on first request, and shared by every module
// object; a request that finds it made costs one load.
#pragma once

#include <array>
#include <string>

#include "binding/pyerr.h"
#include "error/error.h"

namespace om::py {

// X(Enum, accessor) in declaration order: each base comes before its subclasses.
#define OM_EXCEPTION_CLASSES(X)                                              \
  X(OrvaneModel, py_orvane_model_error_type)                                 \
  X(UnsupportedOperation, py_unsupported_operation_error_type)               \
  X(Compression, py_compression_error_type)                                  \
  X(InternalPanic, py_internal_panic_error_type)                             \
  X(Computation, py_computation_error_type)                                  \
  X(DuplicateConstraintName, py_duplicate_constraint_name_error_type)        \
  X(VariableOutOfRange, py_variable_out_of_range_error_type)                 \
  X(VariableExists, py_variable_exists_error_type)                           \
  X(VariableNotExisting, py_variable_not_existing_error_type)                \
  X(VariableCreation, py_variable_creation_error_type)                       \
  X(VariablesFromDifferentEnvs, py_variables_from_different_envs_error_type) \
  X(DifferentEnvs, py_different_envs_error_type)                             \
  X(NoActiveEnvironmentFound, py_no_active_environment_found_error_type)     \
  X(MultipleActiveEnvironments, py_multiple_active_environments_error_type)  \
  X(Decode, py_decode_error_type)                                            \
  X(IllegalConstraintName, py_illegal_constraint_name_error_type)            \
  X(Translation, py_translation_error_type)                                  \
  X(ModelNotQuadratic, py_model_not_quadratic_error_type)                    \
  X(ModelNotUnconstrained, py_model_not_unconstrained_error_type)            \
  X(ModelSenseNotMinimize, py_model_sense_not_minimize_error_type)           \
  X(ModelVtype, py_model_vtype_error_type)                                   \
  X(VariableNames, py_variable_names_error_type)                             \
  X(Evaluation, py_evaluation_error_type)                                    \
  X(SolutionTranslation, py_solution_translation_error_type)                 \
  X(SampleIncorrectLength, py_sample_incorrect_length_error_type)            \
  X(SampleUnexpectedVariable, py_sample_unexpected_variable_error_type)      \
  X(SampleIncompatibleVtype, py_sample_incompatible_vtype_error_type)        \
  X(StartCannotBeInferred, py_start_cannot_be_inferred_error_type)           \
  X(SampleColCreation, py_sample_col_creation_error_type)                    \
  X(NoConstraintForKey, py_no_constraint_for_key_error_type)                 \
  X(RandomSampling, py_random_sampling_error_type)                           \
  X(Transformation, py_transformation_error_type)                            \
  X(TransformationPass, py_transformation_pass_error_type)                   \
  X(AnalysisPass, py_analysis_pass_error_type)                               \
  X(IfElsePass, py_if_else_pass_error_type)                                  \
  X(MetaAnalysisPass, py_meta_analysis_pass_error_type)                      \
  X(Transform, py_transform_error_type)                                      \
  X(InvalidTolerance, py_invalid_tolerance_error_type)

enum class ExcClass : uint8_t {
#define OM_EXC_ENUM(name, accessor) name,
  OM_EXCEPTION_CLASSES(OM_EXC_ENUM)
#undef OM_EXC_ENUM
};
inline constexpr int kNumExceptionClasses = 38;

// The class object (borrowed; lives for the process), made on first request. The caller is
// attached; the call may detach while another thread makes the class. A class the interpreter
// refuses to make is an internal failure ("Failed to initialize new exception type.: ...").
PyObject* exception_class(ExcClass cls);

// One accessor per class, named after the class (py_decode_error_type ...).
#define OM_EXC_ACCESSOR(name, accessor) \
  inline PyObject* accessor() { return exception_class(ExcClass::name); }
OM_EXCEPTION_CLASSES(OM_EXC_ACCESSOR)
#undef OM_EXC_ACCESSOR

// The classes in the order the module adds them.
extern const std::array<ExcClass, kNumExceptionClasses> kModuleExceptionOrder;

// The class that `into_py_err` raises for an ordinary kind; null for IndexOutOfBounds (the
// built-in IndexError) and WithCause (the inner error's class).
ClassAccessor class_for_kind(ErrorKind kind);

// The error as a Python exception: the kind's class with the display text as its only argument;
// IndexOutOfBounds as IndexError; WithCause as the innermost kind's class with the carried Python
// exception as __cause__ (created at once, so that one needs the interpreter). Ordinary kinds
// stay deferred and need no interpreter. A Transformation record is dropped. Interrupted runs
// the pending SIGINT handler and takes its exception (KeyboardInterrupt when it raises none).
PyErrValue into_py_err(OrvaneModelError err);
inline PyRef raise(OrvaneModelError err) { return raise(into_py_err(std::move(err))); }

// Makes long kernel operations stop at a Ctrl-C (module start-up; idempotent).
void install_interrupt_check();

// The root class with a fixed text: misuse that the class layer detects.
PyErrValue orvane_model_error_with_text(std::string text);
inline PyErrValue base_error_text(std::string text) {
  return orvane_model_error_with_text(std::move(text));
}
inline constexpr const char* kTwoNumbersConstraintText =
    "cannot create a constraint from two numerical values.";
inline constexpr const char* kModuloNotSupportedText = "the 'modulo' parameter is not supported.";
inline constexpr const char* kBadBoundText = "Expected float, None, or 'Unbounded'";
inline constexpr const char* kUnboundedInstantiationText =
    "Unbounded cannot be instantiated directly. Use the `Unbounded` type.";
inline constexpr const char* kVariableEqText =
    "cannot use '__eq__' on two PyVariables directly. Use '.is_equal'";

// The classes that bindings raise directly, with their fixed messages.
inline constexpr const char* kNoActiveEnvironmentText = "no active environment found.";
inline constexpr const char* kMultipleActiveEnvironmentsText =
    "multiple active environments are not allowed";
inline constexpr const char* kStartCannotBeInferredText =
    "start cannot be inferred and no active environment found.";

}  // namespace om::py
