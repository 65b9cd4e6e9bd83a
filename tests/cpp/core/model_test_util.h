// Builders shared by the model, substitution, specification and evaluation tests.
#pragma once

#include <string>
#include <vector>

#include "core/constraint.h"
#include "core/model.h"
#include "expression_test_util.h"

namespace om::testing {

// Takes the expression and name by value and moves them into constraint_new, so callers can pass
// temporaries without an extra copy; the std::nullopt is constraints_add's last argument.
inline void add_constraint(Model& m, Expression lhs, Comparator c, double rhs, std::string name) {
  ok(constraints_add(m.constraints, ok(constraint_new(std::move(lhs), c, rhs, std::move(name))),
                     std::nullopt));
}

// Returns the names in the order of the references, so a variable list can be checked against an
// expected list of names in one assertion.
inline std::vector<std::string> names_of(const std::vector<VarRef>& refs) {
  std::vector<std::string> out;
  for (const VarRef& r : refs) out.push_back(ok(variable_name(r)));
  return out;
}

}  // namespace om::testing
