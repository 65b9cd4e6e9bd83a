// Solution texts: cell texts, display order, footer, both table layouts (the worked examples
// as exact texts, the cut rules, narrow widths) and the representation.
#include "io/text_solution.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace om {
namespace {

// NaN and the infinities are used as sample and metadata values to check their cell texts.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Appends a named column of one kind holding one value per sample. The insertion order is the
// column order in the tables and the repr.
void add(Solution& s, const char* name, SampleKind kind, std::vector<double> values) {
  s.samples.insert(name, SampleCol{kind, std::move(values)});
}

// x Binary, y Integer, z Real; sample 0 feasible with count 2, sample 1 infeasible.
Solution worked_example() {
  // The counts 2 + 1 give the 3 total samples, the 2 unique samples and the 3 variables that
  // kFooter3 shows.
  Solution s;
  add(s, "x", SampleKind::Binary, {1, 0});
  add(s, "y", SampleKind::Integer, {3, 10});
  add(s, "z", SampleKind::Real, {0.5, 2.25});
  s.counts = {2, 1};
  s.raw_energies = std::vector<double>{-1.5, 3};
  s.obj_values = std::vector<double>{-1.5, 3};
  s.feasible = std::vector<bool>{true, false};
  return s;
}

// Fills PrintOptions by position. The tests below use the values as line width, cell width, line
// limit, label length and metadata placement.
PrintOptions options(uint64_t line, uint64_t col, uint64_t lines, uint64_t name,
                     MetadataPlacement placement) {
  return PrintOptions{line, col, lines, name, placement};
}

// Splits on '\n'. A final newline would produce an empty last element, and npos - start as a
// length takes the rest of the text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

// Counts code points by skipping UTF-8 continuation bytes (10xxxxxx), so the 3-byte "│" and "─"
// count as one each.
size_t char_count(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

const char* kFooter3 = "\n\nTotal samples: 3\nUnique samples: 2\nTotal variables: 3";

TEST(FloatCellText, Widths) {
  struct Case {
    uint64_t width;
    double value;
    const char* text;
  };
  // Values are rounded to fit the width, for example 123.456 to "123.5". Values that would need
  // more digits switch to an exponent, for example 1234.5 to "1.2e3". Trailing zeros are trimmed
  // down to one decimal, so some results are shorter than the width; compare the exact strings.
  const Case cases[] = {
      {5, 123.456, "123.5"},
      {5, 1234.5, "1.2e3"},
      {5, 0.001234, "0.001"},
      {5, 1e-7, "0.0"},
      {5, -1.5, "-1.5"},
      {5, 3.0, "3.0"},
      {5, 9.99, " 9.99"},
      {5, kNaN, "  NaN"},
      {5, -kInf, " -inf"},
      {5, -0.0, "-0.0"},
      {5, 99999.0, "1.0e5"},
      {5, 42.0, "42.0"},
      {4, 1.5, "1.5"},
      {3, 7.25, "7.2"},
      {6, 0.00015, "0.0001"},
      {5, 1.0 / 3, "0.333"},
      // Widths whose decimal count would be negative take the smallest width that has one.
      {3, 10.0, "10.0"},
      {3, -1.5, "-1.5"},
      {2, 7.25, "7.2"},
      {1, 7.25, "7.2"},
      {1, 0.5, "0.5"},
      {2, 123.0, " 1e2"},
      {1, -1e300, "-1e300"},
      {1, kNaN, " NaN"},
      {3, -kInf, "-inf"},
  };
  // The trace shows the width and the value, so a failing case can be found among the 25 cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " " + std::to_string(c.value));
    EXPECT_EQ(float_cell_text(c.width, c.value), c.text);
  }
}

TEST(WholeCellText, ExponentWhenTooWide) {
  // Here the value comes first and the width second, the reverse of float_cell_text. The exponent
  // form keeps every significant digit and drops trailing zeros: 1200 gives "1.2e3" and -4000
  // gives "-4e3".
  EXPECT_EQ(int_cell_text(123456, 5), "1.23456e5");  // may stay longer than the width
  EXPECT_EQ(int_cell_text(12345, 5), "12345");
  EXPECT_EQ(int_cell_text(-1234, 4), "-1.234e3");
  EXPECT_EQ(int_cell_text(1200, 3), "1.2e3");
  EXPECT_EQ(int_cell_text(-4000, 4), "-4e3");
  EXPECT_EQ(int_cell_text(-4000, 5), "-4000");
  // INT64_MIN is formatted without negating it into an overflow: all 19 digits end up in the
  // mantissa.
  EXPECT_EQ(int_cell_text(INT64_MIN, 1), "-9.223372036854775808e18");
  EXPECT_EQ(count_cell_text(UINT64_MAX, 5), "1.8446744073709551615e19");
  EXPECT_EQ(count_cell_text(100000, 9), "100000");  // fitting texts are not padded
  EXPECT_EQ(count_cell_text(100000, 4), " 1e5");    // the exponent form is right-aligned
}

TEST(TrimDecimalZeros, KeepsOneDigitAfterThePoint) {
  // Trims zeros after the point but keeps one digit: "3.000" gives "3.0". Texts without a point,
  // or with an exponent, are returned unchanged.
  EXPECT_EQ(trim_decimal_zeros("1.2500"), "1.25");
  EXPECT_EQ(trim_decimal_zeros("3.000"), "3.0");
  EXPECT_EQ(trim_decimal_zeros("  NaN"), "  NaN");
  EXPECT_EQ(trim_decimal_zeros("42"), "42");
  EXPECT_EQ(trim_decimal_zeros("1.0e5"), "1.0e5");
}

TEST(RowOrder, RulesInTurn) {
  // One case of solution_row_order: sense, optional feasibility, objective and raw-energy lists,
  // counts, and the expected display order of sample indices.
  struct Case {
    const char* what;
    Sense sense;
    std::optional<std::vector<bool>> feasible;
    std::optional<std::vector<double>> obj;
    std::optional<std::vector<double>> raw;
    std::vector<uint64_t> counts;
    std::vector<size_t> order;
  };
  // The rules apply in turn: feasible samples first, then objective by sense, then raw energy when
  // the objective is NaN, then larger count, then stored order. In the last case the lists cover
  // only sample 0, so samples 1 and 2 fall back to count: 2 (count 9) first, then 0 before 1 by
  // stored order.
  const Case cases[] = {
      {"feasible first",
       Sense::Min,
       std::vector<bool>{false, true},
       std::vector<double>{0, 9},
       std::nullopt,
       {1, 1},
       {1, 0}},
      {"min objective",
       Sense::Min,
       std::nullopt,
       std::vector<double>{7, 3},
       std::nullopt,
       {1, 1},
       {1, 0}},
      {"max objective",
       Sense::Max,
       std::nullopt,
       std::vector<double>{3, 7},
       std::nullopt,
       {1, 1},
       {1, 0}},
      {"NaN objective leaves it to raw",
       Sense::Min,
       std::nullopt,
       std::vector<double>{kNaN, 1},
       std::vector<double>{1, 2},
       {1, 1},
       {0, 1}},
      {"equal values: larger count first",
       Sense::Min,
       std::vector<bool>{true, true},
       std::vector<double>{1, 1},
       std::nullopt,
       {1, 5},
       {1, 0}},
      {"full tie keeps stored order",
       Sense::Min,
       std::nullopt,
       std::vector<double>{2, 2, 2},
       std::nullopt,
       {4, 4, 4},
       {0, 1, 2}},
      {"short lists decide nothing past their end",
       Sense::Min,
       std::vector<bool>{false},
       std::vector<double>{5},
       std::nullopt,
       {1, 1, 9},
       {2, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Solution s;
    // One Real column, all zeros, so only the metadata lists decide the order.
    std::vector<double> values(c.counts.size(), 0.0);
    add(s, "x", SampleKind::Real, values);
    s.sense = c.sense;
    s.feasible = c.feasible;
    s.obj_values = c.obj;
    s.raw_energies = c.raw;
    s.counts = c.counts;
    EXPECT_EQ(solution_row_order(s), c.order);
  }
}

TEST(RowOrder, NaNEverywhereStaysInRange) {
  Solution s;
  std::vector<double> obj;
  // One objective value in three is NaN and the rest are small integers. Sorting the result and
  // comparing it with 0..999 checks that each index appears exactly once.
  for (int i = 0; i < 1000; ++i) obj.push_back(i % 3 == 0 ? kNaN : (i * 7919) % 101);
  add(s, "x", SampleKind::Real, std::vector<double>(obj.size(), 0.0));
  s.obj_values = obj;
  s.counts.assign(obj.size(), 1);
  std::vector<size_t> order = solution_row_order(s);
  std::sort(order.begin(), order.end());
  for (size_t i = 0; i < order.size(); ++i) ASSERT_EQ(order[i], i);
}

TEST(MetadataText, Footer) {
  Solution s;
  s.counts = {4, 5};  // no columns: no samples, but the counts still add up
  EXPECT_EQ(solution_metadata_text(s),
            "\n\nTotal samples: 9\nUnique samples: 0\nTotal variables: 0");
  // Timing holds start and end as {seconds, nanoseconds} plus an optional QPU time. 11.5 - 10
  // gives "Total: 1.5s", and the QPU line appears because the third field is set.
  s.timing = Timing{{10, 0}, {11, 500000000}, 0.25};
  EXPECT_EQ(solution_metadata_text(s),
            "\n\nTotal samples: 9\nUnique samples: 0\nTotal variables: 0"
            "\n\nTiming:\nTotal: 1.5s\nQPU: 0.25s");
  // An end before the start gives "Total: 0s". There is no QPU line because the third field is
  // empty.
  s.timing = Timing{{11, 0}, {10, 0}, std::nullopt};  // end before start
  EXPECT_EQ(solution_metadata_text(s),
            "\n\nTotal samples: 9\nUnique samples: 0\nTotal variables: 0\n\nTiming:\nTotal: 0s");
  s.counts = {UINT64_MAX, 2};  // the sum wraps
  s.timing.reset();
  // Index 2 is the "Total samples" line, because the footer starts with two newlines. UINT64_MAX +
  // 2 wraps to 1.
  EXPECT_EQ(lines_of(solution_metadata_text(s))[2], "Total samples: 1");
}

TEST(ColumnTable, WorkedExample) {
  const std::string expected = std::string(
                                   "x  y    z \u2502 feas  raw  obj count\n"
                                   "1  3  0.5 \u2502    t -1.5 -1.5     2\n"
                                   "0 10 2.25 \u2502    f  3.0  3.0     1") +
                               kFooter3;
  // Variable cells and metadata cells sit on either side of "│". Each column is right-aligned to
  // the wider of its header and values, and feasibility prints as t or f. Sample 0 comes first
  // because it is feasible, and the plain mode renders the same text as the column table with
  // default options.
  const Solution s = worked_example();
  EXPECT_EQ(solution_text(s, RenderMode::plain()), expected);
  EXPECT_EQ(solution_table_column(s, PrintOptions{}), expected);
  // The header is 32 code points; it has more bytes because "│" takes 3.
  EXPECT_EQ(char_count(lines_of(expected)[0]), 32u);
}

TEST(ColumnTable, Placements) {
  const Solution s = worked_example();
  // Before puts the metadata columns and the bar first. Hide drops the bar and the metadata
  // columns, but the footer is still appended.
  EXPECT_EQ(solution_table_column(s, options(80, 5, 10, 10, MetadataPlacement::before)),
            std::string("feas  raw  obj count \u2502 x  y    z\n"
                        "   t -1.5 -1.5     2 \u2502 1  3  0.5\n"
                        "   f  3.0  3.0     1 \u2502 0 10 2.25") +
                kFooter3);
  EXPECT_EQ(solution_table_column(s, options(80, 5, 10, 10, MetadataPlacement::hide)),
            std::string("x  y    z\n1  3  0.5\n0 10 2.25") + kFooter3);
  // One line: the listed sample, then the ellipsis line.
  EXPECT_EQ(solution_table_column(s, options(80, 5, 1, 10, MetadataPlacement::hide)),
            std::string("x  y    z\n1  3  0.5\n...") + kFooter3);
}

TEST(ColumnTable, WithoutColumns) {
  Solution s;
  s.counts = {3};
  const std::string footer = "\n\nTotal samples: 3\nUnique samples: 0\nTotal variables: 0";
  // With no variable columns there are no sample rows, even though counts holds one sample. The
  // metadata headers stand at their own widths, and Unique samples reads 0.
  EXPECT_EQ(solution_table_column(s, options(80, 5, 10, 10, MetadataPlacement::after)),
            "\u2502 feas raw obj count" + footer);
  EXPECT_EQ(solution_table_column(s, options(80, 5, 10, 10, MetadataPlacement::before)),
            "feas raw obj count \u2502" + footer);
  EXPECT_EQ(solution_table_column(s, options(80, 5, 10, 10, MetadataPlacement::hide)), footer);
}

TEST(ColumnTable, CellsAndWidths) {
  Solution s;
  // The binary value 0.4 prints 0. Real values print with one decimal at least ("1.0"). The
  // integer 123456 switches to exponent form and widens its column to 9. Spin prints -1.
  add(s, "alpha_long", SampleKind::Binary, {0.4, 1});  // truncation: 0.4 prints 0
  add(s, "v", SampleKind::Real, {0.5, 1});
  add(s, "big", SampleKind::Integer, {123456, 1});
  add(s, "sp", SampleKind::Spin, {1, -1});
  s.counts = {1, 1};
  const std::string text =
      solution_table_column(s, options(80, 5, 10, 10, MetadataPlacement::hide));
  EXPECT_EQ(text, std::string("alpha    v       big sp\n"
                              "    0  0.5 1.23456e5  1\n"
                              "    1  1.0         1 -1") +
                      "\n\nTotal samples: 2\nUnique samples: 2\nTotal variables: 4");
}

TEST(ColumnTable, OverflowKeepsOrReplacesTheLastColumn) {
  // Metadata after: running = 3 + 3 + 5 + 9 = 20 with no values; each Real column adds 5.
  Solution s;
  // Three Real columns and one sample, with no feasibility, raw or objective lists, so those
  // metadata cells show "?".
  for (const char* name : {"a", "b", "c"}) add(s, name, SampleKind::Real, {1.5});
  s.counts = {1};
  // 30: a (25) and b (30) fit, c does not; 30 + 4 > 30, so b gives way to the ellipsis too.
  std::vector<std::string> lines =
      lines_of(solution_table_column(s, options(30, 5, 10, 10, MetadataPlacement::after)));
  EXPECT_EQ(lines[0], "   a     \u2502 feas raw obj count");
  // The bar and the metadata columns are kept whole; only variable columns give way to the
  // ellipsis.
  EXPECT_EQ(lines[1], " 1.5 ... \u2502    ?   ?   ?     1");
  // 34: a and b fit, c does not, the ellipsis does: the header's last cell is three blanks.
  lines = lines_of(solution_table_column(s, options(34, 5, 10, 10, MetadataPlacement::after)));
  EXPECT_EQ(lines[0], "   a    b     \u2502 feas raw obj count");
  EXPECT_EQ(lines[1], " 1.5  1.5 ... \u2502    ?   ?   ?     1");
  // 22: not even the first column, nor the ellipsis after it: the single cell "...".
  lines = lines_of(solution_table_column(s, options(22, 5, 10, 10, MetadataPlacement::after)));
  EXPECT_EQ(lines[0], "\u2502 feas raw obj count");
  EXPECT_EQ(lines[1], "... \u2502    ?   ?   ?     1");
}

TEST(RowTable, WorkedExample) {
  // The rule is 22 "─", matching the line width: a 10-wide label column plus two samples of 6 each
  // (space and 5-wide cell).
  std::string bar;
  for (int i = 0; i < 22; ++i) bar += "\u2500";
  EXPECT_EQ(solution_table_row(worked_example(), PrintOptions{}),
            "         x     1     0\n"
            "         y     3    10\n"
            "         z   0.5  2.25\n" +
                bar +
                "\n"
                "  feasible     t     f\n"
                "raw energy  -1.5   3.0\n"
                " objective  -1.5   3.0\n"
                "     count     2     1" +
                kFooter3);
}

TEST(RowTable, LabelsAndPlacements) {
  const Solution s = worked_example();
  std::vector<std::string> lines =
      lines_of(solution_table_row(s, options(80, 5, 10, 3, MetadataPlacement::before)));
  // Labels cut to 3: fea, raw, obj, cou; metadata rows first, then the rule, then variables.
  EXPECT_EQ(lines[0], "fea     t     f");
  EXPECT_EQ(lines[1], "raw  -1.5   3.0");
  EXPECT_EQ(lines[2], "obj  -1.5   3.0");
  EXPECT_EQ(lines[3], "cou     2     1");
  EXPECT_EQ(lines[5], "  x     1     0");
  // The rule matches the cut label column: 3 + 2 * 6 = 15 code points.
  EXPECT_EQ(char_count(lines[4]), 15u);
  // Hide: no rule, no metadata rows; more variables than max_lines end with "...".
  EXPECT_EQ(solution_table_row(s, options(80, 5, 2, 10, MetadataPlacement::hide)),
            std::string("x     1     0\ny     3    10\n...") + kFooter3);
}

TEST(RowTable, MissingListsShowQuestionMarks) {
  Solution s;
  add(s, "x", SampleKind::Real, {1.0 / 3});
  s.counts = {1};
  const std::vector<std::string> lines =
      lines_of(solution_table_row(s, options(80, 5, 10, 10, MetadataPlacement::after)));
  // The single sample 1/3 prints as "0.333". lines[1] is the rule, and each missing metadata list
  // prints "?" in its cell.
  EXPECT_EQ(lines[0], "         x 0.333");
  EXPECT_EQ(lines[2], "  feasible     ?");
  EXPECT_EQ(lines[3], "raw energy     ?");
  EXPECT_EQ(lines[4], " objective     ?");
}

TEST(RowTable, CutSamplesEndInEllipsisAndTheRuleMatches) {
  Solution s;
  std::vector<double> values;
  for (int i = 0; i < 40; ++i) values.push_back(i % 2);
  add(s, "x", SampleKind::Binary, values);
  add(s, "y", SampleKind::Binary, values);
  s.counts.assign(values.size(), 1);
  // With 40 samples, 6 bytes per sample, and a width of 40, not all samples fit.
  const std::vector<std::string> lines =
      lines_of(solution_table_row(s, options(40, 5, 10, 10, MetadataPlacement::after)));
  const size_t rule_len = char_count(lines[2]);
  for (size_t i : {0, 1, 4, 6}) {
    SCOPED_TRACE(lines[i]);
    ASSERT_GE(lines[i].size(), 4u);
    EXPECT_EQ(lines[i].substr(lines[i].size() - 4), " ...");
    EXPECT_EQ(char_count(lines[i]), rule_len);
  }
}

TEST(RowTable, NoColumns) {
  Solution s;
  const std::vector<std::string> lines =
      lines_of(solution_table_row(s, options(80, 5, 10, 10, MetadataPlacement::after)));
  // No variable line, then the rule as long as the label column, the labels alone.
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(char_count(lines[1]), 10u);
  EXPECT_EQ(lines[2], "  feasible");
  EXPECT_EQ(lines[5], "     count");
}

TEST(RowTable, LabelColumnAlwaysStays) {
  Solution s;
  add(s, "a_rather_long_name", SampleKind::Binary, {1, 0});
  s.counts = {1, 1};
  // A line width of 5 is narrower than the 18-byte name, which stays whole because the label limit
  // is 20.
  const std::vector<std::string> lines =
      lines_of(solution_table_row(s, options(5, 5, 10, 20, MetadataPlacement::hide)));
  EXPECT_EQ(lines[0], "a_rather_long_name");
}

// Every option combination that passes validation renders, on values that stress the cells:
// wide integer parts at narrow widths, the specials, extreme integers, long names.
TEST(Tables, EveryNarrowOptionRenders) {
  Solution s;
  // A multibyte name, huge and denormal values, NaN and -inf stress the cells. The integers reach
  // past 9.2e18, and counts include UINT64_MAX.
  add(s, "\u00e9l\u00e8ve_name", SampleKind::Real, {10.0, -1.5, 1e300, kNaN, -kInf, 5e-324});
  add(s, "i", SampleKind::Integer, {-9.2e18, 9.2e18, 0, 1, -1, 123456789});
  add(s, "b", SampleKind::Binary, {0, 1, 1, 0, 1, 0});
  add(s, "s", SampleKind::Spin, {-1, 1, 1, -1, 1, -1});
  s.counts = {1, UINT64_MAX, 3, 0, 5, 6};
  s.raw_energies = std::vector<double>{-1e300, kNaN, 10, -1.5};  // shorter than the samples
  s.obj_values = std::vector<double>{kInf, -kInf, 0, -0.0, 99999, 7.25};
  s.feasible = std::vector<bool>{true, false, true};
  s.timing = Timing{{0, 0}, {1, 1}, kNaN};
  // 5 * 5 * 3 * 3 * 3 = 675 option sets, each rendered in both modes. Only non-empty output is
  // checked.
  for (uint64_t line : {5, 6, 9, 13, 80}) {
    for (uint64_t col : {1, 2, 3, 4, 70000}) {
      for (uint64_t lines : {1, 3, 100}) {
        for (uint64_t name : {1, 2, 11}) {
          for (auto placement :
               {MetadataPlacement::before, MetadataPlacement::after, MetadataPlacement::hide}) {
            const PrintOptions o = options(line, col, lines, name, placement);
            EXPECT_FALSE(solution_text(s, RenderMode::row(o)).empty());
            EXPECT_FALSE(solution_text(s, RenderMode::column(o)).empty());
          }
        }
      }
    }
  }
}

TEST(ReprText, EmptySolution) {
  // An empty solution prints None for each missing optional list and [] for empty ones. The sense
  // prints Minimize.
  EXPECT_EQ(solution_repr_text(Solution{}),
            "Solution(samples=[], obj_values=None, raw_energies=None, counts=[], constraints=[], "
            "variable_bounds=[], feasible=None, runtime=None, n_samples=0, variable_names=[], "
            "sense=Minimize)");
}

TEST(ReprText, EveryPart) {
  Solution s;
  add(s, "x", SampleKind::Binary, {1, 0});
  add(s, "r", SampleKind::Real, {0.5, 3});
  s.counts = {2, 5};
  s.obj_values = std::vector<double>{3, -0.5};
  s.raw_energies = std::vector<double>{};
  s.feasible = std::vector<bool>{true, false};
  s.constraints["c1"] = {true, false};
  s.variable_bounds["r"] = {false, true};
  s.variable_bounds["x"] = {true, true};
  s.timing = Timing{{5, 0}, {7, 250000000}, std::nullopt};
  s.sense = Sense::Max;
  // Samples are listed per sample in column order (x, then r). n_samples is the sum of counts, 2 +
  // 5 = 7, and runtime is 7.25 - 5 = 2.25. The variable_bounds pairs are read per sample across
  // columns: sample 0 has x True and r False.
  EXPECT_EQ(solution_repr_text(s),
            "Solution(samples=[[1, 0.5], [0, 3.0]], obj_values=[3, -0.5], raw_energies=[], "
            "counts=[2, 5], constraints=[{c1: True}, {c1: False}], "
            "variable_bounds=[[True, False], [True, True]], feasible=[True, False], "
            "runtime=2.25, n_samples=7, variable_names=[x, r], sense=Maximize)");
  // With the end before the start, runtime shows an error text in place of a number, and the repr
  // continues with n_samples.
  s.timing = Timing{{7, 0}, {5, 0}, std::nullopt};
  const std::string text = solution_repr_text(s);
  EXPECT_NE(text.find("runtime=internal OrvaneModel error: 'second time provided was later than "
                      "self', n_samples=7"),
            std::string::npos);
}

TEST(ReprText, ConstraintItemsNameEveryConstraintPerSample) {
  Solution s;
  add(s, "x", SampleKind::Binary, {1, 0});
  s.counts = {1, 1};
  s.constraints["c1"] = {true, false};
  s.constraints["c2"] = {false, false};
  const std::string text = solution_repr_text(s);
  // Cuts the constraints part out of the repr, from "constraints=[" up to "], variable_bounds".
  const size_t open = text.find("constraints=[");
  const std::string part = text.substr(open, text.find("], variable_bounds") - open);
  for (const char* item : {"c1: True", "c1: False", "c2: False"}) {
    EXPECT_NE(part.find(item), std::string::npos) << item;
  }
  // One brace-delimited item per sample, each naming every constraint: two samples give two '{'.
  EXPECT_EQ(std::count(part.begin(), part.end(), '{'), 2);
}

}  // namespace
}  // namespace om
