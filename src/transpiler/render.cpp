/*
 * Draws step lists, pipelines and if-else passes as indented text trees, and measures how many
 * terminal columns a string takes so that side-by-side branch columns line up. render_steps and
 * render_pipeline call each other for nested pipelines, and a thread-local counter caps how deep
 * that goes. render_if_else renders each branch through render_steps, splits the result into lines
 * and pads the left column by display width. Width comes from decoding UTF-8 one character at a
 * time and looking it up in the zero-width and wide range tables.
 */
#include "transpiler/render.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/unicode.h"

namespace om {

namespace {

struct Range {
  char32_t lo, hi;
};

// Code points that take no column: combining marks, zero-width characters, variation selectors.
constexpr std::array<Range, 28> kZeroWidth = {{
    {0x0300, 0x036F},   {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05C7},   {0x0610, 0x061A},
    {0x064B, 0x065F},   {0x0670, 0x0670}, {0x06D6, 0x06ED}, {0x0900, 0x0903},   {0x093A, 0x094F},
    {0x0E31, 0x0E3A},   {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},   {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302F},   {0x3099, 0x309A},
    {0xFE00, 0xFE0F},   {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0x1F3FB, 0x1F3FF}, {0xE0000, 0xE007F},
    {0xE0100, 0xE01EF}, {0x0000, 0x0000}, {0x00AD, 0x00AD},
}};

// East Asian Wide and Fullwidth characters, and emoji shown as pictures by default.
constexpr std::array<Range, 88> kWide = {{
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945}, {0x1F947, 0x1FAFF},
}};

// A linear scan that tries every range, so the tables need no order (kZeroWidth ends with unsorted
// entries).
template <size_t N>
bool in_ranges(const std::array<Range, N>& ranges, char32_t c) {
  for (const Range& r : ranges) {
    if (c >= r.lo && c <= r.hi) return true;
  }
  return false;
}

// The zero-width table wins over the wide one. U+1F3FB lies inside the wide range 0x1F3F8–0x1F43E
// but counts 0. C0 controls, DEL and C1 controls also count 0, and planes 2 and 3 count 2.
size_t char_width(char32_t c) {
  if (in_ranges(kZeroWidth, c)) return 0;
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
  if (in_ranges(kWide, c) || (c >= 0x20000 && c <= 0x3FFFD)) return 2;
  return 1;
}

// Characters with a text default that have an emoji presentation sequence.
bool emoji_variation_base(char32_t c) {
  return c == 0xA9 || c == 0xAE || (c >= 0x203C && c <= 0x2BFF) || c == 0x3030 || c == 0x303D ||
         c == 0x3297 || c == 0x3299 || (c >= 0x1F000 && c <= 0x1FAFF);
}

// Renderings nest through pipelines and if-else labels; past the bound a level shows an
// ellipsis instead of recursing further.
thread_local int render_depth = 0;
// The count goes up on construction and down on destruction, so every return path of render_steps
// restores it. Construction happens before the check, so kMaxNestingDepth + 1 levels render fully.
struct DepthGuard {
  DepthGuard() { ++render_depth; }
  ~DepthGuard() { --render_depth; }
  bool too_deep() const { return render_depth > kMaxNestingDepth + 1; }
};

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out.append(s);
  return out;
}

// a − b, or 0 when b is larger: the counts of the tree never go negative.
size_t clamped_sub(size_t a, size_t b) { return a > b ? a - b : 0; }

}  // namespace

size_t display_width(std::string_view text) {
  size_t width = 0;
  size_t i = 0;
  while (i < text.size()) {
    DecodedChar d = utf8_first_char(text.substr(i));
    size_t w = char_width(d.value);
    i += d.length;
    // A text-default emoji followed by the emoji variation selector is shown as a picture, two
    // columns wide (the gear and barrel signs of the labels).
    if (w == 1 && emoji_variation_base(d.value) && text.substr(i).starts_with("\uFE0F")) w = 2;
    // For example, U+2699 followed by U+FE0F: the gear is 1 by the tables, the rule above raises
    // it to 2, and the selector adds 0 from kZeroWidth, 2 in all.
    width += w;
  }
  return width;
}

std::string pad_to_width(std::string_view text, size_t width) {
  std::string out(text);
  size_t have = display_width(text);
  // Never cuts text: text as wide as `width` or wider comes back unchanged.
  if (have < width) out.append(width - have, ' ');
  return out;
}

std::string render_steps(StepSpan steps, size_t indent) {
  DepthGuard guard;
  // The ellipsis replaces this whole step list, placed at its own indent.
  if (guard.too_deep()) return std::string(indent, ' ') + "\u2026";
  std::string out;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i > 0) out.push_back('\n');
    if (const Pipeline* p = steps[i].pipeline()) {
      out += render_pipeline(*p, indent);
    } else {
      out.append(indent, ' ');
      out += steps[i].label();
    }
  }
  return out;
}

std::string render_pipeline(const Pipeline& pipeline, size_t indent) {
  std::string out(indent, ' ');
  out += "\U0001F6E2\uFE0F ";
  out += pipeline.name;
  // Two spaces, then the newline. A pipeline with no steps therefore ends with "  \n" and nothing
  // after it.
  out += "  \n";
  out += render_steps(pipeline.steps, indent + 2);
  return out;
}

std::string render_if_else(std::string_view name, StepSpan then_steps, StepSpan else_steps) {
  std::string title = "\u2754 ";
  title.append(name);
  // With both branches empty the result is one line and the column layout is skipped.
  if (then_steps.empty() && else_steps.empty()) return title + " (empty)";

  std::vector<std::string> left = split_lines(render_steps(then_steps, 0));
  std::vector<std::string> right = split_lines(render_steps(else_steps, 0));
  size_t w = 0;
  // w is the largest byte length of a then-branch line; it sets the width of the left column in
  // the header and in the rows.
  for (const std::string& line : left) w = std::max(w, line.size());
  size_t n = std::max(left.size(), right.size());
  // Both columns are filled out with empty strings to n rows so the loop can index either; padding
  // rows get no connector glyph.
  left.resize(n);
  right.resize(n);

  std::string out = title;
  out.push_back(' ');
  // The title rule is w + 6 minus the name's byte length, in dashes. For w = 10 and the name "ab"
  // that is 14; a name longer than w + 6 gives none.
  out += repeat("\u2500", clamped_sub(w + 6, name.size()));
  out += "\u2510\n";
  // The check mark is padded to w − 1 and the cross to w. An empty then branch gives w = 0, and
  // clamped_sub keeps the first at 0.
  out += "   \u2514 " + pad_to_width("\u2714", clamped_sub(w, 1)) + "     " +
         pad_to_width("\u274C", w) + "\n";
  // A row gets ├ when the next row of the same column has text, └ on a column's last filled row,
  // and nothing on a padding row.
  auto glyph = [&](const std::vector<std::string>& column, size_t row) -> std::string {
    if (column[row].empty()) return "";
    bool more = row + 1 < n && !column[row + 1].empty();
    return more ? "\u251C" : "\u2514";
  };
  for (size_t i = 0; i < n; ++i) {
    out += "        ";
    out += glyph(left, i);
    out.push_back(' ');
    out += pad_to_width(left[i], w);
    out += "  ";
    out += glyph(right, i);
    out.push_back(' ');
    out += right[i];
    if (i + 1 < n) out.push_back('\n');
  }
  return out;
}

}  // namespace om
