// Model specifications: the sense, the variable and constraint types, the degrees and the number
// of variables of a model, and whether one specification meets another.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "core/model.h"
#include "error/error.h"

namespace om {

enum class Ctype : uint8_t {
  Unconstrained = 0,
  Equality = 1,
  Inequality = 2,
  LessEqual = 3,
  GreaterEqual = 4,
};
inline constexpr int kNumCtypes = 5;
// "Unconstrained", "Equality", "Inequality", "LessEqual", "GreaterEqual".
std::string_view ctype_text(Ctype ctype);

// One-byte sets: bit n is the member with value n.
using VtypeSet = uint8_t;
using CtypeSet = uint8_t;
constexpr VtypeSet vtype_bit(Vtype v) {
  return static_cast<VtypeSet>(1u << static_cast<unsigned>(v));
}
constexpr CtypeSet ctype_bit(Ctype c) {
  return static_cast<CtypeSet>(1u << static_cast<unsigned>(c));
}
// Eq -> Equality, Le -> LessEqual, Ge -> GreaterEqual, as a set bit.
CtypeSet comparator_ctype_bit(Comparator c);

// Every field optional; a specification computed from a model has all of them.
struct ModelSpecs {
  std::optional<Sense> sense{};
  std::optional<VtypeSet> vtypes{};
  std::optional<CtypeSet> constraints{};
  std::optional<uint64_t> max_degree{};             // of the objective
  std::optional<uint64_t> max_constraint_degree{};  // largest left-hand side degree, 0 without any
  std::optional<uint64_t> max_num_variables{};  // distinct variables, inverted binary ones left out
  friend bool operator==(const ModelSpecs&, const ModelSpecs&) = default;
};

// The caller holds the model's read lock. VariableNotExisting (index) when a variable of the
// model is gone from its environment.
Result<ModelSpecs> model_specs(const Model& model);
Result<uint64_t> model_num_variables(const Model& model);
// The distinct variable types in order of first occurrence (the collected model type walk).
Result<std::vector<Vtype>> model_vtypes(const Model& model);

// Every field present in `required` is met by `tested` (absent in tested: not met): equal sense,
// subset type sets, numbers at most the required ones.
bool specs_satisfy(const ModelSpecs& tested, const ModelSpecs& required);

// Members in ascending value order joined by " | "; "" for the empty set.
std::string display_vtype_set(VtypeSet set);
std::string display_ctype_set(CtypeSet set);

}  // namespace om
