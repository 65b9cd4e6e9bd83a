// Short identifiers by the Sqids scheme with its default alphabet, its default block list and
// minimum length 0 (the codes of fallback variable names).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace om {

// The code of a list of numbers; "" for the empty list. Cost: a few hundred block-list tests
// per attempt (a blocked code is re-encoded, rarely more than once). Never fails for any input
// of realistic size; exhausting the re-encoding attempts is an internal failure.
std::string sqids_encode(std::span<const uint64_t> numbers);
// The code of the one-element list {number}.
std::string sqids_encode_one(uint64_t number);

}  // namespace om
