#include "translate/lp_tokenizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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
      // The divisor is one whole number equal to 2, however written.
      {"[ x ] / 2.0", "( 0.5 * ( 'x' ) )"},
      {"[ x ]/2 + y", "( 0.5 * ( 'x' ) ) + 'y'"},
      {"[ x ] /\t02. y", "( 0.5 * ( 'x' ) ) 'y'"},
      {"[ x ] / 20e-1", "( 0.5 * ( 'x' ) )"},
      {"[ x ] / 0.2E+1", "( 0.5 * ( 'x' ) )"},
      {"[ x ] / 1.99999999999999999999", "( 0.5 * ( 'x' ) )"},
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
      // A divisor other than 2, read as one whole number and named as written.
      {"[ x ^ 2 ] / 4",
       "translation error: Unexpected character: / (a bracket group can only be divided by 2: "
       "'/ 4')"},
      {"[ x ^ 2 ] / 20",
       "translation error: Unexpected character: / (a bracket group can only be divided by 2: "
       "'/ 20')"},
      {"[ x * y ] / 20 + x",
       "translation error: Unexpected character: / (a bracket group can only be divided by 2: "
       "'/ 20')"},
      {"[ x ^ 2 ] / 2.5",
       "translation error: Unexpected character: / (a bracket group can only be divided by 2: "
       "'/ 2.5')"},
      {"[ x ^ 2 ] / 2e1",
       "translation error: Unexpected character: / (a bracket group can only be divided by 2: "
       "'/ 2e1')"},
      {"[ x ^ 2 ] / 2.0000000000000004",
       "translation error: Unexpected character: / (a bracket group can only be divided by 2: "
       "'/ 2.0000000000000004')"},
      {"[ x ^ 2 ] / 2e400",
       "translation error: Unexpected character: / (a bracket group can only be divided by 2: "
       "'/ 2e400')"},
      {"[ x ^ 2 ] / 2.0.0",
       "translation error: Unexpected character: / (a bracket group can only be divided by 2: "
       "'/ 2.0.0')"},
      {"[ x ^ 2 ] / +2",
       "translation error: Unexpected character: / (a bracket group can only be divided by 2: "
       "'/ +')"},
      {"[ x ^ 2 ]/x",
       "translation error: Unexpected character: / (a bracket group can only be divided by 2: "
       "'/x')"},
      {"[ x ^ 2 ] /",
       "translation error: Unexpected character: / (a bracket group can only be divided by 2: "
       "'/')"},
      {"[ x ^ 2 ] / \xc3\xa9",
       "translation error: Unexpected character: / (a bracket group can only be divided by 2: "
       "'/ \xc3\xa9')"},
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

// The exact first branch of the number reader against its general branch: the same run end and
// the same double, bit for bit, or the same refusal, wherever the first branch answers.
::testing::AssertionResult branches_agree(std::string_view text, size_t start, size_t limit,
                                          size_t& fast) {
  const LpNumberRun a = read_lp_number(text, start, limit);
  const LpNumberRun b = read_lp_number(text, start, limit, true);
  if (a.fast) ++fast;
  if (b.fast) return ::testing::AssertionFailure() << "general branch marked fast";
  if (a.end != b.end || a.value.has_value() != b.value.has_value() ||
      (a.value && !same_bits(*a.value, *b.value))) {
    return ::testing::AssertionFailure()
           << "'" << text << "' from " << start << " to " << limit << ": end " << a.end << " vs "
           << b.end << ", value " << (a.value ? float_debug(*a.value) : "none") << " vs "
           << (b.value ? float_debug(*b.value) : "none");
  }
  return ::testing::AssertionSuccess();
}

// Every text of up to six characters over digits, point, e, E, signs and a letter, read whole
// and cut one short: every way the two rules could part is among them.
TEST(LpNumbers, FirstBranchAgreesOnEveryShortText) {
  constexpr std::string_view kAlphabet = "019.eE+-x";
  size_t fast = 0;
  size_t texts = 0;
  std::string text;
  for (size_t len = 1; len <= 6; ++len) {
    std::vector<size_t> digit(len, 0);
    while (true) {
      text.clear();
      for (size_t d : digit) text += kAlphabet[d];
      ++texts;
      ASSERT_TRUE(branches_agree(text, 0, len, fast));
      ASSERT_TRUE(branches_agree(text, 0, len - 1, fast));
      size_t k = 0;
      while (k < len && ++digit[k] == kAlphabet.size()) digit[k++] = 0;
      if (k == len) break;
    }
  }
  // The branch must be taken often enough for the agreement to mean something.
  EXPECT_GT(fast, texts / 10);
}

// Generated number forms: signs before the run (not part of it), long mantissas, leading
// zeros, exponents near the first branch's limits and past the double range, and the inf and
// infinity words, which are names in an expression. Valid runs read as strtod reads them.
TEST(LpNumbers, FirstBranchAgreesOnGeneratedForms) {
  std::mt19937_64 rng(29);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* const kTails[] = {"", "", "", " x", "x", ".", "e", "e+", "E-x", "*y", "1", "inf"};
  const char* const kWords[] = {"inf", "Inf", "INFINITY", "infinity", "nan"};
  size_t fast = 0;
  size_t valid = 0;
  const int runs = 200000;
  for (int k = 0; k < runs; ++k) {
    std::string text;
    const int sign = pick(0, 3);
    if (sign == 1) text += '+';
    if (sign == 2) text += '-';
    if (k % 97 == 0) {
      text += kWords[pick(0, 4)];
    } else {
      const int zeros = pick(0, 3) == 0 ? pick(1, 25) : 0;
      const int n = pick(0, 3) == 0 ? pick(16, 40) : pick(0, 17);
      const int point = pick(-1, zeros + n + 1);
      std::string digits(static_cast<size_t>(zeros), '0');
      for (int d = 0; d < n; ++d) digits += static_cast<char>('0' + pick(0, 9));
      for (int d = 0; d <= static_cast<int>(digits.size()); ++d) {
        if (d == point) text += '.';
        if (d < static_cast<int>(digits.size())) text += digits[static_cast<size_t>(d)];
      }
      if (pick(0, 2) != 0) {
        text += pick(0, 1) == 0 ? 'e' : 'E';
        const int es = pick(0, 2);
        if (es == 1) text += '+';
        if (es == 2) text += '-';
        const int exps[] = {pick(0, 9), pick(0, 30), pick(15, 26), pick(280, 420), pick(0, 99999)};
        std::string e = std::to_string(exps[pick(0, 4)]);
        if (pick(0, 5) == 0) e = "00" + e;
        text += e;
      }
    }
    text += kTails[pick(0, 11)];
    const size_t start = sign == 0 || sign == 3 ? 0 : 1;
    SCOPED_TRACE(text);
    ASSERT_TRUE(branches_agree(text, start, text.size(), fast));
    ASSERT_TRUE(branches_agree(text, 0, text.size(), fast));
    const LpNumberRun r = read_lp_number(text, start, text.size());
    if (r.value) {
      ++valid;
      const std::string run = text.substr(start, r.end - start);
      ASSERT_TRUE(same_bits(*r.value, std::strtod(run.c_str(), nullptr))) << run;
    }
  }
  EXPECT_GT(fast, runs / 10);
  EXPECT_GT(valid, runs / 2);
}

// The edges of the first branch, each on the side it falls: digits as an integer at 2^53 and
// just past it, 19 and 20 digits, decimal exponents of 22 and 23 either way, three and four
// exponent digits; and the extremes of the double range, which only the general branch reads.
TEST(LpNumbers, FirstBranchEdges) {
  const std::pair<const char*, bool> cases[] = {
      {"9007199254740992", true},
      {"9007199254740993", false},
      {"9007199254740993e-5", false},
      {"900719925474099.2", true},
      {"900719925474099.3", false},
      {"0000000000000000001", true},
      {"00000000000000000001", false},
      {"1e22", true},
      {"1e23", false},
      {"1e-22", true},
      {"1e-23", false},
      {"123.456e-19", true},
      {"123.456e-20", false},
      {"1e009", true},
      {"1e0009", false},
      {"4.9e-324", false},
      {"2.2250738585072011e-308", false},
      {"1.7976931348623157e308", false},
      {"1.7976931348623159e308", false},
  };
  for (const auto& [text, first_branch] : cases) {
    SCOPED_TRACE(text);
    const std::string_view view(text);
    size_t fast = 0;
    ASSERT_TRUE(branches_agree(view, 0, view.size(), fast));
    EXPECT_EQ(fast, first_branch ? 1u : 0u);
    const LpNumberRun r = read_lp_number(view, 0, view.size());
    ASSERT_TRUE(r.value);
    EXPECT_EQ(r.end, view.size());
    EXPECT_TRUE(same_bits(*r.value, std::strtod(text, nullptr)));
  }
}

// What scan_lp_names gives for a text: the refusal, or the tokens counted, the names entered
// in order, the ids appended and the terms gathered (coefficients by their bits).
struct ScanResult {
  std::string shown;
  bool lean = false;
};

ScanResult scan_shown(std::string_view text, bool general_only) {
  LpNames names;
  names.intern("before");  // names already held keep their ids
  std::vector<uint32_t> ids = {7};
  std::vector<LpLinearTerm> linear = {{0, 1.5}};
  InterruptPoll poll;
  auto scan = scan_lp_names(text, names, &ids, &linear, poll, general_only);
  if (!scan) return {"refused: " + scan.error().display()};
  std::string out = std::to_string(scan->tokens) + (scan->linear ? " linear;" : " other;");
  for (const std::string& n : names.names()) out += " '" + n + "'";
  out += ";";
  for (uint32_t id : ids) out += " " + std::to_string(id);
  out += ";";
  for (const LpLinearTerm& t : linear) {
    out += " " + std::to_string(t.id) + ":" + float_debug(t.coefficient);
    if (std::signbit(t.coefficient)) out += "(-)";
  }
  return {out, scan->lean};
}

// The lean first reading of scan_lp_names against the general one, on texts built from pieces
// at its edges: names that a '(' or '[' or a non-ASCII letter continues, a number directly
// before a name, signs, '*', tabs, zero, huge and malformed numbers, a second number or name in
// a term, and the characters it leaves to the general reading. Both must give one answer.
TEST(LpScan, LeanReadingAgreesWithTheGeneralOne) {
  static const char* const kPieces[] = {
      "x",        "y1",          "x_2.a,b", "3",      "2.5",       ".5",     "1e5",   "3x",
      "1e5x",     "2e",          "0",       "0.0",    "1e400",     "+",      "-",     "- -",
      "*",        "\t",          "x(1)",    "x(1,2)", "(",         ")",      "[",     "]",
      "\xC3\xA9", "x\xC3\xA9",   "x[1]",    "^",      "2",         "/",      "1.2.3", "007",
      "e5",       "inf",         "\r",      "x ^ 2",  "y",         "z",      "1.",    "8.3e-05",
      "b",        "x",           "+ x",     "x(1)",   "y(a,b)(2)", "z(1)_2", "x()",   "x(1",
      "x(1(2))",  "x(\xC3\xA9)", "x(1)(",   "x(1) (", "x(1)[",     "x(~)",
  };
  constexpr size_t kCount = sizeof(kPieces) / sizeof(kPieces[0]);
  std::mt19937_64 rng(53);
  size_t lean = 0;
  size_t subscripted = 0;
  size_t linear = 0;
  const int texts = 40000;
  for (int k = 0; k < texts; ++k) {
    const size_t n = std::uniform_int_distribution<size_t>(0, 10)(rng);
    std::string text;
    for (size_t p = 0; p < n; ++p) {
      size_t piece = std::uniform_int_distribution<size_t>(0, kCount - 1)(rng);
      // Pieces outside the lean form are rarer, so that many texts are read by it.
      if (piece >= 18 && piece < 37 && std::uniform_int_distribution<int>(0, 3)(rng) != 0) {
        piece %= 18;
      }
      const int gap = std::uniform_int_distribution<int>(0, 6)(rng);
      if (!text.empty()) text += gap == 0 ? "" : gap == 1 ? "\t" : " ";
      text += kPieces[piece];
    }
    SCOPED_TRACE(text);
    const ScanResult fast = scan_shown(text, false);
    const ScanResult general = scan_shown(text, true);
    ASSERT_EQ(fast.shown, general.shown);
    ASSERT_FALSE(general.lean);
    // The lean reading takes every plain linear sum in ASCII without a parenthesis.
    const bool is_linear = general.shown.find(" linear;") != std::string::npos;
    const bool ascii = std::all_of(text.begin(), text.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const bool parenthesis = text.find('(') != std::string::npos;
    ASSERT_TRUE(fast.lean || !(is_linear && ascii && !parenthesis));
    lean += fast.lean ? 1 : 0;
    subscripted += fast.lean && parenthesis ? 1 : 0;
    linear += is_linear ? 1 : 0;
  }
  EXPECT_GT(linear - lean, texts / 200);
  EXPECT_GT(lean, texts / 5);
  EXPECT_GT(subscripted, texts / 100);
  EXPECT_GT(texts - lean, texts / 5);
}

TEST(LpScan, LeanReadingCases) {
  struct Case {
    const char* text;
    bool lean;
  };
  const Case cases[] = {
      {"", true},
      {"3 x + 2.5 y - - z + 8.3e-05 b", true},
      {"3x+2y", true},
      {"- 2 * x_1.a + 1e5x", true},
      {"x\t+\ty", true},
      {"x(1,2) + 2 y(1)(a)_b", true},
      {"x(1(2)) + y", false},     // nested: the general reading's matcher
      {"x(1 + y", false},         // not closed: a name and a group
      {"x + y \xC3\xA9", false},  // a non-ASCII name
      {"2 3 x", false},           // refused there
      {"3 x * y", false},         // quadratic
      {"0 x + y", false},         // a zero factor empties the term
      {"1e400 x", false},         // an infinite factor
      {"x 3", false},             // a number after the name multiplies
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ScanResult fast = scan_shown(c.text, false);
    EXPECT_EQ(fast.lean, c.lean);
    EXPECT_EQ(fast.shown, scan_shown(c.text, true).shown);
  }
}

// Deep bracket nesting reads in one pass, without recursion.
TEST(LpTokenizer, DeepNestingIsRead) {
  const size_t depth = 1000000;
  std::string text(depth, '[');
  text += "x";
  auto tokens = ok(tokenize_lp(text));
  EXPECT_EQ(tokens.size(), 2 * depth + 1);
}

}  // namespace
}  // namespace om::testing
