/*
 * Tests that write_mps turns a model into fixed MPS text. A worked model is compared with a golden
 * file, and small models pin the header and the handling of a constant objective. Number
 * formatting is checked through mps_number, along with its round trip through parse_number. One
 * model pins the layout of columns, markers, bounds and quadratic sections, and models the format
 * cannot hold are refused with exact messages. Each test makes its variables in an environment
 * before building the model from it.
 */
#include "translate/mps_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "translate/text_rules.h"
#include "translate_test_util.h"

namespace om::testing {
namespace {

// Unwraps the result of write_mps so each test compares plain text.
std::string write(const Model& m) { return ok(write_mps(m)); }

TEST(MpsWriter, WorkedDocument) {
  EnvHandle env = EnvHandle::make();
  VarRef x = add_var(env, "x", Vtype::Binary);
  VarRef n = add_bounded(env, "n", Vtype::Integer, 0.0, 10.0);
  VarRef y = add_bounded(env, "y", Vtype::Real, -1.0, 2.5);
  Model m = model_new("demo", Sense::Min, env);
  // Objective 2x + 3n - y + 7 + 4xy + 1.5n², with the constraint x + n + 2y <= 8 below, covers a
  // binary, a bounded integer and a bounded real variable.
  m.objective = sum(sum(lin(env, {{x, 2}, {n, 3}, {y, -1}}, 7), times(x, y, 4)), times(n, n, 1.5));
  add_named(m, lin(env, {{x, 1}, {n, 1}, {y, 2}}), Comparator::Le, 8, "c0");
  // The Python tests compare with the same file.
  EXPECT_EQ(write(m), test_data("golden/worked.mps"));
}

TEST(MpsWriter, SmallModels) {
  EnvHandle env = EnvHandle::make();
  Model m = model_new(std::nullopt, Sense::Min, env);
  // With no name the NAME line reads "unnamed", and a model with no rows or columns still writes
  // every section header through ENDATA, with only the OBJ row.
  EXPECT_EQ(write(m),
            "NAME          unnamed\nOBJSENSE\n MIN\nROWS\n N  OBJ\nCOLUMNS\nRHS\nBOUNDS\nENDATA");
  m.sense = Sense::Max;
  m.name = "";
  // The first 31 characters cover the NAME line, which has nothing after its padding for an empty
  // name, and the MAX sense.
  EXPECT_EQ(write(m).substr(0, 31), "NAME          \nOBJSENSE\n MAX\nRO");
  m.objective = constant(env, -0.5);
  // A constant objective of -0.5 is written with its sign flipped, as 0.5 on the OBJ row of RHS.
  EXPECT_NE(write(m).find("\n    RHS1      OBJ  0.5\n"), std::string::npos);
}

TEST(MpsWriter, NumberForms) {
  // Integral values keep a ".0" and no value uses an exponent; 5e-17 prints as zero with its sign
  // kept, while 1e-7 keeps its digit, and 0.30000000000000004 keeps all its digits.
  const std::pair<double, const char*> cases[] = {
      {3, "3.0"},     {-7, "-7.0"},        {1e20, "100000000000000000000.0"},
      {5e-17, "0.0"}, {-5e-17, "-0.0"},    {2.5, "2.5"},
      {0.1, "0.1"},   {1e-7, "0.0000001"}, {0.30000000000000004, "0.30000000000000004"},
      {kNaN, "NaN"},  {kInf, "inf"},       {-kInf, "-inf"},
  };
  for (const auto& [x, text] : cases) EXPECT_EQ(mps_number(x), text) << text;
}

// From 2^53 on, integral values are written with every digit of their exact value, never the
// shortest digits that read back (which end in zeros that the value does not have).
TEST(MpsWriter, LargeIntegralNumbersAreExact) {
  const std::pair<double, const char*> cases[] = {
      {0x1p53 - 1, "9007199254740991.0"},
      {0x1p53, "9007199254740992.0"},
      {0x1p53 + 2, "9007199254740994.0"},
      {0x1p70, "1180591620717411303424.0"},
      {-0x1p60, "-1152921504606846976.0"},
      {1e23, "99999999999999991611392.0"},
      {1.7976931348623157e308,
       "17976931348623157081452742373170435679807056752584499659891747680315726078002853876058955"
       "86327668781715404589535143824642343213268894641827684675467035375169860499105765512820762"
       "45490090389328944075868508455133942304583236903222948165808559332123348274797826204144723"
       "168738177180919299881250404026184124858368.0"},
  };
  for (const auto& [x, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(mps_number(x), text);
    // Each exact text must also read back to the same double.
    EXPECT_EQ(parse_number(mps_number(x)), x);
  }
}

// Columns come out in byte order of names, so a10 precedes a2 and b, although the variables are
// added as b, a10, a2.
TEST(MpsWriter, OrdersMarkersAndBounds) {
  EnvHandle env = EnvHandle::make();
  // b and a10, made by add_var, get LI 0.0 lines in BOUNDS; the real a2 gets none.
  VarRef b = add_var(env, "b", Vtype::Integer);
  VarRef a10 = add_var(env, "a10", Vtype::Integer);
  VarRef a2 = add_var(env, "a2", Vtype::Real);
  // Integer d fixed at 3 gets one FX line, while real q with the same bounds gets separate LO and
  // UP lines.
  VarRef d = add_bounded(env, "d", Vtype::Integer, 3.0, 3.0);
  VarRef q = add_bounded(env, "q", Vtype::Real, 3.0, 3.0);
  // No lower bound with an upper bound of 4 gives an MI line followed by UP; the integer fi with
  // neither bound gives FR.
  VarRef only_quad = add_bounded(env, "oq", Vtype::Real, std::nullopt, 4.0);
  VarRef free_int = add_bounded(env, "fi", Vtype::Integer, std::nullopt, std::nullopt);
  Model m = model_new("m", Sense::Min, env);
  m.objective =
      sum(lin(env, {{b, 1}, {a10, 1}, {a2, 1}, {d, 1}, {q, 0}}), times(only_quad, only_quad, 1));
  add_named(m, sum(lin(env, {{free_int, 1}}), times(q, a2, 3)), Comparator::Ge, 0, "c2");
  // The objective square 1·oq² is written as 2.0 in QUADOBJ, the constraint square 2·q² stays 2.0
  // in QCMATRIX, and the cross term 3·q·a2 in c2 splits into two 1.5 entries.
  add_named(m, times(q, q, 2), Comparator::Eq, 0, "c10");
  const std::string text = write(m);
  // Integer columns sit between INTORG and INTEND markers, one pair per run of adjacent integers.
  // A column with only a zero or only a quadratic coefficient still gets an OBJ 0.0 line, and a2,
  // used in c2 only quadratically, has no c2 line. RHS writes zero right sides in the order the
  // constraints were added, while the QCMATRIX blocks come c10 before c2.
  EXPECT_NE(text.find("COLUMNS\n"
                      "    MARK0000  'MARKER'                 'INTORG'\n"
                      "    a10  OBJ  1.0\n"
                      "    MARK0000  'MARKER'                 'INTEND'\n"
                      "    a2  OBJ  1.0\n"
                      "    MARK0000  'MARKER'                 'INTORG'\n"
                      "    b  OBJ  1.0\n"
                      "    d  OBJ  1.0\n"
                      "    fi  c2  1.0\n"
                      "    MARK0000  'MARKER'                 'INTEND'\n"
                      "    oq  OBJ  0.0\n"
                      "    q  OBJ  0.0\n"
                      "RHS\n"
                      "    RHS1      c2  0.0\n"
                      "    RHS1      c10  0.0\n"
                      "BOUNDS\n"
                      " LI BND1      b  0.0\n"
                      " LI BND1      a10  0.0\n"
                      " FX BND1      d  3.0\n"
                      " MI BND1      oq\n"
                      " UP BND1      oq  4.0\n"
                      " FR BND1      fi\n"
                      " LO BND1      q  3.0\n"
                      " UP BND1      q  3.0\n"
                      "QUADOBJ\n"
                      "    oq  oq  2.0\n"
                      "QCMATRIX   c10\n"
                      "    q  q  2.0\n"
                      "QCMATRIX   c2\n"
                      "    a2  q  1.5\n"
                      "    q  a2  1.5\n"
                      "ENDATA"),
            std::string::npos)
      << text;
}

// Each case starts from a new environment and a model named "m", so one case cannot affect the
// next.
TEST(MpsWriter, Refusals) {
  struct Case {
    const char* what;
    std::function<void(Model&, const EnvHandle&)> build;
    const char* message;
  };
  const Case cases[] = {
      {"spin, even unused", [](Model&, const EnvHandle& env) { add_var(env, "s", Vtype::Spin); },
       "translation error: MPS files cannot contain variables of type Spin"},
      {"inverted binary",
       [](Model&, const EnvHandle& env) { ok(variable_invert(add_var(env, "x", Vtype::Binary))); },
       "translation error: MPS files cannot contain variables of type InvertedBinary"},
      {"spin before higher order",
       [](Model& m, const EnvHandle& env) {
         VarRef a = add_var(env, "a", Vtype::Real);
         // The unused Spin variable is reported rather than the cubic objective, so the vtype
         // check comes first.
         add_var(env, "s", Vtype::Spin);
         m.objective = mul(times(a, a, 1), var(a));
       },
       "translation error: MPS files cannot contain variables of type Spin"},
      {"higher-order objective",
       [](Model& m, const EnvHandle& env) {
         VarRef a = add_var(env, "a", Vtype::Real);
         // Multiplying a·a by a gives a cubic term.
         m.objective = mul(times(a, a, 1), var(a));
       },
       "translation error: MPS files cannot contain higher-order objective terms"},
      {"higher-order constraint",
       [](Model& m, const EnvHandle& env) {
         VarRef a = add_var(env, "a", Vtype::Real);
         add_named(m, mul(times(a, a, 1), var(a)), Comparator::Le, 1, "c");
       },
       "translation error: MPS files cannot contain higher-order constraint terms"},
      {"model name with a space", [](Model& m, const EnvHandle&) { m.name = "my model"; },
       "translation error: MPS files cannot contain names with white space: model 'my model'"},
      {"constraint name with a space",
       [](Model& m, const EnvHandle& env) {
         add_named(m, lin(env, {{add_var(env, "x", Vtype::Real), 1}}), Comparator::Le, 1, "a b");
       },
       "translation error: MPS files cannot contain names with white space: constraint 'a b'"},
      {"constraint named OBJ",
       [](Model& m, const EnvHandle& env) {
         // OBJ is refused as a constraint name because it is the name of the objective row.
         add_named(m, lin(env, {{add_var(env, "x", Vtype::Real), 1}}), Comparator::Le, 1, "OBJ");
       },
       "translation error: MPS files cannot contain the constraint name 'OBJ': it would be read "
       "as the objective row or a marker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EnvHandle env = EnvHandle::make();
    Model m = model_new("m", Sense::Min, env);
    c.build(m, env);
    auto r = write_mps(m);
    // ASSERT ends the case on success before r.error() is read.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), c.message);
  }
}

}  // namespace
}  // namespace om::testing
