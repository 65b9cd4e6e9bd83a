// The model text (a sectioned listing wrapped at 80 bytes) and the one-line model representation.
//
//   Model: demo
//   Minimize
//     3 * x * y + 2 * x - n + 0.5 * r + 1.5
//   Subject To
//     c1: x + y <= 1
//   Bounds
//     0 <= n <= 10
//   Binary
//     x y
//   ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/expression.h"
#include "core/model.h"
#include "error/error.h"
#include "io/text_common.h"

namespace om {

// The line writer of the model text. Widths count bytes of UTF-8 text. A piece is never broken:
// one that would end past byte 80 of its line starts a new line (the white space at both ends
// of the text written so far is trimmed first), and one longer than a line overflows it.
// `column` moves only with the writer's own operations.
class ModelTextWriter {
 public:
  static constexpr uint64_t kWidth = 80;

  // When column + the piece's length exceeds 80: trim, then new_line. Then append the piece.
  // Trimming costs the white space removed, never a copy of the text.
  void write_wrapped(std::string_view piece);
  // "\n" and `indent` spaces; column = indent.
  void new_line();
  // new_line at column 80 or more, else one space.
  void separator();
  // separator, write_wrapped(piece), separator.
  void write_spaced(std::string_view piece);
  void set_indent(uint64_t indent) { indent_ = indent; }
  uint64_t column() const { return column_; }

  // The finished text; the writer is left empty.
  std::string take();

 private:
  std::string text_;
  size_t begin_ = 0;  // leading white space trimmed away, dropped by take()
  uint64_t column_ = 0;
  uint64_t indent_ = 0;
};

// The terms of `e`: higher-order (factor names joined by " * "), quadratic ("a * b"), linear,
// then the constant; each term after the first preceded by the separator and written as one
// wrapped piece with its sign prefix ("", "+ ", "-", "- ", "{c} * ", "+ {c} * ", "- {|c|} * ").
// Terms with a zero coefficient are left out (NaN is written); nothing at all is written for an
// expression without terms and constant. Names come from the expression's environment, read
// under its lock here (the caller holds none of it); a variable it no longer holds is written
// "<deleted>". Cost: linear in the terms and the text.
void write_expression_terms(ModelTextWriter& w, const Expression& e);

// The model text: "Model: {name}", the sense and the objective, "Subject To" with one
// "{key}: lhs cmp rhs" line per constraint when there are any, "Bounds" with a line per Integer
// or Real variable of the environment when there are any, then one section per variable type
// ("Binary", "InvertedBinary", "Spin", "Integer", "Real") naming every variable of the
// environment in its order. No final line break. The caller holds the model's read lock (or
// owns it alone); each environment's read lock is taken for its own part. Only Plain is
// accepted (any other mode is an internal failure). Cost: linear in the model and the text.
std::string model_text(const Model& model, const RenderMode& mode = RenderMode::plain());

// "Model(name={}, sense={}, objective={}, constraints={})": the name unquoted, "Minimize" or
// "Maximize", the expression text of the objective and the collection text. Same locking and
// modes as model_text. Failure: VariableNotExisting for a variable the objective or a
// constraint names that its environment no longer holds (the expression text has no name for
// it).
Result<std::string> model_repr_text(const Model& model,
                                    const RenderMode& mode = RenderMode::plain());

}  // namespace om
