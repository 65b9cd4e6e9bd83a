// The MPS reader: a section state machine over the lines of a free-format MPS document, then
// the model builder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/model.h"
#include "error/error.h"
#include "translate/text_rules.h"

namespace om {

enum class MpsSection : uint8_t {
  Preamble,
  Name,
  ObjSense,
  Rows,
  Columns,
  Rhs,
  BoundsSection,
  QuadObj,
  QcMatrix,
  EndData,
};

enum class MpsRowType : uint8_t { N, L, G, E };

enum class MpsBoundType : uint8_t { LO, UP, FX, FR, BV, LI, UI, MI, PL };

struct MpsBoundsEntry {
  Bound lower = Bound::number(0.0);
  Bound upper = Bound::unbounded();
};

// The names are ids in MpsSections::quadratic_names: 16 bytes a term, where two strings would
// take 72 (a dense quadratic objective has millions of terms).
struct MpsQuadTerm {
  uint32_t first = 0;
  uint32_t second = 0;
  double coefficient = 0.0;
};

struct MpsConstraintRow {
  std::string name;
  // (variable id in MpsSections::variables, coefficient), each variable once, in the order of
  // the COLUMNS section.
  std::vector<std::pair<uint32_t, double>> coefficients;
  MpsRowType type = MpsRowType::L;
  double rhs = 0.0;
};

struct MpsSections {
  std::optional<std::string> name;
  Sense sense = Sense::Min;
  // (variable id, coefficient)
  std::vector<std::pair<uint32_t, double>> objective_coefficients;
  double objective_constant = 0.0;
  std::vector<MpsQuadTerm> quadratic_objective;
  // In the order of the ROWS section.
  std::vector<MpsConstraintRow> constraints;
  std::unordered_map<std::string, std::vector<MpsQuadTerm>> quadratic_constraints;
  std::unordered_map<std::string, MpsBoundsEntry> bounds;
  std::unordered_set<std::string> integer_variables;
  std::unordered_set<std::string> binary_variables;
  // Every variable that has at least one COLUMNS entry; the ids above refer to it.
  NameTable variables;
  // The names of the QUADOBJ and QCMATRIX terms, which need not be variables.
  NameTable quadratic_names;
};

// The fields of a line: its pieces between runs of white space.
std::vector<std::string_view> split_mps_fields(std::string_view line);

// Lines are visited once. A header must start at the beginning of its line: an indented line is
// always data. The objective row is the first N row of the ROWS section; constraints follow the
// ROWS order. Translation errors with the line or field at fault. Refused, since other readers
// would read them differently: lines with more fields than their section takes (names with
// spaces, as fixed-format MPS has them), a second declaration of a row, a second COLUMNS value
// for one variable and row, a second RHS value for one row, markers other than INTORG and
// INTEND, and sections of other dialects (RANGES, SOS, QMATRIX, QSECTION, OBJNAME and others).
// The sense word of OBJSENSE is read in any letter case, on its header line or the next.
// Interrupted (core/interrupt.h) at a Ctrl-C, polled per line and while the rows are gathered.
Result<MpsSections> parse_mps_sections(std::string_view text);

// The model of a parsed record in a new environment, variables added in byte order of their
// names. Interrupted, polled per variable and term; nothing of the model is kept.
Result<Model> build_mps_model(MpsSections sections);

// parse_mps_sections, then build_mps_model.
Result<Model> read_mps(std::string_view text);

// read_mps on the text of a file, read a line at a time so that the text is never held whole.
// The file's errors as read_text_file's, and they win over the errors of the text; an interrupt
// ends the reading at once (for_each_file_line polls).
Result<Model> read_mps_file(const std::string& path);

}  // namespace om
