#include "translate/lp_writer.h"

#include <cmath>
#include <unordered_set>
#include <utility>

#include "translate/env_snapshot.h"
#include "translate/lp_reader.h"
#include "translate/lp_tokenizer.h"
#include "translate/text_rules.h"

namespace om {

namespace {

Failure translation_error(std::string message) {
  return fail(ErrorKind::Translation, std::move(message));
}

Status check_finite(double x, std::string_view where) {
  if (std::isfinite(x)) return {};
  return translation_error("LP files cannot contain non-finite numbers: " + lp_number(x) + " in " +
                           std::string(where));
}

// The reader takes the name from "\ Problem name: {}" between the first and a second colon,
// trimmed, on one line.
Status check_model_name(const std::string& name) {
  const char* reason = nullptr;
  if (name.find_first_of("\n\r\v\f") != std::string::npos ||
      name.find("\xC2\x85") != std::string::npos ||
      name.find("\xE2\x80\xA8") != std::string::npos ||
      name.find("\xE2\x80\xA9") != std::string::npos) {
    reason = "it holds a line break";
  } else if (name.find(':') != std::string::npos) {
    reason = "it holds a colon";
  } else if (trim_white_space(name).size() != name.size()) {
    reason = "it begins or ends with white space";
  }
  if (reason == nullptr) return {};
  return translation_error("LP files cannot contain the model name '" + name + "': " + reason);
}

// LP readers take these characters, wherever they stand in a name, for an operator, a bracket or
// a separator: HiGHS refuses such a name, and ours would cut it apart.
constexpr std::string_view kLpOperatorCharacters = "[]+-*^<>=:\\";

// Empty when the name can stand in LP text as one name, else the reason.
std::string name_fault(const std::string& name) {
  if (name.empty()) return "it is empty";
  if (contains_white_space(name)) return "it holds white space";
  const size_t at = name.find_first_of(kLpOperatorCharacters);
  if (at != std::string::npos) {
    return std::string("it holds '") + name[at] +
           "', which LP readers take for an operator, a bracket or a separator";
  }
  return {};
}

Status check_constraint_name(const std::string& name) {
  const std::string reason = name_fault(name);
  if (reason.empty()) return {};
  return translation_error("LP files cannot contain the constraint name '" + name + "': " + reason);
}

// Words that readers take for a section heading when a line starts with them: ours, and those
// that other readers (HiGHS among them) know besides.
bool is_line_start_keyword(const std::string& name) {
  const std::string upper = upper_for_keywords(name);
  if (lp_header_of(upper)) return true;
  return upper == "MINIMISE" || upper == "MAXIMISE" || upper == "INTEGER";
}

// Bound lines that start with such a name, or with one that reads as infinity, are misread by
// other readers: those names are written between their two bounds instead.
bool must_not_start_a_bound_line(const std::string& name) {
  if (is_line_start_keyword(name)) return true;
  const std::string upper = upper_for_keywords(name);
  return upper == "INF" || upper == "INFINITY";
}

// One signed item of an expression: "3", "- 3", "+ 3" (a first item has no plus sign).
void append_signed(std::string& out, double c, bool first) {
  const std::string text = lp_number(c);
  const bool negative = text[0] == '-';
  if (negative) {
    out += "- ";
  } else if (!first) {
    out += "+ ";
  }
  out.append(text, negative ? 1 : 0, std::string::npos);
}

class ExpressionWriter {
 public:
  explicit ExpressionWriter(const EnvSnapshot& snap) : snap_(snap), seen_(snap.size(), 0) {}

  // The expression's text. `zero_terms` (objective only) lists variables, as snapshot
  // positions, that get a "+ 0 x" term when the objective has no non-zero term with them.
  Status write(std::string& out, const Expression& e, bool objective,
               const std::vector<uint32_t>* zero_terms, std::string_view where) {
    quad_.clear();
    lin_.clear();
    bool has_quad = false;
    bool has_lin = false;
    double constant = 0.0;
    bool has_constant = false;
    ++generation_;
    Status st;
    expression_for_each_term(e, [&](std::span<const VarIdx> vars, double c) {
      if (!st) return;
      if (vars.size() > 2) {
        st = translation_error("cannot create an LP file from a model with higher order terms");
        return;
      }
      if (vars.empty()) {
        constant = c;
        has_constant = true;
        return;
      }
      const double written = vars.size() == 2 && objective ? 2.0 * c : c;
      if (!std::isfinite(c) || !std::isfinite(written)) {
        st = check_finite(std::isfinite(c) ? written : c, where);
        return;
      }
      std::string& buf = vars.size() == 1 ? lin_ : quad_;
      bool& any = vars.size() == 1 ? has_lin : has_quad;
      if (any) buf += ' ';
      append_signed(buf, written, !any);
      any = true;
      for (size_t k = 0; k < vars.size(); ++k) {
        const uint32_t pos = snap_.position(vars[k]);
        if (pos == EnvSnapshot::kAbsent) {
          st = fail(ErrorKind::VariableNotExisting, std::to_string(vars[k].v));
          return;
        }
        buf += k == 0 ? " " : " * ";
        buf += snap_.at(pos).name;
        seen_[pos] = generation_;
      }
    });
    OM_TRY(st);
    if (has_constant) OM_TRY(check_finite(constant, where));
    if (zero_terms != nullptr) {
      for (uint32_t pos : *zero_terms) {
        if (seen_[pos] == generation_) continue;
        seen_[pos] = generation_;
        if (has_lin) lin_ += ' ';
        lin_ += "+ 0 ";
        lin_ += snap_.at(pos).name;
        has_lin = true;
      }
    }
    const size_t start = out.size();
    if (objective && (has_quad || has_lin || has_constant)) out += ' ';
    if (has_quad) {
      out += "[ ";
      out += quad_;
      out += objective ? " ] / 2" : " ]";
    }
    if (has_lin) {
      if (has_quad) {
        out += ' ';
        // The separator "+" merges with the sign of the first linear item.
        if (lin_[0] != '-' && lin_[0] != '+') out += "+ ";
      }
      out += lin_;
    }
    if (has_constant) {
      if (out.size() > start && out.back() != ' ') out += ' ';
      append_signed(out, constant, false);
    }
    return {};
  }

 private:
  const EnvSnapshot& snap_;
  std::string quad_;
  std::string lin_;
  std::vector<uint32_t> seen_;  // by position: the generation of the expression that used it
  uint32_t generation_ = 0;
};

std::string_view comparator_lp_text(Comparator c) {
  switch (c) {
    case Comparator::Eq:
      return "=";
    case Comparator::Le:
      return "<=";
    case Comparator::Ge:
      return ">=";
  }
  internal_failure("comparator out of range");
}

Status append_names_block(std::string& out, std::string_view heading,
                          const std::vector<std::string>& names, bool trailing_lf) {
  if (names.empty()) return {};
  for (const std::string& name : names) {
    if (is_line_start_keyword(name)) {
      return translation_error("LP files cannot contain a binary or integer variable named '" +
                               name + "', a section keyword");
    }
  }
  out += heading;
  out += "\n ";
  const std::vector<std::string> lines = wrap_lp_names(names);
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) out += '\n';
    out += lines[k];
  }
  if (trailing_lf) out += '\n';
  return {};
}

}  // namespace

std::vector<std::string> wrap_lp_names(const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  std::string current;
  for (const std::string& name : names) {
    if (current.size() + name.size() <= 88) {
      if (!current.empty()) current += ' ';
      current += name;
    } else {
      if (!current.empty()) lines.push_back(std::move(current));
      current = name;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

Result<std::string> write_lp(const Model& model) {
  OM_TRY(check_model_name(model.name));
  const EnvSnapshot snap(model.environment);
  ExpressionWriter writer(snap);
  std::string out;
  out += "\\ Model ";
  out += model.name;
  out += "\n\\ Problem name: ";
  out += model.name;
  out += "\n\n";
  out += sense_text(model.sense);
  out += '\n';

  // Variables of the constraints that the objective lacks get zero terms, so that a reader
  // meets every variable in the objective first (the order of the variables is kept).
  std::vector<const Expression*> lhs;
  lhs.reserve(model.constraints.size());
  for (const auto& entry : model.constraints) lhs.push_back(&entry.constraint.lhs);
  OM_ASSIGN_OR_RETURN(std::vector<uint32_t> zero_terms, snap.walk(lhs));
  std::erase_if(zero_terms,
                [&](uint32_t pos) { return snap.at(pos).vtype == Vtype::InvertedBinary; });
  OM_TRY(writer.write(out, model.objective, true, &zero_terms, "the objective"));
  out += "\nSubject To\n";

  bool first = true;
  for (const auto& entry : model.constraints) {
    const Constraint& c = entry.constraint;
    OM_TRY(check_constraint_name(entry.key));
    const std::string where = "constraint '" + entry.key + "'";
    if (!first) out += '\n';
    first = false;
    out += ' ';
    out += entry.key;
    out += ": ";
    OM_TRY(writer.write(out, c.lhs, false, nullptr, where));
    out += ' ';
    out += comparator_lp_text(c.comparator);
    out += ' ';
    OM_TRY(check_finite(c.rhs, "the right-hand side of " + where));
    append_lp_number(out, c.rhs);
  }
  out += "\nBounds\n";

  first = true;
  for (VarIdx idx : snap.order()) {
    OM_ASSIGN_OR_RETURN(const Variable* var, snap.get(idx));
    if (var->vtype == Vtype::Spin) {
      return translation_error("LP files cannot contain variables of type SPIN");
    }
    if (var->vtype == Vtype::InvertedBinary) {
      return translation_error("LP files cannot contain inverted binary variables: " + var->name);
    }
    if (const std::string reason = name_fault(var->name); !reason.empty()) {
      return translation_error("LP files cannot contain the variable name '" + var->name +
                               "': " + reason);
    }
    if (!lp_name_reads_back(var->name)) {
      return translation_error("LP files cannot contain the variable name '" + var->name +
                               "': it does not read back as one name");
    }
    if (var->vtype == Vtype::Binary) continue;
    if (!first) out += '\n';
    first = false;
    out += ' ';
    const Bounds& b = var->bounds;
    // Minus infinity below and plus infinity above are what LP text means by no bound.
    const bool no_lower = b.lower.is_unbounded() || b.lower.value() == -HUGE_VAL;
    const bool no_upper = b.upper.is_unbounded() || b.upper.value() == HUGE_VAL;
    if (no_upper && must_not_start_a_bound_line(var->name)) {
      if (no_lower) {
        out += "-inf";
      } else {
        append_lp_number(out, b.lower.value());
      }
      out += " <= ";
      out += var->name;
      out += " <= inf";
    } else if (no_lower && no_upper) {
      out += var->name;
      out += " free";
    } else if (no_lower) {
      // "x <= u" alone would mean a lower bound of 0 to every reader.
      out += "-inf <= ";
      out += var->name;
      out += " <= ";
      append_lp_number(out, b.upper.value());
    } else if (no_upper) {
      out += var->name;
      out += " >= ";
      append_lp_number(out, b.lower.value());
    } else {
      append_lp_number(out, b.lower.value());
      out += " <= ";
      out += var->name;
      out += " <= ";
      append_lp_number(out, b.upper.value());
    }
  }
  out += '\n';

  std::vector<std::string> binaries;
  std::vector<std::string> generals;
  std::vector<const Expression*> all{&model.objective};
  all.insert(all.end(), lhs.begin(), lhs.end());
  OM_ASSIGN_OR_RETURN(std::vector<uint32_t> used, snap.walk(all));
  for (uint32_t pos : used) {
    const Variable& var = snap.at(pos);
    if (var.vtype == Vtype::Binary) binaries.push_back(var.name);
    if (var.vtype == Vtype::Integer) generals.push_back(var.name);
  }
  OM_TRY(append_names_block(out, "Binaries", binaries, true));
  OM_TRY(append_names_block(out, "Generals", generals, false));
  out += "\nEnd";
  return out;
}

}  // namespace om
