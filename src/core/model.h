// Models: a name, a sense, an objective and a constraint collection over one environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/cell.h"
#include "core/constraint.h"
#include "core/environment.h"
#include "core/expression.h"

namespace om {

enum class Sense : uint8_t { Min = 0, Max = 1 };
// "Minimize", "Maximize".
std::string_view sense_text(Sense sense);

// A plain value; a Python model keeps one in a Shared<Model>. Copying it (the plain copy) copies
// name, objective, constraints and sense and shares the environment; model_deep_clone does not.
// Lock order: a model's cell before its environment's.
struct Model {
  std::string name;
  Expression objective;
  ConstraintCollection constraints;
  EnvHandle environment;
  Sense sense = Sense::Min;
};

using ModelHandle = Shared<Model>;

// Name "unnamed" when none is given; an empty objective and no constraints on `env`.
Model model_new(std::optional<std::string> name, Sense sense, EnvHandle env);
// The same with sense Min on a new environment of its own.
Model model_new_with_environment(std::optional<std::string> name);
// A copy on a deep copy of the environment (new identifier, same indices): nothing is shared
// afterwards. Reads the environment under its read lock; O(size of the model).
Model model_deep_clone(const Model& model);

}  // namespace om
