/*
 * Builds and copies Model values. model_new fills a fresh model around a given environment, and
 * model_deep_clone rebuilds one on a cloned environment, pointing every copied expression at the
 * clone.
 */
#include "core/model.h"

#include <utility>

namespace om {

std::string_view sense_text(Sense sense) {
  switch (sense) {
    case Sense::Min:
      return "Minimize";
    case Sense::Max:
      return "Maximize";
  }
  // Reached only for a Sense value outside its two enumerators, such as one cast from another
  // integer.
  internal_failure("sense out of range");
}

Model model_new(std::optional<std::string> name, Sense sense, EnvHandle env) {
  Model m;
  m.name = name ? std::move(*name) : std::string("unnamed");
  // The objective is built on env before env is moved into the model; in the other order it would
  // get a moved-from handle.
  m.objective = Expression(env);
  m.environment = std::move(env);
  m.sense = sense;
  return m;
}

Model model_new_with_environment(std::optional<std::string> name) {
  return model_new(std::move(name), Sense::Min, EnvHandle::make());
}

Model model_deep_clone(const Model& model) {
  Model out;
  out.environment = environment_deep_clone(model.environment);
  out.name = model.name;
  out.sense = model.sense;
  out.objective = clone_expression(model.objective);
  // Copied expressions are pointed at the cloned environment; their indices stay valid because the
  // clone keeps them.
  out.objective.envidx = out.environment;
  out.constraints.reserve(model.constraints.size());
  for (const auto& entry : model.constraints) {
    Constraint c = entry.constraint;
    c.lhs.envidx = out.environment;
    // Stored under the source key, so names and order match the source.
    out.constraints.insert(entry.key, std::move(c));
  }
  return out;
}

}  // namespace om
