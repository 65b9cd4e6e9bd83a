// Solution columns: pushes per kind, column additions, access, timing, cell texts, aggregation
// and filtering.
#include "core/solution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "expression_test_util.h"

namespace om {
namespace {

using testing::kInf;
using testing::kNaN;
using testing::ok;
using testing::same_bits;

template <class T>
std::string err_text(const Result<T>& r) {
  return r ? std::string("<ok>") : r.error().display();
}

// The expected display texts for a value the column's kind refuses and for a tolerance outside
// [0.0, 1.0).
constexpr const char* kIncompatible = "sample contains incompatible variable assignments";
constexpr const char* kBadTol = "invalid tolerance: tol must be in [0.0, 1.0).";

TEST(SampleCol, PushesPerKind) {
  struct Case {
    SampleKind kind;
    double value;
    std::optional<double> tol;
    const char* error;  // nullptr: stored as `stored`
    double stored;
  };
  // The default tolerance accepts 0.9999995 as 1 and 3.0000004 as 3. A binary or whole kind stores
  // +0.0 even when given -0.0 or a tiny negative. With tolerance 0.6, -0.5 rounds to -1, which
  // spin accepts and binary refuses. Integers must fit int64: -2^63 passes, but 2^63, 1e300, NaN
  // and infinities do not. A tolerance of -0.0 is valid. A real column keeps NaN, -0.0 and -inf as
  // given and never checks the tolerance, even 1.0.
  const Case cases[] = {
      {SampleKind::Binary, 0.9999995, std::nullopt, nullptr, 1.0},
      {SampleKind::Binary, -0.0000001, std::nullopt, nullptr, 0.0},  // -0 stored as +0
      {SampleKind::Binary, -0.0, std::nullopt, nullptr, 0.0},
      {SampleKind::Binary, 0.5, std::nullopt, kIncompatible, 0},
      {SampleKind::Binary, 0.5, 0.6, nullptr, 1.0},  // halves away from zero
      {SampleKind::Binary, -0.5, 0.6, kIncompatible, 0},
      {SampleKind::Binary, 2.0, std::nullopt, kIncompatible, 0},
      {SampleKind::Spin, -0.5, 0.6, nullptr, -1.0},
      {SampleKind::Spin, 0.0, std::nullopt, kIncompatible, 0},
      {SampleKind::Spin, -1.0000001, std::nullopt, nullptr, -1.0},
      {SampleKind::Integer, 3.0000004, std::nullopt, nullptr, 3.0},
      {SampleKind::Integer, 2.5, 0.5, nullptr, 3.0},
      {SampleKind::Integer, -2.5, 0.5, nullptr, -3.0},
      {SampleKind::Integer, 3.4, 0.4, nullptr, 3.0},  // |3.4 - 3| is within 0.4 + slack
      {SampleKind::Integer, 3.5, 0.4, kIncompatible, 0},
      {SampleKind::Integer, 0x1p63, std::nullopt, kIncompatible, 0},
      {SampleKind::Integer, -0x1p63, std::nullopt, nullptr, -0x1p63},
      {SampleKind::Integer, 1e300, std::nullopt, kIncompatible, 0},
      {SampleKind::Integer, kNaN, std::nullopt, kIncompatible, 0},
      {SampleKind::Spin, -kInf, std::nullopt, kIncompatible, 0},
      {SampleKind::Binary, 1.0, 1.0, kBadTol, 0},
      {SampleKind::Binary, 1.0, kNaN, kBadTol, 0},
      {SampleKind::Integer, kNaN, -0.1, kBadTol, 0},  // the tolerance is tested first
      {SampleKind::Binary, 1.0, -0.0, nullptr, 1.0},
      {SampleKind::Real, kNaN, 1.0, nullptr, kNaN},  // a real column ignores the tolerance
      {SampleKind::Real, -0.0, std::nullopt, nullptr, -0.0},
      {SampleKind::Real, -kInf, std::nullopt, nullptr, -kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << sample_kind_text(c.kind) << " " << c.value);
    SampleCol col{c.kind, {}};
    // On refusal nothing is appended, as the empty-column check below confirms.
    Status s = sample_col_push(col, c.value, c.tol);
    if (c.error != nullptr) {
      ASSERT_FALSE(s.has_value());
      EXPECT_EQ(s.error().display(), c.error);
      EXPECT_TRUE(col.values.empty());
    } else {
      ASSERT_TRUE(s.has_value()) << s.error().display();
      ASSERT_EQ(col.values.size(), 1u);
      // same_bits separates -0.0 from 0.0. NaN is matched with isnan instead, since its bits may
      // differ.
      EXPECT_TRUE(same_bits(col.values[0], c.stored) ||
                  (std::isnan(c.stored) && std::isnan(col.values[0])));
    }
  }
}

// The rule without the tolerance check, as the constructors call it per value, agrees with the
// push on every kind, including the exact values it takes without rounding.
TEST(SampleCol, TypedValueAgreesWithThePush) {
  // The values cover exact and near-whole numbers, halves, the int64 limit, overflow, NaN and the
  // infinities.
  const double values[] = {0.0, -0.0, 1.0,    -1.0,    0.9999995, -0.0000001, 0.5,  -0.5, 2.5,
                           3.4, 2.0,  0x1p63, -0x1p63, 1e300,     kNaN,       kInf, -kInf};
  // Every tolerance here is valid, so any refusal comes from the value rules alone.
  const double tols[] = {0.0, 1e-6, 0.5};
  for (SampleKind kind :
       {SampleKind::Binary, SampleKind::Spin, SampleKind::Integer, SampleKind::Real}) {
    for (double t : tols) {
      for (double x : values) {
        SCOPED_TRACE(::testing::Message() << sample_kind_text(kind) << " " << x << " tol " << t);
        SampleCol col{kind, {}};
        const bool pushed = sample_col_push(col, x, t).has_value();
        // A sentinel value that shows whether typed_sample_value writes to its output when it
        // refuses.
        double out = 42.0;
        const bool typed = typed_sample_value(kind, x, t, out);
        ASSERT_EQ(typed, pushed);
        if (typed) {
          EXPECT_TRUE(same_bits(out, col.values.at(0)) || (std::isnan(out) && std::isnan(x)));
        } else {
          EXPECT_EQ(out, 42.0);  // untouched on refusal
        }
      }
    }
  }
}

TEST(SolutionColumns, AddReplaceAndRefuse) {
  Solution s;
  ok(solution_add_binary_column(s, "x", {0, 1, 1}, std::nullopt));
  ok(solution_add_real_column(s, "y", {0.5, 1.5, 2.5}));
  // Replacing keeps the position; a failed replacement leaves the old column.
  ok(solution_add_integer_column(s, "x", {7, 8, 9}, std::nullopt));
  EXPECT_EQ(s.samples.at(0).name, "x");
  EXPECT_EQ(s.samples.at(0).col.kind, SampleKind::Integer);
  // 0.5 is not a spin value. The refusal leaves the integer column 7, 8, 9 that replaced the
  // binary "x".
  Status bad = solution_add_spin_column(s, "x", {1, 0.5, 1}, std::nullopt);
  EXPECT_EQ(bad.error().display(), kIncompatible);
  EXPECT_EQ(s.samples.at(0).col.values, (std::vector<double>{7, 8, 9}));
  // An empty list pushes nothing, so the tolerance is not looked at.
  Solution fresh;
  ok(solution_add_binary_column(fresh, "e", {}, 1.0));
  EXPECT_EQ(fresh.samples.size(), 1u);

  // A column whose length differs from the number of samples is refused.
  const std::string len = "sample incorrect length: column 'z': expected 3, is 2";
  EXPECT_EQ(solution_add_real_column(s, "z", {1, 2}).error().display(), len);
  EXPECT_EQ(solution_add_binary_column(s, "z", {1, 2}, 1.0).error().display(), len);
  EXPECT_EQ(err_text(solution_insert_column(s, "z", SampleCol{SampleKind::Real, {1, 2}})), len);
  EXPECT_EQ(solution_add_real_column(s, "x", {1, 2, 3, 4}).error().display(),
            "sample incorrect length: column 'x': expected 3, is 4");
  EXPECT_EQ(s.samples.size(), 2u);
  // Replacing through solution_insert_column hands back the column it replaced.
  std::optional<SampleCol> old =
      ok(solution_insert_column(s, "y", SampleCol{SampleKind::Real, {1, 2, 3}}));
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->values, (std::vector<double>{0.5, 1.5, 2.5}));
}

TEST(SolutionAccess, ByPositionNameAndVariable) {
  Solution empty;
  // Access by position and by name word their out-of-range errors differently: "number of samples
  // is 0" versus "is 0".
  EXPECT_EQ(err_text(solution_value(empty, 0, {size_t{0}})),
            "index out of bounds: 0, number of samples is 0");
  EXPECT_EQ(err_text(solution_value(empty, 0, {std::string("nope")})),
            "index out of bounds: 0, is 0");

  Solution s;
  ok(solution_add_spin_column(s, "a", {1, -1, 1}, std::nullopt));
  ok(solution_add_real_column(s, "b", {0.5, 1.5, 2.5}));
  EXPECT_EQ(err_text(solution_value(s, 0, {size_t{2}})),
            "index out of bounds: 2, sample length is 2");
  EXPECT_EQ(err_text(solution_value(s, 3, {size_t{0}})),
            "index out of bounds: 3, number of samples is 3");
  EXPECT_EQ(err_text(solution_value(s, 3, {std::string("a")})), "index out of bounds: 3, is 3");
  EXPECT_EQ(err_text(solution_value(s, 0, {std::string("c")})), "variable does not exist: c");
  ColElement e = ok(solution_value(s, 1, {size_t{0}}));
  EXPECT_EQ(e.kind, SampleKind::Spin);
  EXPECT_EQ(e.whole, -1);
  EXPECT_EQ(ok(solution_value_by_name(s, 2, "b")).real, 2.5);

  // The column at position 0 is the spin "a", yet 0.5 comes back from "b", so the variable is
  // found through its name in the environment. Once the variable is removed, the error cites its
  // index.
  auto env = EnvHandle::make();
  VarRef b = testing::add_var(env, "b", Vtype::Real);
  EXPECT_EQ(ok(solution_value(s, 0, {b})).real, 0.5);
  env.write()->remove_variable(b.idx);
  EXPECT_EQ(err_text(solution_value(s, 0, {b})), "variable does not exist: 0");

  // A whole-kind column filled around the pushes never converts out of range.
  Solution raw;
  // Inserting straight into samples skips the push rules. Reading 300 as a binary whole value
  // throws InternalFailure instead of returning an error.
  raw.samples.insert("w", SampleCol{SampleKind::Binary, {300.0}});
  EXPECT_THROW((void)solution_value(raw, 0, {size_t{0}}), InternalFailure);
}

TEST(Timing, TotalAndEquality) {
  // 12.1 s minus 10.9 s borrows a second: {1, 200000000}. The span from INT64_MIN to INT64_MAX
  // seconds is 2^64 - 1, which just fits the unsigned result. An end one nanosecond before the
  // start is refused.
  EXPECT_EQ(ok(timing_total(Timing{{10, 900000000}, {12, 100000000}, std::nullopt})),
            (Duration{1, 200000000}));
  EXPECT_EQ(ok(timing_total(Timing{{5, 7}, {5, 7}, std::nullopt})), (Duration{0, 0}));
  EXPECT_EQ(ok(timing_total(Timing{{INT64_MIN, 0}, {INT64_MAX, 0}, std::nullopt})),
            (Duration{UINT64_MAX, 0}));
  EXPECT_EQ(err_text(timing_total(Timing{{5, 1}, {5, 0}, std::nullopt})),
            "internal OrvaneModel error: 'second time provided was later than self'");

  // An absent qpu differs from 0.0. A NaN qpu is unequal even to itself. 0.0 and -0.0 are equal,
  // so qpu is compared by numeric value.
  const Timing t{{1, 2}, {3, 4}, std::nullopt};
  EXPECT_TRUE(timing_eq(t, t));
  EXPECT_FALSE(timing_eq(t, Timing{{1, 2}, {3, 4}, 0.0}));
  EXPECT_FALSE(timing_eq(Timing{{1, 2}, {3, 4}, kNaN}, Timing{{1, 2}, {3, 4}, kNaN}));
  EXPECT_TRUE(timing_eq(Timing{{1, 2}, {3, 4}, 0.0}, Timing{{1, 2}, {3, 4}, -0.0}));
  EXPECT_FALSE(timing_eq(t, Timing{{1, 2}, {3, 5}, std::nullopt}));
}

TEST(SolutionText, Cells) {
  // A real value is printed in positional form with no exponent, and ".0" is added when it has no
  // fractional digits; NaN and -inf get the suffix too. Whole kinds print as plain integers.
  const std::pair<ColElement, const char*> cases[] = {
      {ColElement::real_value(1.0), "1.0"},
      {ColElement::real_value(2.5), "2.5"},
      {ColElement::real_value(0.1), "0.1"},
      {ColElement::real_value(-0.0), "-0.0"},
      {ColElement::real_value(1e20), "100000000000000000000.0"},
      {ColElement::real_value(1e-7), "0.0000001"},
      {ColElement::real_value(kNaN), "NaN.0"},
      {ColElement::real_value(-kInf), "-inf.0"},
      {ColElement::spin(-1), "-1"},
      {ColElement::binary(1), "1"},
      {ColElement::integer(INT64_MIN), "-9223372036854775808"},
  };
  for (const auto& [e, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(col_element_fmt(e), text);
  }
  Solution s;
  ok(solution_add_binary_column(s, "b", {1}, std::nullopt));
  ok(solution_add_spin_column(s, "s", {-1}, std::nullopt));
  ok(solution_add_real_column(s, "r", {2.5}));
  // One row joins its cells with ", " inside brackets. A solution without columns gives "[]" for
  // row 0, though it has no samples.
  EXPECT_EQ(format_sample_row(s, 0), "[1, -1, 2.5]");
  EXPECT_EQ(solution_value_text(s, 0, "r"), "2.5");
  EXPECT_EQ(format_sample_row(Solution{}, 0), "[]");
}

Solution table(std::vector<double> x, std::vector<double> y, std::vector<uint64_t> counts) {
  Solution s;
  ok(solution_add_real_column(s, "x", std::move(x)));
  ok(solution_add_real_column(s, "y", std::move(y)));
  s.counts = std::move(counts);
  return s;
}

TEST(Aggregate, MergesIdenticalSamples) {
  // Rows 0 and 1 are both (1, 0), so they fold into one row with count 2 + 3 = 5. The row (0, 1)
  // keeps count 1.
  Solution s = table({1, 1, 0}, {0, 0, 1}, {2, 3, 1});
  ok(solution_aggregate(s));
  EXPECT_EQ(s.samples.at(0).col.values, (std::vector<double>{1, 0}));
  EXPECT_EQ(s.counts, (std::vector<uint64_t>{5, 1}));

  // Rows 0, 2 and 4 merge into row 0; the rows between keep their order and own data.
  Solution t = table({1, 2, 1, 3, 1}, {0, 0, 0, 0, 0}, {1, 10, 2, 20, 4});
  t.raw_energies = std::vector<double>{1.5, 0, 2.5, 0, 3.5};
  t.obj_values = std::vector<double>{1, 2, 3, 4, 5};
  t.feasible = std::vector<bool>{true, false, false, true, false};
  t.constraints["c"] = {true, true, false, false, false};
  t.variable_bounds["x"] = {false, true, true, true, true};
  ok(solution_aggregate(t));
  EXPECT_EQ(t.samples.at(0).col.values, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(t.counts, (std::vector<uint64_t>{7, 10, 20}));
  EXPECT_EQ(*t.raw_energies, (std::vector<double>{1.5, 0, 0}));
  EXPECT_EQ(*t.obj_values, (std::vector<double>{1, 2, 4}));
  EXPECT_EQ(*t.feasible, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(t.constraints.at("c"), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(t.variable_bounds.at("x"), (std::vector<bool>{false, true, true}));

  // 0.0 and -0.0 differ; NaNs match; 0.1 + 0.2 is not 0.3.
  Solution u =
      table({0.0, -0.0, kNaN, -kNaN, 0.1 + 0.2, 0.3}, {1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1});
  // Five groups remain: 0.0 and -0.0 apart, the two NaNs with count 1 + 1 = 2, and
  // 0.30000000000000004 apart from 0.3.
  ok(solution_aggregate(u));
  EXPECT_EQ(u.counts, (std::vector<uint64_t>{1, 1, 2, 1, 1}));

  // Without columns, or without samples: unchanged.
  Solution none;
  // With no columns, every row would be empty and alike, yet nothing is folded.
  none.counts = {1, 2};
  ok(solution_aggregate(none));
  EXPECT_EQ(none.counts, (std::vector<uint64_t>{1, 2}));
}

TEST(Aggregate, CountOverflowIsRefusedAndChangesNothing) {
  // Rows 0 and 2 match, and (2^64 - 2) + 2 overflows uint64. The refusal leaves the counts and the
  // three-row columns as they were. In `fits`, (2^64 - 2) + 1 is exactly UINT64_MAX and is
  // accepted.
  Solution s = table({1, 0, 1}, {0, 0, 0}, {UINT64_MAX - 1, 5, 2});
  Status st = solution_aggregate(s);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().kind(), ErrorKind::Computation);
  EXPECT_EQ(s.counts, (std::vector<uint64_t>{UINT64_MAX - 1, 5, 2}));
  EXPECT_EQ(s.samples.at(0).col.values.size(), 3u);
  Solution fits = table({1, 1}, {0, 0}, {UINT64_MAX - 1, 1});
  ok(solution_aggregate(fits));
  EXPECT_EQ(fits.counts, (std::vector<uint64_t>{UINT64_MAX}));
}

TEST(Aggregate, ShortListIsAnInternalFailureBeforeAnyChange) {
  // A one-entry bounds list for two samples ends in InternalFailure. The unchanged counts and
  // column lengths show the throw came before any change.
  Solution s = table({1, 1}, {0, 0}, {1, 2});
  s.variable_bounds["x"] = {true};
  EXPECT_THROW(ok(solution_aggregate(s)), InternalFailure);
  EXPECT_EQ(s.counts, (std::vector<uint64_t>{1, 2}));
  EXPECT_EQ(s.samples.at(0).col.values.size(), 2u);
}

TEST(Aggregate, AnOptionalListWithoutValuesCountsAsAbsent) {
  // A decoded solution may hold them so: present and empty.
  Solution s = table({1, 1}, {0, 0}, {1, 2});
  s.raw_energies.emplace();
  s.obj_values.emplace();
  s.feasible.emplace();
  ok(solution_aggregate(s));
  // The two rows fold into count 1 + 2 = 3, while the empty lists stay present and empty.
  EXPECT_EQ(s.counts, (std::vector<uint64_t>{3}));
  EXPECT_TRUE(s.raw_energies->empty() && s.obj_values->empty() && s.feasible->empty());
  // One with some values but too few is still a broken invariant.
  s = table({1, 1}, {0, 0}, {1, 2});
  // One objective value for two samples is neither absent nor full, so folding throws.
  s.obj_values = std::vector<double>{1.0};
  EXPECT_THROW(ok(solution_aggregate(s)), InternalFailure);
}

TEST(Filter, SelectsByMask) {
  Solution s = table({1, 2, 3}, {4, 5, 6}, {7, 8, 9});
  s.samples.col_at(1).kind = SampleKind::Integer;
  s.feasible = std::vector<bool>{true, false, true};
  s.constraints["c"] = {false, true, true};
  s.timing = Timing{{1, 0}, {2, 0}, std::nullopt};
  s.sense = Sense::Max;

  // The mask keeps rows 0 and 2. Kinds, sense and timing carry over, and the absent raw energies
  // stay absent.
  Solution some = ok(solution_filter(s, {true, false, true}));
  EXPECT_EQ(some.samples.at(1).col.values, (std::vector<double>{4, 6}));
  EXPECT_EQ(some.samples.at(1).col.kind, SampleKind::Integer);
  EXPECT_EQ(some.counts, (std::vector<uint64_t>{7, 9}));
  EXPECT_EQ(*some.feasible, (std::vector<bool>{true, true}));
  EXPECT_EQ(some.constraints.at("c"), (std::vector<bool>{false, true}));
  EXPECT_FALSE(some.raw_energies.has_value());
  EXPECT_EQ(some.sense, Sense::Max);
  EXPECT_TRUE(some.timing.has_value());

  // An all-false mask keeps every column and present list, each with zero entries.
  Solution none = ok(solution_filter(s, {false, false, false}));
  EXPECT_EQ(none.samples.size(), 2u);
  EXPECT_TRUE(none.samples.at(0).col.values.empty());
  EXPECT_TRUE(none.feasible->empty());
  EXPECT_TRUE(none.constraints.at("c").empty());

  for (const std::vector<bool>& mask :
       {std::vector<bool>{true, true}, std::vector<bool>(4, true)}) {
    // The mask must have exactly the three samples' length; both shorter and longer masks are
    // refused.
    EXPECT_EQ(err_text(solution_filter(s, mask)),
              "error during computation: The mask's length does not match the number of samples");
  }
  // An empty Solution has zero samples, so only the empty mask matches its length.
  EXPECT_TRUE(solution_filter(Solution{}, {}).has_value());
  EXPECT_FALSE(solution_filter(Solution{}, {true}).has_value());
}

}  // namespace
}  // namespace om
