// Debug forms of expressions and their parts.
#pragma once

#include <string>

#include "core/expression_storage.h"

namespace om {

// ---------------------------------------------------------------------------------------------
// Debug forms ("Expression { envidx: 42, offset: 1.0, linear: Linear { biases: ... } ... }").
// The environment identifier is read under its read lock, released before the variables are
// counted.

std::string expression_debug(const Expression& e);
void append_expression_debug(std::string& out, const Expression& e);
void append_linear_debug(std::string& out, const Linear& linear);
void append_neighborhood_debug(std::string& out, const Neighborhood& n);
void append_quadratic_debug(std::string& out, const Quadratic& q);
void append_higher_order_debug(std::string& out, const HigherOrder& ho);

}  // namespace om
