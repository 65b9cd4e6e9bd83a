// The built-in pass classes (one per built-in transformation) and their artifact classes. A pass
// object holds its engine pass's configuration; an artifact object holds what one forward
// recorded, decoded. The steps of a pipeline are made from pass objects in
// python/transform_steps.cpp; artifacts are rebuilt from records by the artifact restore.
#pragma once

#include <string>
#include <vector>

#include "binding/classdef.h"
#include "binding/pyref.h"
#include "transform/binary_spin.h"
#include "transform/builtin_passes.h"
#include "transform/integer_to_binary.h"

namespace om::py {

// Contents of the artifact objects whose engine artifact is not a struct of its own.
struct ChangeSenseArtifactValue {
  bool did_change = false;
};
struct ReduceInvertedBinaryArtifactValue {};
struct EqualityPenaltyArtifactValue {};
struct GeToLeArtifactValue {};
struct LeToEqArtifactValue {
  std::vector<std::string> slackvars;
};

ClassOf<BinarySpinPass>& py_binary_spin_pass_class();
ClassOf<ChangeSensePass>& py_change_sense_pass_class();
ClassOf<ReduceInvertedBinaryPass>& py_reduce_inverted_binary_pass_class();
ClassOf<IntegerToBinaryPass>& py_integer_to_binary_pass_class();
ClassOf<EqualityConstraintsToQuadraticPenaltyPass>& py_equality_penalty_pass_class();
ClassOf<GeToLeConstraintsPass>& py_ge_to_le_pass_class();
ClassOf<LeToEqConstraintsPass>& py_le_to_eq_pass_class();

PyTypeObject* py_binary_spin_pass_type();
PyTypeObject* py_change_sense_pass_type();
PyTypeObject* py_reduce_inverted_binary_pass_type();
PyTypeObject* py_integer_to_binary_pass_type();
PyTypeObject* py_equality_penalty_pass_type();
PyTypeObject* py_ge_to_le_pass_type();
PyTypeObject* py_le_to_eq_pass_type();

// New pass objects (the base classes) holding a copy of an engine pass's configuration.
PyRef new_py_binary_spin_pass(const BinarySpinPass& pass);
PyRef new_py_change_sense_pass(const ChangeSensePass& pass);
PyRef new_py_reduce_inverted_binary_pass();
PyRef new_py_integer_to_binary_pass();
PyRef new_py_equality_penalty_pass(const EqualityConstraintsToQuadraticPenaltyPass& pass);
PyRef new_py_ge_to_le_pass();
PyRef new_py_le_to_eq_pass();

// New artifact objects (empty with the exception set on failure).
PyRef new_py_binary_spin_artifact(BinarySpinArtifact artifact);
PyRef new_py_change_sense_artifact(bool did_change);
PyRef new_py_reduce_inverted_binary_artifact();
PyRef new_py_integer_to_binary_artifact(IntegerToBinaryArtifact artifact);
PyRef new_py_equality_penalty_artifact();
PyRef new_py_ge_to_le_artifact();
PyRef new_py_le_to_eq_artifact(std::vector<std::string> slackvars);

}  // namespace om::py
