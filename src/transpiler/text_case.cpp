#include "transpiler/text_case.h"

#include <cstdint>

#include "core/unicode.h"

namespace om {

namespace {

char32_t lower_simple(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
  // Latin-1 capitals map by +0x20, except 0xD7, the multiplication sign.
  if ((c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  if (c >= 0x100 && c <= 0x17F) {
    if (c == 0x178) return 0xFF;
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    bool odd_upper = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    // In Latin Extended-A, capital and lower case pair by parity. In 0x139–0x148 and 0x179–0x17E
    // the capital is odd (0x139 → 0x13A); elsewhere it is even (0x100 → 0x101). The exceptions
    // above are returned first.
    if (odd_upper) return (c % 2 == 1) ? c + 1 : c;
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
  if (c == 0x386) return 0x3AC;
  // Accented Greek capitals, e.g. 0x388 + 37 = 0x3AD.
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x400 && c <= 0x40F) return c + 0x50;
  if (c >= 0x410 && c <= 0x42F) return c + 0x20;
  if ((c >= 0x460 && c <= 0x481) || (c >= 0x48A && c <= 0x4BF) || (c >= 0x4D0 && c <= 0x52F)) {
    return (c % 2 == 0) ? c + 1 : c;
  }
  if (c == 0x4C0) return 0x4CF;
  if (c >= 0x4C1 && c <= 0x4CE) return (c % 2 == 1) ? c + 1 : c;
  if (c >= 0x531 && c <= 0x556) return c + 0x30;
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 0x20;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_cased_letter(char32_t c) { return is_unicode_alphabetic(c); }

}  // namespace

std::string unicode_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool prev_letter = false;
  size_t i = 0;
  while (i < text.size()) {
    DecodedChar d = utf8_first_char(text.substr(i));
    // A decoded U+FFFD whose three bytes are not the real encoding of U+FFFD marks a malformed
    // byte. That one byte is copied, and decoding restarts at the next byte.
    if (d.value == 0xFFFD && text.substr(i, 3) != "\xEF\xBF\xBD") {
      // Malformed byte: kept as it is.
      out.push_back(text[i]);
      i += 1;
      prev_letter = false;
      continue;
    }
    char32_t c = d.value;
    if (c == 0x130) {
      out += "i\xCC\x87";
    } else if (c == 0x3A3) {
      // Final sigma: after a letter and not before one.
      bool next_letter = false;
      if (i + d.length < text.size()) {
        next_letter = is_cased_letter(utf8_first_char(text.substr(i + d.length)).value);
      }
      // For example, "ΟΔΟΣ" ends in ς (a letter before, nothing after), while "ΣΑ" starts with σ
      // (no letter before).
      append_utf8(out, prev_letter && !next_letter ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, lower_simple(c));
    }
    prev_letter = is_cased_letter(c);
    i += d.length;
  }
  return out;
}

}  // namespace om
