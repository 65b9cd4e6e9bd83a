/*
 * Renders a pass failure as its message, chosen by kind, and gives access to the program error it
 * holds. Only the Program and PassProgram kinds read that error.
 */
#include "transform/pass_failure.h"

namespace om {

const OrvaneModelError& PassFailure::error() const {
  // A failure of a kind that needs the program error but holds none is reported as an internal
  // failure instead of being dereferenced.
  if (!err_) internal_failure("pass failure without a program error");
  return *err_;
}

std::string PassFailure::text() const {
  switch (kind_) {
    case Kind::Program:
      return "external: " + error().display();
    case Kind::PassTransformation:
      return "external: transformation '" + a_ + "' errored: " + b_;
    case Kind::PassAnalysis:
      return "external: analysis '" + a_ + "' errored: " + b_;
    case Kind::PassProgram:
      return "external: external: " + error().display();
    case Kind::Io:
      return "external: " + a_;
    case Kind::MissingAnalysis:
      return "missing analysis pass '" + a_ + "'";
    case Kind::ArtifactTypeMismatch:
      return "artifact type mismatch: expected '" + a_ + "', found '" + b_ + "'";
  }
  // Reached only when kind_ holds a value outside the listed kinds, since every listed case
  // returns.
  internal_failure("unknown pass failure kind");
}

}  // namespace om
