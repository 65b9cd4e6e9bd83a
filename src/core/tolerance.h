// The tolerance rule shared by evaluation and by the whole-number sample columns.
#pragma once

#include <optional>
#include <string_view>

#include "error/error.h"

namespace om {

inline constexpr double kDefaultTolerance = 1e-6;
// 2^-52, the relative slack of every tolerant comparison.
inline constexpr double kMachineEpsilon = 0x1p-52;
inline constexpr std::string_view kInvalidToleranceText = "tol must be in [0.0, 1.0).";

// None means 1e-6. Valid: finite, not below 0 (-0.0 passes) and below 1; else InvalidTolerance.
Result<double> resolve_tolerance(std::optional<double> tol);
// The same test without the value: true for a valid (or absent) tolerance.
bool tolerance_is_valid(std::optional<double> tol);

}  // namespace om
