/*
 * Decodes the first UTF-8 scalar value of a non-empty text and its byte length, or gives U+FFFD
 * with length 1 for a bad lead byte, a bad continuation byte or too few bytes.
 */
#include "core/unicode.h"

namespace om {

DecodedChar utf8_first_char(std::string_view text) {
  constexpr DecodedChar kReplacement{0xFFFD, 1};
  const auto b0 = static_cast<unsigned char>(text[0]);
  if (b0 < 0x80) return {b0, 1};
  size_t len = 0;
  char32_t value = 0;
  char32_t min = 0;
  // The lead byte fixes the length and supplies its payload bits; min is the smallest value that
  // needs this length, so an overlong form such as C0 80, which decodes to 0, is rejected.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, value = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, value = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, value = b0 & 0x07, min = 0x10000;
  } else {
    return kReplacement;
  }
  if (text.size() < len) return kReplacement;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if ((b & 0xC0) != 0x80) return kReplacement;
    value = (value << 6) | (b & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not scalar values.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return kReplacement;
  return {value, len};
}

}  // namespace om
