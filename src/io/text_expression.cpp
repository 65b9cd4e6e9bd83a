#include "io/text_expression.h"

#include <cstdint>
#include <vector>

#include "io/text_common.h"

namespace om {

namespace {

// Every non-overlapping occurrence of `from`, scanning left to right, replaced by `to`
// (the semantics of a regex replace-all with a literal pattern).
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.data() + pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(s.data() + pos, s.size() - pos);
  return out;
}

// Appends `s` to `out` with every "+-" made "-" (the same scan as replace_all, no temporary).
void append_replacing_plus_minus(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '+' && i + 1 < s.size() && s[i + 1] == '-') {
      out += '-';
      i += 2;
      continue;
    }
    out += s[i++];
  }
}

// Length of the white-space character (Unicode White_Space) that starts at s[i], or 0.
size_t white_space_length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  unsigned c0 = b(0);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (c0 == 0xC2) {
    unsigned c1 = b(1);
    return c1 == 0x85 || c1 == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  }
  if (c0 == 0xE1) return b(1) == 0x9A && b(2) == 0x80 ? 3 : 0;  // U+1680
  if (c0 == 0xE2) {
    unsigned c1 = b(1);
    unsigned c2 = b(2);
    if (c1 == 0x80) {
      // U+2000..U+200A, U+2028, U+2029, U+202F
      if ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF) return 3;
      return 0;
    }
    return c1 == 0x81 && c2 == 0x9F ? 3 : 0;  // U+205F
  }
  if (c0 == 0xE3) return b(1) == 0x80 && b(2) == 0x80 ? 3 : 0;  // U+3000
  return 0;
}

std::string collapse_white_space(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  size_t run_start = 0;  // start of the pending stretch without white space
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Fast path: printable ASCII other than the blank is never white space.
    if (c > ' ' && c < 0x80) {
      ++i;
      continue;
    }
    size_t n = white_space_length(s, i);
    if (n == 0) {
      ++i;
      continue;
    }
    out.append(s.data() + run_start, i - run_start);
    while (n != 0) {
      i += n;
      n = white_space_length(s, i);
    }
    out += ' ';
    run_start = i;
  }
  out.append(s.data() + run_start, s.size() - run_start);
  return out;
}

// Texts of one degree group, joined with one blank as the pieces will be.
struct TermList {
  std::string text;
  size_t count = 0;
  std::string scratch;

  // First term: P + body. Later ones: "+" + P + body, with "+-" made "-".
  template <class WriteBody>
  void add(double coefficient, WriteBody&& write_body) {
    std::string& t = scratch;
    t.clear();
    if (count != 0) t += '+';
    if (coefficient == -1.0) {
      t += '-';
    } else if (coefficient != 1.0) {  // NaN included
      append_number_text(t, coefficient);
      t += ' ';
    }
    write_body(t);
    if (count != 0) {
      text += ' ';
      append_replacing_plus_minus(text, t);
    } else {
      text += t;
    }
    ++count;
  }
};

void append_piece(std::string& out, bool& first, std::string_view piece) {
  if (!first) out += ' ';
  out += piece;
  first = false;
}

}  // namespace

std::string clean_expression_text(std::string_view raw) {
  std::string s = replace_all(raw, " -", " - ");
  s = replace_all(s, " +", " + ");
  s = collapse_white_space(s);
  return replace_all(s, "+ -", "-");
}

Result<std::string> expression_text(const Expression& e) {
  TermList h;
  TermList q;
  TermList l;

  bool has_variable_terms = false;
  for (const auto& t : e.linear.biases.terms()) has_variable_terms |= t.bias != 0.0;
  if (e.quadratic) {
    for (const auto& row : e.quadratic->adj()) {
      for (const auto& t : row.neighborhood.terms()) has_variable_terms |= t.bias != 0.0;
    }
  }
  if (e.higher_order) {
    for (const auto& entry : *e.higher_order) has_variable_terms |= entry.bias != 0.0;
  }

  if (has_variable_terms) {
    if (!e.envidx) internal_failure("expression without environment");
    auto env = e.envidx.read();
    // One lookup per term: names of an environment are unique, so counting a monomial's
    // factors by index counts them by name.
    const auto name_of = [&](VarIdx idx) -> Result<const std::string*> {
      OM_ASSIGN_OR_RETURN(const Variable* var, env->variable_by_index(idx));
      return &var->name;
    };

    for (const auto& t : e.linear.biases.terms()) {
      if (t.bias == 0.0) continue;
      OM_ASSIGN_OR_RETURN(const std::string* name, name_of(t.idx));
      l.add(t.bias, [&](std::string& out) { out += *name; });
    }
    if (e.quadratic) {
      for (const auto& row : e.quadratic->adj()) {
        for (const auto& t : row.neighborhood.terms()) {
          if (t.bias == 0.0) continue;
          OM_ASSIGN_OR_RETURN(const std::string* first, name_of(row.idx));
          if (t.idx == row.idx) {
            q.add(t.bias, [&](std::string& out) {
              out += *first;
              out += "^2";
            });
            continue;
          }
          OM_ASSIGN_OR_RETURN(const std::string* second, name_of(t.idx));
          q.add(t.bias, [&](std::string& out) {
            out += *first;
            out += ' ';
            out += *second;
          });
        }
      }
    }
    if (e.higher_order) {
      std::vector<VarIdx> indices;
      // Factors in first-occurrence order with their counts.
      std::vector<std::pair<VarIdx, uint64_t>> factors;
      std::vector<const std::string*> names;
      for (const auto& entry : *e.higher_order) {
        if (entry.bias == 0.0) continue;
        parse_higher_order_key_into(entry.key, indices);
        factors.clear();
        for (VarIdx idx : indices) {
          // Keys are sorted, so a repeat normally follows its first occurrence; search the
          // factors only when it does not.
          if (!factors.empty() && factors.back().first == idx) {
            ++factors.back().second;
            continue;
          }
          bool found = false;
          for (auto& f : factors) {
            if (f.first == idx) {
              ++f.second;
              found = true;
              break;
            }
          }
          if (!found) factors.emplace_back(idx, 1);
        }
        names.clear();
        for (const auto& f : factors) {
          OM_ASSIGN_OR_RETURN(const std::string* name, name_of(f.first));
          names.push_back(name);
        }
        h.add(entry.bias, [&](std::string& out) {
          for (size_t i = 0; i < factors.size(); ++i) {
            if (i != 0) out += ' ';
            out += *names[i];
            if (factors[i].second != 1) {
              out += '^';
              out += std::to_string(factors[i].second);
            }
          }
        });
      }
    }
  }

  std::string constant;
  if (e.offset != 0.0 || e.offset != e.offset) {
    constant += '+';
    append_number_text(constant, e.offset);
    constant = replace_all(constant, "+-", "-");
  }

  if (h.count == 0 && q.count == 0 && l.count == 0) {
    if (constant.empty()) return std::string("0");
    std::string out;
    for (char c : constant) {
      if (c != '+') out += c;
    }
    return out;
  }

  std::string raw;
  raw.reserve(h.text.size() + q.text.size() + l.text.size() + constant.size() + 8);
  bool first = true;
  if (h.count != 0) append_piece(raw, first, h.text);
  if (h.count != 0 && q.count != 0) append_piece(raw, first, "+");
  if (q.count != 0) append_piece(raw, first, q.text);
  if (l.count != 0 && (h.count != 0 || q.count != 0)) append_piece(raw, first, "+");
  if (l.count != 0) append_piece(raw, first, l.text);
  if (!constant.empty()) append_piece(raw, first, constant);

  std::string out = clean_expression_text(raw);
  if (out.empty()) return std::string("0");
  return out;
}

Status append_expression_text(std::string& out, const Expression& e) {
  OM_ASSIGN_OR_RETURN(std::string text, expression_text(e));
  out += text;
  return {};
}

}  // namespace om
