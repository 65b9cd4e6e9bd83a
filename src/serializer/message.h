// Declarative Protocol Buffers messages (proto3).
//
// A message is a plain struct with a name and one static `fields` function that lists its fields
// in ascending number order, each with its number, its name, its wire codec and its member:
//
//   struct SerVersioned {
//     static constexpr std::string_view kName = "SerVersioned";
//     uint32_t version = 0;
//     pb::Bytes data;
//     template <class M, class F>
//     static void fields(M& m, F&& f) {
//       f(1, "version", pb::uint32, m.version);
//       f(2, "data", pb::bytes, m.data);
//     }
//   };
//
// The member's C++ type chooses the field's cardinality:
//   - a scalar codec (uint32, int32, uint64, int64, sint32, sint64, fixed32, fixed64, boolean,
//     float32, float64) with the codec's value type: singular, left out when it holds its default;
//     with std::optional of it: explicit presence, written whenever present; with std::vector of
//     any arithmetic type: repeated, written packed, read packed or unpacked;
//   - `string` (UTF-8 checked on reading) and `bytes` with std::string or Bytes: singular (left
//     out when empty), std::optional (presence) or std::vector (one record per element);
//   - `message` with std::optional<M> (present or not; a repeated occurrence merges) or
//     std::vector<M> (repeated).
// A member the list does not name is never written; a field number it does not name is skipped
// on reading. `encode` computes the exact length first and allocates once; `decode` reports the
// failure text with the (message, field) stack.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "serializer/wire.h"

namespace om::pb {

// A view of bytes inside the input of a decode (see ByteViewMember).
using ByteView = std::span<const uint8_t>;

// ---- codecs -------------------------------------------------------------------------------------

template <class T, WireType W>
struct ScalarCodec {
  using type = T;
  static constexpr WireType wire = W;
};

struct Uint32Codec : ScalarCodec<uint32_t, WireType::Varint> {
  static uint64_t to_wire(uint32_t v) { return v; }
  static uint32_t from_wire(uint64_t w) { return static_cast<uint32_t>(w); }
};
struct Int32Codec : ScalarCodec<int32_t, WireType::Varint> {
  // Negative values are written sign-extended to 64 bits (ten bytes).
  static uint64_t to_wire(int32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(v)); }
  static int32_t from_wire(uint64_t w) { return static_cast<int32_t>(static_cast<uint32_t>(w)); }
};
struct Uint64Codec : ScalarCodec<uint64_t, WireType::Varint> {
  static uint64_t to_wire(uint64_t v) { return v; }
  static uint64_t from_wire(uint64_t w) { return w; }
};
struct Int64Codec : ScalarCodec<int64_t, WireType::Varint> {
  static uint64_t to_wire(int64_t v) { return static_cast<uint64_t>(v); }
  static int64_t from_wire(uint64_t w) { return static_cast<int64_t>(w); }
};
struct Sint32Codec : ScalarCodec<int32_t, WireType::Varint> {
  static uint64_t to_wire(int32_t v) { return zigzag32(v); }
  static int32_t from_wire(uint64_t w) { return unzigzag32(static_cast<uint32_t>(w)); }
};
struct Sint64Codec : ScalarCodec<int64_t, WireType::Varint> {
  static uint64_t to_wire(int64_t v) { return zigzag64(v); }
  static int64_t from_wire(uint64_t w) { return unzigzag64(w); }
};
struct BoolCodec : ScalarCodec<bool, WireType::Varint> {
  static uint64_t to_wire(bool v) { return v ? 1 : 0; }
  static bool from_wire(uint64_t w) { return w != 0; }
};
struct Fixed32Codec : ScalarCodec<uint32_t, WireType::ThirtyTwoBit> {
  static uint64_t to_wire(uint32_t v) { return v; }
  static uint32_t from_wire(uint64_t w) { return static_cast<uint32_t>(w); }
};
struct Fixed64Codec : ScalarCodec<uint64_t, WireType::SixtyFourBit> {
  static uint64_t to_wire(uint64_t v) { return v; }
  static uint64_t from_wire(uint64_t w) { return w; }
};
struct Float32Codec : ScalarCodec<float, WireType::ThirtyTwoBit> {
  static uint64_t to_wire(float v) { return std::bit_cast<uint32_t>(v); }
  static float from_wire(uint64_t w) { return std::bit_cast<float>(static_cast<uint32_t>(w)); }
};
struct Float64Codec : ScalarCodec<double, WireType::SixtyFourBit> {
  static uint64_t to_wire(double v) { return std::bit_cast<uint64_t>(v); }
  static double from_wire(uint64_t w) { return std::bit_cast<double>(w); }
};
struct StringCodec {};
struct BytesCodec {};
struct MessageCodec {};

inline constexpr Uint32Codec uint32{};
inline constexpr Int32Codec int32{};
inline constexpr Uint64Codec uint64{};
inline constexpr Int64Codec int64{};
inline constexpr Sint32Codec sint32{};
inline constexpr Sint64Codec sint64{};
inline constexpr BoolCodec boolean{};
inline constexpr Fixed32Codec fixed32{};
inline constexpr Fixed64Codec fixed64{};
inline constexpr Float32Codec float32{};
inline constexpr Float64Codec float64{};
inline constexpr StringCodec string{};
inline constexpr BytesCodec bytes{};
inline constexpr MessageCodec message{};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <class C>
concept Scalar = requires {
  typename C::type;
  C::wire;
};

template <class T>
concept ByteContainer = std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>;

// A bytes field read as a view into the input (decoding only): nothing is copied, and the input
// must outlive the message.
template <class T>
concept ByteViewMember = std::is_same_v<T, ByteView> ||
    (is_vector<T>::value&& std::is_same_v<typename T::value_type, ByteView>);

// Proto3 default: 0, false, and for floats anything that compares equal to 0.0 (so -0.0 too;
// NaN is not a default and is written).
template <class T>
bool is_default(const T& v) {
  return v == T{};
}

template <Scalar C>
size_t scalar_len(typename C::type v) {
  if constexpr (C::wire == WireType::Varint)
    return varint_len(C::to_wire(v));
  else if constexpr (C::wire == WireType::SixtyFourBit)
    return 8;
  else
    return 4;
}

template <Scalar C>
void write_scalar(Writer& w, typename C::type v) {
  if constexpr (C::wire == WireType::Varint)
    w.varint(C::to_wire(v));
  else if constexpr (C::wire == WireType::SixtyFourBit)
    w.fixed64(C::to_wire(v));
  else
    w.fixed32(static_cast<uint32_t>(C::to_wire(v)));
}

template <Scalar C, class R>
bool read_scalar(R& r, typename C::type& out) {
  uint64_t w;
  if constexpr (C::wire == WireType::Varint) {
    if (!r.varint(w)) return false;
  } else if constexpr (C::wire == WireType::SixtyFourBit) {
    if (!r.fixed64(w)) return false;
  } else {
    uint32_t w32;
    if (!r.fixed32(w32)) return false;
    w = w32;
  }
  out = C::from_wire(w);
  return true;
}

template <Scalar C, class Vec>
size_t packed_body_len(const Vec& values) {
  using T = typename C::type;
  if constexpr (C::wire == WireType::SixtyFourBit) {
    return values.size() * 8;
  } else if constexpr (C::wire == WireType::ThirtyTwoBit) {
    return values.size() * 4;
  } else {
    size_t n = 0;
    for (const auto& v : values) n += varint_len(C::to_wire(static_cast<T>(v)));
    return n;
  }
}

template <class M>
size_t encoded_len(const M& m);
template <class M>
void write_fields(const M& m, Writer& w);
template <class M, class R>
bool merge_one(M& m, R& r, int budget);

// Members that only readers of streamed messages fill (spool.h): they read their field from a
// StreamReader (stream_message.h).
template <class T>
struct is_stream_member : std::false_type {};
template <class C, class R, class T>
bool merge_stream_member(R& r, WireType wt, T& value, int budget);

// Sums the encoded length of every field.
struct LenVisitor {
  size_t total = 0;
  uint32_t last = 0;

  template <class C, class T>
  void operator()(uint32_t number, std::string_view, C, const T& value) {
    // The listing order is the writing order: it must ascend.
    if (number <= last) internal_failure("message fields are not listed in ascending order");
    last = number;
    if constexpr (Scalar<C>) {
      using V = typename C::type;
      if constexpr (std::is_same_v<T, V>) {
        if (!is_default(value)) total += key_len(number) + scalar_len<C>(value);
      } else if constexpr (is_optional<T>::value) {
        if (value) total += key_len(number) + scalar_len<C>(*value);
      } else {
        static_assert(is_vector<T>::value, "scalar field needs T, optional<T> or vector<T>");
        if (!value.empty()) total += delimited_len(number, packed_body_len<C>(value));
      }
    } else if constexpr (std::is_same_v<C, StringCodec> || std::is_same_v<C, BytesCodec>) {
      if constexpr (ByteContainer<T>) {
        if (!value.empty()) total += delimited_len(number, value.size());
      } else if constexpr (is_optional<T>::value) {
        if (value) total += delimited_len(number, value->size());
      } else {
        static_assert(is_vector<T>::value, "string/bytes field needs a container");
        for (const auto& e : value) total += delimited_len(number, e.size());
      }
    } else {
      static_assert(std::is_same_v<C, MessageCodec>);
      if constexpr (is_optional<T>::value) {
        if (value) total += delimited_len(number, detail::encoded_len(*value));
      } else {
        static_assert(is_vector<T>::value, "message field needs optional<M> or vector<M>");
        for (const auto& e : value) total += delimited_len(number, detail::encoded_len(e));
      }
    }
  }
};

struct WriteVisitor {
  Writer& w;

  template <class C, class T>
  void operator()(uint32_t number, std::string_view, C, const T& value) {
    if constexpr (Scalar<C>) {
      using V = typename C::type;
      if constexpr (std::is_same_v<T, V>) {
        if (!is_default(value)) {
          w.key(number, C::wire);
          write_scalar<C>(w, value);
        }
      } else if constexpr (is_optional<T>::value) {
        if (value) {
          w.key(number, C::wire);
          write_scalar<C>(w, *value);
        }
      } else {
        if (!value.empty()) {
          w.key(number, WireType::LengthDelimited);
          w.varint(packed_body_len<C>(value));
          for (const auto& e : value) write_scalar<C>(w, static_cast<V>(e));
        }
      }
    } else if constexpr (std::is_same_v<C, StringCodec> || std::is_same_v<C, BytesCodec>) {
      if constexpr (ByteContainer<T>) {
        if (!value.empty()) w.delimited(number, value.data(), value.size());
      } else if constexpr (is_optional<T>::value) {
        if (value) w.delimited(number, value->data(), value->size());
      } else {
        for (const auto& e : value) w.delimited(number, e.data(), e.size());
      }
    } else {
      if constexpr (is_optional<T>::value) {
        if (value) write_nested(number, *value);
      } else {
        for (const auto& e : value) write_nested(number, e);
      }
    }
  }

  template <class M>
  void write_nested(uint32_t number, const M& m) {
    w.key(number, WireType::LengthDelimited);
    w.varint(detail::encoded_len(m));
    detail::write_fields(m, w);
  }
};

template <class S>
bool read_byte_container(Reader& r, bool utf8, S& out) {
  size_t n;
  if (!r.length(n)) return false;
  const uint8_t* at = r.take(n);
  if (utf8 && !is_valid_utf8(at, n)) return r.fail(kInvalidUtf8);
  out.assign(reinterpret_cast<const typename S::value_type*>(at),
             reinterpret_cast<const typename S::value_type*>(at) + n);
  return true;
}

// A run bounded by a length prefix: `body` is called while bytes of the run are left; an element
// that ends past the run is reported once the run is over.
template <class R, class Body>
bool merge_run(R& r, size_t n, Body&& body) {
  const uint64_t end = r.position() + n;
  while (r.position() < end) {
    if (!body()) return false;
  }
  if (r.position() != end) return r.fail(kDelimitedLengthExceeded);
  return true;
}

template <class R, class Body>
bool merge_loop(R& r, int budget, Body&& body) {
  size_t n;
  if (!r.length(n, budget)) return false;
  return merge_run(r, n, body);
}

// A packed run whose elements are known to be read without a fault, converted in one loop:
// fixed-width elements that fill the run exactly, or varints of one byte each. Other runs are
// read element by element (false), so their faults are reported as before.
template <Scalar C, class E>
bool append_packed_run(const uint8_t* p, size_t n, std::vector<E>& out) {
  if constexpr (C::wire == WireType::Varint) {
    for (size_t i = 0; i < n; ++i) {
      if (p[i] >= 0x80) return false;
    }
    const size_t old = out.size();
    out.resize(old + n);
    for (size_t i = 0; i < n; ++i) out[old + i] = static_cast<E>(C::from_wire(p[i]));
  } else {
    constexpr size_t width = C::wire == WireType::SixtyFourBit ? 8 : 4;
    if (n % width != 0) return false;
    const size_t old = out.size();
    out.resize(old + n / width);
    for (size_t i = 0; i < n / width; ++i, p += width) {
      uint64_t w = 0;
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&w, p, width);
      } else {
        for (size_t b = 0; b < width; ++b) w |= uint64_t{p[b]} << (8 * b);
      }
      out[old + i] = static_cast<E>(C::from_wire(w));
    }
  }
  return true;
}

template <class C, class T, class R>
bool merge_field(R& r, WireType wt, T& value, int budget) {
  if constexpr (is_stream_member<T>::value) {
    return merge_stream_member<C>(r, wt, value, budget);
  } else if constexpr (Scalar<C>) {
    using V = typename C::type;
    if constexpr (std::is_same_v<T, V>) {
      return r.check_wire_type(C::wire, wt) && read_scalar<C>(r, value);
    } else if constexpr (is_optional<T>::value) {
      V v{};
      if (!r.check_wire_type(C::wire, wt) || !read_scalar<C>(r, v)) return false;
      value = v;
      return true;
    } else {
      using E = typename T::value_type;
      if (wt == WireType::LengthDelimited) {
        size_t n;
        if (!r.length(n, budget)) return false;
        if (append_packed_run<C>(r.peek(), n, value)) {
          r.take(n);
          return true;
        }
        return merge_run(r, n, [&] {
          V v{};
          if (!read_scalar<C>(r, v)) return false;
          value.push_back(static_cast<E>(v));
          return true;
        });
      }
      V v{};
      if (!r.check_wire_type(C::wire, wt) || !read_scalar<C>(r, v)) return false;
      value.push_back(static_cast<E>(v));
      return true;
    }
  } else if constexpr (std::is_same_v<C, StringCodec> || std::is_same_v<C, BytesCodec>) {
    constexpr bool utf8 = std::is_same_v<C, StringCodec>;
    if (!r.check_wire_type(WireType::LengthDelimited, wt)) return false;
    if constexpr (ByteViewMember<T>) {
      static_assert(!utf8, "string fields are read as strings");
      size_t n;
      if (!r.length(n, budget)) return false;
      const ByteView view(r.take(n), n);
      if constexpr (std::is_same_v<T, ByteView>) {
        value = view;
      } else {
        value.push_back(view);
      }
      return true;
    } else if constexpr (ByteContainer<T>) {
      return read_byte_container(r, utf8, value);
    } else if constexpr (is_optional<T>::value) {
      typename T::value_type s;
      if (!read_byte_container(r, utf8, s)) return false;
      value = std::move(s);
      return true;
    } else {
      typename T::value_type s;
      if (!read_byte_container(r, utf8, s)) return false;
      value.push_back(std::move(s));
      return true;
    }
  } else {
    if (!r.check_wire_type(WireType::LengthDelimited, wt)) return false;
    if (budget <= 0) return r.fail(kRecursionLimitReached);
    if constexpr (is_optional<T>::value) {
      // A repeated occurrence merges into the message read before.
      if (!value) value.emplace();
      return merge_loop(r, budget, [&] { return merge_one(*value, r, budget - 1); });
    } else {
      typename T::value_type m{};
      if (!merge_loop(r, budget, [&] { return merge_one(m, r, budget - 1); })) return false;
      value.push_back(std::move(m));
      return true;
    }
  }
}

// Bit n set for each field number n below 64 that the message knows; bit 0 set when it knows
// one of 64 or above (such numbers then go the long way).
template <class M>
uint64_t known_numbers() {
  static const uint64_t mask = [] {
    uint64_t bits = 0;
    M m{};
    M::fields(m, [&](uint32_t n, std::string_view, auto, auto&) {
      bits |= n < 64 ? uint64_t{1} << n : uint64_t{1};
    });
    return bits;
  }();
  return mask;
}

// Reads one field (key and value) into the message; unknown numbers are skipped.
template <class M, class R>
bool merge_one(M& m, R& r, int budget) {
  uint32_t number;
  WireType wt;
  if (!r.key(number, wt)) return false;
  const uint64_t known_mask = known_numbers<M>();
  if (number < 64 ? (known_mask >> number & 1) == 0 : (known_mask & 1) == 0) {
    return r.skip_field(wt, number, budget);
  }
  bool known = false;
  bool ok = true;
  M::fields(m, [&](uint32_t n, std::string_view name, auto codec, auto& member) {
    if (n != number) return;
    known = true;
    if (!merge_field<decltype(codec)>(r, wt, member, budget)) {
      r.push(M::kName, name, budget);
      ok = false;
    }
  });
  if (!known) return r.skip_field(wt, number, budget);
  return ok;
}

template <class M>
size_t encoded_len(const M& m) {
  LenVisitor v;
  M::fields(m, v);
  return v.total;
}

template <class M>
void write_fields(const M& m, Writer& w) {
  M::fields(m, WriteVisitor{w});
}

}  // namespace detail

// Exact encoded length of a message.
template <class M>
size_t encoded_len(const M& m) {
  return detail::encoded_len(m);
}

// The message's bytes, in one allocation of their exact length.
template <class M>
Bytes encode(const M& m) {
  Writer w(detail::encoded_len(m));
  detail::write_fields(m, w);
  return std::move(w).finish();
}

// Merges the bytes into `m` (fields not in the input keep their values). On failure `m` may be
// partly filled and `err` holds the description and the stack.
template <class M>
bool merge(M& m, std::span<const uint8_t> data, DecodeError& err) {
  Reader r(data);
  while (r.has_remaining()) {
    if (!detail::merge_one(m, r, kRecursionLimit)) {
      err = std::move(r.error());
      return false;
    }
  }
  return true;
}

// A message decoded from its bytes, or the Decoding error that names where it failed.
template <class M>
Result<M> decode(std::span<const uint8_t> data) {
  M m{};
  DecodeError err;
  if (!merge(m, data, err)) return fail(decoding_error_from_protobuf(err));
  return m;
}

}  // namespace om::pb
