// What every text renderer shares: the render mode it is handed and the text of a number.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace om {

// Where the metadata columns or rows of a solution table stand.
enum class MetadataPlacement : uint8_t { before = 0, after = 1, hide = 2 };

// Options of the solution tables; the defaults are those of a solution's plain text.
struct PrintOptions {
  uint64_t max_line_len = 80;      // characters of one table line
  uint64_t max_col_len = 5;        // width of number cells (column layout: cap of a name's width)
  uint64_t max_lines = 10;         // samples (column layout) or variables (row layout) listed
  uint64_t max_var_name_len = 10;  // row labels are cut to this length (row layout only)
  MetadataPlacement show_metadata = MetadataPlacement::after;
};

// The mode handed to every renderer. Only solutions give Row and Column a meaning; every
// __str__/__repr__ renders Plain.
class RenderMode {
 public:
  enum class Kind : uint8_t { Row, Column, Plain };

  static constexpr RenderMode plain() { return RenderMode(Kind::Plain, PrintOptions{}); }
  static constexpr RenderMode row(PrintOptions options) { return RenderMode(Kind::Row, options); }
  static constexpr RenderMode column(PrintOptions options) {
    return RenderMode(Kind::Column, options);
  }

  constexpr Kind kind() const { return kind_; }
  constexpr bool is_plain() const { return kind_ == Kind::Plain; }
  // The table options (meaningful for Row and Column).
  constexpr const PrintOptions& options() const { return options_; }

 private:
  constexpr RenderMode(Kind kind, PrintOptions options) : kind_(kind), options_(options) {}
  Kind kind_;
  PrintOptions options_;
};

// A renderer of something other than a solution handed a table mode: no operation does that,
// so it is a broken invariant (an internal failure with `failure_text`).
void require_plain(const RenderMode& mode, std::string_view failure_text);

// The text of every number in every renderer: shortest round-trip digits, positional, no point
// for integral values, "NaN", "inf", "-inf"; -0.0 keeps its sign ("-0"). O(digits).
std::string number_text(double x);
void append_number_text(std::string& out, double x);
// number_text, except that both zeros read "0" (bounds and right-hand sides).
void append_number_text_zero_unsigned(std::string& out, double x);

}  // namespace om
