/*
 * Tests MPS reading in its two stages: parse_mps_sections turns text into an MpsSections record of
 * names, sense, rows, coefficient lists keyed by variable id, bounds, integer and binary name sets
 * and quadratic terms, and read_mps goes on to build a Model from it. Refusal tables pin the exact
 * displayed message for each rejected input. Record and SenseAndHeaders pin the lenient rules for
 * case, spacing, markers and repeated headers. The last test writes 300 seeded random models with
 * write_mps and expects read_mps to give back the same model.
 */
#include "translate/mps_reader.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "translate/mps_writer.h"
#include "translate_test_util.h"

namespace om::testing {
namespace {

// Displayed message of a text that must be refused; an accepted text is reported with its input
// and yields an empty string. The kind is not checked, because some builder refusals come without
// the 'translation error' prefix.
std::string read_error(const std::string& text) {
  auto r = read_mps(text);
  if (r) {
    ADD_FAILURE() << "read: " << text;
    return "";
  }
  return r.error().display();
}

// Coefficients by variable name.
std::vector<std::pair<std::string, double>> named(
    const MpsSections& s, const std::vector<std::pair<uint32_t, double>>& c) {
  std::vector<std::pair<std::string, double>> out;
  // Ids index s.variables.names(), so each pair gets its name while the order of c is kept.
  for (const auto& [id, v] : c) out.emplace_back(s.variables.names()[id], v);
  return out;
}

// Objective row obj and less-equal row c1 up to the COLUMNS heading, a prefix for cases about
// later sections.
const char* kHead = "NAME m\nROWS\n N obj\n L c1\nCOLUMNS\n";

// Every refusal of the section reader, with its input.
TEST(MpsSections, Refusals) {
  // Among these, an empty file and a file holding only a comment both fail for want of an
  // objective row, numbers such as 1,5, 0x10 and 1_000 are refused, and bound types are read in
  // any case but named in upper case ('lo' is reported as LO).
  const std::pair<std::string, const char*> cases[] = {
      {"", "translation error: No objective row found in MPS file"},
      {"* comment\nENDATA\n", "translation error: No objective row found in MPS file"},
      {"N obj\nROWS\n", "translation error: Unexpected content before first section: N obj"},
      {"NAME m\nQCMATRIX\n", "translation error: QCMATRIX section requires constraint name"},
      {"OBJSENSE\n MAXIMISE\n", "translation error: Unexpected sense: MAXIMISE"},
      {"ROWS\n N\n", "translation error: Invalid ROWS line: N"},
      {"ROWS\n X c1\n", "translation error: Invalid row type 'X'"},
      {"ROWS\n ÿ c1\n", "translation error: Invalid row type 'ÿ'"},
      {std::string(kHead) + " x obj\n", "translation error: Invalid COLUMNS line: x obj"},
      {std::string(kHead) + " x obj 1,5\n", "translation error: Invalid coefficient: 1,5"},
      {std::string(kHead) + " x obj 1 c1 0x10\n", "translation error: Invalid coefficient: 0x10"},
      {std::string(kHead) + "RHS\n RHS1 c1\n", "translation error: Invalid RHS line: RHS1 c1"},
      {std::string(kHead) + "RHS\n RHS1 c1 1_000\n", "translation error: Invalid RHS value: 1_000"},
      {std::string(kHead) + "RHS\nRANGES\n",
       "translation error: MPS files with a RANGES section are not supported"},
      {std::string(kHead) + "BOUNDS\n UP BND\n", "translation error: Invalid BOUNDS line: UP BND"},
      {std::string(kHead) + "BOUNDS\n XX BND x\n", "translation error: Invalid bound type: XX"},
      {std::string(kHead) + "BOUNDS\n UP BND x\n",
       "translation error: Missing value for UP bound: UP BND x"},
      {std::string(kHead) + "BOUNDS\n lo BND x\n",
       "translation error: Missing value for LO bound: lo BND x"},
      {std::string(kHead) + "BOUNDS\n FX BND x\n",
       "translation error: Missing value for FX bound: FX BND x"},
      {std::string(kHead) + "BOUNDS\n LI BND x\n",
       "translation error: Missing value for LI bound: LI BND x"},
      {std::string(kHead) + "BOUNDS\n UI BND x\n",
       "translation error: Missing value for UI bound: UI BND x"},
      {std::string(kHead) + "BOUNDS\n UP BND x five\n",
       "translation error: Invalid bound value: five"},
      {std::string(kHead) + "QUADOBJ\n x y\n",
       "translation error: Invalid quadratic line (expected 3 parts): x y"},
      {std::string(kHead) + "QCMATRIX c1\n x y z\n",
       "translation error: Invalid quadratic coefficient: z"},
      {"ROWS\n L c1\nENDATA\n", "translation error: No objective row found in MPS file"},
      {"ROWS\n N obj\nROWS extra\n", "translation error: Invalid row type 'R'"},
      // The sense word on the header line is read in any case; an unknown one is refused.
      {"OBJSENSE MAXIMISE\n", "translation error: Unexpected sense: MAXIMISE"},
      {"OBJSENSE MAX MIN\n", "translation error: Unexpected sense: MAX MIN"},
      // Surplus fields: names with spaces (fixed-format MPS) would shift every field after them.
      {"ROWS\n N obj\n L LIM 1\n", "translation error: Invalid ROWS line: L LIM 1"},
      {std::string(kHead) + " x obj 1 c1\n", "translation error: Invalid COLUMNS line: x obj 1 c1"},
      {std::string(kHead) + " MY X obj 1 c1 2\n",
       "translation error: Invalid COLUMNS line: MY X obj 1 c1 2"},
      {std::string(kHead) + "RHS\n RHS1 c1 1 obj\n",
       "translation error: Invalid RHS line: RHS1 c1 1 obj"},
      {std::string(kHead) + "BOUNDS\n UP BND MY X 1\n",
       "translation error: Invalid BOUNDS line: UP BND MY X 1"},
      {std::string(kHead) + "QUADOBJ\n x y 1 2\n",
       "translation error: Invalid quadratic line (expected 3 parts): x y 1 2"},
      // Duplicates, whose value readers choose differently.
      {"ROWS\n N obj\n L c1\n G c1\n", "translation error: Duplicate row name: c1"},
      {std::string(kHead) + " x obj 1\n x c1 2 obj 3\n",
       "translation error: Duplicate COLUMNS entry for variable 'x' in row 'obj'"},
      {std::string(kHead) + " x c1 1\nRHS\n R1 c1 1\n R2 c1 2\n",
       "translation error: Duplicate RHS entry for row 'c1'"},
      // Markers and sections of other dialects.
      {std::string(kHead) + " S1 'MARKER' 'SOSORG'\n",
       "translation error: Unsupported marker: 'SOSORG'"},
      {std::string(kHead) + "SOS\n",
       "translation error: MPS files with a SOS section are not supported"},
      {std::string(kHead) + "QMATRIX\n",
       "translation error: MPS files with a QMATRIX section are not supported"},
      {"NAME m\nQSECTION OBJ\n",
       "translation error: MPS files with a QSECTION section are not supported"},
      {"NAME m\nobjname cost\n",
       "translation error: MPS files with a OBJNAME section are not supported"},
  };
  // Each text is read on its own; the trace names the input of a failing case.
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_error(text), message);
  }
}

TEST(MpsSections, Record) {
  // The input holds CRLF after a comment, a NAME of several words, a later bare NAME, the sense on
  // the line after OBJSENSE, a lower-case rows heading, LE and lower-case g row types, a second N
  // row, quoted and unquoted markers, a tab separator, a signed mantissa with no leading digit,
  // entries for rows that are not constraints, an indented NAMEPLATE column and text after ENDATA.
  MpsSections s =
      ok(parse_mps_sections("* a comment\r\n"
                            "NAME first words here\n"
                            "NAME\n"
                            "OBJSENSE\n"
                            "    max\n"
                            "rows\n"
                            " N  obj\n"
                            " LE c1\n"
                            " g  c2\n"
                            " E  c3\n"
                            " N  other\n"
                            "COLUMNS\n"
                            " MARKER 'MARKER' 'INTORG'\n"
                            " i obj 1 c1 2\n"
                            " i c2 3\n"
                            " MARKER MARKER INTEND\n"
                            " x\tobj   +.5e1\n"
                            " x * 2\n"
                            " x MARKERS 5\n"
                            " NAMEPLATE obj 1\n"
                            " x undeclared 4 other 9\n"
                            "RHS\n"
                            " RHS1 obj 5 c1 -inf\n"
                            " RHS1 other 7\n"
                            "BOUNDS\n"
                            " UP BND x -3\n"
                            " FR BND f 99\n"
                            " BV BND b\n"
                            " LI BND k 2\n"
                            "QUADOBJ\n"
                            " x x 4\n"
                            " x i 4\n"
                            "QCMATRIX c2\n"
                            " x x 4\n"
                            "ENDATA\n"
                            "garbage that is never read $$$\n"));
  // Only the first word of the first NAME line is kept; the bare NAME after it changes nothing.
  EXPECT_EQ(s.name, "first");
  EXPECT_EQ(s.sense, Sense::Max);
  // The RHS entry of the objective row becomes the constant as written, 5; in MpsBuilder.Models
  // the same kind of entry turns into -5 in the model.
  EXPECT_EQ(s.objective_constant, 5);
  // Only c1, c2 and c3 are constraints; the N row other is not, and its RHS of 7 is dropped.
  ASSERT_EQ(s.constraints.size(), 3u);
  EXPECT_EQ(s.constraints[0].name, "c1");
  EXPECT_EQ(s.constraints[0].type, MpsRowType::L);
  // An RHS of -inf is accepted as negative infinity; c3 has no RHS entry and gets 0.
  EXPECT_EQ(s.constraints[0].rhs, -kInf);
  EXPECT_EQ(s.constraints[1].type, MpsRowType::G);
  EXPECT_EQ(s.constraints[2].type, MpsRowType::E);
  EXPECT_EQ(s.constraints[2].rhs, 0);
  EXPECT_EQ(named(s, s.constraints[1].coefficients),
            (std::vector<std::pair<std::string, double>>{{"i", 3}}));
  // Objective entries keep file order, +.5e1 reads as 5, and x's entries in rows *, MARKERS,
  // undeclared and other appear nowhere in what is checked here.
  EXPECT_EQ(named(s, s.objective_coefficients),
            (std::vector<std::pair<std::string, double>>{{"i", 1}, {"x", 5}, {"NAMEPLATE", 1}}));
  // Variables come from COLUMNS only (i, x and NAMEPLATE); f, b and k, named only in BOUNDS, are
  // not counted.
  EXPECT_EQ(s.variables.size(), 3u);
  // Integer names come both from the INTORG block (i) and from LI bounds (k); x, read after
  // INTEND, is not integer.
  EXPECT_EQ(s.integer_variables.count("i"), 1u);
  EXPECT_EQ(s.integer_variables.count("k"), 1u);
  EXPECT_EQ(s.integer_variables.count("x"), 0u);
  // An integer from the marker block with no bound line gets upper bound 1.
  EXPECT_EQ(s.bounds["i"].upper, Bound::number(1));
  // UP with a negative value leaves the lower bound at 0, so x ends with lower 0 above upper -3.
  EXPECT_EQ(s.bounds["x"].lower, Bound::number(0));
  EXPECT_EQ(s.bounds["x"].upper, Bound::number(-3));
  // FR sets an unbounded lower bound and ignores its value of 99.
  EXPECT_EQ(s.bounds["f"].lower, Bound::unbounded());
  EXPECT_EQ(s.binary_variables.count("b"), 1u);
  ASSERT_EQ(s.quadratic_objective.size(), 2u);
  // The diagonal QUADOBJ entry x x 4 is halved to 2, while the off-diagonal x i 4 keeps 4.
  EXPECT_EQ(s.quadratic_objective[0].coefficient, 2);
  EXPECT_EQ(s.quadratic_objective[1].coefficient, 4);
  // QCMATRIX entries are not halved: x x 4 stays 4.
  EXPECT_EQ(s.quadratic_constraints["c2"][0].coefficient, 4);
}

TEST(MpsSections, SenseAndHeaders) {
  auto sense = [](const std::string& text) { return ok(parse_mps_sections(text)).sense; };
  const std::string rows = "ROWS\n N obj\n";
  // The sense may follow OBJSENSE on the same line, in any case and as a whole word.
  EXPECT_EQ(sense("OBJSENSE MAX\n" + rows), Sense::Max);
  EXPECT_EQ(sense("OBJSENSE max\n" + rows), Sense::Max);
  EXPECT_EQ(sense("OBJSENSE Maximize\n" + rows), Sense::Max);
  // A later OBJSENSE overrides an earlier one.
  EXPECT_EQ(sense("OBJSENSE MAX\nOBJSENSE\n minimize\n" + rows), Sense::Min);
  // After a sense on the header line an indented MIN changes nothing; after a bare header the last
  // indented word wins.
  EXPECT_EQ(sense("OBJSENSE MAX\n MIN\n" + rows), Sense::Max);
  EXPECT_EQ(sense("OBJSENSE\n MAX\n MIN\n" + rows), Sense::Min);
  // A bare NAME after NAME a keeps a, and NAME may come after ROWS.
  EXPECT_EQ(ok(parse_mps_sections(rows + "NAME a\nNAME\n")).name, "a");
  // An indented keyword is data: a column named NAMEPLATE, a row named ROWS.
  MpsSections s = ok(parse_mps_sections("ROWS\n N obj\n E ROWS\nCOLUMNS\n NAMEPLATE ROWS 1\n"));
  EXPECT_EQ(s.constraints.at(0).name, "ROWS");
  // No NAME heading was given, so there is no name.
  EXPECT_EQ(s.name, std::nullopt);
  // A column whose name starts a line is read as a header (the NAME section), as written.
  MpsSections h = ok(parse_mps_sections("ROWS\n N obj\nCOLUMNS\nNAMEPLATE obj 1\n"));
  EXPECT_EQ(h.name, "obj");
  EXPECT_EQ(h.variables.size(), 0u);
  // The first N row is the objective, with its own right-hand side.
  MpsSections n =
      ok(parse_mps_sections("ROWS\n N b\n N a\nCOLUMNS\n x a 1 b 2\nRHS\n R a 3 b 4\n"));
  EXPECT_EQ(named(n, n.objective_coefficients),
            (std::vector<std::pair<std::string, double>>{{"x", 2}}));
  // The objective takes coefficient 2 and RHS 4 from b, the first N row; a's values are dropped.
  EXPECT_EQ(n.objective_constant, 4);
}

TEST(MpsBuilder, Models) {
  Model m = ok(read_mps(
      "ROWS\n N obj\n G c\nCOLUMNS\n x10 obj 1\n X2 c 1\n x1 obj 0\n"
      " MARKER 'MARKER' 'INTORG'\n m obj 1\n u obj 1\n f obj 1\n MARKER 'MARKER' 'INTEND'\n"
      " r obj 1\n b obj 1\n l obj 1\n"
      "RHS\n R obj 5\n R c 2\n"
      "BOUNDS\n UP B u 10\n FR B f\n BV B b\n LI B l 0\n UI B l 1\n LO B r -1\n BV B only\n"
      "QUADOBJ\n r r 4\n b b 4\n r b 1\n"
      "QCMATRIX c\n r b 2\n b r 2\n"));
  std::vector<std::string> names;
  for (const VarRef& v : environment_variables(m.environment))
    names.push_back(ok(variable_name(v)));
  // environment_variables lists names in byte order (upper case before lower, x1 before x10), not
  // file order, and 'only', named just in BOUNDS, is absent.
  EXPECT_EQ(names, (std::vector<std::string>{"X2", "b", "f", "l", "m", "r", "u", "x1", "x10"}));
  // With no NAME section the model is called unnamed.
  EXPECT_EQ(m.name, "unnamed");
  // An integer with no bound line, like m, gets [0, 1] and becomes binary; u, with UP 10, stays
  // integer in [0, 10].
  EXPECT_EQ(info(m.environment, "m").vtype, Vtype::Binary);
  EXPECT_EQ(info(m.environment, "u").vtype, Vtype::Integer);
  EXPECT_EQ(info(m.environment, "u").bounds, (Bounds{Bound::number(0), Bound::number(10)}));
  EXPECT_EQ(info(m.environment, "f").bounds, (Bounds{Bound::unbounded(), Bound::unbounded()}));
  // l has LI 0 and UI 1, so it also becomes binary.
  EXPECT_EQ(info(m.environment, "l").vtype, Vtype::Binary);
  EXPECT_EQ(info(m.environment, "r").bounds, (Bounds{Bound::number(-1), Bound::unbounded()}));
  // A continuous column with no bound line, like x10, gets [0, inf).
  EXPECT_EQ(info(m.environment, "x10").bounds, (Bounds{Bound::number(0), Bound::unbounded()}));
  EnvHandle env = m.environment;
  auto v = [&](const char* name) { return ok(environment_get_variable(env, name)); };
  // Expected objective: RHS obj 5 gives constant -5, x1's coefficient 0 leaves no term, b's linear
  // 1 plus the halved b b 4 gives 3, r r 4 is halved to 2 r*r, and r b 1 is kept once.
  Expression want = sum(sum(lin(env,
                                {{v("x10"), 1},
                                 {v("m"), 1},
                                 {v("u"), 1},
                                 {v("f"), 1},
                                 {v("r"), 1},
                                 {v("b"), 3},
                                 {v("l"), 1}},
                                -5),
                            times(v("r"), v("r"), 2)),
                        times(v("r"), v("b"), 1));
  EXPECT_TRUE(expression_equal_contents_both(m.objective, want)) << expression_debug(m.objective);
  // The one constraint c: X2 plus the two QCMATRIX entries r b 2 and b r 2 summed to 4 r*b, with
  // RHS 2.
  const Constraint& c = m.constraints.begin()->constraint;
  EXPECT_TRUE(expression_equal_contents_both(
      c.lhs, sum(lin(env, {{v("X2"), 1}}), times(v("r"), v("b"), 4))));
  EXPECT_EQ(c.rhs, 2);
}

TEST(MpsBuilder, Refusals) {
  const std::string head = "ROWS\n N obj\nCOLUMNS\n x obj 1\n";
  // Builder refusals: integer bounds must be whole and binary bounds must stay 0 and 1; the last
  // three messages, for an unknown quadratic column and for invalid names, come without the
  // 'translation error' prefix.
  const std::pair<std::string, const char*> cases[] = {
      {head + "BOUNDS\n LI B x 2.5\n",
       "translation error: Invalid bound for integer variable 'x'. Is 2.5, expected integer"},
      {head + "BOUNDS\n BV B x\n UP B x 2\n",
       "translation error: Invalid upper bound for binary variable 'x'. Is 2, expected 1"},
      {head + "BOUNDS\n BV B x\n LO B x -1\n",
       "translation error: Invalid lower bound for binary variable 'x'. Is -1, expected 0"},
      {head + "QUADOBJ\n x y 1\n", "variable does not exist: y"},
      {"ROWS\n N obj\n L 1R\nCOLUMNS\n x 1R 1\n",
       "constraint name invalid: constraint names must start with an alphabetical character, is "
       "1"},
      {"ROWS\n N obj\nCOLUMNS\n x.1 obj 1\n",
       "variable name 'x.1' invalid: must only contain alphanumeric characters, '_', ',', ')' or "
       "'('"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(read_error(text), message);
  }
  // FR after BV is accepted.
  EXPECT_TRUE(read_mps(head + "BOUNDS\n BV B x\n FR B x\n"));
}

// ---------------------------------------------------------------------------------------------
// Round trips of random models through the writer and the reader.

TEST(MpsRoundTrip, RandomModels) {
  // A fixed seed gives the same 300 models on every run.
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> count(1, 8);
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_int_distribution<int> small(-20, 20);
  // Quarters from -5 to 5, which doubles hold exactly.
  auto number = [&] { return small(rng) / 4.0; };
  for (int round = 0; round < 300; ++round) {
    EnvHandle env = EnvHandle::make();
    std::vector<VarRef> vars;
    const int n = count(rng);
    for (int k = 0; k < n; ++k) {
      // Odd k gives x<k> and even k gives y(<k>), so balanced parentheses go through both the
      // writer and the reader.
      const std::string name =
          std::string(k % 2 ? "x" : "y(") + std::to_string(k) + (k % 2 ? "" : ")");
      switch (pick(rng)) {
        case 0:
          vars.push_back(add_var(env, name, Vtype::Binary));
          break;
        // Integer: lower bound -1 to -4 or none, upper bound 2 to 5 or none, each set with three
        // chances in four.
        case 1: {
          std::optional<double> lo;
          if (pick(rng) != 0) lo = -(pick(rng) + 1);
          std::optional<double> up;
          if (pick(rng) != 0) up = pick(rng) + 2;
          vars.push_back(add_bounded(env, name, Vtype::Integer, lo, up));
          break;
        }
        // Real: lower bound in [-5, 5] or none, upper bound in [5, 15] or none, so a set lower
        // bound never exceeds a set upper bound.
        default: {
          std::optional<double> lo;
          if (pick(rng) != 0) lo = number();
          std::optional<double> up;
          if (pick(rng) != 0) up = 10 + number();
          vars.push_back(add_bounded(env, name, Vtype::Real, lo, up));
        }
      }
    }
    // n is at least 1, so vars is never empty and this range is valid.
    std::uniform_int_distribution<size_t> which(0, vars.size() - 1);
    // Three linear terms on random variables, repeats allowed, plus one product term when quad is
    // set.
    auto expression = [&](bool quad) {
      Expression e(env);
      for (int k = 0; k < 3; ++k)
        ok(expression_add_variable_in_place(e, vars[which(rng)], number()));
      if (quad) e = sum(std::move(e), times(vars[which(rng)], vars[which(rng)], number()));
      return e;
    };
    // The sense is Max one time in four.
    Model m = model_new("m" + std::to_string(round), pick(rng) ? Sense::Min : Sense::Max, env);
    m.objective = expression(pick(rng) == 0);
    expression_add_constant(m.objective, number());
    for (int k = 0; k < count(rng) - 1; ++k) {
      // pick % 3 gives comparator values 0 to 2; the constraints are named r0, r1 and so on.
      add_named(m, expression(pick(rng) == 0), static_cast<Comparator>(pick(rng) % 3), number(),
                "r" + std::to_string(k));
    }
    // Tracing the text shows the whole written file when a round fails.
    const std::string text = ok(write_mps(m));
    SCOPED_TRACE(text);
    Model back = ok(read_mps(text));
    // The reader gives integer variables bounded to [0, 1] the binary type.
    for (const VarRef& v : ok(model_variable_refs(m))) {
      const VarInfo i = info(m.environment, ok(variable_name(v)));
      // For a [0, 1] integer only the type read back is checked, and goto skips the full
      // comparison for this round.
      if (i.vtype == Vtype::Integer && i.bounds == Bounds{Bound::number(0), Bound::number(1)}) {
        EXPECT_EQ(info(back.environment, ok(variable_name(v))).vtype, Vtype::Binary);
        goto next;
      }
    }
    // Every other model must come back equal to the original.
    expect_same_model(m, back);
  next:;
  }
}

}  // namespace
}  // namespace om::testing
