/*
 * Renders a variable reference as its str text or its representation; both accept only Plain mode
 * and fail internally when the reference has no environment. Each function copies the pieces it
 * needs out of the environment inside one read-lock scope and builds the text after that scope
 * closes. An index no longer found yields a deleted marker rather than an error.
 */
#include "io/text_variable.h"

#include "core/u128.h"
#include "error/error.h"

namespace om {

namespace {

// Both renderers give this message to `require_plain`, so a non-Plain mode fails with the same
// text.
constexpr std::string_view kNotPlain = "cannot format VarRef as Solution.";

}  // namespace

void append_variable_text(std::string& out, const VarRef& v, const RenderMode& mode) {
  require_plain(mode, kNotPlain);
  if (!v.env) internal_failure("variable without environment");
  // Name, bounds and type are read together under one lock, and copied out of it.
  std::string name;
  // These placeholders are overwritten before they are read, because a missing variable returns
  // early inside the lock scope.
  Vtype vtype = Vtype::Binary;
  Bounds bounds{Bound::unbounded(), Bound::unbounded()};
  {
    auto env = v.env.read();
    const Variable* var = env->find(v.idx);
    if (var == nullptr) {
      out += "<deleted>";
      return;
    }
    name = var->name;
    vtype = var->vtype;
    bounds = var->bounds;
  }
  out += name;
  out += ": ";
  out += vtype_text(vtype);
  // Only Integer and Real get a suffix, and it lists only the sides that hold numbers: a lower of
  // 0 alone gives "(lower=0)", and two unbounded sides give no parentheses at all.
  if (vtype != Vtype::Integer && vtype != Vtype::Real) return;
  if (bounds.lower.is_number() && bounds.upper.is_number()) {
    out += "(lower=";
    append_number_text_zero_unsigned(out, bounds.lower.value());
    out += ", upper=";
    append_number_text_zero_unsigned(out, bounds.upper.value());
    out += ')';
  } else if (bounds.lower.is_number()) {
    out += "(lower=";
    append_number_text_zero_unsigned(out, bounds.lower.value());
    out += ')';
  } else if (bounds.upper.is_number()) {
    out += "(upper=";
    append_number_text_zero_unsigned(out, bounds.upper.value());
    out += ')';
  }
}

std::string variable_text(const VarRef& v, const RenderMode& mode) {
  std::string out;
  append_variable_text(out, v, mode);
  return out;
}

void append_variable_repr_text(std::string& out, const VarRef& v, const RenderMode& mode) {
  require_plain(mode, kNotPlain);
  if (!v.env) internal_failure("variable without environment");
  std::string name;
  Vtype vtype = Vtype::Binary;
  // The environment identifier is read even when the variable is gone, because the deleted form
  // also names the environment.
  u128 env_id = 0;
  bool present = false;
  {
    auto env = v.env.read();
    env_id = env->id();
    const Variable* var = env->find(v.idx);
    present = var != nullptr;
    if (present) {
      name = var->name;
      vtype = var->vtype;
    }
  }
  if (!present) {
    out += "DeletedVariable(id=";
    out += std::to_string(v.idx.v);
    out += ", env=";
    out += u128_to_decimal(env_id);
    out += ')';
    return;
  }
  out += "Variable(name=\"";
  out += name;
  out += "\", vtype=";
  out += vtype_text(vtype);
  out += ", id=";
  out += std::to_string(v.idx.v);
  out += ", env=";
  out += u128_to_decimal(env_id);
  out += ')';
}

std::string variable_repr_text(const VarRef& v, const RenderMode& mode) {
  std::string out;
  append_variable_repr_text(out, v, mode);
  return out;
}

}  // namespace om
