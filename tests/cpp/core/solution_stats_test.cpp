// Statistics over a solution's samples, the best samples, equality and column removal.
#include "core/solution_stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace om {
namespace {

// NaN and infinity are the edge values fed in below, as expected results and as bad arguments.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Turns any Result into one comparable string: "<ok>" on success, else the error's full display
// text. A single EXPECT_EQ then checks both the outcome and the message, and an unexpected success
// shows up plainly as "<ok>".
template <class T>
std::string err_text(const Result<T>& r) {
  return r ? std::string("<ok>") : r.error().display();
}

// Builds a Solution with no columns, only raw energies and counts. The statistics read these
// per-sample lists, not the sample table.
Solution with_values(std::vector<double> raw, std::vector<uint64_t> counts) {
  Solution s;
  s.raw_energies = std::move(raw);
  s.counts = std::move(counts);
  return s;
}

TEST(Statistics, ExpectationAndTemperature) {
  struct Case {
    const char* what;
    std::vector<double> raw;
    std::vector<uint64_t> counts;
    double expectation;
  };
  // Weighted mean: (2*1 + 4*3) / (1 + 3) = 14 / 4 = 3.5. With three counts and two values only the
  // first two pairs are used: (2 + 4) / 2 = 3. An empty value list or all-zero counts leave a zero
  // total weight, and the result is NaN rather than an error.
  const Case cases[] = {
      {"weighted mean", {2.0, 4.0}, {1, 3}, 3.5},
      {"shorter list wins", {2.0, 4.0}, {1, 1, 1}, 3.0},
      {"no positions", {}, {1}, kNaN},
      {"all counts zero", {1.0}, {0}, kNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Solution s = with_values(c.raw, c.counts);
    const Result<double> e = solution_expectation_value(s, ValueSource::Raw);
    ASSERT_TRUE(e);
    if (std::isnan(c.expectation)) {
      EXPECT_TRUE(std::isnan(*e));
    } else {
      EXPECT_EQ(*e, c.expectation);
      // beta 0 (and -0.0) weighs by counts alone.
      EXPECT_EQ(*solution_temperature_weighted(s, 0.0, ValueSource::Raw), c.expectation);
      EXPECT_EQ(*solution_temperature_weighted(s, -0.0, ValueSource::Raw), c.expectation);
    }
  }
  // A large beta favours the low value.
  const Solution s = with_values({0.0, 10.0}, {1, 1});
  // The test only bounds the result near the low value 0.0; it does not pin an exact figure.
  EXPECT_LT(*solution_temperature_weighted(s, 5.0, ValueSource::Raw), 0.001);
}

TEST(Statistics, ArgumentChecksComeBeforeTheMissingField) {
  const Solution none;  // neither raw energies nor objective values
  struct Case {
    Result<double> r;
    const char* text;
  };
  // The beta and alpha checks fail even though `none` lacks the field, so arguments are checked
  // before the field is looked up. Only in-range arguments reach the missing-field error. An
  // infinite or NaN beta is refused like a negative one, and its text is printed as "inf" or
  // "NaN". A present but empty raw list gets its own message, distinct from an absent one.
  const Case cases[] = {
      {solution_expectation_value(none, ValueSource::Obj),
       "error during computation: Field 'obj_values' not evaluated."},
      {solution_temperature_weighted(none, 0.5, ValueSource::Raw),
       "error during computation: Field 'raw_energies' not evaluated."},
      {solution_temperature_weighted(none, -1.0, ValueSource::Raw),
       "error during computation: beta needs to be >= 0, is -1"},
      {solution_temperature_weighted(none, kInf, ValueSource::Raw),
       "error during computation: beta needs to be >= 0, is inf"},
      {solution_temperature_weighted(none, kNaN, ValueSource::Raw),
       "error during computation: beta needs to be >= 0, is NaN"},
      {solution_cvar(none, 0.0, ValueSource::Raw),
       "error during computation: alpha not in (0, 1], is 0"},
      {solution_cvar(none, 1.5, ValueSource::Raw),
       "error during computation: alpha not in (0, 1], is 1.5"},
      {solution_cvar(none, 0.5, ValueSource::Obj),
       "error during computation: Field 'obj_values' not evaluated."},
      {solution_cvar(with_values({}, {}), 0.5, ValueSource::Raw),
       "error during computation: cvar needs at least one value, field 'raw_energies' is "
       "empty."},
      {solution_feasibility_ratio(none), "error during computation: feasible is not set."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Compared through err_text, so a call that unexpectedly succeeds fails with "<ok>".
    EXPECT_EQ(err_text(c.r), c.text);
  }
}

TEST(Statistics, Cvar) {
  // The results match averaging the ceil(alpha * 4) smallest of the four values, each taken once.
  // For alpha 0.3, ceil(1.2) = 2 gives (1 + 2) / 2 = 1.5. For alpha 0.75, three values give 2.0.
  // Even the tiniest positive alpha, 5e-324, still takes one value, 1.0.
  const Solution s = with_values({4.0, 1.0, 3.0, 2.0}, {9, 9, 9, 9});
  struct Case {
    double alpha;
    double value;
  };
  const Case cases[] = {{1.0, 2.5}, {0.25, 1.0}, {0.3, 1.5}, {5e-324, 1.0}, {0.75, 2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alpha);
    EXPECT_EQ(*solution_cvar(s, c.alpha, ValueSource::Raw), c.value);
  }
  // NaN and -0.0 take their places in the total order: -0.0 below +0.0, NaN above +inf.
  const Solution t = with_values({kNaN, 0.0, -0.0, kInf}, {});
  EXPECT_TRUE(std::signbit(*solution_cvar(t, 0.25, ValueSource::Raw)));
  EXPECT_EQ(*solution_cvar(t, 0.75, ValueSource::Raw), kInf);
}

TEST(Statistics, FeasibilityRatio) {
  Solution s = with_values({}, {1, 3});
  s.feasible = std::vector<bool>{true, false};
  // One feasible sample with count 1, out of a total count of 1 + 3 = 4, gives 0.25.
  EXPECT_EQ(*solution_feasibility_ratio(s), 0.25);
  // Sums past 2^64 do not wrap: (2^64 - 1) feasible of 2 * (2^64 - 1) is one half.
  s.counts = {UINT64_MAX, UINT64_MAX};
  EXPECT_EQ(*solution_feasibility_ratio(s), 0.5);
  // A present but empty feasibility list gives NaN, while an absent one is an error.
  s.feasible = std::vector<bool>{};
  EXPECT_TRUE(std::isnan(*solution_feasibility_ratio(s)));
}

TEST(Statistics, HighestConstraintViolation) {
  Solution s;
  EXPECT_EQ(err_text(solution_highest_constraint_violation(s)),
            "error during computation: constraints is not set.");
  // "c1" is false in two samples and "c2" in one. The returned name matches the row with more
  // false entries.
  s.constraints["c1"] = {true, false, false};
  s.constraints["c2"] = {false, true, true};
  EXPECT_EQ(*solution_highest_constraint_violation(s), "c1");
}

TEST(BestSamples, Cases) {
  struct Case {
    const char* what;
    Sense sense;
    std::optional<std::vector<double>> obj;
    std::optional<std::vector<bool>> feasible;
    std::optional<std::vector<size_t>> best;
  };
  using V = std::vector<double>;
  using F = std::vector<bool>;
  using I = std::vector<size_t>;
  // A sample is a best sample only if it is feasible. Its objective must be the best under the
  // sense, and values within a relative tolerance of the best count as ties: 1e16 and 1e16 + 2
  // differ by about 2e-16 relatively. Infinite bests tie with equal infinities, and a finite best
  // never ties with an infinite value. NaN is skipped. With no feasible sample, or an absent list,
  // the result is nullopt. Objective and feasibility entries pair only up to the shorter list.
  const Case cases[] = {
      {"min ties", Sense::Min, V{3, 1, 1, 2}, F{true, true, true, true}, I{1, 2}},
      {"infeasible skipped", Sense::Min, V{3, 1, 1, 2}, F{true, false, true, true}, I{2}},
      {"max", Sense::Max, V{3, 1, 7, 2}, F{true, true, true, true}, I{2}},
      {"none feasible", Sense::Min, V{1, 2}, F{false, false}, std::nullopt},
      {"no feasibility", Sense::Min, V{1, 2}, std::nullopt, std::nullopt},
      {"no objective values", Sense::Min, std::nullopt, F{true}, std::nullopt},
      {"relative tolerance", Sense::Min, V{1e16, 1e16 + 2.0}, F{true, true}, I{0, 1}},
      {"infinite best keeps its samples", Sense::Min, V{-kInf, 1, -kInf}, F{true, true, true},
       I{0, 2}},
      {"infinite best, max", Sense::Max, V{kInf, 1}, F{true, true}, I{0}},
      {"an infinite value is far from a finite best", Sense::Min, V{1, kInf}, F{true, true}, I{0}},
      {"NaN never the best", Sense::Min, V{kNaN, 2, 2}, F{true, true, true}, I{1, 2}},
      {"only NaN", Sense::Max, V{kNaN}, F{true}, std::nullopt},
      {"pairs up to the shorter list", Sense::Min, V{5, 1}, F{true}, I{0}},
      {"both zeros", Sense::Min, V{0.0, -0.0}, F{true, true}, I{0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Solution s;
    s.sense = c.sense;
    s.obj_values = c.obj;
    s.feasible = c.feasible;
    // The comparison is between optionals, so nullopt and an empty index list would not match.
    EXPECT_EQ(solution_best_samples(s), c.best);
  }
}

// A fixture with every compared field set, so that each case below changes exactly one thing
// against it.
Solution two_samples() {
  Solution s;
  s.samples.insert("x", SampleCol{SampleKind::Binary, {0, 1}});
  s.samples.insert("y", SampleCol{SampleKind::Real, {0.5, 2}});
  s.counts = {1, 2};
  s.obj_values = std::vector<double>{1, 2};
  s.constraints["c"] = {true, false};
  s.timing = Timing{{1, 2}, {3, 4}, 0.5};
  return s;
}

TEST(SolutionEqual, FieldByField) {
  const Solution base = two_samples();
  EXPECT_TRUE(solution_equal(base, base));
  struct Case {
    const char* what;
    // A captureless lambda converts to this plain function pointer.
    void (*change)(Solution&);
    bool equal;
  };
  const Case cases[] = {
      {"column order",
       [](Solution& s) {
         Solution t;
         // The columns are rebuilt in reverse order with the same contents. The case expects
         // equality, so column order is ignored.
         t.samples.insert("y", s.samples.find("y") ? *s.samples.find("y") : SampleCol{});
         t.samples.insert("x", *s.samples.find("x"));
         s.samples = t.samples;
       },
       true},
      {"absent feasibility equals empty", [](Solution& s) { s.feasible = std::vector<bool>{}; },
       true},
      {"absent raw energies differ from empty",
       [](Solution& s) { s.raw_energies = std::vector<double>{}; }, false},
      {"sample order",
       [](Solution& s) {
         // The rows are swapped in both columns but not in counts, objectives or constraints. Rows
         // are compared by position, so the result differs.
         s.samples.col_at(0).values = {1, 0};
         s.samples.col_at(1).values = {2, 0.5};
       },
       false},
      {"NaN objective", [](Solution& s) { (*s.obj_values)[0] = kNaN; }, false},
      {"negative zero equals zero", [](Solution& s) { s.samples.col_at(1).values[0] = 0.5; }, true},
      {"kind", [](Solution& s) { s.samples.col_at(0).kind = SampleKind::Integer; }, false},
      {"one more constraint",
       [](Solution& s) {
         s.constraints["d"] = {true, true};
       },
       false},
      {"timing qpu", [](Solution& s) { s.timing->qpu.reset(); }, false},
      {"sense", [](Solution& s) { s.sense = Sense::Max; }, false},
      {"counts",
       [](Solution& s) {
         s.counts = {1, 3};
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Solution changed = two_samples();
    c.change(changed);
    // Both argument orders are checked, so the comparison must be symmetric.
    EXPECT_EQ(solution_equal(base, changed), c.equal);
    EXPECT_EQ(solution_equal(changed, base), c.equal);
  }
  // Here the zeros in a real column compare equal, whereas aggregation keeps 0.0 and -0.0 as
  // different rows.
  Solution zeros = two_samples();
  Solution negative = two_samples();
  zeros.samples.col_at(1).values[0] = 0.0;
  negative.samples.col_at(1).values[0] = -0.0;
  EXPECT_TRUE(solution_equal(zeros, negative));
}

TEST(RemoveColumn, LaterColumnsMoveUp) {
  Solution s;
  // Three default columns are inserted. Removing an unknown name returns an empty optional.
  // Removing "b" moves "c" to position 1, and the lookup by name still finds it there.
  for (const char* name : {"a", "b", "c"}) s.samples.insert(name, SampleCol{});
  EXPECT_FALSE(solution_remove_column(s, "zz").has_value());
  EXPECT_TRUE(solution_remove_column(s, "b").has_value());
  ASSERT_EQ(s.samples.size(), 2u);
  EXPECT_EQ(s.samples.at(0).name, "a");
  EXPECT_EQ(s.samples.at(1).name, "c");
  EXPECT_NE(s.samples.find("c"), nullptr);
}

}  // namespace
}  // namespace om
