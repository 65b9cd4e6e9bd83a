// Replacing many variables of a model at once by affine expressions of new variables: the
// rewrite of the binary-spin and integer-to-binary passes.
#pragma once

#include <span>

#include "core/environment.h"
#include "core/expression.h"
#include "core/model.h"
#include "error/error.h"

namespace om {

struct FreshSubstitution {
  VarIdx old_var;
  // Constant plus linear terms only, on variables that the model does not use and that no other
  // substitution of the batch names.
  Expression replacement;
};

// The same result, term for term and bit for bit (NaN payloads aside), as model_substitute of
// each entry in order, under the preconditions above; then every replaced variable leaves the
// environment. One pass over the model: an expression that uses replaced variables in linear
// terms and in pairs of two distinct variables is rebuilt once, O(its terms + the replacement
// terms it takes in); one that squares a replaced variable or names it in a higher-order
// monomial falls back to the kernel's substitution of each replaced variable it uses. Fails
// only as the kernel's substitution does (then the model is unchanged).
Status model_substitute_fresh(Model& model, std::span<const FreshSubstitution> subs);

}  // namespace om
