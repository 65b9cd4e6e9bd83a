// Lower-casing for the partial record search.
#pragma once

#include <string>
#include <string_view>

namespace om {

// The text with every letter of the Latin, Greek, Cyrillic and Armenian alphabets (and the
// full-width Latin letters) mapped to its lower case, by the Unicode simple case mapping, with
// the two context rules of the full mapping that apply to these scripts: capital I with dot
// above becomes "i" and a combining dot above, and capital sigma at the end of a word becomes the
// final sigma. Other characters and malformed bytes pass unchanged. O(length).
std::string unicode_lower(std::string_view text);

}  // namespace om
