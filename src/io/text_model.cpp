/*
 * Builds the sectioned model listing by passing pieces to one ModelTextWriter, which appends them
 * to a single string and wraps at 80 bytes. Before a break, the writer trims white space from both
 * ends of the text written so far. write_expression_terms writes each term, with its sign and
 * coefficient, as one piece that is never split. write_constraints and write_variables add the
 * later sections, and they change the indent around each line so that continuation lines sit
 * deeper than the line they continue. model_text calls these in a fixed order, and take() returns
 * the text without the leading white space that was skipped. model_repr_text instead joins the
 * one-line expression and collection texts.
 */
#include "io/text_model.h"

#include <vector>

#include "io/text_constraint.h"
#include "io/text_expression.h"
#include "io/text_values.h"

namespace om {

namespace {

constexpr std::string_view kModelNotPlain = "cannot format Model for PySol opts";
// What a variable that its environment no longer holds reads as (the variable text's form).
constexpr std::string_view kDeletedName = "<deleted>";

// Length of the Unicode White_Space character that starts at s[i], or 0.
size_t white_space_at(std::string_view s, size_t i) {
  // b(k) reads byte i+k as unsigned and gives 0 past the end. A multi-byte test at the tail of s
  // therefore just fails and never reads out of range.
  const auto b = [&](size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const unsigned c0 = b(0);
  // The ASCII cases: space, and tab through carriage return (0x09..0x0D).
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (c0 == 0xC2) return b(1) == 0x85 || b(1) == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  if (c0 == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;  // U+1680
  if (c0 == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;  // U+3000
  // Every other three-byte White_Space character starts with 0xE2. The second byte then picks
  // U+205F (0x81) or the U+2000 block (0x80).
  if (c0 != 0xE2) return 0;
  const unsigned c1 = b(1);
  const unsigned c2 = b(2);
  if (c1 == 0x81) return c2 == 0x9F ? 3 : 0;  // U+205F
  if (c1 != 0x80) return 0;
  // U+2000..U+200A, U+2028, U+2029, U+202F
  return (c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF ? 3 : 0;
}

// Length of the White_Space character that ends s[begin, end), or 0. A multi-byte one is
// recognised by its whole encoding, so a continuation byte of another character never matches.
size_t white_space_before(std::string_view s, size_t begin, size_t end) {
  if (end == begin) return 0;
  const auto last = static_cast<unsigned char>(s[end - 1]);
  // An ASCII last byte is a whole character by itself.
  if (last < 0x80) return white_space_at(s, end - 1);
  // Tries a 2-byte and then a 3-byte encoding that ends at `end`. substr(0, end) makes bytes after
  // `end` read as 0, and `end - begin >= n` keeps the character inside the untrimmed range.
  // Example: text ending in C2 A0 gives n = 2.
  for (size_t n : {size_t{2}, size_t{3}}) {
    if (end - begin >= n && white_space_at(s.substr(0, end), end - n) == n) return n;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Line writer

void ModelTextWriter::write_wrapped(std::string_view piece) {
  // Example: at column 78, the piece "x * y" (5 bytes) would reach 83, which is more than 80, so
  // it starts a new line.
  if (column_ + piece.size() > kWidth) {
    // Drops trailing white space, such as the space the separator just wrote, so a broken line
    // never ends in blanks.
    while (size_t n = white_space_before(text_, begin_, text_.size()))
      text_.resize(text_.size() - n);
    // Leading white space is skipped by moving begin_ rather than by erasing, so no bytes are
    // moved. take() drops it.
    while (begin_ < text_.size()) {
      const size_t n = white_space_at(text_, begin_);
      if (n == 0) break;
      begin_ += n;
    }
    // column_ is not corrected for the trimming because new_line resets it to the indent.
    new_line();
  }
  text_ += piece;
  column_ += piece.size();
}

void ModelTextWriter::new_line() {
  text_ += '\n';
  // The indent spaces count in column_, so an indented line leaves 80 minus the indent bytes for
  // pieces.
  text_.append(indent_, ' ');
  column_ = indent_;
}

void ModelTextWriter::separator() {
  // At or past the width, a space would only overhang the line, so the separator breaks instead.
  if (column_ >= kWidth) {
    new_line();
    return;
  }
  text_ += ' ';
  column_ += 1;
}

void ModelTextWriter::write_spaced(std::string_view piece) {
  separator();
  write_wrapped(piece);
  separator();
}

std::string ModelTextWriter::take() {
  std::string out = std::move(text_);
  // Removes the leading white space that write_wrapped skipped through begin_.
  if (begin_ != 0) out.erase(0, begin_);
  // Clears the moved-from string and resets every field, so the writer can be used again.
  text_.clear();
  begin_ = 0;
  column_ = 0;
  indent_ = 0;
  return out;
}

// ---------------------------------------------------------------------------------------------
// Terms

void write_expression_terms(ModelTextWriter& w, const Expression& e) {
  bool first = true;
  std::string piece;
  // Writes the separator only between terms. term_sign_prefix then starts the piece with the sign
  // and coefficient text.
  const auto begin_term = [&](double coefficient) {
    if (!first) w.separator();
    piece = term_sign_prefix(first, coefficient);
  };
  // The whole term goes out as one piece, so wrapping never splits a term between its coefficient
  // and its names.
  const auto end_term = [&]() {
    w.write_wrapped(piece);
    first = false;
  };

  const uint64_t terms = expression_term_count(e);

  if (terms != 0) {
    if (!e.envidx) internal_failure("expression terms without an environment");
    // The read guard lives until the end of this block and covers every name lookup below.
    const auto env = e.envidx.read();
    // A large expression reads its names from a table by index, built in one pass over the
    // environment, instead of a hash lookup per factor; the table is kept to the size of the
    // terms, so a sparse use of a large index range goes by lookups.
    std::vector<const std::string*> table;
    // Example: 100 terms with next_index 300 (at most 400) build a 300-entry table. With
    // next_index 1000 (more than 400), the code falls back to env->find for each factor.
    if (terms >= 64 && env->next_index() <= 4 * terms) {
      table.assign(env->next_index(), nullptr);
      env->for_each([&](VarIdx idx, const Variable& var) {
        if (idx.v < table.size()) table[idx.v] = &var.name;
      });
    }
    // An index the environment does not hold, or one past the table, reads as "<deleted>".
    const auto name_of = [&](VarIdx idx) -> std::string_view {
      if (!table.empty()) {
        const std::string* name = idx.v < table.size() ? table[idx.v] : nullptr;
        return name == nullptr ? kDeletedName : std::string_view(*name);
      }
      const Variable* var = env->find(idx);
      return var == nullptr ? kDeletedName : std::string_view(var->name);
    };

    if (e.higher_order) {
      std::vector<VarIdx> indices;
      for (const auto& entry : *e.higher_order) {
        // A zero coefficient is left out. NaN is not equal to 0, so a NaN coefficient is still
        // written.
        if (entry.bias == 0.0) continue;
        // indices is reused across entries. The key is decoded into the factor indices of that
        // term.
        parse_higher_order_key_into(entry.key, indices);
        begin_term(entry.bias);
        for (size_t k = 0; k < indices.size(); ++k) {
          if (k != 0) piece += " * ";
          piece += name_of(indices[k]);
        }
        end_term();
      }
    }
    if (e.quadratic) {
      // Each adjacency row gives the first factor name, looked up once per row. Each neighbour in
      // the row gives the second factor.
      for (const TwoVarTerm& row : e.quadratic->adj()) {
        const std::string_view row_name = name_of(row.idx);
        for (const OneVarTerm& t : row.neighborhood.terms()) {
          if (t.bias == 0.0) continue;
          begin_term(t.bias);
          piece += row_name;
          piece += " * ";
          piece += name_of(t.idx);
          end_term();
        }
      }
    }
    for (const OneVarTerm& t : e.linear.biases.terms()) {
      if (t.bias == 0.0) continue;
      begin_term(t.bias);
      piece += name_of(t.idx);
      end_term();
    }
  }

  if (e.offset != 0.0) {  // NaN is written
    piece.clear();
    // When no term was written, the constant stands alone and append_number_text gives its sign.
    if (first) {
      append_number_text(piece, e.offset);
    } else {
      w.separator();
      // After terms, the sign becomes its own token: -1.5 is written "- 1.5". NaN fails `< 0.0`
      // and takes the "+ " branch.
      if (e.offset < 0.0) {
        piece += "- ";
        append_number_text(piece, -e.offset);
      } else {
        piece += "+ ";
        append_number_text(piece, e.offset);
      }
    }
    // The sign and the number form one piece, so they stay on the same line.
    w.write_wrapped(piece);
  }
}

// ---------------------------------------------------------------------------------------------
// Model

namespace {

void write_constraints(ModelTextWriter& w, const ConstraintCollection& constraints) {
  // With no constraints, the "Subject To" heading is not written either.
  if (constraints.empty()) return;
  w.new_line();
  w.write_wrapped("Subject To");
  w.set_indent(2);
  w.new_line();
  std::string piece;
  bool first = true;
  for (const auto& entry : constraints) {
    if (!first) w.new_line();
    first = false;
    piece = entry.key;
    piece += ": ";
    w.write_wrapped(piece);
    // Indent 4 while the constraint is written, so the continuation lines of a long left side sit
    // below the key line, which uses indent 2.
    w.set_indent(4);
    write_expression_terms(w, entry.constraint.lhs);
    // write_spaced puts a separator on both sides of the comparator. Either separator can become a
    // line break.
    w.write_spaced(comparator_text(entry.constraint.comparator));
    piece.clear();
    append_number_text(piece, entry.constraint.rhs);
    w.write_wrapped(piece);
    // Goes back to indent 2 before the next key line, and back to 0 after the section.
    w.set_indent(2);
  }
  w.set_indent(0);
}

// The bound lines and the type sections, under one read lock of the environment.
void write_variables(ModelTextWriter& w, const Environment& env) {
  // Variables of each type in the environment's order; pointers valid under the lock.
  std::vector<const Variable*> by_type[kNumVtypes];
  std::vector<const Variable*> bounded;
  for (VarIdx idx : env.indices()) {
    const Variable* var = env.find(idx);
    // An index the environment lists must also be found in it. Anything else is an internal
    // failure.
    if (var == nullptr) internal_failure("environment lists an index it does not hold");
    // by_type is indexed by the enum value, so the type sections follow the Vtype numbering.
    by_type[static_cast<int>(var->vtype)].push_back(var);
    // Only Integer and Real variables get a line under "Bounds".
    if (var->vtype == Vtype::Integer || var->vtype == Vtype::Real) bounded.push_back(var);
  }

  std::string number;
  const auto write_number = [&](double x) {
    number.clear();
    append_number_text(number, x);
    w.write_wrapped(number);
  };
  if (!bounded.empty()) {
    w.new_line();
    w.write_wrapped("Bounds");
    w.set_indent(2);
    w.new_line();
    bool first = true;
    for (const Variable* var : bounded) {
      if (!first) w.new_line();
      first = false;
      const Bound lower = var->bounds.lower;
      const Bound upper = var->bounds.upper;
      // The three forms are "l <= name [<= u]", "name <= u" and "name unbounded". A lower bound
      // alone prints as "l <= name".
      if (lower.is_number()) {
        write_number(lower.value());
        w.write_spaced("<=");
        w.write_wrapped(var->name);
        if (upper.is_number()) {
          w.write_spaced("<=");
          write_number(upper.value());
        }
      } else if (upper.is_number()) {
        w.write_wrapped(var->name);
        w.write_spaced("<=");
        write_number(upper.value());
      } else {
        w.write_wrapped(var->name);
        // "unbounded" is a separate piece, so it can wrap onto its own line.
        w.separator();
        w.write_wrapped("unbounded");
      }
    }
    w.set_indent(0);
  }

  for (int t = 0; t < kNumVtypes; ++t) {
    if (by_type[t].empty()) continue;
    w.new_line();
    w.write_wrapped(vtype_text(static_cast<Vtype>(t)));
    w.set_indent(2);
    w.new_line();
    bool first = true;
    for (const Variable* var : by_type[t]) {
      // The names are joined by separators, so a long type list wraps across several lines.
      if (!first) w.separator();
      first = false;
      w.write_wrapped(var->name);
    }
    w.set_indent(0);
  }
}

}  // namespace

std::string model_text(const Model& model, const RenderMode& mode) {
  // The mode is checked before any text is built.
  require_plain(mode, kModelNotPlain);
  if (!model.environment) internal_failure("model without environment");
  ModelTextWriter w;
  std::string piece = "Model: ";
  piece += model.name;
  w.write_wrapped(piece);
  w.new_line();
  w.write_wrapped(sense_text(model.sense));
  w.set_indent(2);
  w.new_line();
  write_expression_terms(w, model.objective);
  w.set_indent(0);
  write_constraints(w, model.constraints);
  // The environment's read guard is a temporary, so it is held only for this call.
  write_variables(w, *model.environment.read());
  return w.take();
}

Result<std::string> model_repr_text(const Model& model, const RenderMode& mode) {
  require_plain(mode, kModelNotPlain);
  // An error from the objective or from the collection is returned as is, and no text is built.
  OM_ASSIGN_OR_RETURN(std::string objective, expression_text(model.objective));
  OM_ASSIGN_OR_RETURN(std::string constraints, collection_text(model.constraints));
  std::string out = "Model(name=";
  // The name is inserted unquoted, as it stands.
  out += model.name;
  out += ", sense=";
  out += sense_text(model.sense);
  out += ", objective=";
  out += objective;
  out += ", constraints=";
  out += constraints;
  out += ')';
  return out;
}

}  // namespace om
