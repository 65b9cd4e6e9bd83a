// The byte form of PyExpression: `encode`/`serialize` and the class methods `decode`/`deserialize`
// (which take the environment to bind the decoded expression to).
#pragma once

#include "binding/classdef.h"
#include "python/expr_content.h"

namespace om::py {

// Adds the four methods to the expression class (called while the class is defined).
void add_expression_encoding(ClassOf<ExprContent>& def);

}  // namespace om::py
