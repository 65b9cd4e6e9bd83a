#include "serializer/collection_message.h"

#include <algorithm>
#include <utility>

#include "serializer/envelope.h"

namespace om {
namespace {

Comparator comparator_from_wire(uint32_t code) {
  switch (code) {
    case 0: return Comparator::Le;
    case 1: return Comparator::Eq;
    case 2: return Comparator::Ge;
    default: break;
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

Result<pb::Bytes> encode_constraint_collection(const ConstraintCollection& collection,
                                               bool compress, std::optional<int32_t> level) {
  return encode_enveloped(encode_ser_constraint_collection(build_ser_constraint_collection(collection)),
                          kVersion0, compress, level);
}

Result<ConstraintCollection> decode_constraint_collection(std::span<const uint8_t> data,
                                                          const EnvHandle& env,
                                                          const KnownIndices& known) {
  OM_ASSIGN_OR_RETURN(SerConstraintCollection m, pb::decode<SerConstraintCollection>(data));
  // Elements beyond the shortest list are ignored.
  const size_t n = std::min({m.lhsides.size(), m.rhsides.size(), m.comparators.size(),
                             m.names.size()});
  ConstraintCollection out;
  for (size_t i = 0; i < n; ++i) {
    OM_ASSIGN_OR_RETURN(Expression lhs, decode_expression_v0(m.lhsides[i], env, known));
    const Comparator comparator = comparator_from_wire(m.comparators[i]);
    std::optional<std::string> name;
    if (m.names[i] != kNoNameMarker) name = std::move(m.names[i]);
    Result<Constraint> c = constraint_new(std::move(lhs), comparator, m.rhsides[i], std::move(name));
    if (!c) {
      internal_failure("SerConstraintCollection.names: element " + std::to_string(i) + ": " +
                       c.error().display());
    }
    std::string key = c->name;
    out.insert_or_replace(std::move(key), std::move(c).value());
  }
  return out;
}

Result<ConstraintCollection> decode_constraint_collection(std::span<const uint8_t> data,
                                                          const EnvHandle& env) {
  return decode_constraint_collection(data, env, KnownIndices(env));
}

}  // namespace om
