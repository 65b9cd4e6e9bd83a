/*
 * Builds the texts of small values by appending to a caller's string; each `x_text` function
 * starts an empty string and hands it to its `append_x_text` twin, so a larger text can embed
 * these pieces in one buffer. Resolved bounds go through the zero-unsigned number text, while
 * bounds not yet resolved use `number_text`, so a stored -0.0 reads "0" in one and "-0" in the
 * other. Instants are split into a day count and a second of the day, turned into a civil date,
 * then written as zero-padded fields.
 */
#include "io/text_values.h"

#include <cmath>

#include "io/text_common.h"

namespace om {

namespace {

// An unbounded side writes "Unbounded" and returns early, because `value()` is only read for a
// side that holds a number.
void append_bound_side(std::string& out, const Bound& side) {
  if (side.is_unbounded()) {
    out += "Unbounded";
    return;
  }
  append_number_text_zero_unsigned(out, side.value());
}

// Unlike `append_bound_side`, an absent side reads "None", and the number goes through plain
// `number_text`.
std::string lazy_side(const std::optional<Bound>& side) {
  if (!side) return "None";
  if (side->is_unbounded()) return "Unbounded";
  return number_text(side->value());
}

// Pads with leading zeros up to `width` but never cuts: (7, 2) gives "07", while (12345, 4) gives
// "12345".
void append_padded(std::string& out, uint64_t value, int width) {
  std::string digits = std::to_string(value);
  for (int i = static_cast<int>(digits.size()); i < width; ++i) out += '0';
  out += digits;
}

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Proleptic Gregorian date of a day count since 1970-01-01 (days may be negative).
CivilDate civil_from_days(int64_t z) {
  // Worked example for the Unix epoch: z = 0 becomes 719468, so era 4, doe 135080, yoe 369, doy
  // 306, mp 10, day 1, month 1, year 369 + 1600 + 1 = 1970.
  z += 719468;
  // Subtracting 146096 before dividing makes the division round toward negative infinity for
  // negative z, so doe stays within [0, 146096].
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;                                       // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  // The year counted here starts in March (mp 0 is March), so mp 10 and 11 are January and
  // February, and the next line adds one year for those months.
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

void append_model_specs_text(std::string& out, const ModelSpecs& specs) {
  const auto number = [&](const std::optional<uint64_t>& n) {
    if (n) {
      out += std::to_string(*n);
    } else {
      out += "None";
    }
  };
  out += "ModelSpecs(sense=";
  if (specs.sense) {
    out += sense_text(*specs.sense);
  } else {
    out += "None";
  }
  out += ", vtype=";
  if (specs.vtypes) {
    out += display_vtype_set(*specs.vtypes);
  } else {
    out += "None";
  }
  out += ", constraints=";
  if (specs.constraints) {
    out += display_ctype_set(*specs.constraints);
  } else {
    out += "None";
  }
  out += ", max_degree=";
  number(specs.max_degree);
  out += ", max_constraint_degree=";
  number(specs.max_constraint_degree);
  out += ", max_num_variables=";
  number(specs.max_num_variables);
  out += ')';
}

std::string model_specs_text(const ModelSpecs& specs) {
  std::string out;
  append_model_specs_text(out, specs);
  return out;
}

void append_bounds_text(std::string& out, const Bounds& bounds) {
  out += "Bounds(lower=";
  append_bound_side(out, bounds.lower);
  out += ", upper=";
  append_bound_side(out, bounds.upper);
  out += ')';
}

std::string bounds_text(const Bounds& bounds) {
  std::string out;
  append_bounds_text(out, bounds);
  return out;
}

std::pair<std::string, std::string> lazy_bounds_parts(const LazyBounds& bounds) {
  return {lazy_side(bounds.lower), lazy_side(bounds.upper)};
}

// Examples: (false, -2.5) gives "- 2.5 * ", (true, -2.5) gives "-2.5 * ", (false, 1.0) gives "+ ".
// NaN and -0.0 fail every test above and reach the last branch.
std::string term_sign_prefix(bool first, double c) {
  std::string out;
  if (c == 1.0) {
    if (!first) out += "+ ";
  } else if (c == -1.0) {
    out += first ? "-" : "- ";
  } else if (c < 0.0) {
    if (first) {
      append_number_text(out, c);
    } else {
      out += "- ";
      append_number_text(out, -c);  // the text of c without its minus sign
    }
    out += " * ";
  } else {
    if (!first) out += "+ ";
    append_number_text(out, c);
    out += " * ";
  }
  return out;
}

void append_instant_text(std::string& out, int64_t seconds, uint32_t nanos) {
  // 128 bits: carrying the nanoseconds into the seconds cannot overflow.
  __int128 total = static_cast<__int128>(seconds) + nanos / 1'000'000'000u;
  // The carried whole seconds were added to `total` above, so only the sub-second part remains
  // here.
  nanos %= 1'000'000'000u;
  // Integer division truncates toward zero, so a negative total leaves a negative remainder. The
  // fix below turns total = -1 into days -1 and second 86399, which reads "1969-12-31T23:59:59Z".
  __int128 days = total / 86400;
  __int128 second_of_day = total % 86400;
  if (second_of_day < 0) {
    second_of_day += 86400;
    days -= 1;
  }
  const CivilDate date = civil_from_days(static_cast<int64_t>(days));
  // Year 0 gets no sign and prints "0000"; only years above 9999 get '+' and only negative years
  // get '-'.
  if (date.year > 9999) {
    out += '+';
  } else if (date.year < 0) {
    out += '-';
  }
  append_padded(out, date.year < 0 ? static_cast<uint64_t>(-date.year) : date.year, 4);
  out += '-';
  append_padded(out, date.month, 2);
  out += '-';
  append_padded(out, date.day, 2);
  out += 'T';
  const auto sod = static_cast<uint64_t>(second_of_day);
  append_padded(out, sod / 3600, 2);
  out += ':';
  append_padded(out, sod / 60 % 60, 2);
  out += ':';
  append_padded(out, sod % 60, 2);
  if (nanos != 0) {
    std::string frac;
    // The nine-digit fraction is cut back to its last non-zero digit, so 500000000 ns becomes
    // ".5". Because nanos is not 0, the loop always stops.
    append_padded(frac, nanos, 9);
    while (frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  out += 'Z';
}

std::string instant_text(int64_t seconds, uint32_t nanos) {
  std::string out;
  append_instant_text(out, seconds, nanos);
  return out;
}

// The end instant is labelled "stop=", and the QPU time is written only when it is present.
void append_timing_text(std::string& out, const Timing& timing) {
  out += "Timing(start=";
  append_instant_text(out, timing.start.secs, timing.start.nanos);
  out += ", stop=";
  append_instant_text(out, timing.end.secs, timing.end.nanos);
  out += ", qpu=";
  if (timing.qpu) {
    append_number_text(out, *timing.qpu);
  } else {
    out += "None";
  }
  out += ')';
}

std::string timing_text(const Timing& timing) {
  std::string out;
  append_timing_text(out, timing);
  return out;
}

}  // namespace om
