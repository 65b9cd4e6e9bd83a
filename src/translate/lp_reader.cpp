#include "translate/lp_reader.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/expression.h"
#include "core/interrupt.h"
#include "core/unicode.h"
#include "translate/text_rules.h"

namespace om {

std::optional<LpHeader> lp_header_of(std::string_view upper) {
  struct Entry {
    std::string_view keyword;
    LpSection section;
    Sense sense;
  };
  static constexpr std::array<Entry, 34> kHeaders = {{
      {"MIN", LpSection::Objective, Sense::Min},
      {"MINIMUM", LpSection::Objective, Sense::Min},
      {"MINIMIZE", LpSection::Objective, Sense::Min},
      {"MINIMISE", LpSection::Objective, Sense::Min},
      {"MAX", LpSection::Objective, Sense::Max},
      {"MAXIMUM", LpSection::Objective, Sense::Max},
      {"MAXIMIZE", LpSection::Objective, Sense::Max},
      {"MAXIMISE", LpSection::Objective, Sense::Max},
      {"ST", LpSection::Constraints, Sense::Min},
      {"S.T.", LpSection::Constraints, Sense::Min},
      {"SUCH THAT", LpSection::Constraints, Sense::Min},
      {"SUBJECT TO", LpSection::Constraints, Sense::Min},
      {"BOUND", LpSection::Bounds, Sense::Min},
      {"BOUNDS", LpSection::Bounds, Sense::Min},
      {"GEN", LpSection::Generals, Sense::Min},
      {"GENERAL", LpSection::Generals, Sense::Min},
      {"GENERALS", LpSection::Generals, Sense::Min},
      {"INTEGER", LpSection::Generals, Sense::Min},
      {"INTEGERS", LpSection::Generals, Sense::Min},
      {"BIN", LpSection::Binaries, Sense::Min},
      {"BINARY", LpSection::Binaries, Sense::Min},
      {"BINARIES", LpSection::Binaries, Sense::Min},
      {"END", LpSection::End, Sense::Min},
      {"SOS", LpSection::Unsupported, Sense::Min},
      {"G.C.", LpSection::Unsupported, Sense::Min},
      {"SCENARIO", LpSection::Unsupported, Sense::Min},
      {"USER CUTS", LpSection::Unsupported, Sense::Min},
      {"LAZY CONSTRAINTS", LpSection::Unsupported, Sense::Min},
      {"MULTI-OBJECTIVES", LpSection::Unsupported, Sense::Min},
      {"GENERAL CONSTRAINT", LpSection::Unsupported, Sense::Min},
      {"GENERAL CONSTRAINTS", LpSection::Unsupported, Sense::Min},
      // Semi-continuous declarations, which other writers emit even when empty: recognised
      // and refused like the other sections this reader does not support.
      {"SEMI", LpSection::Unsupported, Sense::Min},
      {"SEMIS", LpSection::Unsupported, Sense::Min},
      {"SEMI-CONTINUOUS", LpSection::Unsupported, Sense::Min},
  }};
  for (const Entry& e : kHeaders) {
    if (upper == e.keyword) return LpHeader{e.section, e.sense};
  }
  return std::nullopt;
}

namespace {

constexpr std::string_view kMultipleObjectives =
    "Multiple objectives found in LP file. Only a single objective is supported.";

Failure translation_error(std::string message) {
  return fail(ErrorKind::Translation, std::move(message));
}

// Work units of the interrupt polls (core/interrupt.h), set so that every loop of the reader
// polls every fraction of a millisecond: a byte of a line read, a byte of a text tokenized when
// its section closes, a variable added, a token built into an expression.
constexpr uint64_t kLineByteWork = 4;
constexpr uint64_t kScanByteWork = 8;
constexpr uint64_t kVariableWork = 256;
constexpr uint64_t kTokenWork = 16;

// The comparison operators by priority, with their comparators ("=<" and "=>" as other
// writers spell "<=" and ">=").
struct Operator {
  std::string_view text;
  Comparator comparator;
};
enum OperatorIndex : size_t { kEqEq, kLe, kGe, kLeReversed, kGeReversed, kEq, kLt, kGt };
constexpr std::array<Operator, 8> kOperators = {{
    {"==", Comparator::Eq},
    {"<=", Comparator::Le},
    {">=", Comparator::Ge},
    {"=<", Comparator::Le},
    {"=>", Comparator::Ge},
    {"=", Comparator::Eq},
    {"<", Comparator::Le},
    {">", Comparator::Ge},
}};

// The pieces of `text` cut at every '=' and at every `other` ('<' or '>'), empty pieces
// dropped: how many there are, and the first three of them.
struct BoundPieces {
  size_t count = 0;
  std::array<std::string_view, 3> first;
};
BoundPieces cut_bound_line(std::string_view text, char other) {
  BoundPieces out;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '=' || text[i] == other) {
      if (i > start) {
        if (out.count < out.first.size()) out.first[out.count] = text.substr(start, i - start);
        ++out.count;
      }
      start = i + 1;
    }
  }
  return out;
}

// The end of the word that starts at `from` (the first white space after it, or the end).
size_t word_end(std::string_view text, size_t from) {
  size_t i = from;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    // An ASCII byte is judged without decoding.
    if (b < 0x80) {
      if (is_ascii_white_space(b)) break;
      ++i;
      continue;
    }
    if (white_space_length(text.substr(i)) != 0) break;
    i += utf8_first_char(text.substr(i)).length;
  }
  return i;
}

size_t skip_white_space(std::string_view text, size_t from) {
  while (from < text.size()) {
    const auto b = static_cast<unsigned char>(text[from]);
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      ++from;
      continue;
    }
    const size_t w = white_space_length(text.substr(from));
    if (w == 0) break;
    from += w;
  }
  return from;
}

// A header line: its section, and the text after the keyword that is the section's first line.
struct HeaderLine {
  LpHeader header;
  std::string_view rest;
};

// The header a (trimmed, non-empty) line opens. The keyword is one word, or two separated by
// white space of any kind and length ("Subject  To"). Alone on its line it is always a header;
// followed by white space and more text ("Maximize obj: x + y", "Bounds x <= 4") it opens its
// section with that text as the first line, except for End, and except where the line reads as
// content of the open section: the keyword is then a name written at the start of a labelled
// line or an expression ("st: x <= 1", "min + x", "max >= 2") or of a free declaration.
std::optional<HeaderLine> header_line(std::string_view line, LpSection open) {
  // Every keyword starts with one of these letters (or a character whose upper case is one),
  // looked up in a mask: this test runs on every line.
  constexpr uint32_t kFirstLetters = [] {
    uint32_t mask = 0;
    for (const char c : std::string_view("BEGILMSU")) mask |= uint32_t{1} << (c - 'A');
    return mask;
  }();
  const auto first = static_cast<unsigned char>(line[0]);
  if (first < 0x80) {
    const unsigned letter = (first | 0x20u) - 'a';  // A-Z and a-z to 0-25
    const bool is_letter = (first | 0x20u) >= 'a' && (first | 0x20u) <= 'z';
    if (!is_letter || ((kFirstLetters >> letter) & 1u) == 0) return std::nullopt;
  }
  // The words of a keyword hold no ASCII character but letters, '.' and '-': a first word with
  // any other ("c1:", "x(1)", "bal(2):") opens no section. Checked up to the first white space
  // or the first non-ASCII character, which the full test below judges.
  for (size_t i = 0; i < line.size(); ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    if (b >= 0x80 || is_ascii_white_space(b)) break;
    if (!((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '.' || b == '-')) {
      return std::nullopt;
    }
  }
  const size_t end1 = word_end(line, 0);
  std::string upper = upper_for_keywords(line.substr(0, end1));
  const size_t start2 = skip_white_space(line, end1);
  if (start2 == line.size()) {
    if (auto h = lp_header_of(upper)) return HeaderLine{*h, {}};
    return std::nullopt;
  }
  auto with_text = [&](LpHeader h, std::string_view rest) -> std::optional<HeaderLine> {
    if (h.section == LpSection::End) return std::nullopt;
    if (open != LpSection::None) {
      if (std::string_view(":+-*^<>=").find(rest[0]) != std::string_view::npos) {
        return std::nullopt;
      }
      if (open == LpSection::Bounds && upper_for_keywords(rest) == "FREE") return std::nullopt;
    }
    return HeaderLine{h, rest};
  };
  const size_t end2 = word_end(line, start2);
  const size_t first_upper = upper.size();
  upper += ' ';
  upper += upper_for_keywords(line.substr(start2, end2 - start2));
  if (auto h = lp_header_of(upper)) {
    const size_t start3 = skip_white_space(line, end2);
    if (start3 == line.size()) return HeaderLine{*h, {}};
    return with_text(*h, line.substr(start3));
  }
  upper.resize(first_upper);
  if (auto h = lp_header_of(upper)) return with_text(*h, line.substr(start2));
  return std::nullopt;
}

// A short form of a text for a message: its first line, cut at 80 bytes.
std::string excerpt(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (line.size() <= 80) return std::string(line);
  size_t cut = 80;
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + "...";
}

class LpSectionParser {
 public:
  explicit LpSectionParser(const LpReadOptions& options) : options_(options) {}

  Result<LpSections> run(std::string_view text) {
    size_t pos = 0;
    bool ended = false;
    while (pos <= text.size() && !ended) {
      size_t lf = text.find('\n', pos);
      if (lf == std::string_view::npos) lf = text.size();
      std::string_view line = text.substr(pos, lf - pos);
      pos = lf + 1;
      ++line_number_;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      OM_TRY(poll_.add(kLineByteWork * (line.size() + 1)));
      OM_ASSIGN_OR_RETURN(ended, on_line(line));
    }
    if (!saw_header_) {
      std::string message = "the text holds no LP section header";
      if (options_.text_may_be_path) {
        message += ", and no file named '" + excerpt(text) + "' exists";
      }
      return translation_error(std::move(message));
    }
    if (!ended) {
      // Out of lines without END: what the open section gathered is left over.
      const std::string rest = open_section_text();
      if (!trim_white_space(rest).empty()) {
        return translation_error("unexpected rest in LP file: " + rest);
      }
    }
    return std::move(out_);
  }

 private:
  // True when END was read.
  Result<bool> on_line(std::string_view raw) {
    std::string_view line = trim_white_space(raw);
    if (line.empty()) return false;
    if (line[0] == '\\') {
      read_comment(line);
      return false;
    }
    // A comment after the text: the text before it, trimmed again.
    if (const size_t backslash = line.find('\\'); backslash != std::string_view::npos) {
      line = trim_white_space(line.substr(0, backslash));
      if (line.empty()) return false;
    }
    if (auto header = header_line(line, section_)) {
      // Text before the first header would otherwise be dropped unread.
      if (!saw_header_ && first_stray_line_ != 0) {
        return translation_error(
            "unexpected text before the first section header in LP file, line " +
            std::to_string(first_stray_line_) + ": " + first_stray_text_);
      }
      saw_header_ = true;
      OM_TRY(close_section());
      section_ = header->header.section;
      header_sense_ = header->header.sense;
      if (section_ == LpSection::End) return true;
      if (!header->rest.empty()) OM_TRY(on_content(header->rest));
      return false;
    }
    if (section_ == LpSection::None && first_stray_line_ == 0) {
      first_stray_line_ = line_number_;
      first_stray_text_ = excerpt(line);
    }
    OM_TRY(on_content(line));
    return false;
  }

  void read_comment(std::string_view line) {
    if (upper_for_keywords(line).find("PROBLEM NAME") == std::string::npos) return;
    // The second piece between colons; a comment without a colon names nothing.
    const size_t first = line.find(':');
    if (first == std::string_view::npos) return;
    std::string_view rest = line.substr(first + 1);
    out_.name = std::string(trim_white_space(rest.substr(0, rest.find(':'))));
  }

  Status on_content(std::string_view line) {
    switch (section_) {
      case LpSection::None:
      case LpSection::End:
        return {};
      case LpSection::Objective: {
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
          if (objective_label_seen_) return translation_error(std::string(kMultipleObjectives));
          objective_label_seen_ = true;
          line = line.substr(colon + 1);
        }
        pieces_.push_back(line);
        return {};
      }
      case LpSection::Constraints: {
        // The pending text: a view of its line, joined into pending_text_ from its second line.
        if (pending_lines_ == 0) {
          pending_view_ = line;
        } else {
          if (pending_lines_ == 1) pending_text_.assign(pending_view_);
          pending_text_ += ' ';
          pending_text_ += line;
          pending_view_ = pending_text_;
        }
        ++pending_lines_;
        count_operators(line);
        // The operator of highest priority present must occur once for a complete constraint,
        // with its right-hand side: "c: x + y <=" continues on the next line.
        for (size_t k = 0; k < kOperators.size(); ++k) {
          if (pending_counts_[k] == 0) continue;
          const std::string_view op = kOperators[k].text;
          if (pending_counts_[k] == 1 &&
              !trim_white_space(pending_view_.substr(pending_view_.find(op) + op.size())).empty()) {
            pieces_.push_back(keep(pending_view_));
            clear_pending();
          }
          break;
        }
        return {};
      }
      case LpSection::Bounds:
        section_text_ += '\n';
        section_text_ += line;
        return {};
      case LpSection::Generals:
      case LpSection::Binaries:
        section_text_ += ' ';
        section_text_ += line;
        return {};
      case LpSection::Unsupported:
        return translation_error("Unsupported section '" + std::string(line) + "'");
    }
    return {};
  }

  // Occurrences of each operator in a line, in one pass ("==" counted without overlap, as a
  // left-to-right search finds it).
  void count_operators(std::string_view line) {
    size_t run = 0;  // length of the run of '=' that ends at the last '=' seen
    size_t last_eq = std::string_view::npos;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      // '<', '=' and '>' are consecutive bytes: one comparison passes over every other.
      if (static_cast<unsigned char>(c - '<') > 2) continue;
      const bool eq_after = i + 1 < line.size() && line[i + 1] == '=';
      if (c == '=') {
        run = last_eq != std::string_view::npos && last_eq + 1 == i ? run + 1 : 1;
        last_eq = i;
        ++pending_counts_[kEq];
        if (run % 2 == 0) ++pending_counts_[kEqEq];
        if (i + 1 < line.size() && line[i + 1] == '<') ++pending_counts_[kLeReversed];
        if (i + 1 < line.size() && line[i + 1] == '>') ++pending_counts_[kGeReversed];
        continue;
      }
      ++pending_counts_[c == '<' ? kLt : kGt];
      if (eq_after) ++pending_counts_[c == '<' ? kLe : kGe];
    }
  }

  // A text that outlives the line it was read from: views into the document are kept as they
  // are, texts joined from several lines are moved into the record.
  std::string_view keep(std::string_view text) {
    if (text.data() != pending_text_.data()) return text;
    out_.joined.push_back(std::move(pending_text_));
    pending_text_.clear();
    return out_.joined.back();
  }

  void clear_pending() {
    pending_view_ = {};
    pending_text_.clear();
    pending_lines_ = 0;
    pending_counts_.fill(0);
  }

  // The open section's text as the lines gathered it: the objective's used texts each after a
  // space, each complete constraint after a line feed and a space, bound lines after a line
  // feed, generals and binaries lines after a space.
  std::string open_section_text() const {
    if (section_ == LpSection::Objective || section_ == LpSection::Constraints) {
      std::string text;
      for (std::string_view piece : pieces_) {
        text += section_ == LpSection::Objective ? " " : "\n ";
        text += piece;
      }
      return text;
    }
    return section_text_;
  }

  Status close_section() {
    Status st;
    if (section_ == LpSection::Objective) {
      st = close_objective();
    } else if (section_ == LpSection::Constraints) {
      st = close_constraints();
    } else {
      st = close_text_section();
    }
    pieces_.clear();
    section_text_.clear();
    clear_pending();
    return st;
  }

  Status close_objective() {
    std::string_view text;
    if (pieces_.size() == 1) {
      text = trim_white_space(pieces_[0]);
    } else if (pieces_.size() > 1) {
      out_.joined.push_back(open_section_text());
      text = trim_white_space(out_.joined.back());
    }
    // An objective section without terms still names the sense: the writer gives an empty
    // objective just its header, which must read back to the same sense.
    if (text.empty()) {
      if (!objective_taken_) out_.sense = header_sense_;
      return {};
    }
    if (objective_taken_) return translation_error(std::string(kMultipleObjectives));
    out_.sense = header_sense_;
    // The ids of the objective's names are not kept: a long objective over few names (a dense
    // quadratic one) would need 4 bytes a name, and its names are looked up again instead. A
    // plain linear sum keeps its terms, as a constraint's does.
    OM_ASSIGN_OR_RETURN(out_.objective, scan_expression(text, false));
    objective_taken_ = true;
    return {};
  }

  // A plain linear sum keeps its terms, any other expression of a constraint the ids of its
  // names.
  Result<LpExpressionText> scan_expression(std::string_view text, bool constraint) {
    const size_t first = out_.name_ids.size();
    const size_t first_term = out_.linear_terms.size();
    OM_ASSIGN_OR_RETURN(LpScan scan,
                        scan_lp_names(text, out_.variables, constraint ? &out_.name_ids : nullptr,
                                      &out_.linear_terms, poll_));
    if (scan.linear) {
      out_.name_ids.resize(first);
      LpExpressionText e{text, scan.tokens, false, 0, 0};
      e.linear = true;
      e.first_term = first_term;
      e.num_terms = out_.linear_terms.size() - first_term;
      return e;
    }
    return LpExpressionText{text, scan.tokens, constraint, first, out_.name_ids.size() - first};
  }

  Status close_constraints() {
    // An unfinished constraint joins the last complete one, after two spaces.
    if (pending_lines_ > 0) {
      if (pieces_.empty()) {
        pieces_.push_back(keep(pending_view_));
      } else {
        std::string joined(pieces_.back());
        joined += "  ";
        joined += pending_view_;
        out_.joined.push_back(std::move(joined));
        pieces_.back() = out_.joined.back();
      }
    }
    for (std::string_view raw : pieces_) {
      OM_TRY(poll_.add(kScanByteWork * (raw.size() + 1)));
      const std::string_view piece = trim_white_space(raw);
      if (!piece.empty()) OM_TRY(read_constraint(piece));
    }
    return {};
  }

  Status close_text_section() {
    const std::string_view text = trim_white_space(section_text_);
    Status st;
    // An objective section without terms still names the sense: the writer gives an empty
    // objective just its header, which must read back to the same sense.
    if (text.empty() && section_ == LpSection::Objective && !objective_taken_) {
      out_.sense = header_sense_;
    }
    if (!text.empty()) {
      switch (section_) {
        case LpSection::Objective:
        case LpSection::Constraints:
          break;
        case LpSection::Bounds:
          st = close_bounds(text);
          break;
        case LpSection::Generals:
          st = add_names(text, &LpNameInfo::general);
          break;
        case LpSection::Binaries:
          st = add_names(text, &LpNameInfo::binary);
          break;
        case LpSection::None:
        case LpSection::End:
        case LpSection::Unsupported:
          break;
      }
    }
    return st;
  }

  Status read_constraint(std::string_view piece) {
    LpConstraint c;
    std::string_view body = piece;
    const size_t colon = piece.find(':');
    if (colon != std::string_view::npos) {
      c.name = std::string(trim_white_space(piece.substr(0, colon)));
      body = trim_white_space(piece.substr(colon + 1));
    }
    const Operator* op = nullptr;
    size_t at = std::string_view::npos;
    for (const Operator& candidate : kOperators) {
      at = body.find(candidate.text);
      if (at != std::string_view::npos) {
        op = &candidate;
        break;
      }
    }
    if (op == nullptr) {
      return translation_error("No comparison operator found in constraint: " + std::string(piece));
    }
    const std::string_view lhs = body.substr(0, at);
    OM_ASSIGN_OR_RETURN(c.lhs, scan_expression(lhs, true));
    const std::string_view rhs = body.substr(at + op->text.size());
    auto value = parse_number(trim_white_space(rhs));
    if (!value) {
      return translation_error("Invalid RHS value '" + std::string(rhs) + "' for constraint '" +
                               std::string(piece) + "'");
    }
    c.rhs = *value;
    c.comparator = op->comparator;
    out_.constraints.push_back(std::move(c));
    return {};
  }

  // The record of a name, entered among the variables.
  LpNameInfo& info_of(std::string_view name) {
    const uint32_t id = out_.variables.intern(name);
    if (id >= out_.info.size()) out_.info.resize(size_t{id} + 1);
    return out_.info[id];
  }

  // The name's bounds entry, made with both sides absent when it has none yet.
  LpBoundsEntry& entry_of(std::string_view name) {
    LpNameInfo& info = info_of(name);
    if (!info.has_bounds) {
      info.bounds = LpBoundsEntry{};
      info.has_bounds = true;
    }
    return info.bounds;
  }

  Status close_bounds(std::string_view text) {
    size_t pos = 0;
    while (pos <= text.size()) {
      size_t lf = text.find('\n', pos);
      if (lf == std::string_view::npos) lf = text.size();
      const std::string_view line = trim_white_space(text.substr(pos, lf - pos));
      pos = lf + 1;
      OM_TRY(poll_.add(kScanByteWork * (line.size() + 1)));
      if (line.empty()) continue;
      OM_TRY(read_bound(line));
    }
    return {};
  }

  Status read_bound(std::string_view line) {
    // "x free": FREE as the word right after the name, so that neither "freedom <= 10" nor a
    // variable named free ("free >= 0", "-3 <= free <= 5") is taken for a free declaration.
    const size_t end1 = word_end(line, 0);
    const size_t start2 = skip_white_space(line, end1);
    if (start2 < line.size()) {
      const size_t end2 = word_end(line, start2);
      if (upper_for_keywords(line.substr(start2, end2 - start2)) == "FREE") {
        // Text after the declaration would be dropped unread.
        if (skip_white_space(line, end2) < line.size()) {
          return translation_error("unexpected bounds entry: " + std::string(line));
        }
        LpBoundsEntry& e = entry_of(line.substr(0, end1));
        e.lower = LpBoundSide{LpBoundSide::Kind::Unbounded, 0.0};
        e.upper = LpBoundSide{LpBoundSide::Kind::Unbounded, 0.0};
        return {};
      }
    }
    // The first of "<=" (or "=<"), ">=" (or "=>") and '=' that the line holds, in that order.
    bool le = false;
    bool ge = false;
    bool eq = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '=') continue;
      eq = true;
      le = le || (i > 0 && line[i - 1] == '<') || (i + 1 < line.size() && line[i + 1] == '<');
      ge = ge || (i > 0 && line[i - 1] == '>') || (i + 1 < line.size() && line[i + 1] == '>');
    }
    if (le) {
      const BoundPieces pieces = cut_bound_line(line, '<');
      if (pieces.count == 2) {
        return two_sided_bound(line, pieces.first[0], pieces.first[1], Side::Upper);
      }
      if (pieces.count == 3) {
        const std::string_view name = trim_white_space(pieces.first[1]);
        if (reads_as_value(name)) return no_variable(line);
        OM_ASSIGN_OR_RETURN(LpBoundSide lower, bound_value(pieces.first[0], line));
        OM_ASSIGN_OR_RETURN(LpBoundSide upper, bound_value(pieces.first[2], line));
        entry_of(name) = LpBoundsEntry{as_lower(lower), as_upper(upper)};
        return {};
      }
      return translation_error("invalid bounds with '" + std::to_string(pieces.count) +
                               "' parts, expected '2' or '3': " + std::string(line));
    }
    if (ge || eq) {
      const BoundPieces pieces = cut_bound_line(line, ge ? '>' : '=');
      if (pieces.count == 2) {
        return two_sided_bound(line, pieces.first[0], pieces.first[1],
                               ge ? Side::Lower : Side::Both);
      }
      return translation_error("invalid bounds with '" + std::to_string(pieces.count) +
                               "' parts, expected '2': " + std::string(line));
    }
    return translation_error("unexpected bounds entry: " + std::string(line));
  }

  // The side a two-piece bound line sets when the name is written first ("x <= 5" the upper,
  // "x >= 1" the lower, "x = 3" both); written after the number, "<=" and ">=" swap sides
  // ("40 <= x" is a lower bound, "5 >= x" an upper one).
  enum class Side : uint8_t { Lower, Upper, Both };

  // A piece that is a number written with digits (or a signed infinity), never a name. The
  // words inf, infinity and nan are numbers that may also be variable names.
  static bool reads_as_value(std::string_view piece) {
    return reads_as_value(piece, parse_number(piece).has_value());
  }
  // The same, given whether the piece parses as a number.
  static bool reads_as_value(std::string_view piece, bool number) {
    if (!number) return false;
    const auto b = static_cast<unsigned char>(piece[0]);
    return !((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'));
  }

  static Failure no_variable(std::string_view line) {
    return translation_error("bounds entry names no variable: " + std::string(line));
  }

  // A bound value: a number, else the line is refused (it would otherwise be dropped).
  static Result<LpBoundSide> bound_value(std::string_view piece, std::string_view line) {
    const std::string_view text = trim_white_space(piece);
    auto v = parse_number(text);
    if (!v) {
      return translation_error("invalid bound value '" + std::string(text) +
                               "' in bounds entry: " + std::string(line));
    }
    return LpBoundSide{LpBoundSide::Kind::Number, *v};
  }

  // A value on its side: 1e20 and beyond in the side's direction is no bound (the files'
  // convention, see lower_bound_from_text). A fixed value ("x = 3") stays as written.
  static LpBoundSide as_lower(LpBoundSide v) {
    return lower_bound_from_text(v.value).is_unbounded()
               ? LpBoundSide{LpBoundSide::Kind::Unbounded, 0.0}
               : v;
  }
  static LpBoundSide as_upper(LpBoundSide v) {
    return upper_bound_from_text(v.value).is_unbounded()
               ? LpBoundSide{LpBoundSide::Kind::Unbounded, 0.0}
               : v;
  }

  Status two_sided_bound(std::string_view line, std::string_view a, std::string_view b, Side side) {
    a = trim_white_space(a);
    b = trim_white_space(b);
    // Each piece read as a number once.
    const std::optional<double> number_a = parse_number(a);
    const std::optional<double> number_b = number_a ? parse_number(b) : std::nullopt;
    // The variable is the piece that is no number; of a number word (inf) and a number written
    // with digits, the word.
    bool reversed = false;
    if (!number_a) {
      reversed = false;
    } else if (!number_b) {
      reversed = true;
    } else if (!reads_as_value(a, true) && reads_as_value(b, true)) {
      reversed = false;
    } else if (reads_as_value(a, true) && !reads_as_value(b, true)) {
      reversed = true;
    } else {
      return no_variable(line);
    }
    const std::string_view name = reversed ? b : a;
    LpBoundSide value;
    if (reversed) {
      value = LpBoundSide{LpBoundSide::Kind::Number, *number_a};
    } else {
      OM_ASSIGN_OR_RETURN(value, bound_value(b, line));
    }
    LpBoundsEntry& e = entry_of(name);
    if (side == Side::Both) {
      e = LpBoundsEntry{value, value};
    } else if ((side == Side::Upper) != reversed) {
      e.upper = as_upper(value);
    } else {
      e.lower = as_lower(value);
    }
    return {};
  }

  // The words of the text, as split_white_space cuts them, one at a time: a section of any
  // length is read between polls.
  Status add_names(std::string_view text, bool LpNameInfo::*declared) {
    for (size_t start = skip_white_space(text, 0); start < text.size();) {
      const size_t end = word_end(text, start);
      const std::string_view word = text.substr(start, end - start);
      OM_TRY(poll_.add(kScanByteWork * (word.size() + 1)));
      info_of(word).*declared = true;
      start = skip_white_space(text, end);
    }
    return {};
  }

  LpReadOptions options_;
  InterruptPoll poll_;
  LpSections out_;
  LpSection section_ = LpSection::None;
  Sense header_sense_ = Sense::Min;
  // The text of a bounds, generals or binaries section.
  std::string section_text_;
  // The objective's used texts, or the complete constraints of the open section.
  std::vector<std::string_view> pieces_;
  // The constraint being read: its lines so far, their text and operator counts.
  size_t pending_lines_ = 0;
  std::string_view pending_view_;
  std::string pending_text_;
  std::array<size_t, kOperators.size()> pending_counts_{};
  bool objective_label_seen_ = false;
  bool objective_taken_ = false;
  bool saw_header_ = false;
  size_t line_number_ = 0;
  // The first line of text before any header (0 when none), refused once a header follows.
  size_t first_stray_line_ = 0;
  std::string first_stray_text_;
};

// ---------------------------------------------------------------------------------------------
// The model builder

// A lower side: its number (minus infinity meaning no lower bound, as in every LP reader),
// unbounded, or 0.0 when absent.
Bound lower_side(const LpBoundsEntry* e) {
  if (e == nullptr || e->lower.kind == LpBoundSide::Kind::Absent) return Bound::number(0.0);
  if (e->lower.kind == LpBoundSide::Kind::Unbounded || e->lower.value == -HUGE_VAL) {
    return Bound::unbounded();
  }
  return Bound::number(e->lower.value);
}

// An upper side: its number (plus infinity meaning no upper bound), else unbounded.
Bound upper_side(const LpBoundsEntry* e) {
  if (e == nullptr || e->upper.kind != LpBoundSide::Kind::Number || e->upper.value == HUGE_VAL) {
    return Bound::unbounded();
  }
  return Bound::number(e->upper.value);
}

Status check_binary(const std::string& name, const LpBoundsEntry* e) {
  if (e == nullptr) return {};
  if (e->lower.kind == LpBoundSide::Kind::Number && !(e->lower.value == 0.0)) {
    return translation_error("Invalid lower bound for binary variable '" + name + "'. Is " +
                             lp_number(e->lower.value) + ", expected 0");
  }
  if (e->upper.kind == LpBoundSide::Kind::Number && !(e->upper.value == 1.0)) {
    return translation_error("Invalid upper bound for binary variable '" + name + "'. Is " +
                             lp_number(e->upper.value) + ", expected 1");
  }
  return {};
}

Status check_integral(const std::string& name, Bound side) {
  if (side.is_number() && side.value() - std::trunc(side.value()) >= kIntegralTolerance) {
    return translation_error("Invalid bound for variable '" + name + "'. Is " +
                             lp_number(side.value()) + ", expected integer");
  }
  return {};
}

}  // namespace

const LpBoundsEntry* LpSections::bounds_of(std::string_view name) const {
  const std::optional<uint32_t> id = variables.find(name);
  if (!id || *id >= info.size() || !info[*id].has_bounds) return nullptr;
  return &info[*id].bounds;
}

bool LpSections::is_general(std::string_view name) const {
  const std::optional<uint32_t> id = variables.find(name);
  return id && *id < info.size() && info[*id].general;
}

bool LpSections::is_binary(std::string_view name) const {
  const std::optional<uint32_t> id = variables.find(name);
  return id && *id < info.size() && info[*id].binary;
}

size_t LpSections::num_generals() const {
  return static_cast<size_t>(
      std::count_if(info.begin(), info.end(), [](const LpNameInfo& i) { return i.general; }));
}

size_t LpSections::num_binaries() const {
  return static_cast<size_t>(
      std::count_if(info.begin(), info.end(), [](const LpNameInfo& i) { return i.binary; }));
}

Result<LpSections> parse_lp_sections(std::string_view text, const LpReadOptions& options) {
  return LpSectionParser(options).run(text);
}

Result<Model> build_lp_model(std::string_view text, const LpReadOptions& options) {
  OM_ASSIGN_OR_RETURN(LpSections sections, parse_lp_sections(text, options));
  EnvHandle env = EnvHandle::make();

  const std::vector<std::string>& names = sections.variables.names();
  // Byte order of the names, sorted by their first eight bytes as a big-endian number (zeros
  // after a shorter name) beside the id: a smaller number is a smaller name, so whole names are
  // compared only where the numbers are equal, and the sort walks one array.
  struct Key {
    uint64_t prefix;
    uint32_t id;
  };
  std::vector<Key> keys(names.size());
  for (uint32_t id = 0; id < keys.size(); ++id) {
    uint64_t prefix = 0;
    const std::string& name = names[id];
    for (size_t k = 0; k < 8; ++k) {
      prefix = prefix << 8 | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0u);
    }
    keys[id] = Key{prefix, id};
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return names[a.id] < names[b.id];
  });
  std::vector<uint32_t> sorted(names.size());
  for (size_t k = 0; k < keys.size(); ++k) sorted[k] = keys[k].id;
  std::vector<LpVariable> known(names.size());
  InterruptPoll poll;
  for (uint32_t id : sorted) {
    OM_TRY(poll.add(kVariableWork));
    const std::string& name = names[id];
    const LpNameInfo none;
    const LpNameInfo& info = id < sections.info.size() ? sections.info[id] : none;
    const LpBoundsEntry* entry = info.has_bounds ? &info.bounds : nullptr;
    Vtype vtype = Vtype::Real;
    std::optional<LazyBounds> bounds;
    if (info.binary) {
      OM_TRY(check_binary(name, entry));
      vtype = Vtype::Binary;
    } else {
      const Bound lower = lower_side(entry);
      const Bound upper = upper_side(entry);
      if (info.general) {
        OM_TRY(check_integral(name, lower));
        OM_TRY(check_integral(name, upper));
        vtype = Vtype::Integer;
      }
      bounds = LazyBounds{lower, upper};
    }
    VarIdx idx;
    {
      auto guard = env.write();
      OM_ASSIGN_OR_RETURN(idx, guard->add_variable(name, vtype, bounds));
    }
    known[id] = LpVariable{idx, vtype};
  }
  const std::span<const uint32_t> ids = sections.name_ids;
  const std::span<const LpLinearTerm> linear_terms = sections.linear_terms;
  auto parse = [&](const LpExpressionText& e) -> Result<Expression> {
    if (e.linear) {
      return linear_lp_expression(linear_terms.subspan(e.first_term, e.num_terms), known, env,
                                  poll);
    }
    std::optional<std::span<const uint32_t>> kept;
    if (e.ids_kept) kept = ids.subspan(e.first_name, e.num_names);
    return parse_lp_text(e.text, e.tokens, sections.variables, kept, known, env, poll);
  };
  Model model = model_new(std::move(sections.name), sections.sense, env);
  OM_ASSIGN_OR_RETURN(model.objective, parse(sections.objective));
  model.constraints.reserve(sections.constraints.size());
  for (LpConstraint& c : sections.constraints) {
    // Both readings of an expression poll as they go.
    OM_TRY(poll.add(kTokenWork));
    // Each result used in place: a constraint is large, and every move of it costs.
    Result<Expression> lhs = parse(c.lhs);
    if (!lhs) return Failure(std::move(lhs).error());
    Result<Constraint> constraint =
        constraint_new(std::move(*lhs), c.comparator, c.rhs, std::move(c.name));
    if (!constraint) return Failure(std::move(constraint).error());
    OM_TRY(constraints_add(model.constraints, std::move(*constraint), std::nullopt));
  }
  return model;
}

}  // namespace om
