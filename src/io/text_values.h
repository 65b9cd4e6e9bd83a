// Texts of small values: model specifications, bounds (resolved and as a caller states them),
// instants and timings, and the sign-and-coefficient prefix of a term in the model text. None
// takes a render mode: they read the same wherever they appear.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/environment.h"
#include "core/solution.h"
#include "core/specs.h"

namespace om {

// "ModelSpecs(sense={}, vtype={}, constraints={}, max_degree={}, max_constraint_degree={},
// max_num_variables={})" on one line: "None" for an absent field; "Minimize" / "Maximize"; the
// members of a type set in ascending value order joined by " | " ("" for the empty set); the
// numbers in decimal. The label "vtype=" is singular on purpose.
std::string model_specs_text(const ModelSpecs& specs);
void append_model_specs_text(std::string& out, const ModelSpecs& specs);

// "Bounds(lower={}, upper={})": "Unbounded", "0" for either zero, else the number text.
std::string bounds_text(const Bounds& bounds);
void append_bounds_text(std::string& out, const Bounds& bounds);

// The lower and upper texts of bounds before resolution: "None" when not given, "Unbounded",
// else the number text (here -0.0 reads "-0"). The caller places them into
// "LazyBounds(lower={}, upper={})".
std::pair<std::string, std::string> lazy_bounds_parts(const LazyBounds& bounds);

// The prefix of a term of the model text, written right before its factor names:
// coefficient 1 -> "" / "+ ", -1 -> "-" / "- ", another negative c -> "{c} * " /
// "- {|c|} * ", anything else (0, -0.0, NaN included) -> "{c} * " / "+ {c} * " (first term of
// its expression / any later term).
std::string term_sign_prefix(bool first, double coefficient);

// An instant (whole seconds since the Unix epoch, negative before it, and a nanosecond part
// counted forwards) in UTC as RFC 3339: "2024-03-05T07:08:09.5Z"; the fraction is written
// only when the nanoseconds are not 0, without trailing zeros. A nanosecond part of a second
// or more carries into the seconds. Years outside 0000..9999, which RFC 3339 cannot write,
// get the expanded ISO 8601 form: "+10000-01-01T00:00:00Z", "-0001-12-31T23:59:59Z".
std::string instant_text(int64_t seconds, uint32_t nanos);
void append_instant_text(std::string& out, int64_t seconds, uint32_t nanos);
inline std::string instant_text(const Instant& t) { return instant_text(t.secs, t.nanos); }

// "Timing(start={}, stop={}, qpu={})": the start and end instants and the QPU time's number
// text or "None".
std::string timing_text(const Timing& timing);
void append_timing_text(std::string& out, const Timing& timing);

}  // namespace om
