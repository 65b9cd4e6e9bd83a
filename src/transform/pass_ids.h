// Identifiers and names of the built-in passes and analyses. An identifier is "orvane_model::"
// followed by the name; it is the record's pass id, the backward registry's key and, for every
// pass but le-to-eq, the artifact's type tag.
#pragma once

#include <string_view>

namespace om::pass_ids {

inline constexpr std::string_view kBinarySpin = "orvane_model::binary-spin";
inline constexpr std::string_view kChangeSense = "orvane_model::change-sense";
inline constexpr std::string_view kEqualityPenalty =
    "orvane_model::equality-constraints-to-quadratic-penalty";
inline constexpr std::string_view kGeToLe = "orvane_model::ge-to-le-constraints";
inline constexpr std::string_view kIntegerToBinary = "orvane_model::integer-to-binary";
inline constexpr std::string_view kLeToEq = "orvane_model::le-to-eq-constraints";
inline constexpr std::string_view kReduceInvertedBinary = "orvane_model::reduce-inverted-binary";

inline constexpr std::string_view kCheckSpecs = "orvane_model::check-specs";
inline constexpr std::string_view kMaxBias = "orvane_model::max-bias";
inline constexpr std::string_view kMinValueForConstraint = "orvane_model::min-value-for-constraint";
inline constexpr std::string_view kSpecs = "orvane_model::specs";

// Le-to-eq artifacts carry the penalty pass's identifier as their tag: stored records rely on it.
inline constexpr std::string_view kLeToEqArtifactTag = kEqualityPenalty;

inline constexpr std::string_view kBinarySpinName = "binary-spin";
inline constexpr std::string_view kChangeSenseName = "change-sense";
inline constexpr std::string_view kEqualityPenaltyName =
    "equality-constraints-to-quadratic-penalty";
inline constexpr std::string_view kGeToLeName = "ge-to-le-constraints";
inline constexpr std::string_view kIntegerToBinaryName = "integer-to-binary";
inline constexpr std::string_view kLeToEqName = "le-to-eq-constraints";
inline constexpr std::string_view kReduceInvertedBinaryName = "reduce-inverted-binary";

inline constexpr std::string_view kCheckSpecsName = "check-specs";
inline constexpr std::string_view kMaxBiasName = "max-bias";
inline constexpr std::string_view kMinValueForConstraintName = "min-value-for-constraint";
inline constexpr std::string_view kSpecsName = "specs";

}  // namespace om::pass_ids
