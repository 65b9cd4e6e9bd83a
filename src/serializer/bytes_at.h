// A bytes field of a message read as it streams out of a chunk store, kept as where its content
// lies instead of as a copy: messages nested in bytes fields (records inside records, artifacts
// inside entries) are then read from the one store that already holds them, however deep.
#pragma once

#include <cstdint>
#include <type_traits>

#include "serializer/stream_message.h"

namespace om::pb {

// A singular bytes field: the last occurrence wins. Positions are the reader's (add the start of
// the range the reader was opened on to address the store).
struct BytesAt {
  bool present = false;
  uint64_t begin = 0;
  uint64_t end = 0;
  uint64_t size() const { return end - begin; }
};

namespace detail {
template <>
struct is_stream_member<BytesAt> : std::true_type {};
}  // namespace detail

// Found by argument-dependent lookup from the declarative reader, and chosen over the general
// stream member reader as the more specialised overload. The checks are those of any bytes field:
// the wire type, then a length that must fit; the content is passed over unread.
template <class C, class R>
bool merge_stream_member(R& r, WireType wt, BytesAt& value, int budget) {
  static_assert(std::is_same_v<C, BytesCodec> && std::is_same_v<R, StreamReader>,
                "a bytes field read from a stream");
  if (!r.check_wire_type(WireType::LengthDelimited, wt)) return false;
  size_t n;
  if (!r.length(n, budget)) return false;
  const uint64_t begin = r.position();
  if (!r.skip(n)) return false;
  value = BytesAt{true, begin, begin + n};
  return true;
}

}  // namespace om::pb
