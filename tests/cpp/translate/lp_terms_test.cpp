// The LP term parser, and the three ways the reader turns an expression text into an
// expression, held to one answer.
#include "translate/lp_terms.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/expression_debug.h"
#include "translate/lp_tokenizer.h"
#include "translate_test_util.h"

namespace om::testing {
namespace {

struct TermCase {
  const char* text;
  std::function<Expression(const EnvHandle&, const VarRef&, const VarRef&, const VarRef&,
                           const VarRef&)>
      expected;
};

TEST(LpTerm, Expressions) {
  EnvHandle env = EnvHandle::make();
  VarRef x = add_var(env, "x", Vtype::Real);
  VarRef y = add_var(env, "y", Vtype::Real);
  VarRef z = add_var(env, "z", Vtype::Real);
  VarRef b = add_var(env, "b", Vtype::Binary);
  using V = const VarRef&;
  const TermCase cases[] = {
      {"3 x + 2 y",
       [](auto& e, V x, V y, V, V) {
         return lin(e, {{x, 3}, {y, 2}});
       }},
      {"3 * x + 2 * y",
       [](auto& e, V x, V y, V, V) {
         return lin(e, {{x, 3}, {y, 2}});
       }},
      {"2 * 3 x",
       [](auto& e, V x, V, V, V) {
         return lin(e, {{x, 6}});
       }},
      {"x y", [](auto&, V x, V y, V, V) { return times(x, y, 1); }},
      {"x y z", [](auto&, V x, V y, V z, V) { return mul(times(x, y, 1), var(z)); }},
      {"x ^ 2", [](auto&, V x, V, V, V) { return times(x, x, 1); }},
      {"b ^ 2",
       [](auto& e, V, V, V, V b) {
         return lin(e, {{b, 1}});
       }},
      {"b b 3",
       [](auto& e, V, V, V, V b) {
         return lin(e, {{b, 3}});
       }},
      {"2 ^ 3 x",
       [](auto& e, V x, V, V, V) {
         return lin(e, {{x, 8}});
       }},
      // Signs before a term's first factor combine.
      {"- - x",
       [](auto& e, V x, V, V, V) {
         return lin(e, {{x, 1}});
       }},
      {"x - -3 y + - z",
       [](auto& e, V x, V y, V z, V) {
         return lin(e, {{x, 1}, {y, 3}, {z, -1}});
       }},
      {"8.3e-05 x",
       [](auto& e, V x, V, V, V) {
         return lin(e, {{x, 8.3e-05}});
       }},
      {"x +",
       [](auto& e, V x, V, V, V) {
         return lin(e, {{x, 1}});
       }},
      {"+ - +", [](auto& e, V, V, V, V) { return Expression(e); }},
      {"[ x ^ 2 + 4 x y ] / 2",
       [](auto&, V x, V y, V, V) { return sum(times(x, x, 0.5), times(x, y, 2)); }},
      {"[ x ^ 2 ]", [](auto&, V x, V, V, V) { return times(x, x, 1); }},
      {"[ x ^ 2 ] / 2.0", [](auto&, V x, V, V, V) { return times(x, x, 0.5); }},
      {"(x + y) z", [](auto&, V x, V y, V z, V) { return sum(times(x, z, 1), times(y, z, 1)); }},
      // Groups nest: each ends at its own ')'.
      {"(2 (x + y) + 1) z",
       [](auto& e, V x, V y, V z, V) {
         return sum(sum(times(x, z, 2), times(y, z, 2)), lin(e, {{z, 1}}));
       }},
      {"((x + y) z) 2",
       [](auto&, V x, V y, V z, V) { return sum(times(x, z, 2), times(y, z, 2)); }},
      {"(x + (y", [](auto& e, V x, V y, V, V) { return lin(e, {{x, 1}, {y, 1}}); }},
      {"4 + x - 1", [](auto& e, V x, V, V, V) { return lin(e, {{x, 1}}, 3); }},
      {"0 x y", [](auto& e, V, V, V, V) { return Expression(e); }},
  };
  for (const TermCase& c : cases) {
    SCOPED_TRACE(c.text);
    Expression got = ok(parse_lp_term(ok(tokenize_lp(c.text)), env));
    Expression want = c.expected(env, x, y, z, b);
    EXPECT_TRUE(expression_equal_contents_both(got, want)) << expression_debug(got) << "\n"
                                                           << expression_debug(want);
  }
}

// Deep parenthesis nesting is parsed without recursion.
TEST(LpTerm, DeepNestingIsRead) {
  EnvHandle env = EnvHandle::make();
  VarRef x = add_var(env, "x", Vtype::Real);
  std::string parens(1000000, '(');
  parens += "2 x";
  Expression e = ok(parse_lp_term(ok(tokenize_lp(parens)), env));
  EXPECT_TRUE(expression_equal_contents_both(e, lin(env, {{x, 2}})));
}

TEST(LpTerm, Refusals) {
  EnvHandle env = EnvHandle::make();
  add_var(env, "x", Vtype::Real);
  add_var(env, "y", Vtype::Real);
  const std::pair<const char*, const char*> cases[] = {
      {"x ^ 3",
       "translation error: LP files do not support powering a variable with a power != 2.0, is "
       "'3' a number after the caret (^) symbol"},
      {"x ^ 2.5",
       "translation error: LP files do not support powering a variable with a power != 2.0, is "
       "'2.5' a number after the caret (^) symbol"},
      {"x ^ y", "translation error: expected a number after the caret (^) symbol"},
      {"x ^", "translation error: expected a number after the caret (^) symbol"},
      {"2 ^ x", "translation error: expected a number after the caret (^) symbol"},
      {"(x ^) 2", "translation error: expected a number after the caret (^) symbol"},
      // A caret that follows no number or variable is no power of what precedes it.
      {"(x + y) ^ 2",
       "translation error: expected a number or a variable before the caret (^) symbol"},
      {"x ^ 2 ^ 2",
       "translation error: expected a number or a variable before the caret (^) symbol"},
      {"^ 2 x", "translation error: expected a number or a variable before the caret (^) symbol"},
      {"w", "variable does not exist: w"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto r = parse_lp_term(ok(tokenize_lp(text)), env);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), message);
  }
}

TEST(LpTerm, NamesReadBack) {
  for (const char* name : {"x", "x0,1", "y(2,3)", "a((b)c)", "e5", "inf"}) {
    EXPECT_TRUE(lp_name_reads_back(name)) << name;
  }
  for (const char* name : {"x)", "a(b", "x y", "1x", "", "a-b"}) {
    EXPECT_FALSE(lp_name_reads_back(name)) << name;
  }
}

// The three readings of an expression text: the token list parsed (parse_lp_term), the text
// streamed after the first-pass scan, with the scan's name ids kept and without them
// (parse_lp_text), and the terms the scan gathered when it found a plain linear sum
// (linear_lp_expression). Each is the debug form of its expression or the text of its refusal.
struct Readings {
  std::string listed;
  std::string streamed_with_ids;
  std::string streamed_by_name;
  std::optional<std::string> linear;
};

template <class T>
std::string shown(const Result<T>& r) {
  return r ? expression_debug(*r) : "refused: " + r.error().display();
}

Readings read_three_ways(std::string_view text, const EnvHandle& env) {
  Readings out;
  auto tokens = tokenize_lp(text);
  out.listed = tokens ? shown(parse_lp_term(*tokens, env)) : "refused: " + tokens.error().display();
  LpNames names;
  std::vector<uint32_t> ids;
  std::vector<LpLinearTerm> linear;
  InterruptPoll poll;
  auto scan = scan_lp_names(text, names, &ids, &linear, poll);
  if (!scan) {
    out.streamed_with_ids = out.streamed_by_name = "refused: " + scan.error().display();
    return out;
  }
  // The builder's table: each name of the scan as the variable of that name.
  std::vector<LpVariable> known;
  for (const std::string& name : names.names()) {
    VarRef v = ok(environment_get_variable(env, name));
    known.push_back(LpVariable{v.idx, ok(variable_vtype(v))});
  }
  out.streamed_with_ids = shown(
      parse_lp_text(text, scan->tokens, names, std::span<const uint32_t>(ids), known, env, poll));
  out.streamed_by_name =
      shown(parse_lp_text(text, scan->tokens, names, std::nullopt, known, env, poll));
  if (scan->linear) out.linear = shown(linear_lp_expression(linear, known, env, poll));
  return out;
}

// An expression text from pieces of every form the grammar has: numbers of every spelling
// (exponents, points, huge, zero), names of each variable type, runs of signs, '*', powers,
// parenthesised groups, bracket groups with and without a divisor, and a few pieces that are
// refused (a divisor other than 2, a bad power, a bad number, two numbers side by side).
std::string generated_expression(std::mt19937_64& rng) {
  static const char* const kPieces[] = {
      "3",     "2.5",     ".5",      "1.",          "8.3e-05",     "1E+2",    "2e1",   "0",
      "1e400", "0.0",     "007",     "x",           "y",           "z",       "b",     "i",
      "e",     "e1",      "x",       "y",           "+",           "-",       "- -",   "+ -",
      "*",     "x ^ 2",   "b ^ 2",   "2 ^ 3",       "(",           ")",       "[",     "]",
      "] / 2", "] / 2.0", "]/20e-1", "] / 20",      "] / 2.5",     "] / 2e1", "x ^ 3", "^",
      "1.2.3", "y ^ 2.0", "(x + y)", "[ x y ] / 2", "[ 2 x ^ 2 ]", "-3 i b",  "z i",   "1 2",
  };
  constexpr size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  const size_t n = std::uniform_int_distribution<size_t>(0, 12)(rng);
  std::string text;
  for (size_t k = 0; k < n; ++k) {
    size_t piece = std::uniform_int_distribution<size_t>(0, kCount - 1)(rng);
    // Refused pieces are rarer, so that most texts read and their expressions are compared.
    if (piece >= 36 && std::uniform_int_distribution<int>(0, 3)(rng) != 0) piece %= 28;
    if (!text.empty()) text += std::uniform_int_distribution<int>(0, 5)(rng) == 0 ? "\t" : " ";
    text += kPieces[piece];
  }
  return text;
}

TEST(LpReadings, ThreeWaysGiveOneExpressionOrOneRefusal) {
  EnvHandle env = EnvHandle::make();
  for (const char* name : {"x", "y", "z", "e", "e1"}) add_var(env, name, Vtype::Real);
  add_var(env, "b", Vtype::Binary);
  add_var(env, "i", Vtype::Integer);
  std::mt19937_64 rng(41);
  size_t read = 0;
  size_t linear = 0;
  size_t halved = 0;
  const int texts = 20000;
  for (int k = 0; k < texts; ++k) {
    const std::string text = generated_expression(rng);
    SCOPED_TRACE(text);
    const Readings r = read_three_ways(text, env);
    ASSERT_EQ(r.streamed_with_ids, r.listed);
    ASSERT_EQ(r.streamed_by_name, r.listed);
    if (r.linear) {
      ASSERT_EQ(*r.linear, r.listed);
      ++linear;
    }
    if (r.listed.rfind("refused: ", 0) != 0) {
      ++read;
      if (text.find("] / 2") != std::string::npos) ++halved;
    }
  }
  // Each kind of outcome is well represented.
  EXPECT_GT(read, texts / 3);
  EXPECT_GT(texts - read, texts / 10);
  EXPECT_GT(linear, texts / 20);
  EXPECT_GT(halved, texts / 100);
}

}  // namespace
}  // namespace om::testing
