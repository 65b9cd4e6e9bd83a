// The readers take any text: mutated documents give a model or an error, never a crash, and
// whatever model they give is written and read again.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "translate/lp_reader.h"
#include "translate/lp_writer.h"
#include "translate/mps_reader.h"
#include "translate/mps_writer.h"

namespace om {
namespace {

// LP input with a halved quadratic objective in brackets, a sum times a variable in a constraint,
// a name with parentheses, free and -inf bounds, and Binaries and Generals sections.
constexpr const char* kLp =
    "\\ Problem name: demo\nMinimize\n obj: [ 2 x * x + 6 x * y ] / 2 + 2 x - 1 y + 0 b + 4\n"
    "Subject To\n cap: 1 x + 2 y <= 8\n c1: - 1 x + 1 b >= -1\n r: (x + y) z(1,2) = 3\n"
    "Bounds\n 0 <= x <= 10\n y >= -5\n w free\n -inf <= z(1,2) <= 4\nBinaries\n b\n"
    "Generals\n x\nEnd";

// MPS input with an integer marker pair, a COLUMNS line holding two entries, an objective constant
// on the OBJ row of RHS, BV, LI, UI, LO and UP bounds, QUADOBJ and a QCMATRIX block.
constexpr const char* kMps =
    "NAME          demo\nOBJSENSE\n MIN\nROWS\n N  OBJ\n L  c0\n G  c1\nCOLUMNS\n"
    "    MARK0000  'MARKER'                 'INTORG'\n    n  OBJ  3.0\n    n  c0  1.0\n"
    "    MARK0000  'MARKER'                 'INTEND'\n    x  OBJ  2.0   c1  1.5\n"
    "    y  OBJ  -1.0\n    y  c0  2.0\nRHS\n    RHS1      c0  8.0\n    RHS1      OBJ  -7.0\n"
    "BOUNDS\n BV BND1      x\n LI BND1      n  0.0\n UI BND1      n  10.0\n"
    " LO BND1      y  -1.0\n UP BND1      y  2.5\nQUADOBJ\n    x  y  4.0\n    n  n  3.0\n"
    "QCMATRIX   c1\n    y  y  1.0\nENDATA";

// A few edits from an alphabet of the characters the grammars care about.
std::string mutate(std::string text, std::mt19937_64& rng) {
  // Besides ASCII grammar characters the alphabet holds bytes above 0x7F, among them a lone 0xFF,
  // which is never valid UTF-8.
  static const std::string kAlphabet = " \t\n\r:[]()^*/+-<=>\\.,0123456789eExyzbnNLGE'\xC3\xA9\xFF";
  std::uniform_int_distribution<int> edits(1, 6);
  const int n = edits(rng);
  for (int k = 0; k < n; ++k) {
    // The position may equal the size, so an insert can append; erase and replace first check pos
    // < size.
    std::uniform_int_distribution<size_t> at(0, text.size());
    std::uniform_int_distribution<size_t> pick(0, kAlphabet.size() - 1);
    const size_t pos = at(rng);
    switch (rng() % 3) {
      case 0:
        text.insert(pos, 1, kAlphabet[pick(rng)]);
        break;
      case 1:
        // Removes 1 to 3 characters; std::string::erase stops at the end of the text.
        if (pos < text.size()) text.erase(pos, 1 + rng() % 3);
        break;
      default:
        if (pos < text.size()) text[pos] = kAlphabet[pick(rng)];
    }
  }
  return text;
}

TEST(ReaderMutations, LpNeverCrashes) {
  // With a fixed seed every run sees the same 3000 mutations.
  std::mt19937_64 rng(21);
  size_t read = 0;
  for (int k = 0; k < 3000; ++k) {
    const std::string text = mutate(kLp, rng);
    auto model = build_lp_model(text);
    if (!model) continue;
    ++read;
    // A model that was read but that the writer refuses is skipped; one that writes must read
    // back.
    if (auto again = write_lp(*model)) {
      EXPECT_TRUE(build_lp_model(*again)) << *again;
    }
  }
  // At least 100 of the 3000 mutated texts must read, so the test cannot pass on inputs that are
  // all rejected.
  EXPECT_GT(read, 100u);
}

TEST(ReaderMutations, MpsNeverCrashes) {
  std::mt19937_64 rng(22);
  size_t read = 0;
  for (int k = 0; k < 3000; ++k) {
    const std::string text = mutate(kMps, rng);
    auto model = read_mps(text);
    if (!model) continue;
    ++read;
    if (auto again = write_mps(*model)) {
      EXPECT_TRUE(read_mps(*again)) << *again;
    }
  }
  EXPECT_GT(read, 100u);
}

}  // namespace
}  // namespace om
