// The method blocks of PyModel, one per file, added by py_model_class while it builds the class.
#pragma once

#include "core/expression.h"
#include "python/expr_content.h"
#include "python/model.h"

namespace om::py {

// Variables: add_variable, add_variable_with_fallback, add_variables (model_variables.cpp).
void add_model_variable_methods(ClassOf<PyModelPayload>& def);
// Objective and constraints: set_objective, add_objective, add_constraint, add_constraints
// (model_content.cpp).
void add_model_content_methods(ClassOf<PyModelPayload>& def);
// Evaluation and comparison (model_evaluation.cpp).
void add_model_evaluation_methods(ClassOf<PyModelPayload>& def);
// Text forms and hash: __str__, __repr__, hash and the hash slot (model_text.cpp).
void add_model_text_methods(ClassOf<PyModelPayload>& def);

// The objective a setter stores for an operand (an expression, a variable or a number), built
// before any lock of `model` is held: a copy of the expression under its own read lock; 1·x;
// a constant in the model's environment: the number as given, or with `positive_zero` (the
// `objective` property) 0.0 plus the number, so that -0.0 is stored as 0.0.
Result<Expression> objective_from_operand(const ModelHandle& model, const OpsOther& operand,
                                          bool positive_zero);

}  // namespace om::py
