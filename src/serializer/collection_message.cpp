/*
 * Turns a constraint collection into its SerConstraintCollection message and back. Encoding either
 * fills the four lists and encodes them, or streams them: CollectionStreamWriter measures every
 * field in its constructor so write_enveloped_stream can allocate the exact output, then write
 * emits the same bytes field by field into the sink and checks the count. Decoding either reads a
 * whole buffer into views, or, for a large streamed input, makes two passes: the first fills the
 * framing struct with the short lists, the second walks the message again and decodes one
 * left-hand side at a time. Both decode paths build each constraint through add_constraint_at.
 */
#include "serializer/collection_message.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "core/interrupt.h"
#include "serializer/envelope.h"
#include "serializer/stream_message.h"

namespace om {
namespace {

using SerConstraintCollectionView = SerConstraintCollectionOf<CollectionVectors<pb::ByteView>>;

// Inverse of kComparatorWireCode; a code outside 0 to 2 is an internal failure, so nothing returns
// past the switch.
Comparator comparator_from_wire(uint32_t code) {
  switch (code) {
    case 0:
      return Comparator::Le;
    case 1:
      return Comparator::Eq;
    case 2:
      return Comparator::Ge;
    default:
      break;
  }
  internal_failure("internal error: entered unreachable code: undefined comparator '" +
                   std::to_string(code) + "'");
}

}  // namespace

SerConstraintCollection build_ser_constraint_collection(const ConstraintCollection& collection) {
  SerConstraintCollection msg;
  const size_t n = collection.size();
  msg.lhsides.reserve(n);
  msg.rhsides.reserve(n);
  msg.comparators.reserve(n);
  msg.names.reserve(n);
  for (const ConstraintEntry& entry : collection) {
    const Constraint& c = entry.constraint;
    msg.lhsides.push_back(encode_expression_v0(c.lhs));
    msg.rhsides.push_back(c.rhs);
    // The comparator's own number indexes the table to give its wire code.
    msg.comparators.push_back(kComparatorWireCode[static_cast<size_t>(c.comparator)]);
    msg.names.push_back(c.name);
  }
  return msg;
}

pb::Bytes encode_ser_constraint_collection(const SerConstraintCollection& msg) {
  return pb::encode(msg);
}

Result<bool> encode_constraint_collection_into(const ConstraintCollection& collection,
                                               bool compress, std::optional<int32_t> level,
                                               const std::function<uint8_t*(size_t)>& alloc) {
  // Streamed, as a model's: the left-hand sides never exist whole beside the output.
  CollectionStreamWriter writer(collection);
  // The length must be known before any byte is written, because the plain path allocates the
  // exact total from it first.
  return write_enveloped_stream(
      writer.len(), [&](ByteSink& sink) { writer.write(sink); }, kVersion0, compress, level, alloc);
}

Result<pb::Bytes> encode_constraint_collection(const ConstraintCollection& collection,
                                               bool compress, std::optional<int32_t> level) {
  pb::Bytes out;
  // The allocator grows `out` to the exact total and hands out its storage, so the encoding lands
  // in `out` with no further copy.
  OM_TRY(encode_constraint_collection_into(collection, compress, level, [&](size_t n) {
    out.resize(n);
    return out.data();
  }));
  return out;
}

CollectionStreamWriter::CollectionStreamWriter(const ConstraintCollection& collection)
    : collection_(collection) {
  const size_t n = collection.size();
  plans_.reserve(n);
  for (const ConstraintEntry& entry : collection) {
    const Constraint& c = entry.constraint;
    plans_.push_back(expressions_.plan(c.lhs));
    // Each left-hand side is a field-1 entry: one key byte, the varint length, then the planned
    // bytes; a 5-byte plan and the name "c1" add 1 + 1 + 5 and 1 + 1 + 2, so 11.
    len_ += 1 + pb::varint_len(plans_.back().len) + plans_.back().len;
    len_ += 1 + pb::varint_len(c.name.size()) + c.name.size();
  }
  // With no constraints the two packed fields are left out entirely, key included, and write skips
  // them the same way.
  if (n != 0) {
    // All right-hand sides as one packed field of 8 bytes each; three constraints give 1 + 1 + 24
    // = 26 bytes.
    len_ += 1 + pb::varint_len(8 * n) + 8 * n;
    len_ += 1 + pb::varint_len(n) + n;  // codes 0 to 2: one byte each
  }
}

void CollectionStreamWriter::write(ByteSink& sink) {
  // Counted from the sink's current total, so bytes written before the message (an envelope head)
  // stay out of the check against len_.
  const size_t start = sink.written();
  const size_t n = collection_.size();
  // The plans were made from the collection at construction; a different size means the measured
  // lengths no longer describe it.
  if (n != plans_.size()) internal_failure("collection changed while it was encoded");
  size_t k = 0;
  for (const ConstraintEntry& entry : collection_) {
    const ExpressionStreamWriter::Plan& plan = plans_[k++];
    // Fields go out in number order: every left-hand side, then the packed doubles, the packed
    // codes, and the names.
    sink.delimited_head(0x0A, plan.len);
    expressions_.write(entry.constraint.lhs, plan, sink);
  }
  if (n != 0) {
    sink.delimited_head(0x12, 8 * n);
    for (const ConstraintEntry& entry : collection_) {
      // The double's bit pattern, least significant byte first, as fixed64 writes it.
      sink.fixed64(std::bit_cast<uint64_t>(entry.constraint.rhs));
    }
    sink.delimited_head(0x1A, n);
    for (const ConstraintEntry& entry : collection_) {
      // Each code is at most 2, so this single byte is its whole varint.
      sink.byte(static_cast<uint8_t>(
          kComparatorWireCode[static_cast<size_t>(entry.constraint.comparator)]));
    }
  }
  for (const ConstraintEntry& entry : collection_) {
    const std::string& name = entry.constraint.name;
    sink.delimited_head(0x22, name.size());
    sink.put(name.data(), name.size());
  }
  // The caller allocated from len_, so a written count that differs from it is an internal
  // failure.
  if (sink.written() - start != len_) {
    internal_failure("streamed collection message differs from its planned length");
  }
}

namespace {

// The whole-buffer reader holds names as strings; the framing struct holds them in a RepeatedBytes
// read by index.
std::string name_at(const SerConstraintCollectionView& m, size_t i) { return m.names[i]; }
std::string name_at(const SerConstraintCollectionFraming& m, size_t i) { return m.names.str(i); }

// Constraint i of the parallel lists, with its decoded left-hand side, into `out`.
template <class M>
void add_constraint_at(ConstraintCollection& out, size_t i, Expression lhs, const M& m) {
  const Comparator comparator = comparator_from_wire(m.comparators[i]);
  std::optional<std::string> name;
  std::string text = name_at(m, i);
  // The marker means no name, so constraint_new gets nullopt.
  if (text != kNoNameMarker) name = std::move(text);
  Result<Constraint> c = constraint_new(std::move(lhs), comparator, m.rhsides[i], std::move(name));
  // A refusal here comes from the name rules, hence the error is reported against the names field.
  if (!c) {
    internal_failure("SerConstraintCollection.names: element " + std::to_string(i) + ": " +
                     c.error().display());
  }
  // The key is copied before the constraint is moved in; a name already present replaces the
  // earlier constraint in its position.
  std::string key = c->name;
  out.insert_or_replace(std::move(key), std::move(c).value());
}

// Elements beyond the shortest list are ignored.
template <class M>
size_t element_count(const M& m) {
  // Lists of 3, 3, 2 and 3 elements give 2 constraints.
  return std::min({m.lhsides.size(), m.rhsides.size(), m.comparators.size(), m.names.size()});
}

}  // namespace

Result<ConstraintCollection> decode_constraint_collection(std::span<const uint8_t> data,
                                                          const EnvHandle& env,
                                                          const KnownIndices& known) {
  OM_ASSIGN_OR_RETURN(SerConstraintCollectionView m, pb::decode<SerConstraintCollectionView>(data));
  ConstraintCollection out;
  InterruptPoll poll;
  const size_t n = element_count(m);
  for (size_t i = 0; i < n; ++i) {
    // One interruption check per element; an interruption ends the decode with its error.
    OM_TRY(poll.add(1));
    // The left-hand side is decoded before comparator and name, so its error comes first.
    OM_ASSIGN_OR_RETURN(Expression lhs, decode_expression_v0(m.lhsides[i], env, known));
    add_constraint_at(out, i, std::move(lhs), m);
  }
  return out;
}

Result<ConstraintCollection> decode_constraint_collection_walk(
    pb::StreamReader& walker, const SerConstraintCollectionFraming& m, const EnvHandle& env,
    const KnownIndices& known) {
  ConstraintCollection out;
  InterruptPoll poll;
  const size_t n = element_count(m);
  // The first pass read these same bytes without a fault: walking them again cannot fail.
  auto broken = [] { internal_failure("a collection message changed between its two readings"); };
  pb::Bytes body;  // one left-hand side at a time, the buffer reused
  // `i` advances only on a field-1 entry; other fields, already taken by the first pass, are
  // skipped, and the loop stops after the n-th left-hand side without reading what follows.
  for (size_t i = 0; i < n;) {
    OM_TRY(poll.add(1));
    uint32_t number;
    pb::WireType wt;
    if (!walker.key(number, wt)) broken();
    if (number != 1) {
      if (!walker.skip_field(wt, number, pb::kRecursionLimit)) broken();
      continue;
    }
    size_t len;
    if (!walker.length(len, pb::kRecursionLimit)) broken();
    Result<Expression> lhs = [&]() -> Result<Expression> {
      // A side up to the whole_read size is copied into the reused buffer and decoded from
      // contiguous bytes; a longer one is decoded straight off the walker through a source limited
      // to its length.
      if (len <= stream_tuning().whole_read) {
        body.clear();
        body.reserve(len);
        if (!walker.read_bytes(len, [&](pb::ByteView piece) {
              body.insert(body.end(), piece.begin(), piece.end());
              return true;
            })) {
          broken();
        }
        return decode_expression_v0(body, env, known);
      }
      pb::ReaderSource source(walker, len);
      pb::StreamReader inner(source, len);
      Result<Expression> e = decode_expression_v0(inner, env, known);
      // Whatever the inner decode left unread is skipped, so the walker stands at the next key
      // whether the decode succeeded or stopped early.
      if (!walker.skip(source.left())) broken();
      return e;
    }();
    // Checked before the decode's result, so an interrupted walker reports Interrupted rather than
    // the error its cut-short reading gave.
    if (walker.interrupted()) return fail(ErrorKind::Interrupted);
    if (!lhs) return fail(std::move(lhs).error());
    add_constraint_at(out, i, std::move(lhs).value(), m);
    ++i;
  }
  return out;
}

IoResult<Result<ConstraintCollection>> decode_constraint_collection_enveloped(
    pb::ByteView input, const EnvHandle& env) {
  // Built once and shared by both decode paths.
  const KnownIndices known(env);
  return pb::decode_enveloped_stream<ConstraintCollection>(
      input,
      [&](pb::ByteView message, uint32_t) {
        return decode_constraint_collection(message, env, known);
      },
      [&](pb::StreamReader& first, uint32_t, pb::Rereader& again) -> Result<ConstraintCollection> {
        // First pass: the short lists are spooled and the left-hand sides only counted; a wire
        // fault is reported through stream_failure.
        SerConstraintCollectionFraming m;
        if (!pb::read_stream(m, first)) return fail(pb::stream_failure(first));
        // Restarts the input for the second pass; a failed seek is reported as an interruption.
        if (!again.seek(0)) return fail(ErrorKind::Interrupted);
        // The second pass is bounded by the length the first pass consumed, the message's own
        // length.
        pb::RereadSource source(again, first.position());
        pb::StreamReader walker(source, first.position());
        return decode_constraint_collection_walk(walker, m, env, known);
      });
}

Result<ConstraintCollection> decode_constraint_collection(std::span<const uint8_t> data,
                                                          const EnvHandle& env) {
  // The known indices are taken from `env` itself.
  return decode_constraint_collection(data, env, KnownIndices(env));
}

}  // namespace om
