#include "translate/lp_writer.h"

#include <cmath>
#include <unordered_set>
#include <utility>

#include "core/interrupt.h"
#include "translate/env_snapshot.h"
#include "translate/lp_reader.h"
#include "translate/lp_tokenizer.h"
#include "translate/text_files.h"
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
  const size_t at = out.size();
  append_lp_number(out, c);
  if (out[at] == '-') {
    out.insert(at + 1, 1, ' ');
  } else if (!first) {
    out.insert(at, "+ ");
  }
}

// What the first pass over an expression learns: which parts it has, and the variables that
// its non-zero terms use (marked in `seen` with the expression's generation).
struct ExpressionShape {
  bool has_quad = false;
  bool has_lin = false;
  bool first_lin_negative = false;
  bool has_constant = false;
  double constant = 0.0;
};

class ExpressionWriter {
 public:
  explicit ExpressionWriter(const EnvSnapshot& snap) : snap_(snap), seen_(snap.size(), 0) {}

  // The checks of write(), in the same order, without text: higher-order terms, non-finite
  // numbers, variables the environment does not hold.
  Status check(const Expression& e, bool objective, std::string_view where) const {
    Status st;
    bool has_constant = false;
    double constant = 0.0;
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
      for (VarIdx v : vars) {
        if (snap_.position(v) == EnvSnapshot::kAbsent) {
          st = fail(ErrorKind::VariableNotExisting, std::to_string(v.v));
          return;
        }
      }
    });
    OM_TRY(st);
    if (has_constant) OM_TRY(check_finite(constant, where));
    return {};
  }

  // The expression's text, handed on in chunks; check() has passed. `zero_terms` (objective
  // only) lists variables, as snapshot positions, that get a "+ 0 x" term when the objective has
  // no non-zero term with them. Two passes over the terms write the quadratic group before the
  // linear items, so that no part of the text is held apart.
  Status write(TextSink& out, const Expression& e, bool objective,
               const std::vector<uint32_t>* zero_terms) {
    ++generation_;
    ExpressionShape shape;
    expression_for_each_term(e, [&](std::span<const VarIdx> vars, double c) {
      if (vars.empty()) {
        shape.has_constant = true;
        shape.constant = c;
        return;
      }
      if (vars.size() == 1) {
        if (!shape.has_lin) shape.first_lin_negative = std::signbit(c);
        shape.has_lin = true;
      } else {
        shape.has_quad = true;
      }
      for (VarIdx v : vars) seen_[snap_.position(v)] = generation_;
    });
    bool has_zero = false;
    if (zero_terms != nullptr) {
      for (uint32_t pos : *zero_terms) {
        if (seen_[pos] != generation_) {
          has_zero = true;
          break;
        }
      }
    }
    const bool has_lin = shape.has_lin || has_zero;
    if (objective && (shape.has_quad || has_lin || shape.has_constant)) out += ' ';
    Status st;
    if (shape.has_quad) {
      out += "[ ";
      bool first = true;
      expression_for_each_term(e, [&](std::span<const VarIdx> vars, double c) {
        if (vars.size() != 2 || !st) return;
        append_item(out, objective ? 2.0 * c : c, vars, first);
        first = false;
        st = out.room();
      });
      OM_TRY(st);
      out += objective ? " ] / 2" : " ]";
    }
    if (has_lin) {
      // The separator "+" merges with the sign of the first linear item; zero terms carry
      // their own.
      if (shape.has_quad) out += shape.first_lin_negative || !shape.has_lin ? " " : " + ";
      bool first = true;
      if (shape.has_lin) {
        expression_for_each_term(e, [&](std::span<const VarIdx> vars, double c) {
          if (vars.size() != 1 || !st) return;
          append_item(out, c, vars, first);
          first = false;
          st = out.room();
        });
        OM_TRY(st);
      }
      if (has_zero) {
        for (uint32_t pos : *zero_terms) {
          if (seen_[pos] == generation_) continue;
          seen_[pos] = generation_;
          if (!first) out += ' ';
          first = false;
          out += "+ 0 ";
          out += snap_.at(pos).name;
          OM_TRY(out.room());
        }
      }
    }
    if (shape.has_constant) {
      if (shape.has_quad || has_lin) out += ' ';
      append_signed(out.buffer(), shape.constant, false);
    }
    return {};
  }

 private:
  void append_item(TextSink& out, double c, std::span<const VarIdx> vars, bool first) {
    std::string& buf = out.buffer();
    if (!first) buf += ' ';
    append_signed(buf, c, first);
    for (size_t k = 0; k < vars.size(); ++k) {
      buf += k == 0 ? " " : " * ";
      buf += snap_.at(snap_.position(vars[k])).name;
    }
  }

  const EnvSnapshot& snap_;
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

Status check_names_block(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (is_line_start_keyword(name)) {
      return translation_error("LP files cannot contain a binary or integer variable named '" +
                               name + "', a section keyword");
    }
  }
  return {};
}

Status append_names_block(TextSink& out, std::string_view heading,
                          const std::vector<std::string>& names, bool trailing_lf) {
  if (names.empty()) return {};
  out += heading;
  out += "\n ";
  const std::vector<std::string> lines = wrap_lp_names(names);
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) out += '\n';
    out += lines[k];
    OM_TRY(out.room());
  }
  if (trailing_lf) out += '\n';
  return {};
}

Status check_variable(const Variable& var) {
  if (var.vtype == Vtype::Spin) {
    return translation_error("LP files cannot contain variables of type SPIN");
  }
  if (var.vtype == Vtype::InvertedBinary) {
    return translation_error("LP files cannot contain inverted binary variables: " + var.name);
  }
  if (const std::string reason = name_fault(var.name); !reason.empty()) {
    return translation_error("LP files cannot contain the variable name '" + var.name +
                             "': " + reason);
  }
  if (!lp_name_reads_back(var.name)) {
    return translation_error("LP files cannot contain the variable name '" + var.name +
                             "': it does not read back as one name");
  }
  return {};
}

void append_bound_line(TextSink& out, const Variable& var) {
  const Bounds& b = var.bounds;
  // Minus infinity below and plus infinity above are what LP text means by no bound.
  const bool no_lower = b.lower.is_unbounded() || b.lower.value() == -HUGE_VAL;
  const bool no_upper = b.upper.is_unbounded() || b.upper.value() == HUGE_VAL;
  std::string& buf = out.buffer();
  if (no_upper && must_not_start_a_bound_line(var.name)) {
    if (no_lower) {
      buf += "-inf";
    } else {
      append_lp_number(buf, b.lower.value());
    }
    buf += " <= ";
    buf += var.name;
    buf += " <= inf";
  } else if (no_lower && no_upper) {
    buf += var.name;
    buf += " free";
  } else if (no_lower) {
    // "x <= u" alone would mean a lower bound of 0 to every reader.
    buf += "-inf <= ";
    buf += var.name;
    buf += " <= ";
    append_lp_number(buf, b.upper.value());
  } else if (no_upper) {
    buf += var.name;
    buf += " >= ";
    append_lp_number(buf, b.lower.value());
  } else {
    append_lp_number(buf, b.lower.value());
    buf += " <= ";
    buf += var.name;
    buf += " <= ";
    append_lp_number(buf, b.upper.value());
  }
}

// Everything the text needs besides the model, found while checking it.
struct LpPlan {
  std::vector<const Expression*> lhs;
  std::vector<uint32_t> zero_terms;
  std::vector<std::string> binaries;
  std::vector<std::string> generals;
};

// Every check of the writer, in the order in which the text would meet them, before any text
// is made: a failing model hands nothing on (a file is not touched).
Result<LpPlan> check_lp(const Model& model, const EnvSnapshot& snap,
                        const ExpressionWriter& writer) {
  OM_TRY(check_model_name(model.name));
  LpPlan plan;
  plan.lhs.reserve(model.constraints.size());
  for (const auto& entry : model.constraints) plan.lhs.push_back(&entry.constraint.lhs);
  // Variables of the constraints that the objective lacks get zero terms, so that a reader
  // meets every variable in the objective first (the order of the variables is kept).
  OM_ASSIGN_OR_RETURN(plan.zero_terms, snap.walk(plan.lhs));
  std::erase_if(plan.zero_terms,
                [&](uint32_t pos) { return snap.at(pos).vtype == Vtype::InvertedBinary; });
  OM_TRY(writer.check(model.objective, true, "the objective"));
  // The checks make no text, so the sink's polls do not cover them (units: about a term).
  InterruptPoll poll;
  for (const auto& entry : model.constraints) {
    OM_TRY(poll.add(16 + expression_term_count(entry.constraint.lhs)));
    OM_TRY(check_constraint_name(entry.key));
    const std::string where = "constraint '" + entry.key + "'";
    OM_TRY(writer.check(entry.constraint.lhs, false, where));
    OM_TRY(check_finite(entry.constraint.rhs, "the right-hand side of " + where));
  }
  for (VarIdx idx : snap.order()) {
    OM_TRY(poll.add(64));
    OM_ASSIGN_OR_RETURN(const Variable* var, snap.get(idx));
    OM_TRY(check_variable(*var));
  }
  std::vector<const Expression*> all{&model.objective};
  all.insert(all.end(), plan.lhs.begin(), plan.lhs.end());
  OM_ASSIGN_OR_RETURN(std::vector<uint32_t> used, snap.walk(all));
  for (uint32_t pos : used) {
    const Variable& var = snap.at(pos);
    if (var.vtype == Vtype::Binary) plan.binaries.push_back(var.name);
    if (var.vtype == Vtype::Integer) plan.generals.push_back(var.name);
  }
  OM_TRY(check_names_block(plan.binaries));
  OM_TRY(check_names_block(plan.generals));
  return plan;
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

Status write_lp(const Model& model, TextSink& out) {
  const EnvSnapshot snap(model.environment);
  ExpressionWriter writer(snap);
  OM_ASSIGN_OR_RETURN(LpPlan plan, check_lp(model, snap, writer));
  out += "\\ Model ";
  out += model.name;
  out += "\n\\ Problem name: ";
  out += model.name;
  out += "\n\n";
  out += sense_text(model.sense);
  out += '\n';
  OM_TRY(writer.write(out, model.objective, true, &plan.zero_terms));
  out += "\nSubject To\n";

  bool first = true;
  for (const auto& entry : model.constraints) {
    const Constraint& c = entry.constraint;
    if (!first) out += '\n';
    first = false;
    out += ' ';
    out += entry.key;
    out += ": ";
    OM_TRY(writer.write(out, c.lhs, false, nullptr));
    out += ' ';
    out += comparator_lp_text(c.comparator);
    out += ' ';
    append_lp_number(out.buffer(), c.rhs);
    OM_TRY(out.room());
  }
  out += "\nBounds\n";

  first = true;
  for (uint32_t pos = 0; pos < snap.size(); ++pos) {
    const Variable& var = snap.at(pos);
    if (var.vtype == Vtype::Binary) continue;
    if (!first) out += '\n';
    first = false;
    out += ' ';
    append_bound_line(out, var);
    OM_TRY(out.room());
  }
  out += '\n';
  OM_TRY(append_names_block(out, "Binaries", plan.binaries, true));
  OM_TRY(append_names_block(out, "Generals", plan.generals, false));
  out += "\nEnd";
  return out.flush();
}

Result<std::string> write_lp(const Model& model) {
  StringSink sink;
  OM_TRY(write_lp(model, sink));
  return std::move(sink.text);
}

}  // namespace om
