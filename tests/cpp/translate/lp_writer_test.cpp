/*
 * Drives write_lp on small in-memory models and checks its text, either whole (an empty model, a
 * golden file) or one line at a time. A single line is found by searching for a section heading
 * and cutting up to the next line break. The helpers write and write_error separate models the
 * writer must accept from ones it must refuse, and every refusal must carry the Translation kind
 * and an exact message. Case tables, each traced by SCOPED_TRACE, cover expression forms, bound
 * lines, name wrapping, name checks and keyword rules. The last test feeds both this writer and
 * write_mps into a chunk-counting TextSink.
 */
#include "translate/lp_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "core/expression_builder.h"
#include "translate/mps_writer.h"
#include "translate_test_util.h"

namespace om::testing {
namespace {

// Text of a model the writer is expected to accept; every test that compares output goes through
// it.
std::string write(const Model& m) { return ok(write_lp(m)); }

// Message of a model the writer is expected to refuse. If writing succeeds, the written text is
// reported as a non-fatal failure and an empty string is returned, so the caller's comparison of
// messages fails as well.
std::string write_error(const Model& m) {
  auto r = write_lp(m);
  if (r) {
    ADD_FAILURE() << "written: " << *r;
    return "";
  }
  // The kind is checked once here, so each refusal table only has to list the displayed message.
  EXPECT_EQ(r.error().kind(), ErrorKind::Translation);
  return r.error().display();
}

TEST(LpWriter, WorkedDocument) {
  EnvHandle env = EnvHandle::make();
  // x is an integer in [0, 10] and y a real with only a lower bound of -5, so the golden file
  // holds both a two-sided and a one-sided bound.
  VarRef x = add_bounded(env, "x", Vtype::Integer, 0.0, 10.0);
  VarRef y = add_bounded(env, "y", Vtype::Real, -5.0, std::nullopt);
  VarRef b = add_var(env, "b", Vtype::Binary);
  // w is free and in no expression; as GeneralsListOnlyUsedIntegers shows for another variable, a
  // variable used nowhere still gets a bound line.
  add_bounded(env, "w", Vtype::Real, std::nullopt, std::nullopt);
  Model m = model_new("demo", Sense::Min, env);
  // Objective x*x + 3 x*y + 2 x - y + 4: a quadratic group, a linear part and a constant.
  m.objective = sum(sum(times(x, x, 1.0), times(x, y, 3.0)), lin(env, {{x, 2}, {y, -1}}, 4));
  add_named(m, lin(env, {{x, 1}, {y, 2}}), Comparator::Le, 8, "cap");
  // This row has no name, so the golden file also fixes how the writer labels an unnamed
  // constraint.
  add_named(m, lin(env, {{b, 1}, {x, -1}}), Comparator::Ge, -1, std::nullopt);
  // The Python tests compare with the same file.
  EXPECT_EQ(write(m), test_data("golden/worked.lp"));
}

TEST(LpWriter, EmptyModel) {
  Model m = model_new(std::nullopt, Sense::Min, EnvHandle::make());
  // With no model name, 'unnamed' fills both header comments, and every section heading is still
  // written, each with an empty body.
  EXPECT_EQ(
      write(m),
      "\\ Model unnamed\n\\ Problem name: unnamed\n\nMinimize\n\nSubject To\n\nBounds\n\n\nEnd");
  // Only the heading follows the sense; the rest of the text is not checked again.
  m.sense = Sense::Max;
  EXPECT_NE(write(m).find("\nMaximize\n\n"), std::string::npos);
}

// The objective line and one constraint line of small models.
TEST(LpWriter, ExpressionForms) {
  EnvHandle env = EnvHandle::make();
  VarRef x = add_var(env, "x", Vtype::Real);
  VarRef y = add_var(env, "y", Vtype::Real);
  VarRef b = add_var(env, "b", Vtype::Binary);
  // objective_line is what follows 'Minimize'; constraint_line, when not null, is the first line
  // after 'Subject To'; lhs, when set, becomes constraint e with '<= 5'.
  struct Case {
    const char* what;
    Expression objective;
    std::optional<Expression> lhs;
    const char* objective_line;
    const char* constraint_line;
  };
  std::vector<Case> cases;
  cases.push_back({"constant", constant(env, 4), std::nullopt, " + 4", nullptr});
  cases.push_back({"negative constant", constant(env, -4), std::nullopt, " - 4", nullptr});
  cases.push_back(
      {"unit coefficients", lin(env, {{x, 1}, {y, -1}}), std::nullopt, " 1 x - 1 y", nullptr});
  // In the objective the quadratic group has its coefficients doubled and is divided by 2: x*y
  // with coefficient 1 is written '[ 2 x * y ] / 2', and the linear -3 x follows as '- 3 x'.
  cases.push_back({"group then negative linear", sum(times(x, y, 1), lin(env, {{x, -3}})),
                   std::nullopt, " [ 2 x * y ] / 2 - 3 x", nullptr});
  // b appears only in the constraint, yet the objective line lists it with coefficient 0.
  cases.push_back({"group then zero term", times(x, y, 1), lin(env, {{b, 1}}),
                   " [ 2 x * y ] / 2 + 0 b", " e: 1 b <= 5"});
  // In a constraint the group is written without doubling or '/ 2' (2.5 stays 2.5), and the empty
  // objective still lists x and y with coefficient 0.
  cases.push_back({"constraint group kept", Expression(env),
                   sum(sum(times(x, y, 2.5), times(y, y, -1)), lin(env, {{x, -3}})), " + 0 x + 0 y",
                   " e: [ 2.5 x * y - 1 y * y ] - 3 x <= 5"});
  // Both sides empty: the objective line is empty and the constraint keeps two spaces before the
  // comparator.
  cases.push_back({"empty left side", Expression(env), Expression(env), "", " e:  <= 5"});
  // Numbers are written in positional notation with no exponent: 1e21 becomes a 1 followed by 21
  // zeros, and 1e-7 becomes 0.0000001.
  cases.push_back({"number forms", lin(env, {{x, 1e21}, {y, 1e-7}}, -0.5), std::nullopt,
                   " 1000000000000000000000 x + 0.0000001 y - 0.5", nullptr});
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All cases share env, so x, y and b exist in each; the constant case shows that variables no
    // expression uses stay off the Minimize line.
    Model m = model_new("m", Sense::Min, env);
    m.objective = std::move(c.objective);
    if (c.lhs) add_named(m, std::move(*c.lhs), Comparator::Le, 5, "e");
    const std::string text = write(m);
    // 9 is the length of 'Minimize\n'; the cut ends at the next line break.
    const size_t start = text.find("Minimize\n") + 9;
    EXPECT_EQ(text.substr(start, text.find('\n', start) - start), c.objective_line);
    if (c.constraint_line != nullptr) {
      // 11 is the length of 'Subject To\n'.
      const size_t cs = text.find("Subject To\n") + 11;
      EXPECT_EQ(text.substr(cs, text.find('\n', cs) - cs), c.constraint_line);
    }
  }
}

TEST(LpWriter, BoundLines) {
  struct Case {
    Vtype vtype;
    std::optional<double> lower;
    std::optional<double> upper;
    const char* line;
  };
  // Lower only gives 'x >= l', upper only '-inf <= x <= u', both (even equal ones) 'l <= x <= u',
  // and neither 'x free'; an explicit infinite bound reads like an absent one.
  const Case cases[] = {
      {Vtype::Real, 0.0, std::nullopt, " x >= 0"},
      {Vtype::Real, std::nullopt, 4.0, " -inf <= x <= 4"},
      {Vtype::Real, 3.0, 3.0, " 3 <= x <= 3"},
      {Vtype::Real, -5.0, 5.0, " -5 <= x <= 5"},
      {Vtype::Real, std::nullopt, std::nullopt, " x free"},
      {Vtype::Real, -kInf, kInf, " x free"},
      {Vtype::Real, -kInf, 2.0, " -inf <= x <= 2"},
      {Vtype::Integer, std::nullopt, 4.0, " -inf <= x <= 4"},
      {Vtype::Real, 2.5, std::nullopt, " x >= 2.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh environment per case makes x the only variable, so its bound line comes first.
    EnvHandle env = EnvHandle::make();
    add_bounded(env, "x", c.vtype, c.lower, c.upper);
    const std::string text = write(model_new("m", Sense::Min, env));
    // 7 is the length of 'Bounds\n'.
    const size_t start = text.find("Bounds\n") + 7;
    EXPECT_EQ(text.substr(start, text.find('\n', start) - start), c.line);
  }
}

TEST(LpWriter, NameLinesWrapAt88) {
  EnvHandle env = EnvHandle::make();
  Expression obj(env);
  std::vector<std::string> names;
  // 40 binary names of 10 characters each, bin0000000 to bin0000039.
  for (int k = 0; k < 40; ++k) {
    char name[16];
    std::snprintf(name, sizeof name, "bin%07d", k);
    names.push_back(name);
    ok(expression_add_variable_in_place(obj, add_var(env, name, Vtype::Binary), 1.0));
  }
  Model m = model_new("m", Sense::Min, env);
  m.objective = std::move(obj);
  const std::string text = write(m);
  // 9 is the length of 'Binaries\n'; block runs to the end of the text.
  const std::string block = text.substr(text.find("Binaries\n") + 9);
  std::string first(" ");
  std::string second;
  // First line: a leading space, 8 names and 7 separating spaces, 1 + 80 + 7 = 88 characters; a
  // ninth name would pass 88.
  for (int k = 0; k < 8; ++k) first += (k ? " " : "") + names[k];
  // The second line holds names 8 to 15, separated by single spaces, with no leading space.
  for (int k = 8; k < 16; ++k) second += (k > 8 ? " " : "") + names[k];
  EXPECT_EQ(block.substr(0, block.find('\n')), first);
  EXPECT_EQ(first.size(), 88u);
  const std::string rest = block.substr(block.find('\n') + 1);
  EXPECT_EQ(rest.substr(0, rest.find('\n')), second);
  // After the name lines the text ends with an empty line and End.
  EXPECT_EQ(text.substr(text.size() - 5), "\n\nEnd");

  const std::string longname(100, 'a');
  // A name longer than the limit gets a line to itself instead of being split, and an empty list
  // gives no lines.
  EXPECT_EQ(wrap_lp_names({longname, "b"}), (std::vector<std::string>{longname, "b"}));
  EXPECT_TRUE(wrap_lp_names({}).empty());
}

TEST(LpWriter, GeneralsListOnlyUsedIntegers) {
  EnvHandle env = EnvHandle::make();
  VarRef b = add_var(env, "b", Vtype::Binary);
  VarRef i = add_var(env, "i", Vtype::Integer);
  add_var(env, "unused", Vtype::Integer);
  Model m = model_new("m", Sense::Min, env);
  m.objective = lin(env, {{b, 1}, {i, 1}});
  const std::string text = write(m);
  // The unused integer still gets a bound line, though the Generals list below leaves it out.
  EXPECT_NE(text.find(" unused >= 0\n"), std::string::npos);
  // From Binaries on the whole tail is fixed: b under Binaries, only i under Generals, then End.
  EXPECT_EQ(text.substr(text.find("Binaries")), "Binaries\n b\nGenerals\n i\nEnd");
}

TEST(LpWriter, Refusals) {
  struct Case {
    const char* what;
    std::function<void(Model&, const EnvHandle&)> build;
    const char* message;
  };
  // Each build spoils a fresh model named m with one offending item, and the resulting message
  // must match exactly.
  const Case cases[] = {
      {"higher order",
       [](Model& m, const EnvHandle& env) {
         VarRef a = add_var(env, "a", Vtype::Real);
         // a*a times a is a third-order term.
         m.objective = mul(times(a, a, 1), var(a));
       },
       "translation error: cannot create an LP file from a model with higher order terms"},
      {"spin, even unused", [](Model&, const EnvHandle& env) { add_var(env, "s", Vtype::Spin); },
       "translation error: LP files cannot contain variables of type SPIN"},
      {"inverted binary",
       [](Model&, const EnvHandle& env) { ok(variable_invert(add_var(env, "x", Vtype::Binary))); },
       "translation error: LP files cannot contain inverted binary variables: ~x"},
      {"infinite coefficient",
       [](Model& m, const EnvHandle& env) {
         m.objective = lin(env, {{add_var(env, "x", Vtype::Real), kInf}});
       },
       "translation error: LP files cannot contain non-finite numbers: inf in the objective"},
      {"doubled coefficient overflows",
       [](Model& m, const EnvHandle& env) {
         VarRef x = add_var(env, "x", Vtype::Real);
         // In the doubled group form 1e308 becomes 2e308, which overflows to infinity, so a finite
         // input is still refused.
         m.objective = times(x, x, 1e308);
       },
       "translation error: LP files cannot contain non-finite numbers: inf in the objective"},
      {"NaN constant", [](Model& m, const EnvHandle& env) { m.objective = constant(env, kNaN); },
       "translation error: LP files cannot contain non-finite numbers: NaN in the objective"},
      {"infinite right-hand side",
       [](Model& m, const EnvHandle& env) {
         add_named(m, lin(env, {{add_var(env, "x", Vtype::Real), 1}}), Comparator::Le, kInf, "c");
       },
       "translation error: LP files cannot contain non-finite numbers: inf in the right-hand "
       "side of constraint 'c'"},
      {"keyword binary",
       [](Model& m, const EnvHandle& env) {
         // End and bin would stand in a Binaries or Generals list, where readers take them for
         // section keywords.
         m.objective = lin(env, {{add_var(env, "End", Vtype::Binary), 1}});
       },
       "translation error: LP files cannot contain a binary or integer variable named 'End', a "
       "section keyword"},
      {"keyword integer",
       [](Model& m, const EnvHandle& env) {
         m.objective = lin(env, {{add_var(env, "bin", Vtype::Integer), 1}});
       },
       "translation error: LP files cannot contain a binary or integer variable named 'bin', a "
       "section keyword"},
      {"unbalanced name", [](Model&, const EnvHandle& env) { add_var(env, "x)", Vtype::Real); },
       "translation error: LP files cannot contain the variable name 'x)': it does not read "
       "back as one name"},
      {"constraint name with a space",
       [](Model& m, const EnvHandle& env) {
         add_named(m, lin(env, {{add_var(env, "x", Vtype::Real), 1}}), Comparator::Le, 1, "my row");
       },
       "translation error: LP files cannot contain the constraint name 'my row': it holds white "
       "space"},
      {"model name with a line break", [](Model& m, const EnvHandle&) { m.name = "a\nb"; },
       "translation error: LP files cannot contain the model name 'a\nb': it holds a line break"},
      {"model name with a colon", [](Model& m, const EnvHandle&) { m.name = "a:b"; },
       "translation error: LP files cannot contain the model name 'a:b': it holds a colon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvHandle env = EnvHandle::make();
    Model m = model_new("m", Sense::Min, env);
    c.build(m, env);
    EXPECT_EQ(write_error(m), c.message);
  }
}

// Constraint names that LP readers (ours and HiGHS) take apart are refused, naming the
// character; every other character is written as it is.
TEST(LpWriter, ConstraintNames) {
  struct Case {
    const char* name;
    const char* refusal;  // nullptr: written
  };
  // refusal is the start of the expected reason: for a character, the quoted character followed by
  // 'which'; nullptr means the name is written unchanged.
  static constexpr Case kCases[] = {
      {"c1[1]", "'[', which"},
      {"c]", "']', which"},
      {"a+b", "'+', which"},
      {"a-b", "'-', which"},
      {"a*b", "'*', which"},
      {"a^2", "'^', which"},
      {"a<b", "'<', which"},
      {"a>b", "'>', which"},
      {"a=b", "'=', which"},
      {"a:b", "':', which"},
      {"a\\b", "'\\', which"},
      {"my row", "white space"},
      {"tab\tbed", "white space"},
      {"nb\u00a0sp", "white space"},
      {"a/b", nullptr},
      {"a.b", nullptr},
      {"r(1,2)", nullptr},
      {"x!#$%&;?@_'`{}|~\"", nullptr},
      {"\u00e9t\u00e9", nullptr},
      {"st", nullptr},
      {"end", nullptr},
  };
  // The no-break space counts as white space, while accented letters, 'st' and 'end' are written
  // as they are.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EnvHandle env = EnvHandle::make();
    Model m = model_new("m", Sense::Min, env);
    add_named(m, lin(env, {{add_var(env, "x", Vtype::Real), 1}}), Comparator::Le, 1, c.name);
    if (c.refusal == nullptr) {
      // An accepted name must appear verbatim as the label of the one constraint line.
      EXPECT_NE(write(m).find(std::string("\n ") + c.name + ": 1 x <= 1\n"), std::string::npos);
      continue;
    }
    // Rebuilds the full reason: white space has its own wording, and each character case appends
    // the shared explanation.
    const std::string reason = std::string(c.refusal) == "white space"
                                   ? "it holds white space"
                                   : std::string("it holds ") + c.refusal +
                                         " LP readers take for an operator, a bracket or a "
                                         "separator";
    EXPECT_EQ(write_error(m), std::string("translation error: LP files cannot contain the "
                                          "constraint name '") +
                                  c.name + "': " + reason);
  }
}

// A variable named like a section keyword or infinity never starts a bound line: other readers
// take such a line for a heading or a number.
TEST(LpWriter, KeywordNamesStandBetweenTheirBounds) {
  EnvHandle env = EnvHandle::make();
  add_bounded(env, "st", Vtype::Real, -5.0, std::nullopt);
  add_bounded(env, "inf", Vtype::Real, std::nullopt, std::nullopt);
  // End is an integer here but in no expression, so it is not listed under Generals and the writer
  // accepts it, unlike the keyword refusals.
  add_bounded(env, "End", Vtype::Integer, 0.0, std::nullopt);
  add_bounded(env, "integer", Vtype::Real, 0.0, 3.0);
  add_bounded(env, "Infinity", Vtype::Real, std::nullopt, 2.0);
  add_bounded(env, "stx", Vtype::Real, -5.0, std::nullopt);
  Model m = model_new("m", Sense::Min, env);
  const std::string text = write(m);
  // Keyword and infinity names put a bound first, with 'inf' standing in for an absent upper
  // bound; stx is an ordinary name and keeps the short form.
  EXPECT_NE(text.find("Bounds\n"
                      " -5 <= st <= inf\n"
                      " -inf <= inf <= inf\n"
                      " 0 <= End <= inf\n"
                      " 0 <= integer <= 3\n"
                      " -inf <= Infinity <= 2\n"
                      " stx >= -5\n"),
            std::string::npos)
      << text;
}

TEST(LpWriter, NamesWithCommasAndParenthesesAreWritten) {
  EnvHandle env = EnvHandle::make();
  // Commas and parentheses pass the name checks and are written unchanged, unlike the unbalanced
  // 'x)' refused above.
  VarRef a = add_var(env, "x0,1", Vtype::Real);
  VarRef b = add_var(env, "y(2,3)", Vtype::Binary);
  Model m = model_new("m", Sense::Min, env);
  m.objective = lin(env, {{a, 1}, {b, 2}});
  EXPECT_NE(write(m).find(" 1 x0,1 + 2 y(2,3)\n"), std::string::npos);
}

// The writers hand their text on in chunks of about TextSink::kChunk, also inside one long
// line (here an objective of 150,000 terms), and the chunks make the same text.
TEST(TextSinks, WritersHandOnBoundedChunks) {
  // Collects every chunk, counting them and recording the size of the largest.
  class Chunks final : public TextSink {
   public:
    std::string text;
    size_t largest = 0;
    size_t count = 0;

   protected:
    Status consume(std::string_view chunk) override {
      text.append(chunk);
      largest = std::max(largest, chunk.size());
      ++count;
      return {};
    }
  };
  EnvHandle env = EnvHandle::make();
  std::vector<VarRef> xs;
  // 550 binaries give 550 * 549 / 2 = 150,975 distinct pairs, each added below as a 0.25 term, so
  // the objective is one very long line.
  for (int k = 0; k < 550; ++k) xs.push_back(add_var(env, "x" + std::to_string(k), Vtype::Binary));
  ExpressionBuilder b(env);
  for (size_t i = 0; i < xs.size(); ++i) {
    for (size_t j = i + 1; j < xs.size(); ++j) b.add_quadratic(xs[i].idx, xs[j].idx, 0.25);
  }
  Model m = model_new("big", Sense::Min, env);
  m.objective = b.finish();
  add_named(m, lin(env, {{xs[0], 1}, {xs[1], 2}}), Comparator::Le, 1, "c");
  // The same model goes through both writers, once streamed into the sink and once as a string for
  // comparison.
  for (bool lp : {true, false}) {
    SCOPED_TRACE(lp ? "LP" : "MPS");
    Chunks sink;
    ASSERT_TRUE(lp ? write_lp(m, sink) : write_mps(m, sink));
    EXPECT_EQ(sink.text, ok(lp ? write_lp(m) : write_mps(m)));
    // More than two chunks shows that the long text was split.
    EXPECT_GT(sink.count, 2u);
    // A chunk may exceed kChunk, but by no more than 4096 characters.
    EXPECT_LE(sink.largest, TextSink::kChunk + 4096);
  }
}

}  // namespace
}  // namespace om::testing
