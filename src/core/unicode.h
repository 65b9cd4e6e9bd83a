// Unicode helpers for names that accept more than ASCII (constraint names).
#pragma once

#include <cstddef>
#include <string_view>

namespace om {

// The Alphabetic property of a code point. O(log 722).
bool is_unicode_alphabetic(char32_t c);

// The first scalar value of UTF-8 text and its length in bytes. A malformed or truncated
// sequence reads as U+FFFD spanning one byte. Precondition: text is not empty.
struct DecodedChar {
  char32_t value;
  size_t length;
};
DecodedChar utf8_first_char(std::string_view text);

}  // namespace om
