// The values of a PyExpression: `evaluate_sample` on one sample (a sample view or a dict keyed
// by names or variables) and `evaluate` on every sample of a solution.
#pragma once

#include "binding/classdef.h"
#include "python/expr_content.h"

namespace om::py {

// Adds the two methods to the expression class (called while the class is defined).
void add_expression_evaluation(ClassOf<ExprContent>& def);

}  // namespace om::py
