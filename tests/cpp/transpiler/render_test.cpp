/*
 * Tests the text rendering of pass lists, and the IfElsePass and pipeline building blocks.
 * display_width counts terminal columns in UTF-8 text: wide characters count two, combining marks
 * count nothing, and a presentation selector can widen a symbol to two. render_steps prints one
 * line per step with a sign for its kind and indents nested pipelines two spaces per level. An
 * if-else renders as a box-drawing tree whose then and else columns are aligned by display width.
 * Further tests run if-else plans and conditions, and check that nesting past kMaxNestingDepth is
 * refused at construction, cut when rendering and refused when run.
 */
#include "transpiler/render.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "test_passes.h"

namespace om::testing {
namespace {

// Line prefixes for transformation, analysis and pipeline steps, each a sign followed by a space;
// the gear and barrel signs carry a presentation selector.
const std::string kGear = "\u2699\uFE0F ";
const std::string kLens = "\U0001F50E ";
const std::string kBarrel = "\U0001F6E2\uFE0F ";

// Splits at every newline and keeps the part after the last one, so text ending in a newline gives
// a final empty line, and empty text gives one empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) return out;
    start = nl + 1;
  }
}

TEST(Render, DisplayWidth) {
  struct Case {
    const char* text;
    size_t width;
  };
  // The counts are columns, not bytes or code points. CJK and full-width letters take two. A
  // symbol takes one unless a presentation selector follows it, and a selector after a plain
  // letter adds nothing. A combining accent adds nothing, and a joined pair of emoji counts both
  // faces, 2 + 2 = 4.
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\u4E2D\u6587", 4},
      {"\u2699", 1},
      {"\u2699\uFE0F", 2},
      {"\U0001F6E2\uFE0F", 2},
      {"\u2714\uFE0F", 2},
      {"a\uFE0F", 1},
      {"\u274C", 2},
      {"\u2714", 1},
      {"e\u0301", 1},
      {"\U0001F50E", 2},
      {"\U0001F468\u200D\U0001F469", 4},
      {"\uFF21", 2},
      {"\u2500\u2510", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(display_width(c.text), c.width);
  }
  // Pads with spaces up to the column count: a two-column character padded to 5 gets three spaces,
  // and text already wider is returned as it is.
  EXPECT_EQ(pad_to_width("\u4E2D", 5), "\u4E2D   ");
  EXPECT_EQ(pad_to_width("long", 2), "long");
}

TEST(Render, StepsAndPipelines) {
  struct Case {
    const char* label;
    StepList steps;
    size_t indent;
    std::string text;
  };
  // A pipeline's own line is its sign, its name and two spaces, and its label ends in a newline.
  // Its steps follow, indented two more spaces. Steps are joined by newlines with none at the end,
  // so an empty pipeline leaves a blank line.
  std::vector<Case> cases = {
      {"no steps", {}, 0, ""},
      {"labels by kind",
       {transform("t"), analysis("a", "k"), composite("c", "k"), flow("f", {}, {}, {})},
       0,
       kGear + "t\n" + kLens + "a\n\U0001F9E9 c\n\U0001F500 f"},
      {"pipeline with one transformation",
       {pipeline("p", {transform("t")})},
       0,
       kBarrel + "p  \n  " + kGear + "t"},
      {"nested pipelines indent two more per level, then return",
       {pipeline("outer", {transform("a"), pipeline("inner", {transform("b")}), transform("c")}),
        transform("d")},
       2,
       "  " + kBarrel + "outer  \n    " + kGear + "a\n    " + kBarrel + "inner  \n      " + kGear +
           "b\n    " + kGear + "c\n  " + kGear + "d"},
      {"empty pipeline ends with its newline",
       {pipeline("e", {}), transform("x")},
       0,
       kBarrel + "e  \n\n" + kGear + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(render_steps(c.steps, c.indent), c.text);
  }
  // A Pipeline step's label is its pipeline at indent 0.
  EXPECT_EQ(pipeline("p", {}).label(), kBarrel + "p  \n");
}

TEST(Render, IfElseTwoThenOneElse) {
  auto ie = if_else("branch", {transform("a"), transform("b")}, {analysis("c", "k")}, true);
  std::string w8 = "    ";  // "⚙️ a" is 8 bytes and 4 columns wide: four spaces of padding
  // The title is the sign, the name, dashes and a corner, with dashes = 6 + then line bytes − name
  // bytes: 6 + 8 − 6 = 8 for branch. The header puts a check mark over the then column and a cross
  // over the else column. Each row pairs a then cell with an else cell, using a branch glyph for
  // every item but the last and a corner for the last.
  std::string want = "\u2754 branch " + std::string() +
                     [] {
                       std::string d;
                       for (int i = 0; i < 8; ++i) d += "\u2500";
                       return d;
                     }() +
                     "\u2510\n" + "   \u2514 \u2714      " + "     " + "\u274C      " + "\n" +
                     "        \u251C " + kGear + "a" + w8 + "  \u2514 " + kLens + "c\n" +
                     "        \u2514 " + kGear + "b" + w8 + "   ";
  EXPECT_EQ(ie->label(), want);
  // Four lines: the title, the header and one row for each of the two then items.
  EXPECT_EQ(lines_of(ie->label()).size(), 4u);
}

TEST(Render, IfElseShapes) {
  // Both branches empty: one line.
  EXPECT_EQ(if_else("n", {}, {}, true)->label(), "\u2754 n (empty)");

  // Wide characters in the then branch: every row whose then cell is filled has its else column
  // at the same terminal column (a row with an empty then cell has no glyph there, so its else
  // column comes one column earlier).
  auto wide = if_else("w", {transform("\u4E2D\u6587"), transform("x")},
                      {transform("y"), transform("z"), transform("more")}, true);
  std::vector<std::string> rows = lines_of(wide->label());
  ASSERT_EQ(rows.size(), 5u);
  std::set<size_t> starts;
  // Rows 2 and 3 are the rows whose then cell is filled: the wide name and x. Their else cells
  // must start at the same display column, even though the byte offsets differ.
  for (size_t i = 2; i < 4; ++i) {
    // Every else cell is filled here; it starts with the gear sign.
    size_t at = rows[i].rfind(kGear);
    ASSERT_NE(at, std::string::npos) << rows[i];
    // The display width of everything before the last gear is the column where the else cell
    // starts.
    starts.insert(display_width(rows[i].substr(0, at)));
  }
  EXPECT_EQ(starts.size(), 1u) << wide->label();

  // Counts that would be negative are 0: an empty then branch, and a name longer than the
  // then column.
  struct Case {
    const char* label;
    std::shared_ptr<const IfElsePass> pass;
    std::string title, header;
  };
  std::vector<Case> cases = {
      // w = 0: six dashes less the name's one byte; the check mark is not padded.
      {"empty then branch", if_else("n", {}, {transform("e")}, false),
       "\u2754 n \u2500\u2500\u2500\u2500\u2500\u2510", "   \u2514 \u2714     \u274C"},
      // An 18-byte name beside an 8-byte then line: no dashes.
      {"long generated name", if_else(default_if_else_name(), {transform("t")}, {}, true), "",
       "   \u2514 \u2714      "
       "     "
       "\u274C      "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> l = lines_of(c.pass->label());
    ASSERT_EQ(l.size(), 3u);
    // An empty expected title stands for the title with no dashes: the sign, the generated name, a
    // space and the corner.
    std::string title =
        c.title.empty() ? "\u2754 " + std::string(c.pass->name()) + " \u2510" : c.title;
    EXPECT_EQ(l[0], title);
    EXPECT_EQ(l[1], c.header);
  }
}

TEST(Render, IfElseInsideAListIndentsOnlyItsFirstLine) {
  auto ie = if_else("ie", {transform("t")}, {}, true);
  std::string text = render_steps(StepList{transform("x"), step(ie)}, 4);
  std::vector<std::string> l = lines_of(text);
  std::vector<std::string> tree = lines_of(ie->label());
  ASSERT_EQ(l.size(), 1 + tree.size());
  EXPECT_EQ(l[0], "    " + kGear + "x");
  EXPECT_EQ(l[1], "    " + tree[0]);
  for (size_t i = 1; i < tree.size(); ++i) EXPECT_EQ(l[i + 1], tree[i]);
}

TEST(IfElse, PlansAndNames) {
  auto t = transform("t1");
  auto u = transform("t2");
  auto ie_true = if_else("branch", {t, u}, {transform("e")}, true);
  auto ie_false = if_else("branch", {t}, {}, false);
  Model model = model_new_with_environment("m");
  PassContext context;
  // run returns the chosen branch as a plan named after the pass plus -then or -else. With the
  // last argument true it is the then branch, whose steps compare equal to t and u.
  auto plan = ie_true->run(model, context);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(plan->name, "branch-then");
  ASSERT_EQ(plan->steps.size(), 2u);
  EXPECT_EQ(plan->steps[0].transformation(), t.transformation());
  EXPECT_EQ(plan->steps[1].transformation(), u.transformation());
  auto other = ie_false->run(model, context);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->name, "branch-else");
  EXPECT_TRUE(other->steps.empty());
  // Branches: then, then else.
  auto branches = ie_true->branches();
  ASSERT_EQ(branches.size(), 2u);
  EXPECT_EQ(branches[0].size(), 2u);
  EXPECT_EQ(branches[1].size(), 1u);

  // Two generated names differ. Each is if-else- followed by ten alphanumeric characters, 18
  // characters in all.
  std::string a = default_if_else_name();
  std::string b = default_if_else_name();
  EXPECT_NE(a, b);
  for (const std::string& n : {a, b}) {
    ASSERT_EQ(n.size(), 18u);
    EXPECT_EQ(n.substr(0, 8), "if-else-");
    for (char ch : n.substr(8)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch))) << n;
  }
}

TEST(IfElse, ConditionErrorIsExternal) {
  auto cond = std::make_shared<TCondition>();
  // A condition that fails with an Evaluation error. The pass turns it into an External error
  // whose text is the program error's display after the prefix.
  cond->fn = [](const Model&, const PassContext&) -> Result<bool> {
    return fail(ErrorKind::Evaluation, "bad");
  };
  IfElsePass ie("n", {}, {}, cond, {}, {}, {});
  Model model = model_new_with_environment("m");
  PassContext context;
  auto plan = ie.run(model, context);
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().kind(), TranspilerError::Kind::External);
  EXPECT_EQ(plan.error().text(),
            "external: " + OrvaneModelError(ErrorKind::Evaluation, "bad").display());
}

TEST(Pipelines, DepthIsBoundedAtConstruction) {
  StepList steps = {transform("t")};
  // Each round wraps the list in one more pipeline. After kMaxNestingDepth rounds the list has
  // exactly that depth, and one more wrap is refused.
  for (int i = 0; i < kMaxNestingDepth; ++i) {
    auto p = make_pipeline("p", steps);
    ASSERT_TRUE(p.has_value()) << i;
    steps = StepList{Pass(*p)};
  }
  EXPECT_EQ(steps_depth(steps), kMaxNestingDepth);
  EXPECT_FALSE(make_pipeline("p", steps).has_value());
  // The deepest pipeline that can be built runs, and its record is as deep as records go.
  Model model = model_new_with_environment("m");
  PassContext context;
  // Running the deepest list yields a record at kMaxRecordDepth, and the single transform runs
  // once, appending |t to the model's name.
  auto r = run_steps(model, steps, context);
  ASSERT_TRUE(r.has_value()) << r.error().error.text();
  EXPECT_EQ(record_depth(*r), kMaxRecordDepth);
  EXPECT_EQ(model.name, "m|t");
  auto cond = std::make_shared<TCondition>();
  cond->fn = [](const Model&, const PassContext&) -> Result<bool> { return true; };
  // make also refuses an if-else whose then branch is that list.
  EXPECT_FALSE(IfElsePass::make("n", steps, {}, cond, {}, {}, {}).has_value());
}

}  // namespace
}  // namespace om::testing

namespace om::testing {
namespace {

TEST(Render, StructuresPastTheBoundAreCutNotFollowed) {
  // Built around make_pipeline, which would refuse it.
  StepList steps = {transform("leaf")};
  // pipeline() builds without the depth check, so 3 × kMaxNestingDepth levels can be stacked, yet
  // steps_depth reports only one past the bound.
  for (int i = 0; i < 3 * kMaxNestingDepth; ++i) steps = StepList{pipeline("p", steps)};
  EXPECT_EQ(steps_depth(steps), kMaxNestingDepth + 1);
  // Rendering cuts the structure off with an ellipsis sign and never reaches the leaf.
  std::string text = render_steps(steps, 0);
  EXPECT_EQ(text.find("leaf"), std::string::npos);
  EXPECT_NE(text.find("\u2026"), std::string::npos);
  // And such a list is refused by the check and the run rather than followed.
  SatisfiedSet satisfied;
  EXPECT_FALSE(check_requirements(steps, satisfied).has_value());
  Model model = model_new_with_environment("m");
  PassContext context;
  // The run fails before any transform renames the model, and the failure still carries a partial
  // record capped at kMaxRecordDepth.
  auto r = run_steps(model, steps, context);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(model.name, "m");
  EXPECT_EQ(record_depth(*r.error().record), kMaxRecordDepth);
}

}  // namespace
}  // namespace om::testing
