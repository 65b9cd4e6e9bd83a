/*
 * Describes a model by the variable types, constraint comparators, degrees, variable count and
 * sense it uses, and checks one such description against the limits another requires. model_specs
 * and model_num_variables walk the variables with ModelVariables and return the walk's first
 * error. The type sets are bitmasks that display_set turns back into text, bit n as enum value n.
 */
#include "core/specs.h"

#include <algorithm>

#include "core/model_walks.h"

namespace om {

std::string_view ctype_text(Ctype ctype) {
  switch (ctype) {
    case Ctype::Unconstrained:
      return "Unconstrained";
    case Ctype::Equality:
      return "Equality";
    case Ctype::Inequality:
      return "Inequality";
    case Ctype::LessEqual:
      return "LessEqual";
    case Ctype::GreaterEqual:
      return "GreaterEqual";
  }
  internal_failure("constraint type out of range");
}

CtypeSet comparator_ctype_bit(Comparator c) {
  // The low byte of 0x100802 shifted by eight bits per comparator: 0x02, 0x08, 0x10.
  const unsigned shift = 8u * static_cast<unsigned>(c);
  // A shift above 16 would move past the three packed bytes, so comparator values above 2 are
  // refused rather than mapped to an empty set.
  if (shift > 16) internal_failure("comparator out of range");
  return static_cast<CtypeSet>((0x100802u >> shift) & 0xFFu);
}

Result<ModelSpecs> model_specs(const Model& model) {
  VtypeSet vtypes = 0;
  uint64_t count = 0;
  {
    ModelVariables walk(model);
    for (;;) {
      OM_ASSIGN_OR_RETURN(auto typed, walk.next_typed());
      if (!typed) break;
      vtypes |= vtype_bit(typed->second);
      ++count;
    }
  }
  CtypeSet ctypes = 0;
  // Stays 0 when the model has no constraints.
  uint64_t max_constraint_degree = 0;
  for (const auto& entry : model.constraints) {
    ctypes |= comparator_ctype_bit(entry.constraint.comparator);
    max_constraint_degree =
        std::max(max_constraint_degree, expression_degree(entry.constraint.lhs));
  }
  ModelSpecs specs;
  specs.vtypes = vtypes;
  specs.constraints = ctypes;
  specs.max_constraint_degree = max_constraint_degree;
  specs.max_degree = expression_degree(model.objective);
  specs.max_num_variables = count;
  specs.sense = model.sense;
  return specs;
}

Result<uint64_t> model_num_variables(const Model& model) {
  uint64_t count = 0;
  ModelVariables walk(model);
  for (;;) {
    OM_ASSIGN_OR_RETURN(auto typed, walk.next_typed());
    if (!typed) return count;
    ++count;
  }
}

Result<std::vector<Vtype>> model_vtypes(const Model& model) { return model_vtype_list(model); }

bool specs_satisfy(const ModelSpecs& tested, const ModelSpecs& required) {
  // A requirement left unset is always met; a set one needs the tested field to be present and
  // pass the test.
  auto met = [](const auto& t, const auto& r, auto&& ok) { return !r || (t && ok(*t, *r)); };
  auto equal = [](auto a, auto b) { return a == b; };
  // Every tested bit must also be in the required set: tested 0b011 against required 0b111 passes,
  // 0b100 against 0b011 fails.
  auto subset = [](uint8_t a, uint8_t b) { return (a & ~b) == 0; };
  auto at_most = [](uint64_t a, uint64_t b) { return a <= b; };
  return met(tested.sense, required.sense, equal) && met(tested.vtypes, required.vtypes, subset) &&
         met(tested.constraints, required.constraints, subset) &&
         met(tested.max_degree, required.max_degree, at_most) &&
         met(tested.max_constraint_degree, required.max_constraint_degree, at_most) &&
         met(tested.max_num_variables, required.max_num_variables, at_most);
}

namespace {

template <class Enum, class TextFn>
std::string display_set(uint8_t set, int members, TextFn text) {
  std::string out;
  // Bits are read in ascending order, and bits at or above members are ignored, so 0b1010 gives
  // text(1) | text(3) and an empty set gives an empty string.
  for (int n = 0; n < members; ++n) {
    if ((set & (1u << n)) == 0) continue;
    if (!out.empty()) out += " | ";
    out += text(static_cast<Enum>(n));
  }
  return out;
}

}  // namespace

std::string display_vtype_set(VtypeSet set) {
  return display_set<Vtype>(set, kNumVtypes, vtype_text);
}

std::string display_ctype_set(CtypeSet set) {
  return display_set<Ctype>(set, kNumCtypes, ctype_text);
}

}  // namespace om
