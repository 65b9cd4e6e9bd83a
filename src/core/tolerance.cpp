/*
 * Checks that an optional tolerance is finite, not negative (NaN fails) and below 1, and resolves
 * an absent one to the default; resolve_tolerance reuses the same test.
 */
#include "core/tolerance.h"

#include <cmath>
#include <string>

namespace om {

bool tolerance_is_valid(std::optional<double> tol) {
  if (!tol) return true;
  const double t = *tol;
  return std::isfinite(t) && !(t < 0.0) && t < 1.0;
}

Result<double> resolve_tolerance(std::optional<double> tol) {
  if (!tolerance_is_valid(tol)) {
    return fail(ErrorKind::InvalidTolerance, std::string(kInvalidToleranceText));
  }
  return tol ? *tol : kDefaultTolerance;
}

}  // namespace om
