// The constraint collection message: four parallel lists, one element per constraint in
// collection order (left-hand side as a bare version-0 expression message, right-hand side,
// comparator code, name). It holds no environment: the reader binds the constraints to one the
// caller gives.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/constraint.h"
#include "serializer/expression_message.h"
#include "serializer/message.h"
#include "serializer/spool.h"
#include "serializer/stream_reader.h"

namespace om {

// Where the lists live: vectors as writers build them (left-hand sides of type B: pb::Bytes, or
// pb::ByteView into the input as the whole-buffer reader takes them), or, for the first pass of a
// streamed read, the short lists spooled and the left-hand sides only counted (a second pass
// reads them one at a time).
template <class B>
struct CollectionVectors {
  using Lhs = std::vector<B>;
  template <class T>
  using List = std::vector<T>;
  using Names = std::vector<std::string>;
};
struct CollectionFraming {
  using Lhs = pb::CountedBytes;
  template <class T>
  using List = pb::Spool<T>;
  using Names = pb::RepeatedBytes;
};

template <class S>
struct SerConstraintCollectionOf {
  static constexpr std::string_view kName = "SerConstraintCollection";
  typename S::Lhs lhsides;
  typename S::template List<double> rhsides;
  typename S::template List<uint32_t> comparators;
  typename S::Names names;

  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "lhsides", pb::bytes, m.lhsides);
    f(2, "rhsides", pb::float64, m.rhsides);
    f(3, "comparators", pb::uint32, m.comparators);
    f(4, "names", pb::string, m.names);
  }
};
using SerConstraintCollection = SerConstraintCollectionOf<CollectionVectors<pb::Bytes>>;
using SerConstraintCollectionFraming = SerConstraintCollectionOf<CollectionFraming>;

// Wire codes of the comparators, which are not the comparators' own numbers: Le 0, Eq 1, Ge 2.
inline constexpr std::array<uint32_t, 3> kComparatorWireCode = {1, 0, 2};  // by Comparator
// The name element that stands for a constraint without a name (never written).
inline constexpr std::string_view kNoNameMarker = "<NN>";

// The message of a collection, in collection order. The caller holds the read lock of the cell
// that owns the collection; each left-hand side takes its environment's read lock once (cell
// before environment). The automatic-name marks are not carried. Cannot fail (a variable its
// environment no longer holds is an internal failure, as for any expression).
SerConstraintCollection build_ser_constraint_collection(const ConstraintCollection& collection);
// Its bytes, in one allocation of their exact length. Cannot fail.
pb::Bytes encode_ser_constraint_collection(const SerConstraintCollection& msg);
// The full encoding: the message in both envelopes (version 0). Fails only with the Compression
// kind.
Result<pb::Bytes> encode_constraint_collection(const ConstraintCollection& collection,
                                               bool compress, std::optional<int32_t> level);

// The full encoding, as encode_constraint_collection gives it, written into the memory that
// `alloc` hands out once for its exact length (see encode_model_into). `alloc` returning null
// stops the call with `false`. Fails only with the Compression kind.
Result<bool> encode_constraint_collection_into(const ConstraintCollection& collection,
                                               bool compress, std::optional<int32_t> level,
                                               const std::function<uint8_t*(size_t)>& alloc);

// The message of a collection written straight into a sink, with the bytes of
// encode_ser_constraint_collection: the constructor measures every left-hand side (the
// environment's read lock once per side), `write` streams them. The collection must stay
// unchanged in between (the caller holds its owner's read lock throughout).
class CollectionStreamWriter {
 public:
  explicit CollectionStreamWriter(const ConstraintCollection& collection);
  size_t len() const { return len_; }
  void write(ByteSink& sink);

 private:
  const ConstraintCollection& collection_;
  ExpressionStreamWriter expressions_;
  std::vector<ExpressionStreamWriter::Plan> plans_;
  size_t len_ = 0;
};

// A new collection on `env` from a bare message. The first n elements are read, n being the
// length of the shortest list; per element the left-hand side, then the comparator, then the
// name: a left-hand side the expression reader refuses gives its error unchanged (an index that
// `known` lacks included); a comparator code above 2 and a name the constraint-name rules refuse
// are internal failures. "<NN>" gives a provisional name from the process-wide counter. A name
// that repeats replaces the earlier constraint in its position. Wire faults are Decoding errors
// naming SerConstraintCollection and the field. Cost: linear in the message.
Result<ConstraintCollection> decode_constraint_collection(std::span<const uint8_t> data,
                                                          const EnvHandle& env,
                                                          const KnownIndices& known);
// The second pass of a streamed decode: `m` is the first pass over the message (read_stream of
// the framing struct succeeded), `walker` reads the message again from its start (its length
// known). Each left-hand side is decoded as it arrives and its constraint made at once, in the
// order and with the errors of decode_constraint_collection.
Result<ConstraintCollection> decode_constraint_collection_walk(
    pb::StreamReader& walker, const SerConstraintCollectionFraming& m, const EnvHandle& env,
    const KnownIndices& known);
// The full decoding of an encoded input (both envelopes), a large compressed message read as it
// is decompressed, in two passes. The I/O error is a fault of the compressed layer.
IoResult<Result<ConstraintCollection>> decode_constraint_collection_enveloped(pb::ByteView input,
                                                                              const EnvHandle& env);
// The same, taking the known indices of `env` itself.
Result<ConstraintCollection> decode_constraint_collection(std::span<const uint8_t> data,
                                                          const EnvHandle& env);

}  // namespace om
