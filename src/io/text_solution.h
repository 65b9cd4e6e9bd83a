// Solution texts: the tables of `str()` and `print` (column and row layout), the representation,
// and the pieces both layouts share (display order of samples, cell texts, footer).
//
// Every renderer reads the solution the caller holds under its read lock, calls no Python code
// and never reads past the end of a column or a per-sample list: a list shorter than the number
// of samples shows "?" where it has no entry. Widths count characters (Unicode scalar values).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/solution.h"
#include "io/text_common.h"

namespace om {

// Widths past this are treated as this (cells are padded to their width; a wider pad only
// costs memory).
inline constexpr uint64_t kMaxCellWidth = 65535;

// Sample indices in display order: feasible first (when recorded), then the best objective
// value (lowest for Min, highest for Max), then the best raw energy, then the larger count; a
// NaN decides nothing; ties keep stored order. A stable merge sort, O(s log s), sound for any
// comparison outcome.
std::vector<size_t> solution_row_order(const Solution& s);

// 1 feasible, 0 infeasible, 2 not recorded, per listed index.
std::vector<uint8_t> gather_feasibility(const std::optional<std::vector<bool>>& feasible,
                                        const std::vector<size_t>& order);
// The value per listed index; absent without the list (or past its end).
std::vector<std::optional<double>> gather_optional_values(
    const std::optional<std::vector<double>>& values, const std::vector<size_t>& order);

// The decimal text; when longer than `width`, the integer exponent form ("1.2345e4")
// right-aligned to `width` (it may stay longer).
std::string int_cell_text(int64_t value, uint64_t width);
std::string count_cell_text(uint64_t value, uint64_t width);
// A float in `width` characters: fixed decimals filling the width (trailing zeros trimmed to
// one), or the exponent form when the integer part leaves no room. A width whose decimal count
// would come out negative (below 4 with a wide integer part) formats as the smallest width
// whose count is not negative: (3, 10.0) -> "10.0", while (3, 7.25) -> "7.2".
std::string float_cell_text(uint64_t width, double value);
// Drops trailing zeros after a point, keeping one digit after it; texts with "e" or without
// "." are unchanged.
std::string trim_decimal_zeros(std::string text);

// "\n\nTotal samples: {}\nUnique samples: {}\nTotal variables: {}" and, with a timing,
// "\n\nTiming:\nTotal: {}s" and "\nQPU: {}s".
std::string solution_metadata_text(const Solution& s);

// One line per listed sample (at most `max_lines`, display order), one column per variable
// that fits `max_line_len`, the metadata columns before, after or hidden; then the footer.
// Cost: O(s log s) for the order plus the cells of the listed samples.
std::string solution_table_column(const Solution& s, const PrintOptions& options);
// One line per variable (at most `max_lines`), one column per sample in display order as far
// as the line budget goes; the label column is always kept. Then the footer.
std::string solution_table_row(const Solution& s, const PrintOptions& options);
// Row: the row layout, Column: the column layout, with the options they carry; Plain: the
// column layout with the default options.
std::string solution_text(const Solution& s, const RenderMode& mode);

// "Solution(samples=..., ..., sense=...)": every stored piece, unabridged, in stored order.
std::string solution_repr_text(const Solution& s, const RenderMode& mode = RenderMode::plain());

}  // namespace om
