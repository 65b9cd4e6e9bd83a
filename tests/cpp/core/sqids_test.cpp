// Sqids codes against the scheme's reference encodings.
#include "core/sqids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace om {
namespace {

struct Vector {
  uint64_t n;
  const char* code;
};

// Reference codes of the single numbers 0..63.
const Vector kSingleIndex[] = {
    {0, "bM"},   {1, "Uk"},  {2, "gb"},  {3, "Ef"},  {4, "Vq"},  {5, "uw"},   {6, "OI"},
    {7, "AX"},   {8, "p6"},  {9, "nJ"},  {10, "98"}, {11, "xh"}, {12, "vE"},  {13, "2K"},
    {14, "HO"},  {15, "ed"}, {16, "s1"}, {17, "GZ"}, {18, "RO"}, {19, "L3"},  {20, "PQ"},
    {21, "C9"},  {22, "YH"}, {23, "5O"}, {24, "F0"}, {25, "kO"}, {26, "3u"},  {27, "D6"},
    {28, "ms"},  {29, "5C"}, {30, "M2"}, {31, "pr"}, {32, "so"}, {33, "rs"},  {34, "8D"},
    {35, "aA"},  {36, "Qi"}, {37, "QD"}, {38, "8c"}, {39, "oq"}, {40, "48"},  {41, "qp"},
    {42, "Jg"},  {43, "tX"}, {44, "NJ"}, {45, "XL"}, {46, "k2"}, {47, "Z5"},  {48, "ST"},
    {49, "LY"},  {50, "Kj"}, {51, "hD"}, {52, "IO"}, {53, "K9"}, {54, "iI"},  {55, "6A"},
    {56, "Ak"},  {57, "lm"}, {58, "ya"}, {59, "zN"}, {60, "cc"}, {61, "Ukp"}, {62, "bnn"},
    {63, "UkK"},
};

// Numbers whose first code holds a blocked word (e.g. 15583 would be "CocK"), so the block list
// and the re-encoding decide the code; plus the ends of the 32-bit index range.
const Vector kBlockedAndLarge[] = {
    {15583, "rxzk"},
    {21606, "ZTAa"},
    {44266, "zGo4"},
    {79296, "z8QD"},
    {130208, "LSLS"},
    {239355, "JyCYW"},
    {284561, "arcU4"},
    {1000000, "gMvFo"},
    {4294967294, "gnn7Wps"},
    {4294967295, "EFF5Loc"},
    {9223372036854775807ull, "AqkYhRmbHpEX"},
};

TEST(Sqids, SingleNumbersMatchReferenceCodes) {
  for (const Vector& v : kSingleIndex) {
    SCOPED_TRACE(v.n);
    EXPECT_EQ(sqids_encode_one(v.n), v.code);
  }
  for (const Vector& v : kBlockedAndLarge) {
    SCOPED_TRACE(v.n);
    EXPECT_EQ(sqids_encode_one(v.n), v.code);
  }
}

TEST(Sqids, ListsOfNumbers) {
  std::vector<uint64_t> three = {1, 2, 3};
  EXPECT_EQ(sqids_encode(three), "86Rf07");
  std::vector<uint64_t> zeros = {0, 0};
  EXPECT_EQ(sqids_encode(zeros), "SvIz");
  std::vector<uint64_t> blocked_first = {15583, 7};
  EXPECT_EQ(sqids_encode(blocked_first), "PY9HN1");
  EXPECT_EQ(sqids_encode({}), "");
}

}  // namespace
}  // namespace om
