#include "translate/mps_writer.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "translate/env_snapshot.h"
#include "translate/text_rules.h"

namespace om {

namespace {

Failure translation_error(std::string message) {
  return fail(ErrorKind::Translation, std::move(message));
}

Status check_name(std::string_view what, const std::string& name) {
  if (!contains_white_space(name)) return {};
  return translation_error("MPS files cannot contain names with white space: " + std::string(what) +
                           " '" + name + "'");
}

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

struct ColumnEntry {
  const std::string* row;
  double coefficient;
};

struct QuadEntry {
  const std::string* first;
  const std::string* second;
  double coefficient;
};

void append_bound(std::string& out, std::string_view type, const std::string& name) {
  out += ' ';
  out += type;
  out += " BND1      ";
  out += name;
  out += '\n';
}

void append_bound(std::string& out, std::string_view type, const std::string& name, double v) {
  out += ' ';
  out += type;
  out += " BND1      ";
  out += name;
  out += "  ";
  append_mps_number(out, v);
  out += '\n';
}

void append_quad(std::string& out, const std::string& a, const std::string& b, double v) {
  out += "    ";
  out += a;
  out += "  ";
  out += b;
  out += "  ";
  append_mps_number(out, v);
  out += '\n';
}

}  // namespace

Result<std::string> write_mps(const Model& model) {
  OM_TRY(check_name("model", model.name));
  const EnvSnapshot snap(model.environment);
  static const std::string kObj = "OBJ";

  // Row names in collection order.
  std::vector<std::string> rows;
  rows.reserve(model.constraints.size());
  size_t position = 0;
  for (const auto& entry : model.constraints) {
    std::string name = entry.key.empty() ? "C" + std::to_string(position) : entry.key;
    OM_TRY(check_name("constraint", name));
    if (name == kObj || name == "MARKER" || name == "'MARKER'") {
      return translation_error("MPS files cannot contain the constraint name '" + name +
                               "': it would be read as the objective row or a marker");
    }
    rows.push_back(std::move(name));
    ++position;
  }

  std::string out;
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
  }
  out += "COLUMNS\n";

  for (size_t pos = 0; pos < snap.size(); ++pos) {
    const Variable& var = snap.at(static_cast<uint32_t>(pos));
    if (var.vtype == Vtype::InvertedBinary || var.vtype == Vtype::Spin) {
      return translation_error("MPS files cannot contain variables of type " +
                               std::string(vtype_text(var.vtype)));
    }
    OM_TRY(check_name("variable", var.name));
  }

  // Columns by variable position, entries in the order added: objective first, then
  // constraints.
  std::vector<std::vector<ColumnEntry>> columns(snap.size());
  std::vector<QuadEntry> quad_objective;
  std::vector<std::pair<size_t, std::vector<QuadEntry>>> quad_rows;  // (row position, entries)
  Status st;
  auto walk = [&](const Expression& e, const std::string* row, std::vector<QuadEntry>& quads,
                  const char* higher_message) {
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
        return;
      }
      quads.push_back(QuadEntry{&snap.at(pos[0]).name, &snap.at(pos[1]).name, c});
    });
  };
  walk(model.objective, &kObj, quad_objective,
       "MPS files cannot contain higher-order objective terms");
  OM_TRY(st);
  position = 0;
  for (const auto& entry : model.constraints) {
    std::vector<QuadEntry> quads;
    walk(entry.constraint.lhs, &rows[position], quads,
         "MPS files cannot contain higher-order constraint terms");
    OM_TRY(st);
    if (!quads.empty()) quad_rows.emplace_back(position, std::move(quads));
    ++position;
  }

  // The model's variables in walk order: a 0.0 objective entry for those without a column, and
  // the order of the BOUNDS lines.
  std::vector<const Expression*> all{&model.objective};
  for (const auto& entry : model.constraints) all.push_back(&entry.constraint.lhs);
  OM_ASSIGN_OR_RETURN(std::vector<uint32_t> model_vars, snap.walk(all));
  for (uint32_t pos : model_vars) {
    auto& col = columns[pos];
    if (col.empty()) col.push_back(ColumnEntry{&kObj, 0.0});
  }

  std::vector<uint32_t> order;
  for (size_t pos = 0; pos < columns.size(); ++pos) {
    if (!columns[pos].empty()) order.push_back(static_cast<uint32_t>(pos));
  }
  std::sort(order.begin(), order.end(),
            [&](uint32_t a, uint32_t b) { return snap.at(a).name < snap.at(b).name; });
  bool in_block = false;
  constexpr std::string_view kIntOrg = "    MARK0000  'MARKER'                 'INTORG'\n";
  constexpr std::string_view kIntEnd = "    MARK0000  'MARKER'                 'INTEND'\n";
  for (uint32_t pos : order) {
    const Variable& var = snap.at(pos);
    const bool integer = var.vtype == Vtype::Integer;
    if (integer && !in_block) out += kIntOrg;
    if (!integer && in_block) out += kIntEnd;
    in_block = integer;
    for (const ColumnEntry& e : columns[pos]) {
      out += "    ";
      out += var.name;
      out += "  ";
      out += *e.row;
      out += "  ";
      append_mps_number(out, e.coefficient);
      out += '\n';
    }
  }
  if (in_block) out += kIntEnd;

  out += "RHS\n";
  position = 0;
  for (const auto& entry : model.constraints) {
    out += "    RHS1      ";
    out += rows[position++];
    out += "  ";
    append_mps_number(out, entry.constraint.rhs);
    out += '\n';
  }
  if (!(model.objective.offset == 0.0)) {
    out += "    RHS1      OBJ  ";
    append_mps_number(out, -model.objective.offset);
    out += '\n';
  }

  out += "BOUNDS\n";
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
        if (b.lower.value() != 0.0) append_bound(out, "LO", var->name, b.lower.value());
        if (up) append_bound(out, "UP", var->name, b.upper.value());
      }
    }
  }

  if (!quad_objective.empty()) {
    out += "QUADOBJ\n";
    for (const QuadEntry& q : quad_objective) {
      append_quad(out, *q.first, *q.second,
                  q.first == q.second ? 2.0 * q.coefficient : q.coefficient);
    }
  }
  std::sort(quad_rows.begin(), quad_rows.end(),
            [&rows](const auto& a, const auto& b) { return rows[a.first] < rows[b.first]; });
  for (const auto& [row, quads] : quad_rows) {
    out += "QCMATRIX   ";
    out += rows[row];
    out += '\n';
    for (const QuadEntry& q : quads) {
      if (q.first == q.second) {
        append_quad(out, *q.first, *q.first, q.coefficient);
      } else {
        append_quad(out, *q.first, *q.second, q.coefficient / 2);
        append_quad(out, *q.second, *q.first, q.coefficient / 2);
      }
    }
  }
  out += "ENDATA";
  return out;
}

}  // namespace om
