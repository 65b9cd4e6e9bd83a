// Model specifications, specs_satisfy and the set texts.
#include "core/specs.h"

#include <gtest/gtest.h>

#include "model_test_util.h"

namespace om {
namespace {

using testing::add_constraint;
using testing::mul;
using testing::ok;
using testing::scaled;
using testing::sum;
using testing::var;

class SpecsTest : public ::testing::Test, public testing::Vars {
 protected:
  // Each test gets a fresh maximizing model over the fixture's environment, so objectives and
  // constraints added in one test never reach another.
  Model m = model_new("m", Sense::Max, env);
};

// A model with no terms and no constraints still reports the sense it was built with, with both
// type sets empty and all three counts zero.
TEST_F(SpecsTest, EmptyModel) {
  ModelSpecs s = ok(model_specs(m));
  // The positional order is sense, variable types, constraint types, objective degree, constraint
  // degree, variable count; the Satisfy cases below bear out this order.
  EXPECT_EQ(s, (ModelSpecs{Sense::Max, VtypeSet{0}, CtypeSet{0}, 0, 0, 0}));
}

TEST_F(SpecsTest, ComputedFromTheModel) {
  // 2x·y + i with binary x, y and integer i.
  m.objective = sum(scaled(mul(var(x), var(y)), 2.0), var(i));
  add_constraint(m, var(r), Comparator::Ge, 0.0, "ge");
  // A product of three variables makes the constraint degree 3, while the objective's highest term
  // is the scaled pair, so the objective degree stays 2.
  add_constraint(m, mul(mul(var(r), var(q)), var(j)), Comparator::Eq, 1.0, "eq");
  add_constraint(m, var(nx), Comparator::Le, 1.0, "le");
  ModelSpecs s = ok(model_specs(m));
  EXPECT_EQ(s.sense, Sense::Max);
  EXPECT_EQ(display_vtype_set(*s.vtypes), "Binary | Integer | Real");
  // The constraint types are listed in bit order, not in the order they were added: GreaterEqual
  // was added first but is printed last.
  EXPECT_EQ(display_ctype_set(*s.constraints), "Equality | LessEqual | GreaterEqual");
  EXPECT_EQ(s.max_degree, 2u);
  EXPECT_EQ(s.max_constraint_degree, 3u);
  EXPECT_EQ(s.max_num_variables, 6u);  // x, y, i, r, q, j; never ~x
  // model_num_variables must agree with the count in the specs.
  EXPECT_EQ(ok(model_num_variables(m)), 6u);
  // Linear terms come before quadratic pairs.
  EXPECT_EQ(ok(model_vtypes(m)), (std::vector<Vtype>{Vtype::Integer, Vtype::Binary, Vtype::Real}));

  // An objective that names only the inverted variable adds to the degree but to neither the
  // variable count nor the type set.
  Model inverted_only = model_new("m", Sense::Min, env);
  inverted_only.objective = var(nx);
  ModelSpecs si = ok(model_specs(inverted_only));
  EXPECT_EQ(si.max_num_variables, 0u);
  EXPECT_EQ(si.vtypes, VtypeSet{0});
  EXPECT_EQ(si.max_degree, 1u);
}

// A tested spec meets a required one when the senses are equal, the tested sets lie within the
// required sets, and the tested numbers are at most the required ones. A field left unset in
// required is not checked.
TEST(Specs, Satisfy) {
  const ModelSpecs tested{Sense::Min, vtype_bit(Vtype::Binary), ctype_bit(Ctype::LessEqual), 2, 1,
                          10};
  // The what text is passed to SCOPED_TRACE, so a failing row names itself; met is the expected
  // result of specs_satisfy.
  struct Case {
    const char* what;
    ModelSpecs required;
    bool met;
  };
  const Case cases[] = {
      {"nothing required", {}, true},
      {"same", tested, true},
      {"other sense", {.sense = Sense::Max}, false},
      {"degree 2 meets 2", {.max_degree = 2}, true},
      {"degree 2 fails 1", {.max_degree = 1}, false},
      {"binary within binary|spin",
       {.vtypes = VtypeSet(vtype_bit(Vtype::Binary) | vtype_bit(Vtype::Spin))},
       true},
      {"binary not within integer", {.vtypes = vtype_bit(Vtype::Integer)}, false},
      {"constraints subset",
       {.constraints = CtypeSet(ctype_bit(Ctype::LessEqual) | ctype_bit(Ctype::Equality))},
       true},
      {"constraints not subset", {.constraints = ctype_bit(Ctype::Equality)}, false},
      {"constraint degree", {.max_constraint_degree = 0}, false},
      {"variables at most", {.max_num_variables = 10}, true},
      {"variables too many", {.max_num_variables = 9}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(specs_satisfy(tested, c.required), c.met);
  }
  // The empty set is within every set; a field missing from the tested side never meets.
  EXPECT_TRUE(specs_satisfy({.vtypes = VtypeSet{0}}, {.vtypes = vtype_bit(Vtype::Spin)}));
  // The tested side has no sense, so any required sense fails; in the same way no degree can be
  // shown to be within 100.
  EXPECT_FALSE(specs_satisfy({}, {.sense = Sense::Min}));
  EXPECT_FALSE(specs_satisfy({}, {.max_degree = 100}));
}

// Set bits are printed in bit order and joined by " | ". A value with the five low bits set names
// all five kinds, and zero gives the empty string.
TEST(Specs, SetTexts) {
  EXPECT_EQ(display_vtype_set(0), "");
  EXPECT_EQ(display_vtype_set(0x1F), "Binary | InvertedBinary | Spin | Integer | Real");
  EXPECT_EQ(display_ctype_set(0x1F),
            "Unconstrained | Equality | Inequality | LessEqual | GreaterEqual");
  EXPECT_EQ(display_ctype_set(ctype_bit(Ctype::Inequality)), "Inequality");
  // Each comparator maps to the constraint-type bit that model_specs records for a constraint
  // using it.
  EXPECT_EQ(comparator_ctype_bit(Comparator::Eq), ctype_bit(Ctype::Equality));
  EXPECT_EQ(comparator_ctype_bit(Comparator::Le), ctype_bit(Ctype::LessEqual));
  EXPECT_EQ(comparator_ctype_bit(Comparator::Ge), ctype_bit(Ctype::GreaterEqual));
}

}  // namespace
}  // namespace om
