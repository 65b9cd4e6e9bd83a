// Joining solutions: columns matched by name, per-sample lists and tables concatenated, timing
// widened, and the refusals that come before anything is changed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/solution.h"
#include "expression_test_util.h"

namespace om {
namespace {

using testing::ok;

// Two columns, "x" binary and "y" real, given in the order `x_first` says.
Solution part(std::vector<double> x, std::vector<double> y, bool x_first = true) {
  Solution s;
  if (x_first) {
    ok(solution_add_binary_column(s, "x", x, std::nullopt));
    ok(solution_add_real_column(s, "y", y));
  } else {
    ok(solution_add_real_column(s, "y", y));
    ok(solution_add_binary_column(s, "x", x, std::nullopt));
  }
  s.counts.assign(x.size(), 1);
  return s;
}

TEST(MergeSolutions, JoinsByNameInPartOrder) {
  Solution a = part({0, 1}, {0.5, 1.5});
  a.raw_energies = std::vector<double>{1, 2};
  a.obj_values = std::vector<double>{3, 4};
  a.constraints["c"] = {true, false};
  a.timing = Timing{{10, 5}, {20, 0}, 1.5};
  Solution b = part({1}, {2.5}, /*x_first=*/false);
  b.counts = {4};
  b.raw_energies = std::vector<double>{5};  // b has no objective values: they go
  b.constraints["c"] = {true};
  b.timing = Timing{{9, 0}, {20, 7}, 2.0};
  Solution m = ok(merge_solutions({a, b}));
  ASSERT_EQ(m.samples.size(), 2u);
  EXPECT_EQ(m.samples.at(0).name, "x");  // the first part's column order
  EXPECT_EQ(m.samples.at(0).col.values, (std::vector<double>{0, 1, 1}));
  EXPECT_EQ(m.samples.at(1).col.values, (std::vector<double>{0.5, 1.5, 2.5}));
  EXPECT_EQ(m.counts, (std::vector<uint64_t>{1, 1, 4}));
  EXPECT_EQ(m.raw_energies, (std::vector<double>{1, 2, 5}));
  EXPECT_FALSE(m.obj_values.has_value());
  EXPECT_EQ(m.constraints.at("c"), (std::vector<bool>{true, false, true}));
  ASSERT_TRUE(m.timing.has_value());
  EXPECT_EQ(m.timing->start, (Instant{9, 0}));
  EXPECT_EQ(m.timing->end, (Instant{20, 7}));
  EXPECT_EQ(m.timing->qpu, 3.5);
  // Nothing is folded: the two samples (1, ...) stay apart, and the same part twice doubles.
  Solution twice = ok(merge_solutions({a, a}));
  EXPECT_EQ(twice.counts.size(), 4u);
}

TEST(MergeSolutions, EdgesOfTheLists) {
  Solution none = ok(merge_solutions({}));
  EXPECT_TRUE(none.samples.empty());
  EXPECT_EQ(none.sense, Sense::Min);

  // A timing or a list absent in any part is absent in the result; an empty list counts as absent.
  Solution a = part({0}, {0.5});
  a.timing = Timing{{1, 0}, {2, 0}, std::nullopt};
  a.feasible = std::vector<bool>{};
  Solution b = part({1}, {1.5});
  b.feasible = std::vector<bool>{true};
  Solution m = ok(merge_solutions({a, b}));
  EXPECT_FALSE(m.timing.has_value());
  EXPECT_FALSE(m.feasible.has_value());

  // A part without samples may hold a column of another kind: it appends nothing.
  Solution empty;
  ok(solution_add_integer_column(empty, "x", {}, std::nullopt));
  ok(solution_add_real_column(empty, "y", {}));
  Solution joined = ok(merge_solutions({part({1}, {0.5}), empty}));
  EXPECT_EQ(joined.samples.at(0).col.kind, SampleKind::Binary);
  EXPECT_EQ(joined.num_samples(), 1u);
}

TEST(MergeSolutions, Refusals) {
  Solution max_sense = part({1}, {0.5});
  max_sense.sense = Sense::Max;
  Solution other_names;
  ok(solution_add_binary_column(other_names, "x", {1}, std::nullopt));
  ok(solution_add_real_column(other_names, "z", {0.5}));
  Solution fewer;
  ok(solution_add_binary_column(fewer, "x", {1}, std::nullopt));
  Solution spin_x;
  ok(solution_add_spin_column(spin_x, "x", {-1}, std::nullopt));
  ok(solution_add_real_column(spin_x, "y", {0.5}));
  Solution other_row = part({1}, {0.5});
  other_row.constraints["d"] = {true};
  Solution first_row = part({0}, {0.5});
  first_row.constraints["c"] = {true};
  struct Case {
    const char* what;
    Solution later;
    ErrorKind kind;
    const char* message;
  };
  const Case cases[] = {
      {"sense", max_sense, ErrorKind::UnsupportedOperation,
       "solutions with different sense cannot be merged."},
      {"names", other_names, ErrorKind::UnsupportedOperation,
       "solutions with different variables cannot be merged."},
      {"fewer columns", fewer, ErrorKind::UnsupportedOperation,
       "solutions with different variables cannot be merged."},
      {"kind", spin_x, ErrorKind::Dtype, "spin"},
      {"table rows", other_row, ErrorKind::UnsupportedOperation,
       "solutions with different constraints or variable bounds cannot be merged."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Solution> r = merge_solutions({first_row, c.later});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().message(), c.message);
  }
}

}  // namespace
}  // namespace om
