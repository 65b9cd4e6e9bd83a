// Debug forms of expressions: the stored structure, field by field.
#include <cstdio>

#include "core/expression.h"
#include "core/float_text.h"
#include "core/u128.h"

namespace om {

namespace {

void append_uint(std::string& out, uint64_t v) { out += std::to_string(v); }

// Writes one term as "OneVarTerm { idx: <index>, bias: <bias> }", with the bias in the float debug
// form.
void append_one_var_term(std::string& out, const OneVarTerm& t) {
  out += "OneVarTerm { idx: ";
  append_uint(out, t.idx.v);
  out += ", bias: ";
  append_float_debug(out, t.bias);
  out += " }";
}

}  // namespace

// Terms appear in stored order, with ", " only between them. An empty neighborhood gives
// "Neighborhood([])".
void append_neighborhood_debug(std::string& out, const Neighborhood& n) {
  out += "Neighborhood([";
  for (size_t k = 0; k < n.terms().size(); ++k) {
    if (k != 0) out += ", ";
    append_one_var_term(out, n.terms()[k]);
  }
  out += "])";
}

void append_linear_debug(std::string& out, const Linear& linear) {
  out += "Linear { biases: ";
  append_neighborhood_debug(out, linear.biases);
  out += " }";
}

// Each row becomes a "TwoVarTerm { idx: ..., neighborhood: ... }" in adj() order. A row that is
// present but holds no terms is still written.
void append_quadratic_debug(std::string& out, const Quadratic& q) {
  out += "Quadratic { adj: [";
  for (size_t k = 0; k < q.adj().size(); ++k) {
    if (k != 0) out += ", ";
    out += "TwoVarTerm { idx: ";
    append_uint(out, q.adj()[k].idx.v);
    out += ", neighborhood: ";
    append_neighborhood_debug(out, q.adj()[k].neighborhood);
    out += " }";
  }
  out += "] }";
}

// Entries appear in the map's iteration order as "key: bias" pairs. The first flag keeps the
// separator off the first entry, so an empty map gives "HigherOrder { entries: {} }".
void append_higher_order_debug(std::string& out, const HigherOrder& ho) {
  out += "HigherOrder { entries: {";
  bool first = true;
  for (const auto& entry : ho) {
    if (!first) out += ", ";
    first = false;
    append_debug_text(out, entry.key);
    out += ": ";
    append_float_debug(out, entry.bias);
  }
  out += "} }";
}

void append_expression_debug(std::string& out, const Expression& e) {
  // The identifier is read (and its lock released) before the variables are counted, which
  // takes the same lock again.
  u128 id = environment_id(e.envidx);
  uint64_t num_vars = expression_num_variables(e);
  out += "Expression { envidx: ";
  out += u128_to_decimal(id);
  out += ", offset: ";
  append_float_debug(out, e.offset);
  out += ", linear: ";
  append_linear_debug(out, e.linear);
  out += ", quadratic: ";
  // A part that is present is written as "Some(...)" even when it holds no terms. So a present but
  // empty part and an absent one print differently.
  if (e.quadratic) {
    out += "Some(";
    append_quadratic_debug(out, *e.quadratic);
    out += ")";
  } else {
    out += "None";
  }
  out += ", higher_order: ";
  if (e.higher_order) {
    out += "Some(";
    append_higher_order_debug(out, *e.higher_order);
    out += ")";
  } else {
    out += "None";
  }
  out += ", num_vars: ";
  append_uint(out, num_vars);
  out += " }";
}

// Builds the debug form into a fresh string through the append form.
std::string expression_debug(const Expression& e) {
  std::string out;
  append_expression_debug(out, e);
  return out;
}

}  // namespace om
