#include "io/text_environment.h"

#include "core/u128.h"

namespace om {

std::string environment_text(const Environment& env, const RenderMode& mode) {
  require_plain(mode, "cannot format Environment for PySol opts");
  std::string out = "Environment ";
  out += u128_to_decimal(env.id());
  out += "\n  ";
  bool first = true;
  env.for_each([&](VarIdx, const Variable& var) {
    if (!first) out += ", ";
    out += var.name;
    first = false;
  });
  return out;
}

}  // namespace om
