#include "translate/mps_reader.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/constraint.h"
#include "core/expression_builder.h"
#include "core/interrupt.h"
#include "core/unicode.h"
#include "translate/text_files.h"
#include "translate/text_rules.h"

namespace om {

std::vector<std::string_view> split_mps_fields(std::string_view line) {
  return split_white_space(line);
}

namespace {

Failure translation_error(std::string message) {
  return fail(ErrorKind::Translation, std::move(message));
}

// Work units of the interrupt polls (core/interrupt.h), set so that every loop of the reader
// polls every fraction of a millisecond: a byte of a line read, a COLUMNS entry or a name moved
// while the rows are gathered, a variable added, a term built into an expression.
constexpr uint64_t kLineByteWork = 8;
constexpr uint64_t kEntryWork = 4;
constexpr uint64_t kVariableWork = 256;
constexpr uint64_t kTermWork = 16;

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// MAX, MAXIMIZE, MIN, MINIMIZE in any letter case.
std::optional<Sense> sense_of(std::string_view word) {
  const std::string upper = upper_for_keywords(word);
  if (upper == "MAXIMIZE" || upper == "MAX") return Sense::Max;
  if (upper == "MINIMIZE" || upper == "MIN") return Sense::Min;
  return std::nullopt;
}

// Sections of other MPS dialects that this reader does not support: read as data of the section
// before them, their lines would be misread or dropped.
bool is_unsupported_section(std::string_view upper_first_field) {
  static constexpr std::string_view kSections[] = {
      "RANGES",  "SOS",        "SETS",    "QMATRIX", "QSECTION", "CSECTION",
      "OBJNAME", "INDICATORS", "GENCONS", "PWLOBJ",  "LAZYCONS", "USERCUTS",
  };
  for (std::string_view s : kSections) {
    if (upper_first_field == s) return true;
  }
  return false;
}

// 'MARKER' or MARKER, and the same for the marker kinds.
bool is_marker_word(std::string_view field, std::string_view word) {
  if (field.size() == word.size() + 2 && field.front() == '\'' && field.back() == '\'') {
    field = field.substr(1, field.size() - 2);
  }
  return field == word;
}

std::optional<MpsBoundType> bound_type_of(std::string_view upper) {
  static constexpr std::pair<std::string_view, MpsBoundType> kTypes[] = {
      {"LO", MpsBoundType::LO}, {"UP", MpsBoundType::UP}, {"FX", MpsBoundType::FX},
      {"FR", MpsBoundType::FR}, {"BV", MpsBoundType::BV}, {"LI", MpsBoundType::LI},
      {"UI", MpsBoundType::UI}, {"MI", MpsBoundType::MI}, {"PL", MpsBoundType::PL},
  };
  for (const auto& [text, type] : kTypes) {
    if (upper == text) return type;
  }
  return std::nullopt;
}

class MpsSectionParser {
 public:
  Result<MpsSections> run(std::string_view text) {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t lf = text.find('\n', pos);
      if (lf == std::string_view::npos) lf = text.size();
      std::string_view line = text.substr(pos, lf - pos);
      pos = lf + 1;
      if (lf < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
      OM_TRY(poll_.add(kLineByteWork * (line.size() + 1)));
      OM_ASSIGN_OR_RETURN(bool stop, on_line(line));
      if (stop) break;
    }
    return complete();
  }

  // True when reading ends (the first data line after ENDATA).
  Result<bool> on_line(std::string_view line) {
    const std::string_view trimmed = trim_white_space(line);
    if (trimmed.empty() || trimmed[0] == '*') return false;
    if (!starts_with_white_space(line)) {
      OM_ASSIGN_OR_RETURN(bool header, try_header(trimmed));
      if (header) return false;
    }
    return on_data(trimmed);
  }

  Result<MpsSections> finish() { return complete(); }

 private:
  Result<bool> try_header(std::string_view trimmed) {
    const std::string upper = upper_for_keywords(trimmed);
    if (starts_with(upper, "NAME")) {
      section_ = MpsSection::Name;
      const auto fields = split_mps_fields(trimmed);
      if (fields.size() >= 2) out_.name = std::string(fields[1]);
    } else if (upper == "ROWS") {
      section_ = MpsSection::Rows;
    } else if (upper == "BOUND" || upper == "BOUNDS") {
      section_ = MpsSection::BoundsSection;
    } else if (upper == "ENDATA") {
      section_ = MpsSection::EndData;
    } else if (upper == "COLUMNS") {
      section_ = MpsSection::Columns;
    } else if (upper == "QUADOBJ") {
      section_ = MpsSection::QuadObj;
    } else if (starts_with(upper, "OBJSENSE")) {
      section_ = MpsSection::ObjSense;
      const auto fields = split_mps_fields(trimmed);
      // The sense may stand on this line or on the next; a word here that is no sense is
      // refused rather than ignored (which would leave the model minimised).
      sense_given_ = fields.size() >= 2;
      if (sense_given_) {
        const auto sense = sense_of(fields[1]);
        if (!sense || fields.size() > 2) {
          const size_t from = static_cast<size_t>(fields[1].data() - trimmed.data());
          return translation_error("Unexpected sense: " + std::string(trimmed.substr(from)));
        }
        out_.sense = *sense;
      }
    } else if (starts_with(upper, "QCMATRIX")) {
      const auto fields = split_mps_fields(trimmed);
      if (fields.size() < 2) return translation_error("QCMATRIX section requires constraint name");
      section_ = MpsSection::QcMatrix;
      qc_row_ = std::string(fields[1]);
    } else if (upper == "RHS") {
      section_ = MpsSection::Rhs;
    } else {
      const auto fields = split_mps_fields(upper);
      if (!fields.empty() && is_unsupported_section(fields[0])) {
        return translation_error("MPS files with a " + std::string(fields[0]) +
                                 " section are not supported");
      }
      return false;
    }
    return true;
  }

  Result<bool> on_data(std::string_view line) {
    switch (section_) {
      case MpsSection::Preamble:
        return translation_error("Unexpected content before first section: " + std::string(line));
      case MpsSection::Name:
        return false;
      case MpsSection::ObjSense: {
        if (sense_given_) return false;
        const auto sense = sense_of(line);
        if (!sense) return translation_error("Unexpected sense: " + std::string(line));
        out_.sense = *sense;
        return false;
      }
      case MpsSection::Rows:
        OM_TRY(read_row(line));
        return false;
      case MpsSection::Columns:
        OM_TRY(read_column(line));
        return false;
      case MpsSection::Rhs:
        OM_TRY(read_rhs(line));
        return false;
      case MpsSection::BoundsSection:
        OM_TRY(read_bound(line));
        return false;
      case MpsSection::QuadObj:
        OM_TRY(read_quadratic(line, out_.quadratic_objective, true));
        return false;
      case MpsSection::QcMatrix: {
        if (!qc_row_) return translation_error("QCMATRIX data without constraint name");
        OM_TRY(read_quadratic(line, out_.quadratic_constraints[*qc_row_], false));
        return false;
      }
      case MpsSection::EndData:
        return true;
    }
    return false;
  }

  Status read_row(std::string_view line) {
    const auto fields = split_mps_fields(line);
    // Exactly two fields: a third is a name with a space in it (fixed-format MPS), which would
    // be read as another name.
    if (fields.size() != 2) return translation_error("Invalid ROWS line: " + std::string(line));
    MpsRowType type;
    switch (fields[0][0]) {
      case 'N':
      case 'n':
        type = MpsRowType::N;
        break;
      case 'L':
      case 'l':
        type = MpsRowType::L;
        break;
      case 'G':
      case 'g':
        type = MpsRowType::G;
        break;
      case 'E':
      case 'e':
        type = MpsRowType::E;
        break;
      default: {
        const DecodedChar d = utf8_first_char(fields[0]);
        return translation_error("Invalid row type '" + std::string(fields[0].substr(0, d.length)) +
                                 "'");
      }
    }
    const std::string name(fields[1]);
    auto [it, inserted] = row_position_.emplace(name, rows_.size());
    // Readers disagree on which declaration of a row counts: refused.
    if (!inserted) return translation_error("Duplicate row name: " + name);
    rows_.emplace_back(name, type);
    return {};
  }

  // Entries are kept in file order; a later entry for the same variable and row replaces the
  // earlier one when the rows are gathered.
  void store_entry(uint32_t var, std::string_view row, double value) {
    const uint32_t row_id = column_rows_.intern(row);
    entries_.push_back(Entry{var, row_id, value});
  }

  Status read_column(std::string_view line) {
    const auto fields = split_mps_fields(line);
    if (fields.size() < 3) return translation_error("Invalid COLUMNS line: " + std::string(line));
    if (is_marker_word(fields[1], "MARKER")) {
      if (is_marker_word(fields[2], "INTORG")) {
        integer_marker_ = true;
      } else if (is_marker_word(fields[2], "INTEND")) {
        integer_marker_ = false;
      } else {
        // SOS markers and their like: the columns would be read without what they mark.
        return translation_error("Unsupported marker: " + std::string(fields[2]));
      }
      return {};
    }
    // Three or five fields: any other count means a name with a space in it (fixed-format MPS)
    // or a lost value, and would shift the pairs.
    if (fields.size() != 3 && fields.size() != 5) {
      return translation_error("Invalid COLUMNS line: " + std::string(line));
    }
    // A column's lines come together: the variable of the line before is the likely one.
    if (out_.variables.size() == 0 || out_.variables.names()[last_var_] != fields[0]) {
      last_var_ = out_.variables.intern(fields[0]);
    }
    const uint32_t var = last_var_;
    if (integer_marker_) out_.integer_variables.emplace(fields[0]);
    for (size_t k = 1; k + 1 < fields.size(); k += 2) {
      auto value = parse_number(fields[k + 1]);
      if (!value) return translation_error("Invalid coefficient: " + std::string(fields[k + 1]));
      store_entry(var, fields[k], *value);
    }
    return {};
  }

  Status read_rhs(std::string_view line) {
    const auto fields = split_mps_fields(line);
    if (fields.size() != 3 && fields.size() != 5) {
      return translation_error("Invalid RHS line: " + std::string(line));
    }
    for (size_t k = 1; k + 1 < fields.size(); k += 2) {
      auto value = parse_number(fields[k + 1]);
      if (!value) return translation_error("Invalid RHS value: " + std::string(fields[k + 1]));
      // Readers disagree on which of two values counts (HiGHS keeps the first): refused.
      if (!rhs_.emplace(std::string(fields[k]), *value).second) {
        return translation_error("Duplicate RHS entry for row '" + std::string(fields[k]) + "'");
      }
    }
    return {};
  }

  Status read_bound(std::string_view line) {
    const auto fields = split_mps_fields(line);
    if (fields.size() < 3 || fields.size() > 4) {
      return translation_error("Invalid BOUNDS line: " + std::string(line));
    }
    const std::string upper = upper_for_keywords(fields[0]);
    auto type = bound_type_of(upper);
    if (!type) return translation_error("Invalid bound type: " + std::string(fields[0]));
    MpsBoundsEntry& entry = out_.bounds[std::string(fields[2])];
    double value = 0.0;
    switch (*type) {
      case MpsBoundType::LO:
      case MpsBoundType::UP:
      case MpsBoundType::FX:
      case MpsBoundType::LI:
      case MpsBoundType::UI: {
        if (fields.size() == 3) {
          return translation_error("Missing value for " + upper + " bound: " + std::string(line));
        }
        auto v = parse_number(fields[3]);
        if (!v) return translation_error("Invalid bound value: " + std::string(fields[3]));
        value = *v;
        break;
      }
      default:
        break;
    }
    switch (*type) {
      case MpsBoundType::LO:
        entry.lower = lower_bound_from_text(value);
        break;
      case MpsBoundType::UP:
        entry.upper = upper_bound_from_text(value);
        break;
      case MpsBoundType::FX:
        entry.lower = entry.upper = Bound::number(value);
        break;
      case MpsBoundType::FR:
        entry.lower = entry.upper = Bound::unbounded();
        break;
      case MpsBoundType::BV:
        entry.lower = Bound::number(0.0);
        entry.upper = Bound::number(1.0);
        out_.binary_variables.emplace(fields[2]);
        break;
      case MpsBoundType::LI:
        entry.lower = lower_bound_from_text(value);
        out_.integer_variables.emplace(fields[2]);
        break;
      case MpsBoundType::UI:
        entry.upper = upper_bound_from_text(value);
        out_.integer_variables.emplace(fields[2]);
        break;
      case MpsBoundType::MI:
        entry.lower = Bound::unbounded();
        break;
      case MpsBoundType::PL:
        entry.upper = Bound::unbounded();
        break;
    }
    return {};
  }

  Status read_quadratic(std::string_view line, std::vector<MpsQuadTerm>& terms, bool halve) {
    const auto fields = split_mps_fields(line);
    if (fields.size() != 3) {
      return translation_error("Invalid quadratic line (expected 3 parts): " + std::string(line));
    }
    auto value = parse_number(fields[2]);
    if (!value)
      return translation_error("Invalid quadratic coefficient: " + std::string(fields[2]));
    double c = *value;
    if (halve && fields[0] == fields[1]) c *= 0.5;
    // The lines of one row of the matrix come together: its name is likely the last one's.
    NameTable& names = out_.quadratic_names;
    if (names.size() == 0 || names.names()[last_quad_first_] != fields[0]) {
      last_quad_first_ = names.intern(fields[0]);
    }
    terms.push_back(MpsQuadTerm{last_quad_first_, names.intern(fields[1]), c});
    return {};
  }

  Result<MpsSections> complete() {
    // A poll of its own, which the entry loops keep in a register.
    InterruptPoll poll;
    for (const std::string& name : out_.integer_variables) {
      OM_TRY(poll.add(kEntryWork));
      out_.bounds.try_emplace(name, MpsBoundsEntry{Bound::number(0.0), Bound::number(1.0)});
    }
    // The objective is the first N row of the ROWS section, with its own right-hand side.
    size_t objective = rows_.size();
    for (size_t k = 0; k < rows_.size(); ++k) {
      if (rows_[k].second == MpsRowType::N) {
        objective = k;
        break;
      }
    }
    if (objective == rows_.size()) return translation_error("No objective row found in MPS file");

    // Where each row name of the COLUMNS entries goes: the objective, a constraint, or nowhere.
    constexpr int64_t kDropped = -2;
    constexpr int64_t kObjective = -1;
    std::vector<int64_t> constraint_of(rows_.size(), kDropped);
    for (size_t k = 0; k < rows_.size(); ++k) {
      OM_TRY(poll.add(kEntryWork));
      const auto& [name, type] = rows_[k];
      auto rhs = rhs_.find(name);
      const double value = rhs == rhs_.end() ? 0.0 : rhs->second;
      if (type == MpsRowType::N) {
        if (k == objective) {
          out_.objective_constant = value;
          constraint_of[k] = kObjective;
        }
        continue;
      }
      constraint_of[k] = static_cast<int64_t>(out_.constraints.size());
      out_.constraints.push_back(MpsConstraintRow{name, {}, type, value});
    }
    std::vector<int64_t> target(column_rows_.size(), kDropped);
    for (size_t r = 0; r < column_rows_.size(); ++r) {
      OM_TRY(poll.add(kEntryWork));
      auto it = row_position_.find(column_rows_.names()[r]);
      if (it != row_position_.end()) target[r] = constraint_of[it->second];
    }
    // Bucket the entries by row (the objective last), keeping file order, then keep one entry
    // per variable in each row: at its first place, with its last value.
    const size_t num_buckets = out_.constraints.size() + 1;
    auto bucket_of = [&](const Entry& e) -> int64_t {
      const int64_t t = target[e.row];
      if (t == kObjective) return static_cast<int64_t>(num_buckets - 1);
      return t;
    };
    // The passes over the entries poll between blocks of them, or rows, which keeps their loops
    // tight.
    constexpr size_t kBlock = 4096;
    auto for_each_entry = [&](const auto& fn) -> Status {
      for (size_t from = 0; from < entries_.size(); from += kBlock) {
        OM_TRY(poll.add(kEntryWork * kBlock));
        const size_t to = std::min(entries_.size(), from + kBlock);
        for (size_t k = from; k < to; ++k) fn(entries_[k]);
      }
      return {};
    };
    std::vector<size_t> start(num_buckets + 1, 0);
    OM_TRY(for_each_entry([&](const Entry& e) {
      const int64_t b = bucket_of(e);
      if (b >= 0) ++start[static_cast<size_t>(b) + 1];
    }));
    for (size_t b = 0; b < num_buckets; ++b) start[b + 1] += start[b];
    std::vector<const Entry*> sorted(start[num_buckets]);
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    OM_TRY(for_each_entry([&](const Entry& e) {
      const int64_t b = bucket_of(e);
      if (b >= 0) sorted[fill[static_cast<size_t>(b)]++] = &e;
    }));
    std::vector<size_t> stamp(out_.variables.size(), 0);
    for (size_t b = 0; b < num_buckets; ++b) {
      auto& list =
          b + 1 == num_buckets ? out_.objective_coefficients : out_.constraints[b].coefficients;
      OM_TRY(poll.add(kEntryWork * (start[b + 1] - start[b] + 1)));
      list.reserve(start[b + 1] - start[b]);
      for (size_t k = start[b]; k < start[b + 1]; ++k) {
        const Entry& e = *sorted[k];
        if (stamp[e.var] == b + 1) {
          // Readers disagree on which of two values counts (HiGHS keeps the first): refused.
          return translation_error("Duplicate COLUMNS entry for variable '" +
                                   out_.variables.names()[e.var] + "' in row '" +
                                   column_rows_.names()[e.row] + "'");
        }
        stamp[e.var] = b + 1;
        list.emplace_back(e.var, e.value);
      }
    }
    return std::move(out_);
  }

  struct Entry {
    uint32_t var;
    uint32_t row;
    double value;
  };

  InterruptPoll poll_;
  MpsSections out_;
  MpsSection section_ = MpsSection::Preamble;
  bool integer_marker_ = false;
  bool sense_given_ = false;
  std::optional<std::string> qc_row_;
  std::vector<std::pair<std::string, MpsRowType>> rows_;
  std::unordered_map<std::string, size_t> row_position_;
  uint32_t last_var_ = 0;
  uint32_t last_quad_first_ = 0;
  NameTable column_rows_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, double> rhs_;
};

struct Known {
  VarIdx idx;
  Vtype vtype;
};

Comparator comparator_of(MpsRowType t) {
  switch (t) {
    case MpsRowType::L:
      return Comparator::Le;
    case MpsRowType::G:
      return Comparator::Ge;
    case MpsRowType::E:
      return Comparator::Eq;
    case MpsRowType::N:
      break;
  }
  internal_failure("Objective row cannot be converted to comparator");
}

// c · a · b under the kernel's product rules for the types an MPS file gives.
void add_product(ExpressionBuilder& b, double c, const Known& x, const Known& y) {
  if (x.idx != y.idx) {
    b.add_quadratic(x.idx, y.idx, c);
  } else if (x.vtype == Vtype::Binary) {
    b.add_linear(x.idx, c);
  } else {
    b.add_quadratic(x.idx, x.idx, c);
  }
}

}  // namespace

Result<MpsSections> parse_mps_sections(std::string_view text) {
  return MpsSectionParser().run(text);
}

Result<Model> build_mps_model(MpsSections sections) {
  EnvHandle env = EnvHandle::make();
  const std::vector<std::string>& names = sections.variables.names();
  std::vector<uint32_t> sorted(names.size());
  for (uint32_t id = 0; id < sorted.size(); ++id) sorted[id] = id;
  std::sort(sorted.begin(), sorted.end(),
            [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
  std::vector<Known> known(names.size());
  InterruptPoll poll;
  for (uint32_t id : sorted) {
    OM_TRY(poll.add(kVariableWork));
    const std::string& name = names[id];
    auto found = sections.bounds.find(name);
    const MpsBoundsEntry* entry = found == sections.bounds.end() ? nullptr : &found->second;
    Vtype vtype = Vtype::Real;
    std::optional<LazyBounds> bounds;
    if (sections.binary_variables.count(name) != 0) {
      if (entry != nullptr && entry->lower.is_number() &&
          std::fabs(entry->lower.value()) >= kIntegralTolerance) {
        return translation_error("Invalid lower bound for binary variable '" + name + "'. Is " +
                                 lp_number(entry->lower.value()) + ", expected 0");
      }
      if (entry != nullptr && entry->upper.is_number() &&
          std::fabs(entry->upper.value() - 1.0) >= kIntegralTolerance) {
        return translation_error("Invalid upper bound for binary variable '" + name + "'. Is " +
                                 lp_number(entry->upper.value()) + ", expected 1");
      }
      vtype = Vtype::Binary;
    } else if (sections.integer_variables.count(name) != 0) {
      vtype = Vtype::Integer;
      if (entry != nullptr) {
        for (Bound side : {entry->lower, entry->upper}) {
          if (side.is_number() &&
              !(std::fabs(side.value() - std::trunc(side.value())) < kIntegralTolerance)) {
            return translation_error("Invalid bound for integer variable '" + name + "'. Is " +
                                     lp_number(side.value()) + ", expected integer");
          }
        }
        if (entry->lower == Bound::number(0.0) && entry->upper == Bound::number(1.0)) {
          vtype = Vtype::Binary;
        } else {
          bounds = LazyBounds{entry->lower, entry->upper};
        }
      }
    } else if (entry != nullptr) {
      bounds = LazyBounds{entry->lower, entry->upper};
    }
    VarIdx idx;
    {
      auto guard = env.write();
      OM_ASSIGN_OR_RETURN(idx, guard->add_variable(name, vtype, bounds));
    }
    known[id] = Known{idx, vtype};
  }
  // Each name of the quadratic terms is looked up once, when a term first needs it.
  const std::vector<std::string>& quad_names = sections.quadratic_names.names();
  constexpr uint32_t kUnresolved = UINT32_MAX;
  std::vector<uint32_t> quad_variable(quad_names.size(), kUnresolved);
  auto lookup = [&](uint32_t quad_id) -> Result<Known> {
    uint32_t& id = quad_variable[quad_id];
    if (id == kUnresolved) {
      const std::string& name = quad_names[quad_id];
      if (auto found = sections.variables.find(name)) {
        id = *found;
      } else {
        OM_ASSIGN_OR_RETURN(VarRef ref, environment_get_variable(env, name));
        OM_ASSIGN_OR_RETURN(Vtype vt, variable_vtype(ref));
        return Known{ref.idx, vt};
      }
    }
    return known[id];
  };

  Expression start(env);
  start.offset = 0.0 - sections.objective_constant;
  ExpressionBuilder objective(std::move(start));
  for (const auto& [id, c] : sections.objective_coefficients) {
    OM_TRY(poll.add(kTermWork));
    objective.add_linear(known[id].idx, c);
  }
  for (const MpsQuadTerm& t : sections.quadratic_objective) {
    OM_TRY(poll.add(kTermWork));
    OM_ASSIGN_OR_RETURN(Known a, lookup(t.first));
    OM_ASSIGN_OR_RETURN(Known b, lookup(t.second));
    add_product(objective, t.coefficient, a, b);
  }

  Model model = model_new(std::move(sections.name), sections.sense, env);
  model.objective = objective.finish();
  for (MpsConstraintRow& row : sections.constraints) {
    // A poll per row keeps the loop over its terms tight.
    OM_TRY(poll.add(kTermWork * (row.coefficients.size() + 1)));
    ExpressionBuilder lhs(env);
    for (const auto& [id, c] : row.coefficients) lhs.add_linear(known[id].idx, c);
    auto quads = sections.quadratic_constraints.find(row.name);
    if (quads != sections.quadratic_constraints.end()) {
      for (const MpsQuadTerm& t : quads->second) {
        OM_TRY(poll.add(kTermWork));
        OM_ASSIGN_OR_RETURN(Known a, lookup(t.first));
        OM_ASSIGN_OR_RETURN(Known b, lookup(t.second));
        add_product(lhs, t.coefficient, a, b);
      }
    }
    OM_ASSIGN_OR_RETURN(Constraint c, constraint_new(lhs.finish(), comparator_of(row.type), row.rhs,
                                                     std::move(row.name)));
    OM_TRY(constraints_add(model.constraints, std::move(c), std::nullopt));
  }
  return model;
}

Result<Model> read_mps(std::string_view text) {
  OM_ASSIGN_OR_RETURN(MpsSections sections, parse_mps_sections(text));
  return build_mps_model(std::move(sections));
}

Result<Model> read_mps_file(const std::string& path) {
  MpsSectionParser parser;
  std::optional<OrvaneModelError> parse_error;
  bool stopped = false;
  // After the end of the reading or its first error the lines are still read, for their UTF-8
  // check: a file that is not UTF-8 is refused as such wherever the fault stands.
  OM_TRY(for_each_file_line(path, [&](std::string_view line) {
    if (stopped || parse_error) return;
    Result<bool> r = parser.on_line(line);
    if (!r) {
      parse_error.emplace(std::move(r).error());
    } else if (*r) {
      stopped = true;
    }
  }));
  if (parse_error) return Failure(std::move(*parse_error));
  // The parser lives on through the build: freeing its tables first, though it would lower the
  // peak, makes the build's allocations slower (measured: 5% of the read).
  OM_ASSIGN_OR_RETURN(MpsSections sections, parser.finish());
  return build_mps_model(std::move(sections));
}

}  // namespace om
