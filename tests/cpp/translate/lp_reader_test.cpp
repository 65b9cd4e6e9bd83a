#include "translate/lp_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "translate/lp_writer.h"
#include "translate_test_util.h"

namespace om::testing {
namespace {

std::string read_error(const std::string& text) {
  auto r = build_lp_model(text);
  if (r) {
    ADD_FAILURE() << "read: " << text;
    return "";
  }
  return r.error().display();
}

// Every refusal of the section reader, with its input.
TEST(LpSections, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"Minimize\n obj: x\n obj2: y\nEnd",
       "translation error: Multiple objectives found in LP file. Only a single objective is "
       "supported."},
      {"Minimize\n x\nMaximize\n y\nEnd",
       "translation error: Multiple objectives found in LP file. Only a single objective is "
       "supported."},
      {"Minimize\n a: x\nSubject To\n c: x >= 1\nMaximize\n b: y\nEnd",
       "translation error: Multiple objectives found in LP file. Only a single objective is "
       "supported."},
      {"Minimize\n x\nSOS\n s1: x:1\nEnd", "translation error: Unsupported section 's1: x:1'"},
      {"Minimize\n x\nSubject To\n c1: x + y\nBounds\nEnd",
       "translation error: No comparison operator found in constraint: c1: x + y"},
      {"Minimize\n x\nSubject To\n c1: x + y >= z\nEnd",
       "translation error: Invalid RHS value ' z' for constraint 'c1: x + y >= z'"},
      {"Minimize\n x\nSubject To\n x + y <> 3\nEnd",
       "translation error: Invalid RHS value '> 3' for constraint 'x + y <> 3'"},
      {"Minimize\n x\nBounds\n x free y\nEnd",
       "translation error: unexpected bounds entry: x free y"},
      {"Minimize\n x\nSubject To\n r: -5 <= x <= 5\nEnd",
       "translation error: Invalid RHS value ' x <= 5' for constraint 'r: -5 <= x <= 5'"},
      {"Minimize\n x\nBounds\n 1 <= x <= 2 <= 3\nEnd",
       "translation error: invalid bounds with '4' parts, expected '2' or '3': 1 <= x <= 2 <= 3"},
      {"Minimize\n x\nBounds\n 1 >= x >= 0\nEnd",
       "translation error: invalid bounds with '3' parts, expected '2': 1 >= x >= 0"},
      {"Minimize\n x\nBounds\n x = 1 = 2\nEnd",
       "translation error: invalid bounds with '3' parts, expected '2': x = 1 = 2"},
      {"Minimize\n x\nBounds\n x < 3\nEnd", "translation error: unexpected bounds entry: x < 3"},
      {"Minimize\n x + y", "translation error: unexpected rest in LP file:  x + y"},
      {"Minimize\n x\nSubject To\n c: x >= 1",
       "translation error: unexpected rest in LP file: \n c: x >= 1"},
      {"Minimize\n x $ y\nEnd", "translation error: Unexpected character: $"},
      // Text before the first header is refused, naming its line, rather than dropped.
      {"just before\nMinimize\n x\nEnd",
       "translation error: unexpected text before the first section header in LP file, line 1: "
       "just before"},
      {"\\ a comment\n\nNAME test\nROWS\nMinimize\n x\nEnd",
       "translation error: unexpected text before the first section header in LP file, line 3: "
       "NAME test"},
      // A bound value that is no number, or a bound line without a variable.
      {"Minimize\n x\nBounds\n x >= abc\nEnd",
       "translation error: invalid bound value 'abc' in bounds entry: x >= abc"},
      {"Minimize\n x\nBounds\n x <= y\nEnd",
       "translation error: invalid bound value 'y' in bounds entry: x <= y"},
      {"Minimize\n x\nBounds\n a <= x <= 5\nEnd",
       "translation error: invalid bound value 'a' in bounds entry: a <= x <= 5"},
      {"Minimize\n x\nBounds\n 3 <= 4\nEnd",
       "translation error: bounds entry names no variable: 3 <= 4"},
      {"Minimize\n x\nBounds\n 1 <= 2 <= 5\nEnd",
       "translation error: bounds entry names no variable: 1 <= 2 <= 5"},
      // A right-hand side still missing when the section ends.
      {"Minimize\n x\nSubject To\n c: x <=\nEnd",
       "translation error: Invalid RHS value '' for constraint 'c: x <='"},
      {"Minimize\n (x + y) ^ 2\nEnd",
       "translation error: expected a number or a variable before the caret (^) symbol"},
      // End followed by text is no header: the objective then runs on without an end.
      {"Minimize\n x\nEnd y", "translation error: unexpected rest in LP file:  x End y"},
      {"just a line", "translation error: the text holds no LP section header"},
      {"", "translation error: the text holds no LP section header"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_error(text), message);
  }
  auto r = build_lp_model("model.lp", LpReadOptions{true});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(),
            "translation error: the text holds no LP section header, and no file named "
            "'model.lp' exists");
}

TEST(LpSections, Record) {
  LpSections s =
      ok(parse_lp_sections("\\ Problem name: test\n"
                           "\\ a PROBLEM NAME: b: c\n"
                           "MAXIMIZE\n"
                           " obj: 3 x\n"
                           " + 2 y \\ inline comment\n"
                           "ST\n"
                           " c1: x + y\n"
                           " >= 2\n"
                           " x + y == 3\n"
                           " x - y < 1\n"
                           "Bounds\n"
                           " x free\n"
                           " x <= 4\n"
                           " y <= 4\n"
                           " y free\n"
                           " z = 3\n"
                           " freedom <= 10\n"
                           " free >= 1\n"
                           " -inf <= v <= 2\n"
                           "Generals\n i j\n"
                           "Binary\n b\n"
                           "End\n"
                           "Minimize\n garbage $$$\n"));
  EXPECT_EQ(s.name, "b");
  EXPECT_EQ(s.sense, Sense::Max);
  EXPECT_EQ(s.objective.text, "3 x + 2 y");
  EXPECT_EQ(s.objective.tokens, 5u);
  ASSERT_EQ(s.constraints.size(), 3u);
  EXPECT_EQ(s.constraints[0].name, "c1");
  EXPECT_EQ(s.constraints[0].comparator, Comparator::Ge);
  EXPECT_EQ(s.constraints[0].rhs, 2);
  EXPECT_EQ(s.constraints[1].name, std::nullopt);
  EXPECT_EQ(s.constraints[1].comparator, Comparator::Eq);
  EXPECT_EQ(s.constraints[2].comparator, Comparator::Le);
  using K = LpBoundSide::Kind;
  auto side = [&](const std::string& n, bool lower) {
    const LpBoundsEntry* e = s.bounds_of(n);
    EXPECT_NE(e, nullptr) << n;
    return e == nullptr ? LpBoundSide{} : lower ? e->lower : e->upper;
  };
  EXPECT_EQ(side("x", true).kind, K::Unbounded);
  EXPECT_EQ(side("x", false).kind, K::Number);
  EXPECT_EQ(side("y", false).kind, K::Unbounded);
  EXPECT_EQ(side("z", true).value, 3);
  EXPECT_EQ(side("freedom", true).kind, K::Absent);
  EXPECT_EQ(side("freedom", false).value, 10);
  EXPECT_EQ(side("free", true).value, 1);
  EXPECT_EQ(side("v", true).kind, K::Unbounded);
  EXPECT_EQ(s.num_generals(), 2u);
  EXPECT_TRUE(s.is_general("i") && s.is_general("j"));
  EXPECT_EQ(s.num_binaries(), 1u);
  EXPECT_TRUE(s.is_binary("b"));
  EXPECT_FALSE(s.is_binary("x") || s.is_general("x") || s.is_binary("nowhere"));
  EXPECT_EQ(s.bounds_of("i"), nullptr);
  EXPECT_EQ(s.bounds_of("nowhere"), nullptr);
  for (const char* v : {"x", "y", "z", "freedom", "free", "v", "i", "j", "b"}) {
    EXPECT_TRUE(s.variables.find(v)) << v;
  }
}

TEST(LpSections, SmallDocuments) {
  LpSections s = ok(parse_lp_sections("Minimize\nx + y\nEnd"));
  EXPECT_EQ(s.objective.text, "x + y");
  EXPECT_EQ(s.objective.tokens, 3u);
  EXPECT_EQ(s.variables.names().size(), 2u);
  // An objective section opened by Maximize and left empty does not change the sense.
  EXPECT_EQ(ok(parse_lp_sections("Minimize\n x\nMaximize\nEnd")).sense, Sense::Min);
  // A keyword alone on a line is a header: a variable named end in generals ends the document.
  LpSections g = ok(parse_lp_sections("Minimize\n x\nGenerals\n x\n end\n y $\n"));
  EXPECT_EQ(g.num_generals(), 1u);
  // An unsupported section without content is ignored; semi-continuous sections are among them.
  EXPECT_TRUE(parse_lp_sections("Minimize\n x\nSOS\nEnd"));
  LpSections semi = ok(parse_lp_sections("Minimize\n x\nGenerals\n x\nsemi\nEnd"));
  EXPECT_EQ(semi.variables.names(), std::vector<std::string>{"x"});
  EXPECT_FALSE(parse_lp_sections("Minimize\n x\nSemi-Continuous\n x\nEnd"));
  // A comment naming no piece is ignored; a lone End gives an empty record.
  LpSections e = ok(parse_lp_sections("\\ PROBLEM NAME\nEnd"));
  EXPECT_EQ(e.name, std::nullopt);
  EXPECT_TRUE(e.variables.names().empty());
}

TEST(LpSections, EmptyObjectiveKeepsItsSense) {
  // What the writer gives a model without objective terms: the header alone.
  EXPECT_EQ(ok(parse_lp_sections("Maximize\nSubject To\nEnd")).sense, Sense::Max);
  EXPECT_EQ(ok(parse_lp_sections("Maximize\n\nSubject To\n\nBounds\n q >= 0\nEnd")).sense,
            Sense::Max);
  EXPECT_EQ(ok(parse_lp_sections("Maximize\nMinimize\nEnd")).sense, Sense::Min);
  Model m = model_new(std::nullopt, Sense::Max, EnvHandle::make());
  std::string text = ok(write_lp(m));
  EXPECT_EQ(ok(build_lp_model(text)).sense, Sense::Max) << text;
}

// Texts that other writers produce, each read as the plain text beside it.
TEST(LpBuilder, ReadsAsThePlainText) {
  const std::pair<const char*, const char*> cases[] = {
      // Numbers with an exponent; an e without a digit after it starts a name.
      {"Minimize\n obj: 8.3e-05 x + 3e5 y + 2E+1z - 1e-2 w\nEnd",
       "Minimize\n obj: 0.000083 x + 300000 y + 20 z - 0.01 w\nEnd"},
      {"Minimize\n obj: 2e x + 3ex\nEnd", "Minimize\n obj: 2 e x + 3 ex\nEnd"},
      // A header word followed by text opens its section with that text as the first line.
      {"Maximize obj: x + y\nSubject To\n c: x + y <= 1\nEnd",
       "Maximize\n obj: x + y\nSubject To\n c: x + y <= 1\nEnd"},
      {"Minimize x + y\nSubject To c: x <= 1\nBounds x <= 4\nGenerals x\nBinaries y\nEnd",
       "Minimize\n x + y\nSubject To\n c: x <= 1\nBounds\n x <= 4\nGenerals\n x\nBinaries\n "
       "y\nEnd"},
      {"Minimize\n x + y\nsubject  to\n c: x <= 1\nSUCH\tTHAT d: y >= 1\nEnd",
       "Minimize\n x + y\nSubject To\n c: x <= 1\n d: y >= 1\nEnd"},
      {"Maximise\n x\nEnd", "Maximize\n x\nEnd"},
      // INTEGER, in any letter case, declares generals, also after a binaries section.
      {"Minimize\n b + i + j\nBinaries\n b\nINTEGER\n i\ninteger\n j\nEnd",
       "Minimize\n b + i + j\nBinaries\n b\nGenerals\n i j\nEnd"},
      // Bound lines with the number first, and a variable named inf.
      {"Minimize\n x + y + z + inf\nBounds\n 40 <= x\n 5 >= y\n 3 = z\n inf <= 5\n -inf <= w\nEnd",
       "Minimize\n x + y + z + inf\nBounds\n x >= 40\n y <= 5\n z = 3\n inf <= 5\n w free\nEnd"},
      // Bounds of 1e20 and beyond in their side's direction are no bounds (CBC writes 1e+30);
      // beyond it against the side's direction, or short of it, numbers.
      {"Minimize\n x + y + z\nBounds\n x <= 1e30\n -1e+30 <= y <= 5\n z >= 1e25\n z <= 9e19\nEnd",
       "Minimize\n x + y + z\nBounds\n x <= inf\n -inf <= y <= 5\n z >= 1e25\n z <= 9e19\nEnd"},
      // Tabs wherever spaces are.
      {"Minimize\n obj:\tx\t+\t2\ty\nSubject\tTo\n c:\tx\t+ y\t<=\t1\nBounds\n x\t<=\t4\n "
       "y\tfree\n\t-1\t<=\tz\t<=\t1\nGenerals\n x\tz\nEnd",
       "Minimize\n obj: x + 2 y\nSubject To\n c: x + y <= 1\nBounds\n x <= 4\n y free\n -1 <= z "
       "<= 1\nGenerals\n x z\nEnd"},
      // "=<" and "=>" as "<=" and ">=".
      {"Minimize\n x\nSubject To\n c: x + y =< 3\n d: x =>\n 1\nBounds\n 0 =< x =< 5\n y => 2\nEnd",
       "Minimize\n x\nSubject To\n c: x + y <= 3\n d: x >= 1\nBounds\n 0 <= x <= 5\n y >= 2\nEnd"},
      // A right-hand side on the line after its operator; signs that combine.
      {"Minimize\n x - -3 y\nSubject To\n c: x + y <=\n 3\nEnd",
       "Minimize\n x + 3 y\nSubject To\n c: x + y <= 3\nEnd"},
      // Names like keywords at the start of content lines stay names.
      {"Minimize\n obj: st + min\nSubject To\n st: st + x <= 3\n min >= 1\nBounds\n min free\n "
       "bin <= 4\nEnd",
       "Minimize\n obj: st + min\nSubject To\n st: st + x <= 3\n c1: min >= 1\nBounds\n min "
       "free\n bin <= 4\nEnd"},
  };
  for (const auto& [text, plain] : cases) {
    SCOPED_TRACE(text);
    expect_same_model(ok(build_lp_model(text)), ok(build_lp_model(plain)));
  }
}

TEST(LpBuilder, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"Minimize\n b\nBounds\n b <= 2\nBinaries\n b\nEnd",
       "translation error: Invalid upper bound for binary variable 'b'. Is 2, expected 1"},
      {"Minimize\n b\nBounds\n b >= 0.5\nBinaries\n b\nEnd",
       "translation error: Invalid lower bound for binary variable 'b'. Is 0.5, expected 0"},
      {"Minimize\n i\nBounds\n i <= 2.5\nGenerals\n i\nEnd",
       "translation error: Invalid bound for variable 'i'. Is 2.5, expected integer"},
      {"Minimize\n i\nBounds\n i >= -2.5\nGenerals\n i\nEnd",
       "invalid bounds: Invalid lower bound for integer variable."},
      {"Minimize\n x\nSubject To\n c1: x >= 1\n x <= 2\nEnd", "duplicate constraint name: c1"},
      {"Minimize\n x\nSubject To\n inf1: x >= 1\nEnd",
       "constraint name invalid: constraint names cannot start with one of 'inf, nan', is inf1"},
      {"Minimize\n 2 x.1\nEnd",
       "variable name 'x.1' invalid: must only contain alphanumeric characters, '_', ',', ')' or "
       "'('"},
      {"Minimize\n x\nBounds\n a b >= 1\nEnd",
       "variable name 'a b' invalid: must only contain alphanumeric characters, '_', ',', ')' or "
       "'('"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_error(text), message);
  }
}

TEST(LpBuilder, Models) {
  Model m =
      ok(build_lp_model("Minimize\n x10 + x2 + X1 + x1 + b + i + r + f + n + q\n"
                        "Subject To\n x10 + 3 <= 5\n x2 >= 1\n"
                        "Bounds\n x1 <= 5\n x2 >= -3\n f free\n n >= 5\n n <= 3\n i <= 7\n"
                        "Generals\n i b\nBinaries\n b\nEnd"));
  EXPECT_EQ(m.name, "unnamed");
  const auto vars = environment_variables(m.environment);
  std::vector<std::string> names;
  for (const VarRef& v : vars) names.push_back(ok(variable_name(v)));
  EXPECT_EQ(names,
            (std::vector<std::string>{"X1", "b", "f", "i", "n", "q", "r", "x1", "x10", "x2"}));
  EXPECT_EQ(info(m.environment, "b").vtype, Vtype::Binary);
  EXPECT_EQ(info(m.environment, "i").vtype, Vtype::Integer);
  EXPECT_EQ(info(m.environment, "i").bounds, (Bounds{Bound::number(0), Bound::number(7)}));
  EXPECT_EQ(info(m.environment, "x1").bounds, (Bounds{Bound::number(0), Bound::number(5)}));
  EXPECT_EQ(info(m.environment, "x2").bounds, (Bounds{Bound::number(-3), Bound::unbounded()}));
  EXPECT_EQ(info(m.environment, "f").bounds, (Bounds{Bound::unbounded(), Bound::unbounded()}));
  EXPECT_EQ(info(m.environment, "n").bounds, (Bounds{Bound::number(5), Bound::number(3)}));
  EXPECT_EQ(info(m.environment, "q").bounds, (Bounds{Bound::number(0), Bound::unbounded()}));
  ASSERT_EQ(m.constraints.size(), 2u);
  EXPECT_EQ(m.constraints.begin()->key, "c0");
  EXPECT_EQ(m.constraints.begin()->constraint.rhs, 2);
  EXPECT_EQ((m.constraints.begin() + 1)->key, "c1");

  Model empty = ok(build_lp_model("End"));
  EXPECT_EQ(empty.name, "unnamed");
  EXPECT_EQ(empty.sense, Sense::Min);
  EXPECT_EQ(environment_num_variables(empty.environment), 0u);

  // Minus infinity below and plus infinity above are no bound, also for integers.
  Model inf = ok(build_lp_model(
      "Minimize\n i + r\nBounds\n -inf <= i <= 4\n r >= -inf\n r <= inf\nGenerals\n i\nEnd"));
  EXPECT_EQ(info(inf.environment, "i").bounds, (Bounds{Bound::unbounded(), Bound::number(4)}));
  EXPECT_EQ(info(inf.environment, "r").bounds, (Bounds{Bound::unbounded(), Bound::unbounded()}));
}

// Constraints that are plain linear sums are built from the terms gathered while their names
// were read; every text reads as the general parser reads it.
TEST(LpBuilder, LinearSumsReadAsTheParserReadsThem) {
  const char* lhs_texts[] = {
      "x + 2 y - 3 z", "- - x + 2 * y - 3",
      "x + x - 0.5 x", "-0.5 y - -2 x + 4",
      "+ - + x",       "3",
      "x + y +",       "* x",
      "0 x + y",       "2 * 3 x + y",
      "x 2 + y",       "1e999 x + y",
      "x y + z",       "(x + y) 2",
      "- 0 + x",       "1e-320 x + 1e308 y",
  };
  for (const char* lhs : lhs_texts) {
    SCOPED_TRACE(lhs);
    Model m = ok(build_lp_model(std::string("Minimize\n x + y + z\nSubject To\n c: ") + lhs +
                                " <= 7\nBounds\n x free\nEnd"));
    const Constraint& got = m.constraints.begin()->constraint;
    Constraint want = ok(constraint_new(ok(parse_lp_term(ok(tokenize_lp(lhs)), m.environment)),
                                        Comparator::Le, 7, "c"));
    EXPECT_TRUE(expression_equal_contents_both(got.lhs, want.lhs)) << expression_debug(got.lhs);
    EXPECT_EQ(got.rhs, want.rhs);
  }
}

// Products of two variables are handed to the expression sorted; additions to one pair keep
// their text order (1 + 1e16 - 1e16 is 0, not 1), also around a group, and in sums long enough
// to be sorted by row first.
TEST(LpBuilder, PairsKeepTheirOrder) {
  for (size_t filler : {size_t{0}, size_t{5000}}) {
    SCOPED_TRACE(filler);
    std::string sum = "1 x y + 1e16 x y - 1e16 x y + 2 y z + (x z) + 1 y z - 2 y z + 3 x x";
    // Pairs of other variables, written in descending order of their rows.
    for (size_t k = filler; k > 0; --k) {
      sum += " + " + std::to_string(k) + " v" + std::to_string(k) + " w" + std::to_string(k % 7);
    }
    Model m = ok(build_lp_model("Minimize\n obj: " + sum + "\nSubject To\n c: " + sum +
                                " <= 1\nBounds\n x free\nEnd"));
    const EnvHandle& env = m.environment;
    auto v = [&](const std::string& name) { return ok(environment_get_variable(env, name)); };
    Expression want(env);
    for (const Expression& term :
         {times(v("x"), v("y"), 1), times(v("x"), v("y"), 1e16), times(v("x"), v("y"), -1e16),
          times(v("y"), v("z"), 2), times(v("x"), v("z"), 1), times(v("y"), v("z"), 1),
          times(v("y"), v("z"), -2), times(v("x"), v("x"), 3)}) {
      ok(expression_add_assign(want, term));
    }
    for (size_t k = filler; k > 0; --k) {
      ok(expression_add_assign(
          want, times(v("v" + std::to_string(k)), v("w" + std::to_string(k % 7)), double(k))));
    }
    EXPECT_TRUE(expression_equal_contents_both(m.objective, want));
    EXPECT_TRUE(expression_equal_contents_both(m.constraints.begin()->constraint.lhs, want));
  }
}

// ---------------------------------------------------------------------------------------------
// Round trips: every model the writer accepts reads back to the same model.

Model random_model(std::mt19937_64& rng, bool quadratic_objective) {
  EnvHandle env = EnvHandle::make();
  std::uniform_int_distribution<int> count(1, 8);
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<int> small(-20, 20);
  auto number = [&] { return small(rng) / 4.0; };
  std::vector<VarRef> vars;
  const int n = count(rng);
  const char* stems[] = {"x", "y(", "z,", "w_"};
  for (int k = 0; k < n; ++k) {
    std::string name = stems[pick(rng)] + std::to_string(k);
    if (name[1] == '(') name += ")";
    switch (pick(rng)) {
      case 0:
        vars.push_back(add_var(env, name, Vtype::Binary));
        break;
      case 1: {
        std::optional<double> lo =
            pick(rng) == 0 ? std::nullopt : std::optional<double>(-small(rng) % 5 - 1);
        std::optional<double> up =
            pick(rng) == 0 ? std::nullopt : std::optional<double>(small(rng) % 5 + 6);
        vars.push_back(add_bounded(env, name, Vtype::Integer, lo, up));
        break;
      }
      default: {
        std::optional<double> lo = pick(rng) == 0 ? std::nullopt : std::optional<double>(number());
        std::optional<double> up =
            pick(rng) == 0 ? std::nullopt : std::optional<double>(10 + number());
        vars.push_back(add_bounded(env, name, Vtype::Real, lo, up));
      }
    }
  }
  std::uniform_int_distribution<size_t> which(0, vars.size() - 1);
  auto expression = [&](bool quad) {
    Expression e(env);
    for (int k = 0; k < 4; ++k) ok(expression_add_variable_in_place(e, vars[which(rng)], number()));
    if (quad) {
      for (int k = 0; k < 2; ++k)
        e = sum(std::move(e), times(vars[which(rng)], vars[which(rng)], number()));
    }
    return e;
  };
  Model m = model_new("rt" + std::to_string(n), pick(rng) == 0 ? Sense::Max : Sense::Min, env);
  m.objective = expression(quadratic_objective);
  expression_add_constant(m.objective, number());
  const int rows = count(rng) - 1;
  for (int k = 0; k < rows; ++k) {
    std::optional<std::string> name;
    if (pick(rng) != 0) name = "row" + std::to_string(k);
    const Comparator cmp = static_cast<Comparator>(pick(rng) % 3);
    add_named(m, expression(pick(rng) == 0), cmp, number(), name);
  }
  return m;
}

TEST(LpRoundTrip, RandomModels) {
  std::mt19937_64 rng(7);
  for (int k = 0; k < 300; ++k) {
    Model m = random_model(rng, k % 2 == 0);
    const std::string text = ok(write_lp(m));
    SCOPED_TRACE(text);
    auto back = build_lp_model(text);
    if (!back) {
      // The unnamed constraints take names by position; a named one may hold such a name.
      EXPECT_EQ(back.error().kind(), ErrorKind::DuplicateConstraintName) << back.error().display();
      continue;
    }
    expect_same_model(m, *back);
    // The model read back is written again (in its own variable order) and reads back alike.
    expect_same_model(*back, ok(build_lp_model(ok(write_lp(*back)))));
  }
}

}  // namespace
}  // namespace om::testing
