#include "translate/lp_tokenizer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "core/float_text.h"
#include "translate_test_util.h"

namespace om::testing {
namespace {

using Kind = LpToken::Kind;

// Tokens as text: numbers by value, names in quotes, punctuation as written.
std::string show(const std::vector<LpToken>& tokens) {
  std::string out;
  for (const LpToken& t : tokens) {
    if (!out.empty()) out += ' ';
    switch (t.kind) {
      case Kind::Number:
        out += float_debug(t.number);
        break;
      case Kind::Ident:
        out += "'" + std::string(t.name) + "'";
        break;
      case Kind::Plus:
        out += '+';
        break;
      case Kind::Minus:
        out += '-';
        break;
      case Kind::Mul:
        out += '*';
        break;
      case Kind::Pow:
        out += '^';
        break;
      case Kind::LParen:
        out += '(';
        break;
      case Kind::RParen:
        out += ')';
        break;
    }
  }
  return out;
}

TEST(LpTokenizer, Tokens) {
  const std::pair<const char*, const char*> cases[] = {
      {"3 x + 2 y", "3.0 'x' + 2.0 'y'"},
      // Exponents: an e or E, an optional sign and at least one digit, written directly.
      {"3e5 x", "300000.0 'x'"},
      {"8.3e-05 x + 1E+2y", "8.3e-5 'x' + 100.0 'y'"},
      {"2e x", "2.0 'e' 'x'"},
      {"3ex", "3.0 'ex'"},
      {"2e-x", "2.0 'e' - 'x'"},
      {"e5 x", "'e5' 'x'"},
      // A point continues a name once it has started.
      {"2 x.1", "2.0 'x.1'"},
      {"x.y.", "'x.y.'"},
      // A tab is white space like a space.
      {"x\t+\t2\ty", "'x' + 2.0 'y'"},
      {".5 x - 1. y", "0.5 'x' - 1.0 'y'"},
      {"[ x ^ 2 + 4 x y ] / 2", "( 0.5 * ( 'x' ^ 2.0 + 4.0 'x' 'y' ) )"},
      {"[ x ]", "( 'x' )"},
      {"[ x ] / 20", "( 0.5 * ( 'x' ) ) 0.0"},
      {"[ a [ b ] / 2", "( 0.5 * ( 'a' ( 'b' ) ) )"},
      {"[ a", "( 'a' )"},
      {"x]", "'x' )"},
      {"x0,1 + y(2,3) - z(1)(2)", "'x0,1' + 'y(2,3)' - 'z(1)(2)'"},
      {"(x + y) z", "( 'x' + 'y' ) 'z'"},
      {"x(y + z)", "'x' ( 'y' + 'z' )"},
      {"x(1", "'x' ( 1.0"},
      {"a((b)c) d", "'a((b)c)' 'd'"},
      {"x) y", "'x' ) 'y'"},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(show(ok(tokenize_lp(text))), expected);
  }
}

TEST(LpTokenizer, Refusals) {
  const std::pair<const char*, const char*> cases[] = {
      {"x\vy", "translation error: Unexpected character: \v"},
      {"1e5.3 x", "translation error: Invalid number: 1e5.3"},
      // A bracket written directly after a name would otherwise multiply it by the group.
      {"x[1] + x[2]",
       "translation error: Unexpected character: [ (directly after 'x': names cannot hold "
       "brackets)"},
      {"3 y_2[a]",
       "translation error: Unexpected character: [ (directly after 'y_2': names "
       "cannot hold brackets)"},
      {"[ x ^ 2 ] / 4", "translation error: Unexpected character: /"},
      {"x # y", "translation error: Unexpected character: #"},
      {"1.2.3 x", "translation error: Invalid number: 1.2.3"},
      {". x", "translation error: Invalid number: ."},
      {"_x", "translation error: Unexpected character: _"},
      // A name that begins with a digit, as other writers write it ("+1 0001"), would read as
      // a product of numbers and lose its variable.
      {"+1 0001 +2 0002",
       "translation error: two numbers side by side in an LP expression (a variable name cannot "
       "begin with a digit): '1 0001'"},
      {"3 x + 2\t1e5 y",
       "translation error: two numbers side by side in an LP expression (a variable name cannot "
       "begin with a digit): '2\t1e5'"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    auto r = tokenize_lp(text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), message);
  }
}

// Numbers read as the nearest double, whatever path reads them: random runs of digits with a
// point and an exponent against strtod.
TEST(LpTokenizer, NumbersAreCorrectlyRounded) {
  std::mt19937_64 rng(11);
  std::uniform_int_distribution<int> len(1, 22);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> exp(-330, 330);
  for (int k = 0; k < 20000; ++k) {
    std::string text;
    const int n = len(rng);
    const int point = std::uniform_int_distribution<int>(-1, n)(rng);
    for (int d = 0; d < n; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + digit(rng));
    }
    if (k % 3 == 0) text += "e" + std::to_string(exp(rng) / (k % 2 == 0 ? 1 : 15));
    SCOPED_TRACE(text);
    auto tokens = ok(tokenize_lp(text));
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].number, std::strtod(text.c_str(), nullptr));
  }
}

// Deep bracket and parenthesis nesting reads in one pass, without recursion.
TEST(LpTokenizer, DeepNestingIsRead) {
  const size_t depth = 1000000;
  std::string text(depth, '[');
  text += "x";
  auto tokens = ok(tokenize_lp(text));
  EXPECT_EQ(tokens.size(), 2 * depth + 1);

  EnvHandle env = EnvHandle::make();
  VarRef x = add_var(env, "x", Vtype::Real);
  std::string parens(depth, '(');
  parens += "2 x";
  Expression e = ok(parse_lp_term(ok(tokenize_lp(parens)), env));
  EXPECT_TRUE(expression_equal_contents_both(e, lin(env, {{x, 2}})));
}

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
      {"[ x ] / 20", [](auto& e, V, V, V, V) { return Expression(e); }},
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

}  // namespace
}  // namespace om::testing
