/*
 * Renders a Solution as a table in a column layout, a row layout or a Python-style one-line
 * representation. The two table layouts share solution_row_order, a stable sort of the samples.
 * They also share the gather_* helpers, which map sorted positions to metadata, with placeholders
 * where entries are missing, and cell formatters that fit integers and floats into a width. The
 * column layout gives one line per sample, with the variables as columns cut off at max_line_len.
 * The row layout gives one line per variable, with samples as columns; the lines agree on cut-off
 * and widths through RowBudget's shared W and limit. Both layouts end with solution_metadata_text,
 * and solution_text chooses between them by render mode.
 */
#include "io/text_solution.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "core/float_text.h"

namespace om {

namespace {

// A marker value in the width list V for the "..." column, which has no width of its own.
constexpr uint64_t kEllipsis = UINT64_MAX;
constexpr const char* kBar = "\u2502";   // │
constexpr const char* kRule = "\u2500";  // ─

// Characters (Unicode scalar values) of valid UTF-8: every byte that does not continue one.
uint64_t chars(std::string_view text) {
  uint64_t n = 0;
  // Counts the bytes that are not continuation bytes (10xxxxxx). Example: "é" is C3 A9, which
  // counts as 1.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

// The first `n` characters.
std::string cut_chars(std::string_view text, uint64_t n) {
  size_t pos = 0;
  uint64_t seen = 0;
  while (pos < text.size()) {
    if ((static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80) {
      // Stops at the start byte of character n+1, so only whole characters are kept. Example: "aé
      // b" with n = 2 gives "aé".
      if (seen == n) break;
      ++seen;
    }
    ++pos;
  }
  return std::string(text.substr(0, pos));
}

// Caps a width or a precision at kMaxCellWidth before it is used for padding or for printf.
uint64_t clamp_width(uint64_t w) { return std::min(w, kMaxCellWidth); }

std::string right_aligned(std::string_view text, uint64_t width) {
  const uint64_t n = chars(text);
  // Text that is already as wide as the width, or wider, is returned whole and never cut.
  if (n >= width) return std::string(text);
  std::string out(clamp_width(width - n), ' ');
  out += text;
  return out;
}

std::string strip(std::string_view text) {
  const char* ws = " \t\n\r\f\v";
  const size_t b = text.find_first_not_of(ws);
  // Text made only of white space gives the empty string.
  if (b == std::string_view::npos) return "";
  const size_t e = text.find_last_not_of(ws);
  return std::string(text.substr(b, e - b + 1));
}

std::string printf_text(const char* format, int precision, double x) {
  // A measuring call comes first. The write gets size()+1 bytes so that the terminating NUL lands
  // in the string's own terminator slot. A negative result gives an empty string.
  const int n = std::snprintf(nullptr, 0, format, precision, x);
  std::string out(static_cast<size_t>(n < 0 ? 0 : n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, precision, x);
  return out;
}

const char* special_text(double x) {
  // NaN and the infinities get fixed texts instead of printf's spellings, whatever the precision.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  return nullptr;
}

// Correctly rounded to `p` decimals (ties to even on the exact value): glibc's printf.
std::string fixed_form(double x, uint64_t p) {
  if (const char* s = special_text(x)) return s;
  return printf_text("%.*f", static_cast<int>(clamp_width(p)), x);
}

// d.ddde{exp}: no "+", no leading zeros in the exponent.
std::string exponent_form(double x, uint64_t p) {
  if (const char* s = special_text(x)) return s;
  std::string t = printf_text("%.*e", static_cast<int>(clamp_width(p)), x);
  const size_t e = t.find('e');
  if (e == std::string::npos) return t;
  std::string mantissa = t.substr(0, e);
  size_t i = e + 1;
  bool negative = false;
  // The sign is read, and then the exponent's leading zeros are skipped, always keeping its last
  // digit. Examples: "1.5e+03" becomes "1.5e3", and "2e-05" becomes "2e-5".
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  while (i + 1 < t.size() && t[i] == '0') ++i;
  return mantissa + "e" + (negative ? "-" : "") + t.substr(i);
}

// All significant digits of the decimal text, trailing zeros removed, as d.ddd e{power}.
std::string integer_exponent_form(std::string_view decimal) {
  std::string sign;
  if (!decimal.empty() && decimal[0] == '-') {
    sign = "-";
    decimal.remove_prefix(1);
  }
  // Example: "-12300" gives sign "-", power 4 and digits "123", and the text is "-1.23e4". The
  // input must have at least one digit after the sign.
  const size_t power = decimal.size() - 1;
  size_t end = decimal.size();
  while (end > 1 && decimal[end - 1] == '0') --end;
  std::string out = sign;
  out += decimal[0];
  if (end > 1) {
    out += '.';
    out.append(decimal.substr(1, end - 1));
  }
  out += 'e';
  out += std::to_string(power);
  return out;
}

std::string whole_cell_text(std::string decimal, uint64_t width) {
  if (chars(decimal) <= width) return decimal;
  // right_aligned never cuts, so the exponent text can still be wider than the width. Example:
  // "123456" with width 4 gives "1.23456e5".
  return right_aligned(integer_exponent_form(decimal), width);
}

// Typed cells of the tables: clamped so that any stored double gives a text (a column filled
// around the pushes, or NaN, never stops a rendering).
int64_t saturating_i64(double v) {
  // NaN maps to 0. 0x1p63 is exactly representable, and truncated values at or above it would
  // overflow the cast.
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  if (t >= 0x1p63) return INT64_MAX;
  if (t < -0x1p63) return INT64_MIN;
  return static_cast<int64_t>(t);
}

std::string binary_text(double v) {
  // Any nonzero value after truncation and clamping prints "1". Examples: 0.7 and -3 give "0", and
  // 2 gives "1".
  const int64_t t = std::clamp<int64_t>(saturating_i64(v), 0, 255);
  return t == 0 ? "0" : "1";
}

std::string spin_text(double v) {
  // Only exactly 1 after truncation prints "1". Everything else, including 0 and NaN, prints "-1".
  const int64_t t = std::clamp<int64_t>(saturating_i64(v), -128, 127);
  return t == 1 ? "1" : "-1";
}

// The text of one variable cell; Binary and Spin right-aligned to `align`, Integer and Real
// formatted for `width`.
std::string variable_cell(SampleKind kind, double v, uint64_t align, uint64_t width) {
  switch (kind) {
    case SampleKind::Binary:
      return right_aligned(binary_text(v), align);
    case SampleKind::Spin:
      return right_aligned(spin_text(v), align);
    case SampleKind::Integer:
      return int_cell_text(saturating_i64(v), width);
    case SampleKind::Real:
      return float_cell_text(width, v);
  }
  // Reached only for an enum value outside the four cases.
  internal_failure("sample kind out of range");
}

// Four characters wide, the same as the width of the "feas" header.
const char* feasibility_cell(uint8_t f) { return f == 1 ? "   t" : f == 0 ? "   f" : "   ?"; }
const char* feasibility_char(uint8_t f) { return f == 1 ? "t" : f == 0 ? "f" : "?"; }

std::string optional_float_cell(const std::optional<double>& v, uint64_t width) {
  return v ? float_cell_text(width, *v) : std::string("?");
}

std::string count_cell(const Solution& s, size_t index, uint64_t width) {
  // A sample with no entry in counts shows "?".
  return index < s.counts.size() ? count_cell_text(s.counts[index], width) : std::string("?");
}

void join(std::string& out, const std::vector<std::string>& cells, std::string_view sep) {
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i != 0) out += sep;
    out += cells[i];
  }
}

// The stable order: `before(a, b)` says a comes first. Bottom-up merge sort, which stays in
// range whatever the comparison answers (NaN makes it inconsistent).
template <class Before>
void stable_merge_sort(std::vector<size_t>& v, Before before) {
  std::vector<size_t> buf(v.size());
  // Each pass merges neighbouring runs of `width` elements, doubling the run length. One element
  // or none needs no pass.
  for (size_t width = 1; width < v.size(); width *= 2) {
    for (size_t lo = 0; lo < v.size(); lo += 2 * width) {
      const size_t mid = std::min(lo + width, v.size());
      const size_t hi = std::min(lo + 2 * width, v.size());
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buf[k++] = before(v[j], v[i]) ? v[j++] : v[i++];
      while (i < mid) buf[k++] = v[i++];
      while (j < hi) buf[k++] = v[j++];
    }
    // Every position of buf is written in each pass, so after the swap the old v serves as the
    // next scratch buffer.
    v.swap(buf);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared pieces

std::vector<size_t> solution_row_order(const Solution& s) {
  const size_t n = s.num_samples();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  // Negating for Min lets a larger product always mean better. Example: objectives 1 and 3 become
  // -1 and -3, so 1 comes first.
  const double f = s.sense == Sense::Min ? -1.0 : 1.0;
  // -1: a first, 1: b first, 0: undecided.
  auto by_values = [f](const std::optional<std::vector<double>>& list, size_t a, size_t b) {
    // A missing list or index leaves the pair undecided, and the next key decides. A NaN value
    // also compares neither way.
    if (!list || a >= list->size() || b >= list->size()) return 0;
    const double pa = f * (*list)[a];
    const double pb = f * (*list)[b];
    if (pa > pb) return -1;
    if (pb > pa) return 1;
    return 0;
  };
  auto before = [&](size_t a, size_t b) {
    if (s.feasible && a < s.feasible->size() && b < s.feasible->size()) {
      const bool fa = (*s.feasible)[a], fb = (*s.feasible)[b];
      // A feasible sample comes before an infeasible one. Feasibility is compared only when both
      // indices are covered.
      if (fa != fb) return fa;
    }
    if (int d = by_values(s.obj_values, a, b)) return d < 0;
    if (int d = by_values(s.raw_energies, a, b)) return d < 0;
    const uint64_t ca = a < s.counts.size() ? s.counts[a] : 0;
    const uint64_t cb = b < s.counts.size() ? s.counts[b] : 0;
    // A sample with more occurrences comes first. A full tie returns false, so the stable sort
    // keeps the original order.
    return ca > cb;
  };
  stable_merge_sort(order, before);
  return order;
}

std::vector<uint8_t> gather_feasibility(const std::optional<std::vector<bool>>& feasible,
                                        const std::vector<size_t>& order) {
  std::vector<uint8_t> out;
  out.reserve(order.size());
  for (size_t i : order) {
    if (!feasible || i >= feasible->size()) {
      // 2 marks an unknown feasibility, which shows as "?".
      out.push_back(2);
    } else {
      out.push_back((*feasible)[i] ? 1 : 0);
    }
  }
  return out;
}

std::vector<std::optional<double>> gather_optional_values(
    const std::optional<std::vector<double>>& values, const std::vector<size_t>& order) {
  std::vector<std::optional<double>> out;
  out.reserve(order.size());
  for (size_t i : order) {
    if (values && i < values->size()) {
      out.emplace_back((*values)[i]);
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

std::string int_cell_text(int64_t value, uint64_t width) {
  return whole_cell_text(std::to_string(value), width);
}

std::string count_cell_text(uint64_t value, uint64_t width) {
  return whole_cell_text(std::to_string(value), width);
}

std::string trim_decimal_zeros(std::string text) {
  // Only fixed-form decimals are trimmed. Integers and exponent texts come back unchanged.
  if (text.find('.') == std::string::npos || text.find('e') != std::string::npos) return text;
  while (text.size() >= 2 && text.back() == '0' && text[text.size() - 2] != '.') text.pop_back();
  return text;
}

std::string float_cell_text(uint64_t width, double value) {
  // n is the length of the value rounded to an integer, sign included.
  const uint64_t n = chars(fixed_form(value, 0));
  // The first width from `width` up whose decimal count is not negative; at most 4.
  for (uint64_t w = clamp_width(width);; ++w) {
    // The integer part needs two characters to spare, for the point and one decimal. Otherwise the
    // exponent form is used, with w - 4 mantissa digits. Example: 123456.7 at width 6 gives
    // "1.23e5".
    if (w >= 2 && n > w - 2) {
      if (w < 4) continue;
      return right_aligned(exponent_form(value, w - 4), w);
    }
    if (w < n + 1) continue;
    // Example: 3.14159 at width 6 gives n = 1 and 4 decimals, which is "3.1416".
    return trim_decimal_zeros(right_aligned(fixed_form(value, w - n - 1), w));
  }
}

std::string solution_metadata_text(const Solution& s) {
  uint64_t total = 0;
  for (uint64_t c : s.counts) total += c;  // wraps, as the unsigned sum does
  std::string out = "\n\nTotal samples: " + std::to_string(total);
  out += "\nUnique samples: " + std::to_string(s.num_samples());
  out += "\nTotal variables: " + std::to_string(s.samples.size());
  if (s.timing) {
    double seconds = 0.0;
    // When timing_total fails, the total stays 0.
    if (auto d = timing_total(*s.timing)) {
      seconds = static_cast<double>(d->secs) + static_cast<double>(d->nanos) / 1e9;
    }
    out += "\n\nTiming:\nTotal: " + number_text(seconds) + "s";
    if (s.timing->qpu) out += "\nQPU: " + number_text(*s.timing->qpu) + "s";
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Column layout

std::string solution_table_column(const Solution& s, const PrintOptions& options) {
  // C is at least 1 and capped by clamp_width.
  const uint64_t C = clamp_width(std::max<uint64_t>(options.max_col_len, 1));
  const uint64_t L = options.max_line_len;
  const size_t num_samples = s.num_samples();
  std::vector<size_t> order = solution_row_order(s);
  // Only the first max_lines samples of the sorted order are shown.
  const size_t n = static_cast<size_t>(std::min<uint64_t>(options.max_lines, num_samples));
  order.resize(n);
  const bool hide = options.show_metadata == MetadataPlacement::hide;

  std::vector<std::vector<std::string>> meta_rows(n);
  std::vector<uint64_t> M;
  uint64_t running = 0;
  if (!hide) {
    const std::vector<uint8_t> feas = gather_feasibility(s.feasible, order);
    M.push_back(4);
    for (size_t r = 0; r < n; ++r) meta_rows[r].push_back(feasibility_cell(feas[r]));
    // A metadata column is as wide as its header minimum or its widest text, whichever is larger,
    // and every text is padded to that width.
    auto add_column = [&](std::vector<std::string> texts, uint64_t least) {
      uint64_t w = least;
      for (const std::string& t : texts) w = std::max(w, chars(t));
      M.push_back(w);
      for (size_t r = 0; r < n; ++r) meta_rows[r].push_back(right_aligned(texts[r], w));
    };
    // The raw column comes before the obj column, which matches the order of kMetaNames and M.
    for (const auto* list : {&s.raw_energies, &s.obj_values}) {
      const auto values = gather_optional_values(*list, order);
      std::vector<std::string> texts;
      texts.reserve(n);
      for (const auto& v : values) texts.push_back(optional_float_cell(v, C));
      add_column(std::move(texts), 3);
    }
    std::vector<std::string> counts;
    counts.reserve(n);
    for (size_t i : order) counts.push_back(count_cell(s, i, C));
    add_column(std::move(counts), 5);
    // Adds 4 for feas, the three spaces between the metadata columns and the 3 characters of " │
    // ". One is taken off because each variable column adds its width plus one.
    running = M[1] + M[2] + M[3] + 9;
  }

  std::vector<std::vector<std::string>> var_rows(n);
  std::vector<uint64_t> V;
  // k is how many variable headers get written. It stays at the full count unless a column is cut.
  size_t k = s.samples.size();
  for (size_t j = 0; j < s.samples.size(); ++j) {
    const SampleColumnEntry& entry = s.samples.at(j);
    // The header name counts up to C characters. Spin and Integer columns are at least 2 wide, and
    // Real columns at least 4.
    uint64_t w = std::min(chars(entry.name), C);
    if (entry.col.kind == SampleKind::Spin || entry.col.kind == SampleKind::Integer) {
      w = std::max<uint64_t>(w, 2);
    } else if (entry.col.kind == SampleKind::Real) {
      w = std::max<uint64_t>(w, 4);
    }
    std::vector<std::string> cells;
    cells.reserve(n);
    for (size_t i : order) {
      // A sample beyond the column's values is formatted as NaN.
      const double v = i < entry.col.values.size() ? entry.col.values[i] : std::nan("");
      cells.push_back(variable_cell(entry.col.kind, v, w, C));
      // The column grows to its widest cell.
      w = std::max(w, chars(cells.back()));
    }
    for (size_t r = 0; r < n; ++r) var_rows[r].push_back(right_aligned(cells[r], w));
    if (running + w + 1 > L) {
      // When even " ..." does not fit, this column and the previous one are both dropped.
      // Otherwise only this column is replaced. Example: L = 20 and running = 17 give 21, which is
      // more than 20, so two columns go.
      if (running + 4 > L) {
        for (auto& row : var_rows) row.resize(row.size() >= 2 ? row.size() - 2 : 0);
        if (!V.empty()) V.pop_back();
        k = j;
      } else {
        for (auto& row : var_rows) row.pop_back();
        k = j + 1;
      }
      for (auto& row : var_rows) row.push_back("...");
      V.push_back(kEllipsis);
      break;
    }
    running += w + 1;
    V.push_back(w);
  }

  std::vector<std::string> header;
  static constexpr const char* kMetaNames[] = {"feas", "raw", "obj", "count"};
  auto meta_header = [&] {
    for (size_t i = 0; i < 4; ++i) header.push_back(right_aligned(kMetaNames[i], M[i]));
  };
  if (options.show_metadata == MetadataPlacement::before) {
    meta_header();
    header.push_back(kBar);
  }
  // "   " is the header for the three-character "..." column.
  for (size_t i = 0; i < std::min(k, V.size()); ++i) {
    if (V[i] == kEllipsis) {
      header.push_back("   ");
    } else {
      header.push_back(right_aligned(cut_chars(s.samples.at(i).name, V[i]), V[i]));
    }
  }
  if (options.show_metadata == MetadataPlacement::after) {
    header.push_back(kBar);
    meta_header();
  }

  std::string out;
  join(out, header, " ");
  const std::string separator = std::string(" ") + kBar + " ";
  for (size_t r = 0; r < n; ++r) {
    out += '\n';
    if (options.show_metadata == MetadataPlacement::before) {
      join(out, meta_rows[r], " ");
      out += separator;
    }
    join(out, var_rows[r], " ");
    if (options.show_metadata == MetadataPlacement::after) {
      out += separator;
      join(out, meta_rows[r], " ");
    }
  }
  // The "..." line marks samples left out by max_lines, unless there are no variables.
  if (!s.samples.empty() && n < num_samples) out += "\n...";
  out += solution_metadata_text(s);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Row layout

namespace {

// One line of the row layout: its texts (label first) and the running budget of its cells.
struct RowBudget {
  // W holds the widths shared by all lines: W[0] is the label, and W[k+1] is sample k in sorted
  // order.
  std::vector<uint64_t>& W;
  // limit is the lowest sample index where some line ran out of room. Later lines stop after it.
  uint64_t& limit;
  uint64_t L;

  // Steps shared by every budgeted line: false when the line ends at this cell.
  bool accept(std::vector<std::string>& line, uint64_t k, std::string cell, uint64_t& running) {
    // A cell at index limit itself is still tried. Only indices beyond it are refused.
    if (k > limit) return false;
    const uint64_t c = chars(cell);
    // running counts each cell plus its space but not the label, and it starts over for each line.
    running += c + 1;
    if (running > L) {
      limit = std::min(limit, k);
      return false;
    }
    // W grows with zeros so that index k+1 exists before its maximum is taken.
    if (W.size() <= k + 1) W.resize(k + 2, 0);
    W[k + 1] = std::max(W[k + 1], c);
    line.push_back(std::move(cell));
    return true;
  }
};

}  // namespace

std::string solution_table_row(const Solution& s, const PrintOptions& options) {
  const uint64_t C = clamp_width(std::max<uint64_t>(options.max_col_len, 1));
  const uint64_t N = options.max_var_name_len;
  const uint64_t L = options.max_line_len;
  const size_t num_samples = s.num_samples();
  const std::vector<size_t> order = solution_row_order(s);
  // In this layout variables are the rows, so max_lines limits variables, not samples.
  const size_t listed =
      static_cast<size_t>(std::min<uint64_t>(options.max_lines, s.samples.size()));

  std::vector<uint64_t> W{0};
  // limit starts one past the last sample, or at 1 when there are no variables.
  uint64_t limit = s.samples.empty() ? 1 : static_cast<uint64_t>(num_samples) + 1;
  RowBudget budget{W, limit, L};

  std::vector<std::vector<std::string>> lines(listed);
  for (size_t v = 0; v < listed; ++v) {
    std::string label = cut_chars(s.samples.at(v).name, N);
    W[0] = std::max(W[0], chars(label));
    lines[v].push_back(std::move(label));
  }
  for (size_t v = 0; v < listed; ++v) {
    const SampleCol& col = s.samples.at(v).col;
    uint64_t kind_default = 4;
    if (col.kind == SampleKind::Binary) kind_default = 1;
    if (col.kind == SampleKind::Spin || col.kind == SampleKind::Integer) kind_default = 2;
    uint64_t running = 0;
    for (uint64_t k = 0; k < order.size(); ++k) {
      // The first line formats its cells with kind defaults (Binary 1, Spin or Integer 2,
      // otherwise 4). Later lines use the widths W already holds. Either value is raised to at
      // least C.
      const uint64_t known = k + 1 < W.size() ? W[k + 1] : kind_default;
      const uint64_t w = clamp_width(std::max(known, C));
      const size_t i = order[k];
      const double value = i < col.values.size() ? col.values[i] : std::nan("");
      if (!budget.accept(lines[v], k, variable_cell(col.kind, value, w, w), running)) break;
    }
  }

  const bool hide = options.show_metadata == MetadataPlacement::hide;
  std::vector<std::vector<std::string>> meta;
  if (!hide) {
    // Labels are cut to N characters and then stripped. Example: with N = 10, "objective value"
    // becomes "objective".
    for (const char* name : {"feasible", "raw energy", "objective value", "count"}) {
      std::string label = strip(cut_chars(name, N));
      W[0] = std::max(W[0], chars(label));
      meta.push_back({std::move(label)});
    }
    const std::vector<uint8_t> feas = gather_feasibility(s.feasible, order);
    // Feasibility cells are one character each and go outside the budget. They stop at index limit
    // and do not widen W.
    for (uint64_t k = 0; k < feas.size() && k <= limit; ++k) {
      meta[0].push_back(feasibility_char(feas[k]));
    }
    for (size_t row = 1; row <= 2; ++row) {
      const auto& list = row == 1 ? s.raw_energies : s.obj_values;
      const auto values = gather_optional_values(list, order);
      uint64_t running = 0;
      for (uint64_t k = 0; k < values.size(); ++k) {
        if (!budget.accept(meta[row], k, optional_float_cell(values[k], C), running)) break;
      }
    }
    uint64_t running = 0;
    for (uint64_t k = 0; k < order.size(); ++k) {
      if (!budget.accept(meta[3], k, count_cell(s, order[k], C), running)) break;
    }
  }

  // The label column always stays, even when it alone is wider than the budget.
  size_t m = W.size();
  // span is the total width of the first `cols` entries of W, plus one space between each pair.
  auto span = [&W](size_t cols) {
    uint64_t total = cols - 1;
    for (size_t i = 0; i < cols; ++i) total += W[i];
    return total;
  };
  while (m > 1 && span(m) > L - 4) --m;
  uint64_t R = span(m);
  // When m does not pass the last sample, 4 is added to the rule length for the " ..." marker.
  if (m <= num_samples) R += 4;

  auto line_text = [&](const std::vector<std::string>& texts) {
    std::string out;
    const size_t count = std::min(texts.size(), W.size());
    for (size_t i = 0; i < count; ++i) {
      // At column m the line ends with " ...". Any texts after it are not written.
      if (i == m) {
        out += " ...";
        break;
      }
      if (i != 0) out += ' ';
      out += right_aligned(texts[i], W[i]);
    }
    return out;
  };
  std::string variables;
  for (size_t v = 0; v < lines.size(); ++v) {
    if (v != 0) variables += '\n';
    variables += line_text(lines[v]);
  }
  // "..." marks variables left out by max_lines.
  if (s.samples.size() > listed) variables += "\n...";
  std::string rule;
  // Each rule character takes 3 bytes in UTF-8. The reserve is capped at 2^20 characters.
  rule.reserve(static_cast<size_t>(std::min<uint64_t>(R, 1 << 20)) * 3);
  for (uint64_t i = 0; i < R; ++i) rule += kRule;

  std::string out;
  switch (options.show_metadata) {
    case MetadataPlacement::before:
      for (const auto& row : meta) out += line_text(row) + "\n";
      out += rule + "\n" + variables;
      break;
    case MetadataPlacement::after:
      out += variables + "\n" + rule + "\n";
      for (size_t r = 0; r < meta.size(); ++r) {
        if (r != 0) out += '\n';
        out += line_text(meta[r]);
      }
      break;
    case MetadataPlacement::hide:
      out += variables;
      break;
  }
  out += solution_metadata_text(s);
  return out;
}

std::string solution_text(const Solution& s, const RenderMode& mode) {
  switch (mode.kind()) {
    case RenderMode::Kind::Row:
      return solution_table_row(s, mode.options());
    case RenderMode::Kind::Column:
      return solution_table_column(s, mode.options());
    case RenderMode::Kind::Plain:
      // The plain mode uses the column layout with default options.
      return solution_table_column(s, PrintOptions{});
  }
  internal_failure("render mode out of range");
}

// ---------------------------------------------------------------------------------------------
// Representation

namespace {

template <class T, class Text>
void append_list(std::string& out, const std::vector<T>& list, Text text) {
  out += '[';
  for (size_t i = 0; i < list.size(); ++i) {
    if (i != 0) out += ", ";
    out += text(list[i]);
  }
  out += ']';
}

// Python-style spelling.
std::string bool_text(bool b) { return b ? "True" : "False"; }

}  // namespace

std::string solution_repr_text(const Solution& s, const RenderMode& mode) {
  require_plain(mode, "a solution representation takes the plain mode");
  const size_t n = s.num_samples();
  std::string out = "Solution(samples=[";
  for (size_t i = 0; i < n; ++i) {
    if (i != 0) out += ", ";
    out += format_sample_row(s, i);
  }
  out += "], obj_values=";
  auto optional_numbers = [&out](const std::optional<std::vector<double>>& list) {
    if (!list) {
      out += "None";
    } else {
      append_list(out, *list, [](double v) { return number_text(v); });
    }
  };
  optional_numbers(s.obj_values);
  out += ", raw_energies=";
  optional_numbers(s.raw_energies);
  out += ", counts=";
  append_list(out, s.counts, [](uint64_t c) { return std::to_string(c); });

  out += ", constraints=[";
  // There is one dict per sample, and a constraint whose flags stop before that sample is left out
  // of it. An empty constraint map gives "[]".
  if (!s.constraints.empty()) {
    for (size_t i = 0; i < n; ++i) {
      if (i != 0) out += ", ";
      out += '{';
      bool first = true;
      for (const auto& [name, flags] : s.constraints) {
        if (i >= flags.size()) continue;
        if (!first) out += ", ";
        first = false;
        out += name + ": " + bool_text(flags[i]);
      }
      out += '}';
    }
  }
  out += "], variable_bounds=[";
  if (!s.variable_bounds.empty()) {
    for (size_t i = 0; i < n; ++i) {
      if (i != 0) out += ", ";
      out += '[';
      bool first = true;
      // Bound flags follow the order of the sample variables. Variables without an entry, or whose
      // flags stop before this sample, are skipped.
      for (const auto& entry : s.samples) {
        auto it = s.variable_bounds.find(entry.name);
        if (it == s.variable_bounds.end() || i >= it->second.size()) continue;
        if (!first) out += ", ";
        first = false;
        out += bool_text(it->second[i]);
      }
      out += ']';
    }
  }
  out += "], feasible=";
  if (!s.feasible) {
    out += "None";
  } else {
    append_list(out, *s.feasible, [](bool b) { return bool_text(b); });
  }
  out += ", runtime=";
  if (!s.timing) {
    out += "None";
  } else if (auto d = timing_total(*s.timing)) {
    out += number_text(static_cast<double>(d->secs) + static_cast<double>(d->nanos) / 1e9);
  } else {
    // A failed total is written as the error's display text instead of a number.
    out += d.error().display();
  }
  uint64_t total = 0;
  // The sum wraps, as in the metadata text.
  for (uint64_t c : s.counts) total += c;
  out += ", n_samples=" + std::to_string(total) + ", variable_names=[";
  for (size_t i = 0; i < s.samples.size(); ++i) {
    if (i != 0) out += ", ";
    // Names are written unquoted.
    out += s.samples.at(i).name;
  }
  out += "], sense=";
  out += s.sense == Sense::Min ? "Minimize" : "Maximize";
  out += ')';
  return out;
}

}  // namespace om
