#include "serializer/collection_message.h"

#include <algorithm>
#include <bit>
#include <utility>

#include "serializer/envelope.h"

namespace om {
namespace {

using SerConstraintCollectionView = SerConstraintCollectionOf<pb::ByteView>;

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
  return write_enveloped_stream(
      writer.len(), [&](ByteSink& sink) { writer.write(sink); }, kVersion0, compress, level, alloc);
}

Result<pb::Bytes> encode_constraint_collection(const ConstraintCollection& collection,
                                               bool compress, std::optional<int32_t> level) {
  pb::Bytes out;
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
    len_ += 1 + pb::varint_len(plans_.back().len) + plans_.back().len;
    len_ += 1 + pb::varint_len(c.name.size()) + c.name.size();
  }
  if (n != 0) {
    len_ += 1 + pb::varint_len(8 * n) + 8 * n;
    len_ += 1 + pb::varint_len(n) + n;  // codes 0 to 2: one byte each
  }
}

void CollectionStreamWriter::write(ByteSink& sink) {
  const size_t start = sink.written();
  const size_t n = collection_.size();
  if (n != plans_.size()) internal_failure("collection changed while it was encoded");
  size_t k = 0;
  for (const ConstraintEntry& entry : collection_) {
    const ExpressionStreamWriter::Plan& plan = plans_[k++];
    sink.delimited_head(0x0A, plan.len);
    expressions_.write(entry.constraint.lhs, plan, sink);
  }
  if (n != 0) {
    sink.delimited_head(0x12, 8 * n);
    for (const ConstraintEntry& entry : collection_) {
      sink.fixed64(std::bit_cast<uint64_t>(entry.constraint.rhs));
    }
    sink.delimited_head(0x1A, n);
    for (const ConstraintEntry& entry : collection_) {
      sink.byte(static_cast<uint8_t>(
          kComparatorWireCode[static_cast<size_t>(entry.constraint.comparator)]));
    }
  }
  for (const ConstraintEntry& entry : collection_) {
    const std::string& name = entry.constraint.name;
    sink.delimited_head(0x22, name.size());
    sink.put(name.data(), name.size());
  }
  if (sink.written() - start != len_) {
    internal_failure("streamed collection message differs from its planned length");
  }
}

namespace {

// The constraints of a message's parallel lists, the first n of each; `lhs(i)` gives the i-th
// left-hand side (or its failure).
template <class Lhs>
Result<ConstraintCollection> assemble_collection(size_t n, Lhs&& lhs_at,
                                                 SerConstraintCollectionView& m) {
  ConstraintCollection out;
  for (size_t i = 0; i < n; ++i) {
    OM_ASSIGN_OR_RETURN(Expression lhs, lhs_at(i));
    const Comparator comparator = comparator_from_wire(m.comparators[i]);
    std::optional<std::string> name;
    if (m.names[i] != kNoNameMarker) name = std::move(m.names[i]);
    Result<Constraint> c =
        constraint_new(std::move(lhs), comparator, m.rhsides[i], std::move(name));
    if (!c) {
      internal_failure("SerConstraintCollection.names: element " + std::to_string(i) + ": " +
                       c.error().display());
    }
    std::string key = c->name;
    out.insert_or_replace(std::move(key), std::move(c).value());
  }
  return out;
}

// Elements beyond the shortest list are ignored.
size_t element_count(size_t lhsides, const SerConstraintCollectionView& m) {
  return std::min({lhsides, m.rhsides.size(), m.comparators.size(), m.names.size()});
}

}  // namespace

Result<ConstraintCollection> decode_constraint_collection(std::span<const uint8_t> data,
                                                          const EnvHandle& env,
                                                          const KnownIndices& known) {
  OM_ASSIGN_OR_RETURN(SerConstraintCollectionView m, pb::decode<SerConstraintCollectionView>(data));
  return assemble_collection(
      element_count(m.lhsides.size(), m),
      [&](size_t i) { return decode_expression_v0(m.lhsides[i], env, known); }, m);
}

std::optional<ConstraintCollection> decode_constraint_collection_streamed(
    ZstdReader& in, size_t len, const EnvHandle& env, const KnownIndices& known) {
  // Every field but the left-hand sides goes through the message reader, one field at a time.
  SerConstraintCollectionView rest;
  std::vector<Expression> lhsides;
  pb::Bytes field;
  size_t left = len;
  while (left != 0) {
    field.clear();
    uint64_t key;
    if (!in.varint(key, &field)) return std::nullopt;
    const uint64_t number = key >> 3;
    const uint64_t wire = key & 7;
    if (number < 1 || number > 4) return std::nullopt;
    if (wire == 2) {
      uint64_t n;
      // The head as written (a varint may be longer than it needs to be) counts against the
      // message's length.
      if (!in.varint(n, &field)) return std::nullopt;
      const size_t head = field.size();
      if (head > left || n > left - head) return std::nullopt;
      left -= head + n;
      if (number == 1) {
        field.clear();
        if (!in.append(n, field)) return std::nullopt;
        // Elements past the shortest list are decoded here though the whole-message reader
        // never reads them: any failure of theirs is left to that reader too.
        try {
          Result<Expression> lhs = decode_expression_v0(field, env, known);
          if (!lhs) return std::nullopt;
          lhsides.push_back(std::move(lhs).value());
        } catch (const InternalFailure&) {
          return std::nullopt;
        }
        continue;
      }
      if (!in.append(n, field)) return std::nullopt;
    } else {
      if (number == 1) return std::nullopt;
      const size_t body = wire == 0 ? 0 : wire == 1 ? 8 : wire == 5 ? 4 : SIZE_MAX;
      if (body == SIZE_MAX) return std::nullopt;
      if (body == 0) {
        uint64_t ignored;
        if (!in.varint(ignored, &field)) return std::nullopt;
      } else if (!in.append(body, field)) {
        return std::nullopt;
      }
      if (field.size() > left) return std::nullopt;
      left -= field.size();
    }
    pb::DecodeError err;
    if (!pb::merge(rest, field, err)) return std::nullopt;
  }
  Result<ConstraintCollection> out = assemble_collection(
      element_count(lhsides.size(), rest),
      [&](size_t i) -> Result<Expression> { return std::move(lhsides[i]); }, rest);
  if (!out) return std::nullopt;
  return std::move(out).value();
}

std::optional<ConstraintCollection> decode_constraint_collection_frames(pb::ByteView frames,
                                                                        const EnvHandle& env) {
  // First pass: the run is whole, and its length.
  size_t len = 0;
  if (ZstdReader(frames).drain([&](pb::ByteView piece) { len += piece.size(); }).has_value()) {
    return std::nullopt;
  }
  const KnownIndices known(env);
  ZstdReader in(frames);
  std::optional<ConstraintCollection> out =
      decode_constraint_collection_streamed(in, len, env, known);
  if (!out || !in.at_clean_end()) return std::nullopt;
  return out;
}

Result<ConstraintCollection> decode_constraint_collection(std::span<const uint8_t> data,
                                                          const EnvHandle& env) {
  return decode_constraint_collection(data, env, KnownIndices(env));
}

}  // namespace om
