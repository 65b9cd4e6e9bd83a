// The model text and representation: the demo model line for line, the wrapping rule (byte
// widths, trimming at both ends, overflowing pieces), the sign prefixes, the sections, and the
// line writer on its own.
#include "io/text_model.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "../test_util.h"

namespace om {
namespace {

// A quiet NaN set as a coefficient or as the offset checks that NaN is written out as the text
// "NaN" and is not skipped.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using testing::ok;

// Registers a variable on the shared environment through a write handle and unwraps the result
// with ok. Leaving bounds empty keeps the defaults for the variable's type; for example, integer n
// in the bounds test gets 0 and unbounded.
VarIdx add(const EnvHandle& env, std::string_view name, Vtype vtype,
           std::optional<LazyBounds> bounds = std::nullopt) {
  return ok(env.write()->add_variable(name, vtype, bounds));
}

// Puts a newline between parts but none after the last, because model_text has no final line
// break; for example, {"a", "b"} gives "a\nb".
std::string lines(std::initializer_list<std::string_view> parts) {
  std::string out;
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) out += '\n';
    first = false;
    out += p;
  }
  return out;
}

// Builds the constraint through constraint_new and stores it under the same string as its key. The
// text prints the key as the label, so in this helper the key and the name always match.
void add_constraint(Model& m, Expression lhs, Comparator c, double rhs, const std::string& name) {
  m.constraints.insert(name, ok(constraint_new(std::move(lhs), c, rhs, name)));
}

// The demo model: binaries x, y; integer n in [0, 10]; real r in [0, inf).
// Objective 3xy + 2x - n + 0.5r + 1.5; c1: x + y <= 1; cap: 2n - r >= -3.
Model demo_model() {
  // All four variables share one environment, and the model and its expressions use it too, so
  // indices from add are valid everywhere. The order of the add calls gives x 0, y 1, n 2, r 3;
  // VanishedVariableReadsDeleted relies on r being VarIdx(3).
  EnvHandle env = EnvHandle::make();
  const VarIdx x = add(env, "x", Vtype::Binary);
  const VarIdx y = add(env, "y", Vtype::Binary);
  const VarIdx n = add(env, "n", Vtype::Integer, LazyBounds{Bound::number(0), Bound::number(10)});
  const VarIdx r = add(env, "r", Vtype::Real, LazyBounds{Bound::number(0), Bound::unbounded()});
  Model m = model_new("demo", Sense::Min, env);
  // The quadratic part is optional and must be created before quadratic_entry can write into it.
  m.objective.quadratic.emplace();
  quadratic_entry(*m.objective.quadratic, x, y) = 3.0;
  linear_add_term(m.objective.linear, x, 2.0);
  linear_add_term(m.objective.linear, n, -1.0);
  linear_add_term(m.objective.linear, r, 0.5);
  m.objective.offset = 1.5;
  Expression c1(env);
  linear_add_term(c1.linear, x, 1.0);
  linear_add_term(c1.linear, y, 1.0);
  add_constraint(m, std::move(c1), Comparator::Le, 1.0, "c1");
  Expression cap(env);
  linear_add_term(cap.linear, n, 2.0);
  linear_add_term(cap.linear, r, -1.0);
  add_constraint(m, std::move(cap), Comparator::Ge, -3.0, "cap");
  return m;
}

// Coefficients of 1 and -1 are written as the bare name or "- name". Only n and r get bound lines:
// the binaries have none, and r's unbounded upper side is dropped, which leaves "0 <= r".
TEST(ModelText, DemoModelLineForLine) {
  const std::vector<std::string> expected = {
      "Model: demo",
      "Minimize",
      "  3 * x * y + 2 * x - n + 0.5 * r + 1.5",
      "Subject To",
      "  c1: x + y <= 1",
      "  cap: 2 * n - r >= -3",
      "Bounds",
      "  0 <= n <= 10",
      "  0 <= r",
      "Binary",
      "  x y",
      "Integer",
      "  n",
      "Real",
      "  r",
  };
  std::string joined;
  // Joins with "\n" only between lines, because model_text does not end its last line with a
  // break.
  for (size_t i = 0; i < expected.size(); ++i) joined += (i != 0 ? "\n" : "") + expected[i];
  EXPECT_EQ(model_text(demo_model()), joined);
}

// Unlike the model text, the representation separates coefficient and variables with spaces and no
// " * ". It puts each constraint inside braces followed by a comma. It returns a result that can
// hold an error, so ok unwraps it.
TEST(ModelText, DemoRepresentation) {
  EXPECT_EQ(ok(model_repr_text(demo_model())),
            "Model(name=demo, sense=Minimize, objective=3 x y + 2 x - n + 0.5 r + 1.5, "
            "constraints={\n  c1: x + y <= 1,\n  cap: 2 n - r >= -3,\n})");
}

// Twelve Real terms with weight 1.5 under Maximize are too long for one 80-byte objective line.
TEST(ModelText, WrapsAtEightyBytesTrimmingTheSeparator) {
  EnvHandle env = EnvHandle::make();
  Model m = model_new("wrap", Sense::Max, env);
  std::string names;
  for (int k = 1; k <= 12; ++k) {
    // Zero-padded names x01..x12 give every term the same width. "1.5 * x01" is 9 bytes, and each
    // later " + 1.5 * xNN" is 12, so the first line holds 2 + 9 + 5 * 12 = 71 bytes. The seventh
    // term would reach 83 > 80, so the line breaks and its "+" moves to the next line.
    const std::string name = (k < 10 ? "x0" : "x") + std::to_string(k);
    linear_add_term(m.objective.linear, add(env, name, Vtype::Real), 1.5);
    names += (k > 1 ? " " : "") + name;
  }
  const std::string first =
      "  1.5 * x01 + 1.5 * x02 + 1.5 * x03 + 1.5 * x04 + 1.5 * x05 + 1.5 * x06";
  const std::string second =
      "  + 1.5 * x07 + 1.5 * x08 + 1.5 * x09 + 1.5 * x10 + 1.5 * x11 + 1.5 * x12";
  // Fixes the arithmetic the wrap relies on: one more 12-byte piece passes 80, so exactly six
  // terms fit.
  ASSERT_EQ(first.size(), 71u);
  std::string expected = "Model: wrap\nMaximize\n" + first + "\n" + second + "\nBounds";
  // Real variables added without bounds each get a "0 <= name" line, meaning the lower side is 0
  // and the upper side is unbounded.
  for (int k = 1; k <= 12; ++k)
    expected += "\n  0 <= x" + std::string(k < 10 ? "0" : "") + std::to_string(k);
  // The Real section lists every name on one line separated by spaces; here that is 12 names of 3
  // bytes plus 11 spaces, 47 bytes, so it fits.
  expected += "\nReal\n  " + names;
  EXPECT_EQ(model_text(m), expected);
}

TEST(ModelText, ConstraintContinuationLinesHaveFourSpaces) {
  EnvHandle env = EnvHandle::make();
  Model m = model_new("m", Sense::Min, env);
  Expression lhs(env);
  for (int k = 0; k < 10; ++k) {
    // Ten binaries named long_name_0 to long_name_9, each 11 bytes, so every " + long_name_k"
    // piece is 14 bytes.
    linear_add_term(lhs.linear, add(env, "long_name_" + std::to_string(k), Vtype::Binary), 1.0);
  }
  add_constraint(m, std::move(lhs), Comparator::Eq, 1.0, "one_hot");
  const std::string text = model_text(m);
  // The label and five terms fill 78 bytes; the sixth term goes to a line of four spaces.
  EXPECT_NE(text.find("\n  one_hot: long_name_0 + long_name_1 + long_name_2 + long_name_3 + "
                      "long_name_4\n    + long_name_5 + "),
            std::string::npos)
      << text;
  // Walks the text line by line and checks that each line, measured without its newline, is at
  // most 80 bytes. If the last line has no newline, end becomes the text size.
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    EXPECT_LE(end - start, 80u) << text.substr(start, end - start);
  }
}

// One objective case: a label for the trace, a function that fills the objective using the indices
// of x, y and z, and the exact line expected after its two spaces.
struct TermCase {
  const char* what;
  void (*fill)(Expression&, const std::vector<VarIdx>&);
  const char* line;  // the objective line, after its two spaces
};

// Each case gets a fresh environment and model, so terms and offsets from one case never carry
// into the next.
TEST(ModelText, ObjectiveTerms) {
  const TermCase cases[] = {
      {"empty objective", [](Expression&, const std::vector<VarIdx>&) {}, ""},
      {"constant only, negative", [](Expression& e, const std::vector<VarIdx>&) { e.offset = -4; },
       "-4"},
      {"constant only, NaN", [](Expression& e, const std::vector<VarIdx>&) { e.offset = kNaN; },
       "NaN"},
      {"-0.0 constant is not written",
       [](Expression& e, const std::vector<VarIdx>& v) {
         // A zero offset is not written even when its sign bit is set, so only the term "x"
         // remains.
         e.offset = -0.0;
         linear_add_term(e.linear, v[0], 1);
       },
       "x"},
      {"coefficients 1 and -1",
       [](Expression& e, const std::vector<VarIdx>& v) {
         linear_add_term(e.linear, v[0], -1);
         linear_add_term(e.linear, v[1], 1);
         linear_add_term(e.linear, v[2], -1);
       },
       "-x + y - z"},
      {"first 1, negative later terms and constant",
       [](Expression& e, const std::vector<VarIdx>& v) {
         linear_add_term(e.linear, v[0], 1);
         linear_add_term(e.linear, v[1], -3);
         e.offset = -2.5;
       },
       "x - 3 * y - 2.5"},
      {"negative first coefficient keeps its sign",
       [](Expression& e, const std::vector<VarIdx>& v) {
         linear_add_term(e.linear, v[0], -3);
         e.offset = 2;
       },
       "-3 * x + 2"},
      {"zero coefficient skipped with its separator, NaN written",
       [](Expression& e, const std::vector<VarIdx>& v) {
         // Adds the biases directly, so the zero coefficient is really stored. The text drops that
         // term together with its " + " separator, but still writes both NaN coefficients.
         e.linear.biases.add(v[0], 0.0);
         e.linear.biases.add(v[1], kNaN);
         e.linear.biases.add(v[2], kNaN);
       },
       "NaN * y + NaN * z"},
      {"squares, pairs, and degree order",
       [](Expression& e, const std::vector<VarIdx>& v) {
         // The expected line starts with the cubic term, then the quadratic terms, then the linear
         // one. Inside each product the names come out in index order: key {y, x, x} prints "x * x
         // * y", and entry (z, y) prints "y * z".
         e.quadratic.emplace();
         quadratic_entry(*e.quadratic, v[0], v[0]) = 1;
         quadratic_entry(*e.quadratic, v[2], v[1]) = -0.5;
         linear_add_term(e.linear, v[0], 4);
         e.higher_order.emplace();
         const VarIdx key[] = {v[1], v[0], v[0]};
         higher_order_entry(*e.higher_order, key) = 2;
       },
       "2 * x * x * y + x * x - 0.5 * y * z + 4 * x"},
      {"infinities",
       [](Expression& e, const std::vector<VarIdx>& v) {
         // Infinity is written as "inf". For a negative infinity the minus becomes the " - "
         // separator, the same as for any negative coefficient.
         linear_add_term(e.linear, v[0], std::numeric_limits<double>::infinity());
         linear_add_term(e.linear, v[1], -std::numeric_limits<double>::infinity());
         e.offset = -std::numeric_limits<double>::infinity();
       },
       "inf * x - inf * y - inf"},
  };
  for (const TermCase& c : cases) {
    SCOPED_TRACE(c.what);
    EnvHandle env = EnvHandle::make();
    // All three variables are binary, so every case ends with the Binary section "x y z" and has
    // no Bounds section.
    const std::vector<VarIdx> v = {add(env, "x", Vtype::Binary), add(env, "y", Vtype::Binary),
                                   add(env, "z", Vtype::Binary)};
    Model m = model_new("m", Sense::Min, env);
    c.fill(m.objective, v);
    EXPECT_EQ(model_text(m), std::string("Model: m\nMinimize\n  ") + c.line + "\nBinary\n  x y z");
  }
}

TEST(ModelText, EmptyModelEndsWithTheObjectiveLine) {
  // With no name the model prints "unnamed". An empty objective still leaves its two-space line,
  // and the text ends there because there are no constraints or variables.
  EXPECT_EQ(model_text(model_new(std::nullopt, Sense::Max, EnvHandle::make())),
            "Model: unnamed\nMaximize\n  ");
}

TEST(ModelText, EmptyLeftSideLeavesTwoSpacesBeforeTheComparator) {
  EnvHandle env = EnvHandle::make();
  Model m = model_new("m", Sense::Min, env);
  // This Constraint is built directly with the stored name "name" under the key "k". The printed
  // label "k" shows that the key is what gets written.
  m.constraints.insert("k", Constraint{Expression(env), -0.0, Comparator::Le, "name", false});
  // 1e21 is written with all its digits, not in exponent form.
  m.constraints.insert("big", Constraint{Expression(env), 1e21, Comparator::Eq, "big", false});
  // Labels are the collection's keys; numbers keep their sign (-0.0 reads "-0").
  EXPECT_EQ(model_text(m),
            "Model: m\nMinimize\n  \nSubject To\n  k:  <= -0\n  big:  == 1000000000000000000000");
}

TEST(ModelText, BoundLinesAndSectionsCoverTheWholeEnvironment) {
  EnvHandle env = EnvHandle::make();
  const VarIdx b = add(env, "b", Vtype::Binary);
  add(env, "s", Vtype::Spin);
  add(env, "n", Vtype::Integer);  // default bounds: 0 and unbounded
  add(env, "u", Vtype::Real, LazyBounds{Bound::unbounded(), Bound::unbounded()});
  add(env, "q", Vtype::Real, LazyBounds{Bound::unbounded(), Bound::number(5)});
  add(env, "m", Vtype::Integer, LazyBounds{Bound::number(-3), Bound::number(-1)});
  add(env, "b2", Vtype::Binary);
  // After the inversion, b is listed both in the Binary section and, with a "~" prefix, in the
  // InvertedBinary section.
  ok(env.write()->invert_binary(b));
  // Only q appears in the objective; the sections still list every variable.
  Model m = model_new("m", Sense::Min, env);
  // VarIdx(4) is q, the fifth variable added after b, s, n and u.
  linear_add_term(m.objective.linear, VarIdx(4), 1);
  // Binary and spin variables get no bound line. Both sides unbounded print "unbounded". An
  // unbounded lower side with a number above prints only "q <= 5". The default integer bounds
  // print "0 <= n".
  EXPECT_EQ(model_text(m),
            lines({"Model: m", "Minimize", "  q", "Bounds", "  0 <= n", "  u unbounded", "  q <= 5",
                   "  -3 <= m <= -1", "Binary", "  b b2", "InvertedBinary", "  ~b", "Spin", "  s",
                   "Integer", "  n m", "Real", "  u q"}));
}

TEST(ModelText, LongNameStartsWithALineBreakUntilAWrapTrimsIt) {
  // "Model: " plus an 80-byte name is longer than any line, so the text starts with a line break
  // before it.
  const std::string name(80, 'n');
  EnvHandle env = EnvHandle::make();
  Model m = model_new(name, Sense::Min, env);
  EXPECT_EQ(model_text(m), "\nModel: " + name + "\nMinimize\n  ");
  // A term that does not fit its line trims the text at both ends before breaking.
  const std::string long_var = "v" + std::string(85, 'a');
  // "2 * " followed by the 86-byte name cannot fit on any line. The expected text no longer starts
  // with "\n", because the trim also removes that leading break.
  linear_add_term(m.objective.linear, add(env, long_var, Vtype::Binary), 2);
  EXPECT_EQ(model_text(m),
            "Model: " + name + "\nMinimize\n  2 * " + long_var + "\nBinary\n  " + long_var);
}

TEST(ModelText, VanishedVariableReadsDeleted) {
  Model m = demo_model();
  // Removing r leaves the objective and cap still pointing at index 3. The text prints "<deleted>"
  // there, and the Real section disappears because r was its only member.
  ASSERT_TRUE(m.environment.write()->remove_variable(VarIdx(3)));  // r
  const std::string text = model_text(m);
  EXPECT_NE(text.find("  3 * x * y + 2 * x - n + 0.5 * <deleted> + 1.5\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  cap: 2 * n - <deleted> >= -3\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Real"), std::string::npos) << text;
  // The representation needs a name it does not have.
  auto repr = model_repr_text(m);
  // The representation fails here, where the model text above did not.
  ASSERT_FALSE(repr.has_value());
  EXPECT_EQ(repr.error().kind(), ErrorKind::VariableNotExisting);
}

TEST(ModelText, TableModesAreRefused) {
  const Model m = demo_model();
  // Both table modes carry default print options and are still refused. Each call must throw
  // InternalFailure with this exact message.
  for (const RenderMode& mode :
       {RenderMode::row(PrintOptions{}), RenderMode::column(PrintOptions{})}) {
    try {
      model_text(m, mode);
      ADD_FAILURE() << "model_text accepted a table mode";
    } catch (const InternalFailure& f) {
      EXPECT_STREQ(f.what(), "cannot format Model for PySol opts");
    }
    // The cast discards the return value; only the throw matters here.
    EXPECT_THROW((void)model_repr_text(m, mode), InternalFailure);
  }
}

// ---------------------------------------------------------------------------------------------
// The line writer alone

TEST(ModelTextWriter, TrimsUnicodeWhiteSpaceOnlyAtTheEnds) {
  // Every case's before text is at least 2 bytes, so adding the 79-byte fill always passes 80 and
  // forces a break.
  const std::string fill(79, 'f');
  struct Case {
    const char* what;
    std::string before;
    std::string text;
  };
  const Case cases[] = {
      {"ASCII blanks and tabs", "a \t ", "a\n" + fill},
      {"no-break space U+00A0", "a\xC2\xA0", "a\n" + fill},
      {"em space U+2003 and ideographic space U+3000", "a\xE2\x80\x83\xE3\x80\x80", "a\n" + fill},
      {"a letter whose last byte is A0 stays", "a\xC3\xA0", "a\xC3\xA0\n" + fill},
      {"a sign whose bytes start like a space stays", "a\xE2\x82\xAC", "a\xE2\x82\xAC\n" + fill},
      {"nothing but white space", " \xC2\x85 ", "\n" + fill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh writer with no indent set, so the line after the break starts straight with the
    // fill.
    ModelTextWriter w;
    // Trimming removes only complete white-space sequences at the end. In the A0 and euro-sign
    // cases a matching byte is part of another character, so it stays.
    w.write_wrapped(c.before);
    w.write_wrapped(fill);  // column + 79 > 80: trim, break
    EXPECT_EQ(w.take(), c.text);
  }
}

TEST(ModelTextWriter, ColumnCountsBytesAndPiecesOverflow) {
  ModelTextWriter w;
  // The indent applies only to continuation lines; the first 78 bytes start at column 0.
  w.set_indent(2);
  w.write_wrapped(std::string(78, 'a'));
  // Column 78 plus one space gives 79.
  w.separator();  // column 79: one space
  EXPECT_EQ(w.column(), 79u);
  // 79 + 2 = 81 > 80, so the trailing space is trimmed and the line breaks. The new line starts
  // with the 2-byte indent, and the 2-byte piece then brings the column to 4.
  w.write_wrapped("\xC3\xA9");  // two bytes: 81 > 80
  EXPECT_EQ(w.column(), 4u);
  // 4 + 100 passes 80, so the writer breaks first and then writes the piece whole after the
  // indent: 2 + 100 = 102.
  w.write_wrapped(std::string(100, 'b'));  // too long for any line: written whole
  EXPECT_EQ(w.column(), 102u);
  w.separator();  // at 80 or more: a line break instead of a space
  EXPECT_EQ(w.take(), std::string(78, 'a') + "\n  \xC3\xA9\n  " + std::string(100, 'b') + "\n  ");
}

}  // namespace
}  // namespace om
