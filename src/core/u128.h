// Unsigned 128-bit numbers (environment identifiers) and their decimal text.
#pragma once

#include <string>

namespace om {

using u128 = unsigned __int128;

// Decimal digits of v, no sign or separators. Cost: at most 39 digit steps.
inline std::string u128_to_decimal(u128 v) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(p, buf + sizeof buf);
}

}  // namespace om
