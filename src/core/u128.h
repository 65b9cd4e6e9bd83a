// 128-bit unsigned integers (environment identifiers) and their decimal text.
#pragma once

#include <string>

namespace om {

using u128 = unsigned __int128;

// Decimal digits of v without sign or leading zeros ("0" for zero). O(39).
inline std::string u128_to_decimal(u128 v) {
  char buf[40];
  char* end = buf + sizeof buf;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + static_cast<unsigned>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(p, end);
}

}  // namespace om
