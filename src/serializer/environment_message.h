// The environment message: every variable with its index, type, name and bounds, and the links
// between binaries and their inverted partners. Version 0 is written and read; version 1 is only
// read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/environment.h"
#include "serializer/message.h"
#include "serializer/spool.h"
#include "serializer/stream_reader.h"

namespace om {

// Where the message keeps its name lists: strings when it is read from a buffer, one spooled run
// when it is read as it streams.
template <class L>
struct SerEnvironmentNames {
  using type = std::vector<std::string>;
};
template <>
struct SerEnvironmentNames<pb::SpoolLists> {
  using type = pb::RepeatedBytes;
};

template <class L>
struct SerEnvironmentCommonOf {
  template <class T>
  using List = typename L::template List<T>;
  using Names = typename SerEnvironmentNames<L>::type;
  uint32_t varcount = 0;
  List<uint32_t> binary, spin, integer, real;
  Names binary_names, spin_names, integer_names, real_names;
  List<uint8_t> integer_bounds_has_lower, integer_bounds_has_upper;
  List<double> integer_bounds_lower, integer_bounds_upper;
  List<uint8_t> real_bounds_has_lower, real_bounds_has_upper;
  List<double> real_bounds_lower, real_bounds_upper;

  // The fields both versions share (numbers 2 to 18).
  template <class M, class F>
  static void common_fields(M& m, F& f) {
    f(2, "varcount", pb::uint32, m.varcount);
    f(3, "binary", pb::uint32, m.binary);
    f(4, "spin", pb::uint32, m.spin);
    f(5, "integer", pb::uint32, m.integer);
    f(6, "real", pb::uint32, m.real);
    f(7, "binary_names", pb::string, m.binary_names);
    f(8, "spin_names", pb::string, m.spin_names);
    f(9, "integer_names", pb::string, m.integer_names);
    f(10, "real_names", pb::string, m.real_names);
    f(11, "integer_bounds_has_lower", pb::boolean, m.integer_bounds_has_lower);
    f(12, "integer_bounds_has_upper", pb::boolean, m.integer_bounds_has_upper);
    f(13, "integer_bounds_lower", pb::float64, m.integer_bounds_lower);
    f(14, "integer_bounds_upper", pb::float64, m.integer_bounds_upper);
    f(15, "real_bounds_has_lower", pb::boolean, m.real_bounds_has_lower);
    f(16, "real_bounds_has_upper", pb::boolean, m.real_bounds_has_upper);
    f(17, "real_bounds_lower", pb::float64, m.real_bounds_lower);
    f(18, "real_bounds_upper", pb::float64, m.real_bounds_upper);
  }
};
using SerEnvironmentCommon = SerEnvironmentCommonOf<pb::VectorLists>;

template <class L>
struct SerEnvironmentOf : SerEnvironmentCommonOf<L> {
  static constexpr std::string_view kName = "SerEnvironment";
  uint64_t variables_len = 0;  // highest index + 1 (1 when empty)
  typename L::template List<uint32_t> ghosts;
  typename L::template List<uint32_t> inverted_binary;
  typename SerEnvironmentNames<L>::type inverted_binary_names;

  template <class M, class F>
  static void fields(M& m, F&& f) {
    SerEnvironmentCommonOf<L>::common_fields(m, f);
    f(19, "variables_len", pb::uint64, m.variables_len);
    f(20, "ghosts", pb::uint32, m.ghosts);
    f(21, "inverted_binary", pb::uint32, m.inverted_binary);
    f(22, "inverted_binary_names", pb::string, m.inverted_binary_names);
  }
};
using SerEnvironment = SerEnvironmentOf<pb::VectorLists>;

// The earlier form: partners are flagged per binary and the next index may be stored.
template <class L>
struct SerEnvironmentV1Of : SerEnvironmentCommonOf<L> {
  static constexpr std::string_view kName = "SerEnvironment";
  typename L::template List<uint32_t> inverted_binary;
  typename L::template List<uint8_t> binary_is_inverted;
  std::optional<uint32_t> next_idx;

  template <class M, class F>
  static void fields(M& m, F&& f) {
    SerEnvironmentCommonOf<L>::common_fields(m, f);
    f(21, "inverted_binary", pb::uint32, m.inverted_binary);
    f(23, "binary_is_inverted", pb::boolean, m.binary_is_inverted);
    f(24, "next_idx", pb::uint32, m.next_idx);
  }
};
using SerEnvironmentV1 = SerEnvironmentV1Of<pb::VectorLists>;

// The version-0 message of an environment. The caller holds the environment's read lock for the
// whole call. One pass over the variables; cannot fail.
SerEnvironment build_ser_environment(const Environment& env);
// Its bytes, in one allocation of their exact length. Cannot fail.
pb::Bytes encode_ser_environment(const SerEnvironment& msg);

// The full encoding of an environment: its version-0 message in both envelopes (version 0).
// The caller holds the environment's read lock. Fails only with the Compression kind.
Result<pb::Bytes> encode_environment(const Environment& env, bool compress,
                                     std::optional<int32_t> level);

// A new environment (new identifier) from a payload and the version marker the envelope readers
// gave: 0 and the legacy marker read version 0, anything else version 1.
// Wire faults and duplicate indices or names are Decoding errors; so are a version-1 next index
// not above the highest index, a version-0 inverted binary variable without its binary partner
// (the variable named as it is without the leading "~"), and an index or next index at or past
// 4 × (variables + ghost entries of the message) + 1024: a few bytes never announce an index
// space that a re-encoding or an evaluation would have to fill. Structural faults (a list shorter
// than the list it parallels, an integer bound that is not whole, more partner flags than partner
// indices) are internal failures. The indices are checked before any name is copied out of the
// message, so a refusal for an index costs a bit per index up to the highest one or four bytes
// per variable, whichever is less. Cost: linear in the payload plus a sort of the indices.
Result<Environment> decode_environment(std::span<const uint8_t> payload, uint32_t version);
Result<Environment> decode_environment_v0(std::span<const uint8_t> data);
Result<Environment> decode_environment_v1(std::span<const uint8_t> data);
// The same reading the message from a stream (stream_message.h): the same environment or error.
Result<Environment> decode_environment_v0(pb::StreamReader& in);
Result<Environment> decode_environment_v1(pb::StreamReader& in);
// The full decoding of an encoded input: both envelopes, then the message by its version, read
// as it is decompressed when it is large. The I/O error is a fault of the compressed layer.
IoResult<Result<Environment>> decode_environment_enveloped(pb::ByteView input);

}  // namespace om
