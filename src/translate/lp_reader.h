// The LP reader: a section state machine over the lines of a document, then the model builder.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/constraint.h"
#include "core/environment.h"
#include "core/model.h"
#include "error/error.h"
#include "translate/lp_terms.h"
#include "translate/lp_tokenizer.h"

namespace om {

enum class LpSection : uint8_t {
  None,
  Objective,
  Constraints,
  Bounds,
  Generals,
  Binaries,
  End,
  Unsupported,
};

// The section a header line opens (`upper` is the line upper-cased), with the sense of an
// objective header; nullopt for a line that is no header.
struct LpHeader {
  LpSection section;
  Sense sense = Sense::Min;
};
std::optional<LpHeader> lp_header_of(std::string_view upper);

// The text of an expression (a view into the document, or into LpSections::joined when it was
// written over several lines), the number of its tokens, and, when they were kept, where the
// ids of its names begin in LpSections::name_ids.
struct LpExpressionText {
  std::string_view text;
  size_t tokens = 0;
  bool ids_kept = false;
  size_t first_name = 0;
  size_t num_names = 0;
  // A plain linear sum: its terms, from first_term in LpSections::linear_terms.
  bool linear = false;
  size_t first_term = 0;
  size_t num_terms = 0;
};

struct LpConstraint {
  LpExpressionText lhs;
  std::optional<std::string> name;
  double rhs = 0.0;
  Comparator comparator = Comparator::Eq;
};

// One side of a bound as read: absent, a number, or unbounded.
struct LpBoundSide {
  enum class Kind : uint8_t { Absent, Number, Unbounded };
  Kind kind = Kind::Absent;
  double value = 0.0;
};
struct LpBoundsEntry {
  LpBoundSide lower;
  LpBoundSide upper;
};

// What the bounds, generals and binaries sections say of one name.
struct LpNameInfo {
  LpBoundsEntry bounds;
  bool has_bounds = false;
  bool general = false;
  bool binary = false;
};

struct LpSections {
  LpExpressionText objective;  // empty when the document has none
  std::vector<LpConstraint> constraints;
  std::optional<std::string> name;
  // Every name seen: in the objective and constraint tokens (whose ids refer to it), bound
  // lines, generals and binaries.
  LpNames variables;
  // By id in `variables`; names past its end have no bounds entry and no declaration.
  std::vector<LpNameInfo> info;
  Sense sense = Sense::Min;
  // Expression texts joined from several lines (a deque: its texts stay in place).
  std::deque<std::string> joined;
  // The ids in `variables` of the names of the expressions that keep them, in text order.
  std::vector<uint32_t> name_ids;
  // The terms of the constraints that are plain linear sums, in text order.
  std::vector<LpLinearTerm> linear_terms;

  // The name's bounds entry, null when the bounds section gave it none. O(length of the name).
  const LpBoundsEntry* bounds_of(std::string_view name) const;
  // The declarations of the name (false for a name never seen).
  bool is_general(std::string_view name) const;
  bool is_binary(std::string_view name) const;
  size_t num_generals() const;
  size_t num_binaries() const;
};

struct LpReadOptions {
  // The text came as a string that names no file: the refusal of a text without any section
  // header says so, since a mistyped path is the likely cause.
  bool text_may_be_path = false;
};

// Lines are visited once; each section's text is gathered and read when the section closes.
// Expressions are kept as text, their names entered into the record's table; the record refers
// to `text`, which must outlive it. Translation errors of every refusal, and those of
// tokenize_lp. Interrupted (core/interrupt.h) at a Ctrl-C, polled per line, per item of a
// closing section and per token of an expression.
Result<LpSections> parse_lp_sections(std::string_view text, const LpReadOptions& options = {});

// The model of an LP document in a new environment: variables added in byte order of their
// names, binaries, then generals as integers, every other name real. Interrupted as
// parse_lp_sections, and per variable and constraint built; nothing of the model is kept.
Result<Model> build_lp_model(std::string_view text, const LpReadOptions& options = {});

}  // namespace om
