// Texts of small values: bounds, bounds before resolution, term prefixes, instants, timings.
// Instants checked against Python's calendar.timegm / datetime (400-year cycles beyond it).
#include "io/text_values.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace om {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Bound num(double v) { return Bound::number(v); }
const Bound kUnb = Bound::unbounded();

// The expected texts show that -0.0 prints as plain 0 on either side. Magnitudes as large as 1e21
// or as small as 1e-7 print in full positional digits with no exponent, and infinities and NaN
// print as "inf" and "NaN".
TEST(BoundsText, Sides) {
  struct Case {
    Bounds bounds;
    const char* text;
  };
  // The last case pairs 0.0 with -0.0 to show that both sides drop the sign of zero, whatever
  // their position.
  const Case cases[] = {
      {{num(-0.0), kUnb}, "Bounds(lower=0, upper=Unbounded)"},
      {{num(0.5), num(2)}, "Bounds(lower=0.5, upper=2)"},
      {{kUnb, kUnb}, "Bounds(lower=Unbounded, upper=Unbounded)"},
      {{num(-1e21), num(1e-7)}, "Bounds(lower=-1000000000000000000000, upper=0.0000001)"},
      {{num(-kInf), num(kNaN)}, "Bounds(lower=-inf, upper=NaN)"},
      {{num(0.0), num(-0.0)}, "Bounds(lower=0, upper=0)"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags any failure with the expected text, so a mismatch inside the loop names
    // its case.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bounds_text(c.bounds), c.text);
  }
}

// A LazyBounds side may be absent (nullopt), which prints "None" and is distinct from "Unbounded".
// Unlike bounds_text, these part texts keep the sign of -0.0.
TEST(LazyBoundsParts, Sides) {
  struct Case {
    LazyBounds bounds;
    const char* lower;
    const char* upper;
  };
  const Case cases[] = {
      {{std::nullopt, num(3)}, "None", "3"},  {{kUnb, std::nullopt}, "Unbounded", "None"},
      {{num(-0.0), num(0.0)}, "-0", "0"},  // unlike bounds_text, -0.0 keeps its sign
      {{num(2.5), kUnb}, "2.5", "Unbounded"}, {{std::nullopt, std::nullopt}, "None", "None"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lower) + " " + c.upper);
    // lazy_bounds_parts gives the two side texts as a pair, so each side is compared on its own.
    auto [lower, upper] = lazy_bounds_parts(c.bounds);
    EXPECT_EQ(lower, c.lower);
    EXPECT_EQ(upper, c.upper);
  }
}

// The first term omits a plus sign, and later terms put the sign apart from the magnitude with a
// space. A coefficient of exactly 1 or -1 leaves only the sign, with no number and no " * ". Per
// the expected texts, -0.0 and NaN take the plus branch, and -0.0 keeps its sign in the number ("+
// -0 * ").
TEST(TermSignPrefix, FirstAndLaterTerms) {
  struct Case {
    double c;
    const char* first;
    const char* later;
  };
  const Case cases[] = {
      {1.0, "", "+ "},
      {-1.0, "-", "- "},
      {-3.0, "-3 * ", "- 3 * "},
      {-0.5, "-0.5 * ", "- 0.5 * "},
      {2.0, "2 * ", "+ 2 * "},
      {0.0, "0 * ", "+ 0 * "},
      {-0.0, "-0 * ", "+ -0 * "},
      {kNaN, "NaN * ", "+ NaN * "},
      {-kInf, "-inf * ", "- inf * "},
      {kInf, "inf * ", "+ inf * "},
      {1e-7, "0.0000001 * ", "+ 0.0000001 * "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // Each coefficient is checked in both positions, first term and later term.
    EXPECT_EQ(term_sign_prefix(true, c.c), c.first);
    EXPECT_EQ(term_sign_prefix(false, c.c), c.later);
  }
}

// Expected texts show that trailing zeros of the fraction are dropped (123456780 gives .12345678)
// and that the fraction is omitted when the nanos are zero. Negative seconds count back from the
// epoch, while the nanos still add forward: -1 s plus 250000000 ns gives 23:59:59.25. As a worked
// number, 719162 days times 86400 is 62135596800, so -62135596800 lands on 0001-01-01. Years
// outside 0000 to 9999 carry a sign and more digits.
TEST(InstantText, Rfc3339) {
  struct Case {
    int64_t seconds;
    uint32_t nanos;
    const char* text;
  };
  // The last case adds 4 s of carried nanos to the largest int64 second, and the clock moves from
  // 15:30:07 to 15:30:11 rather than wrapping.
  constexpr Case kCases[] = {
      {1709622489, 0, "2024-03-05T07:08:09Z"},
      {1709622489, 500000000, "2024-03-05T07:08:09.5Z"},
      {1709622489, 1, "2024-03-05T07:08:09.000000001Z"},
      {1709622489, 123456780, "2024-03-05T07:08:09.12345678Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {-1, 250000000, "1969-12-31T23:59:59.25Z"},
      {0, 0, "1970-01-01T00:00:00Z"},
      {951868799, 0, "2000-02-29T23:59:59Z"},
      {-2203891200, 0, "1900-03-01T00:00:00Z"},
      {-11670955200, 0, "1600-02-29T12:00:00Z"},
      {-62135596800, 0, "0001-01-01T00:00:00Z"},
      {253402300799, 999999999, "9999-12-31T23:59:59.999999999Z"},
      // Beyond RFC 3339: expanded years.
      {253402300800, 0, "+10000-01-01T00:00:00Z"},
      {-62135596801, 0, "0000-12-31T23:59:59Z"},
      {-62167219201, 0, "-0001-12-31T23:59:59Z"},
      {std::numeric_limits<int64_t>::max(), 0, "+292277026596-12-04T15:30:07Z"},
      {std::numeric_limits<int64_t>::min(), 0, "-292277022657-01-27T08:29:52Z"},
      // A nanosecond part of a second or more carries.
      {0, 1500000000, "1970-01-01T00:00:01.5Z"},
      {std::numeric_limits<int64_t>::max(), 4000000000u, "+292277026596-12-04T15:30:11Z"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(instant_text(c.seconds, c.nanos), c.text);
  }
}

// The start and stop are printed as instants and the optional qpu as a number or None. Per the
// expected text, 2.0 prints as "2" and 0.000125 stays in positional form.
TEST(TimingText, Forms) {
  EXPECT_EQ(timing_text(Timing{{0, 0}, {1, 250000000}, std::nullopt}),
            "Timing(start=1970-01-01T00:00:00Z, stop=1970-01-01T00:00:01.25Z, qpu=None)");
  EXPECT_EQ(timing_text(Timing{{1709622489, 0}, {1709622490, 5}, 0.000125}),
            "Timing(start=2024-03-05T07:08:09Z, stop=2024-03-05T07:08:10.000000005Z, "
            "qpu=0.000125)");
  // The end before the start prints as stored.
  EXPECT_EQ(timing_text(Timing{{5, 0}, {-1, 0}, 2.0}),
            "Timing(start=1970-01-01T00:00:05Z, stop=1969-12-31T23:59:59Z, qpu=2)");
}

// Absent fields print None and empty sets print nothing after "=". Set members appear in a fixed
// order: the 0x1F case shows the five low bits as Binary, InvertedBinary, Spin, Integer and Real.
// UINT64_MAX prints in full decimal.
TEST(ModelSpecsText, Fields) {
  // OR of the three inequality kinds. The text lists them as Inequality | LessEqual |
  // GreaterEqual, whatever order the bits are combined in.
  const CtypeSet from_inequality =
      ctype_bit(Ctype::GreaterEqual) | ctype_bit(Ctype::Inequality) | ctype_bit(Ctype::LessEqual);
  struct Case {
    ModelSpecs specs;
    const char* text;
  };
  const Case cases[] = {
      {ModelSpecs{},
       "ModelSpecs(sense=None, vtype=None, constraints=None, max_degree=None, "
       "max_constraint_degree=None, max_num_variables=None)"},
      {ModelSpecs{Sense::Max, VtypeSet{0}, CtypeSet{0}, 0, 0, 0},
       "ModelSpecs(sense=Maximize, vtype=, constraints=, max_degree=0, "
       "max_constraint_degree=0, max_num_variables=0)"},
      {ModelSpecs{Sense::Min, vtype_bit(Vtype::Real) | vtype_bit(Vtype::Binary), from_inequality, 2,
                  std::nullopt, UINT64_MAX},
       "ModelSpecs(sense=Minimize, vtype=Binary | Real, constraints=Inequality | LessEqual | "
       "GreaterEqual, max_degree=2, max_constraint_degree=None, "
       "max_num_variables=18446744073709551615)"},
      {ModelSpecs{std::nullopt, VtypeSet{0x1F}, ctype_bit(Ctype::Unconstrained), std::nullopt, 7,
                  std::nullopt},
       "ModelSpecs(sense=None, vtype=Binary | InvertedBinary | Spin | Integer | Real, "
       "constraints=Unconstrained, max_degree=None, max_constraint_degree=7, "
       "max_num_variables=None)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(model_specs_text(c.specs), c.text);
  }
}

}  // namespace
}  // namespace om
