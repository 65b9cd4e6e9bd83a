/*
 * Writes a model as free-format MPS text into a TextSink. All checks and tables come first: row
 * names, each variable's column entries, the constraint rows with quadratic terms, and the walk
 * order of the model's variables. A refused model therefore writes no text. The sections are then
 * emitted in order: NAME, OBJSENSE, ROWS, COLUMNS, RHS, BOUNDS, QUADOBJ, QCMATRIX and ENDATA.
 * Quadratic terms are never stored; they are walked again from the expressions when written. The
 * string overload runs the same writer into a StringSink and returns its text.
 */
#include "translate/mps_writer.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/interrupt.h"
#include "translate/env_snapshot.h"
#include "translate/text_files.h"
#include "translate/text_rules.h"

namespace om {

namespace {

Failure translation_error(std::string message) {
  return fail(ErrorKind::Translation, std::move(message));
}

// The reader splits fields at runs of white space, so a name with a space would turn into extra
// fields on its line.
Status check_name(std::string_view what, const std::string& name) {
  if (!contains_white_space(name)) return {};
  return translation_error("MPS files cannot contain names with white space: " + std::string(what) +
                           " '" + name + "'");
}

// internal_failure covers a comparator value outside the three enumerators.
char row_letter(Comparator c) {
  switch (c) {
    case Comparator::Eq:
      return 'E';
    case Comparator::Le:
      return 'L';
    case Comparator::Ge:
      return 'G';
  }
  internal_failure("comparator out of range");
}

// row points either into the rows vector or at kObj. rows gets no push_back once these are taken,
// so the pointers stay valid.
struct ColumnEntry {
  const std::string* row;
  double coefficient;
};

// This form is for bound types that carry no value (BV, FR, MI).
void append_bound(TextSink& out, std::string_view type, const std::string& name) {
  std::string& buf = out.buffer();
  buf += ' ';
  buf += type;
  buf += " BND1      ";
  buf += name;
  buf += '\n';
}

void append_bound(TextSink& out, std::string_view type, const std::string& name, double v) {
  std::string& buf = out.buffer();
  buf += ' ';
  buf += type;
  buf += " BND1      ";
  buf += name;
  buf += "  ";
  append_mps_number(buf, v);
  buf += '\n';
}

void append_quad(TextSink& out, const std::string& a, const std::string& b, double v) {
  std::string& buf = out.buffer();
  buf += "    ";
  buf += a;
  buf += "  ";
  buf += b;
  buf += "  ";
  append_mps_number(buf, v);
  buf += '\n';
}

// The quadratic terms of an expression in term order, as snapshot positions; the expression
// passed the checks.
template <class Fn>
Status for_each_pair(const Expression& e, const EnvSnapshot& snap, Fn&& fn) {
  // After the first failure, st stops further calls to fn. Terms that do not have exactly two
  // variables are skipped.
  Status st;
  expression_for_each_term(e, [&](std::span<const VarIdx> vars, double c) {
    if (vars.size() != 2 || !st) return;
    st = fn(snap.at(snap.position(vars[0])), snap.at(snap.position(vars[1])), c);
  });
  return st;
}

}  // namespace

Status write_mps(const Model& model, TextSink& out) {
  // Every check, and the tables the text needs, before any text is made: a refused model hands
  // nothing on (a file is not touched).
  OM_TRY(check_name("model", model.name));
  const EnvSnapshot snap(model.environment);
  // kObj is static so that its address lives as long as the ColumnEntry pointers that refer to it.
  static const std::string kObj = "OBJ";

  // Row names in collection order.
  std::vector<std::string> rows;
  rows.reserve(model.constraints.size());
  size_t position = 0;
  // The checks and tables make no text, so the sink's polls do not cover them (units: about a
  // term).
  InterruptPoll poll;
  for (const auto& entry : model.constraints) {
    OM_TRY(poll.add(16));
    // An unnamed constraint is named by its collection position, so the third constraint becomes
    // "C2".
    std::string name = entry.key.empty() ? "C" + std::to_string(position) : entry.key;
    OM_TRY(check_name("constraint", name));
    // OBJ is the name written for the objective row, and a MARKER name would be read as an integer
    // marker.
    if (name == kObj || name == "MARKER" || name == "'MARKER'") {
      return translation_error("MPS files cannot contain the constraint name '" + name +
                               "': it would be read as the objective row or a marker");
    }
    rows.push_back(std::move(name));
    ++position;
  }

  for (size_t pos = 0; pos < snap.size(); ++pos) {
    OM_TRY(poll.add(16));
    const Variable& var = snap.at(static_cast<uint32_t>(pos));
    if (var.vtype == Vtype::InvertedBinary || var.vtype == Vtype::Spin) {
      return translation_error("MPS files cannot contain variables of type " +
                               std::string(vtype_text(var.vtype)));
    }
    OM_TRY(check_name("variable", var.name));
  }

  // Columns by variable position, entries in the order added: objective first, then
  // constraints. Quadratic terms are only counted here and walked again when written, so that
  // they are never held apart from the model.
  std::vector<std::vector<ColumnEntry>> columns(snap.size());
  Status st;
  // Each linear term is added to its variable's column under row. Constant terms are skipped,
  // since the objective offset goes to RHS. Quadratic terms only set the returned flag. st records
  // the first error, either a term with more than two variables or a variable missing from the
  // snapshot.
  auto walk = [&](const Expression& e, const std::string* row, const char* higher_message) {
    bool has_pairs = false;
    expression_for_each_term(e, [&](std::span<const VarIdx> vars, double c) {
      if (!st || vars.empty()) return;
      if (vars.size() > 2) {
        st = translation_error(higher_message);
        return;
      }
      uint32_t pos[2];
      for (size_t k = 0; k < vars.size(); ++k) {
        pos[k] = snap.position(vars[k]);
        if (pos[k] == EnvSnapshot::kAbsent) {
          st = fail(ErrorKind::VariableNotExisting, std::to_string(vars[k].v));
          return;
        }
      }
      if (vars.size() == 1) {
        columns[pos[0]].push_back(ColumnEntry{row, c});
      } else {
        has_pairs = true;
      }
    });
    return has_pairs;
  };
  const bool objective_pairs =
      walk(model.objective, &kObj, "MPS files cannot contain higher-order objective terms");
  OM_TRY(st);
  // These pointers refer to the model's own expressions; they are kept so the pairs can be
  // re-walked at QCMATRIX time.
  std::vector<std::pair<size_t, const Expression*>> quad_rows;  // (row position, left side)
  position = 0;
  for (const auto& entry : model.constraints) {
    OM_TRY(poll.add(16 + expression_term_count(entry.constraint.lhs)));
    const bool pairs = walk(entry.constraint.lhs, &rows[position],
                            "MPS files cannot contain higher-order constraint terms");
    OM_TRY(st);
    if (pairs) quad_rows.emplace_back(position, &entry.constraint.lhs);
    ++position;
  }

  // The model's variables in walk order: a 0.0 objective entry for those without a column, and
  // the order of the BOUNDS lines.
  std::vector<const Expression*> all{&model.objective};
  for (const auto& entry : model.constraints) all.push_back(&entry.constraint.lhs);
  OM_ASSIGN_OR_RETURN(std::vector<uint32_t> model_vars, snap.walk(all));
  for (uint32_t pos : model_vars) {
    auto& col = columns[pos];
    // The reader knows only variables that have a COLUMNS entry. A variable that appears only in
    // quadratic terms therefore gets a 0.0 OBJ entry to keep it in the model.
    if (col.empty()) col.push_back(ColumnEntry{&kObj, 0.0});
  }

  out += "NAME          ";
  out += model.name;
  out += "\nOBJSENSE\n";
  out += model.sense == Sense::Max ? " MAX\n" : " MIN\n";
  out += "ROWS\n N  OBJ\n";
  position = 0;
  for (const auto& entry : model.constraints) {
    out += ' ';
    out += row_letter(entry.constraint.comparator);
    out += "  ";
    out += rows[position++];
    out += '\n';
    // The sink's status is checked after each line, so writing stops at the first failure.
    OM_TRY(out.room());
  }
  out += "COLUMNS\n";

  std::vector<uint32_t> order;
  for (size_t pos = 0; pos < columns.size(); ++pos) {
    if (!columns[pos].empty()) order.push_back(static_cast<uint32_t>(pos));
  }
  // Columns are written in byte order of the variable names.
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return snap.at(a).name < snap.at(b).name; });
  bool in_block = false;
  constexpr std::string_view kIntOrg = "    MARK0000  'MARKER'                 'INTORG'\n";
  constexpr std::string_view kIntEnd = "    MARK0000  'MARKER'                 'INTEND'\n";
  for (uint32_t pos : order) {
    const Variable& var = snap.at(pos);
    const bool integer = var.vtype == Vtype::Integer;
    // Consecutive integer variables share one marker block. With sorted names a (integer), b
    // (integer), c (real), INTORG goes before a and INTEND before c.
    if (integer && !in_block) out += kIntOrg;
    if (!integer && in_block) out += kIntEnd;
    in_block = integer;
    for (const ColumnEntry& e : columns[pos]) {
      std::string& buf = out.buffer();
      buf += "    ";
      buf += var.name;
      buf += "  ";
      buf += *e.row;
      buf += "  ";
      append_mps_number(buf, e.coefficient);
      buf += '\n';
      OM_TRY(out.room());
    }
  }
  if (in_block) out += kIntEnd;
  // The column tables are no longer needed, so their memory is released before the remaining
  // sections are written.
  columns.clear();
  columns.shrink_to_fit();

  out += "RHS\n";
  position = 0;
  for (const auto& entry : model.constraints) {
    std::string& buf = out.buffer();
    buf += "    RHS1      ";
    buf += rows[position++];
    buf += "  ";
    append_mps_number(buf, entry.constraint.rhs);
    buf += '\n';
    OM_TRY(out.room());
  }
  // The objective offset is written as the negated RHS of the OBJ row, so an offset of 5 gives
  // "RHS1 OBJ -5".
  if (!(model.objective.offset == 0.0)) {
    out += "    RHS1      OBJ  ";
    append_mps_number(out.buffer(), -model.objective.offset);
    out += '\n';
  }

  out += "BOUNDS\n";
  // Bounds follow the walk order. Binary variables get BV. Other types besides integer and real
  // write no bound line.
  for (uint32_t pos : model_vars) {
    const Variable* var = &snap.at(pos);
    const Bounds& b = var->bounds;
    const bool lo = b.lower.is_number();
    const bool up = b.upper.is_number();
    if (var->vtype == Vtype::Binary) {
      append_bound(out, "BV", var->name);
    } else if (var->vtype == Vtype::Integer) {
      if (!lo && !up) {
        append_bound(out, "FR", var->name);
      } else if (!lo) {
        append_bound(out, "MI", var->name);
        append_bound(out, "UI", var->name, b.upper.value());
      } else if (!up) {
        append_bound(out, "LI", var->name, b.lower.value());
      } else if (std::fabs(b.lower.value() - b.upper.value()) < kIntegralTolerance) {
        append_bound(out, "FX", var->name, b.lower.value());
      } else {
        append_bound(out, "LI", var->name, b.lower.value());
        append_bound(out, "UI", var->name, b.upper.value());
      }
    } else if (var->vtype == Vtype::Real) {
      if (!lo && !up) {
        append_bound(out, "FR", var->name);
      } else if (!lo) {
        append_bound(out, "MI", var->name);
        append_bound(out, "UP", var->name, b.upper.value());
      } else {
        // The reader's default bounds are lower 0 and upper unbounded. A real variable with bounds
        // [0, 10] therefore writes only "UP 10".
        if (b.lower.value() != 0.0) append_bound(out, "LO", var->name, b.lower.value());
        if (up) append_bound(out, "UP", var->name, b.upper.value());
      }
    }
    OM_TRY(out.room());
  }

  if (objective_pairs) {
    out += "QUADOBJ\n";
    OM_TRY(for_each_pair(model.objective, snap,
                         [&](const Variable& a, const Variable& b, double c) -> Status {
                           // A diagonal coefficient is doubled and an off-diagonal one is written
                           // once. So 3·x·x becomes "x x 6" and 4·x·y becomes "x y 4".
                           append_quad(out, a.name, b.name, &a == &b ? 2.0 * c : c);
                           return out.room();
                         }));
  }
  // QCMATRIX sections come out in byte order of their row names.
  std::sort(quad_rows.begin(), quad_rows.end(),
            [&rows](const auto& a, const auto& b) { return rows[a.first] < rows[b.first]; });
  for (const auto& [row, lhs] : quad_rows) {
    out += "QCMATRIX   ";
    out += rows[row];
    out += '\n';
    // Each row's matrix is written in full and symmetric. The diagonal is kept as is, and an
    // off-diagonal coefficient is split in half across both orders: 4·x·y becomes "x y 2" and "y x
    // 2".
    OM_TRY(for_each_pair(*lhs, snap, [&](const Variable& a, const Variable& b, double c) -> Status {
      if (&a == &b) {
        append_quad(out, a.name, a.name, c);
      } else {
        append_quad(out, a.name, b.name, c / 2);
        append_quad(out, b.name, a.name, c / 2);
      }
      return out.room();
    }));
  }
  out += "ENDATA";
  // flush passes the sink's remaining text on and returns its status.
  return out.flush();
}

Result<std::string> write_mps(const Model& model) {
  StringSink sink;
  OM_TRY(write_mps(model, sink));
  return std::move(sink.text);
}

}  // namespace om
