/*
 * The integer-to-binary pass replaces each bounded integer variable with its lower bound plus a
 * weighted sum of new binary variables. The forward step collects one substitution per integer
 * variable and applies them all through model_substitute_fresh, recording each variable's
 * binaries, weights and offset in an artifact. The artifact is encoded as a message, and decoding
 * reads it either whole or as a stream; both readings build the maps through the same key-to-value
 * pairing. The backward step rebuilds each integer column from its offset and weighted binary
 * columns, drops the binary columns and aggregates the solution.
 */
#include "transform/integer_to_binary.h"

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/expression.h"
#include "core/interrupt.h"
#include "serializer/message.h"
#include "serializer/stream_message.h"
#include "transform/fresh_substitution.h"
#include "transform/pass_ids.h"

namespace om {
namespace {

// The messages' lists are of the types P names (pb::VectorLists read whole and written,
// pb::SpoolLists read as they stream).

template <class P>
struct SerVarMapEntryOf {
  static constexpr std::string_view kName = "SerVarMapEntry";
  // Parallel lists: the binary variable names and their coefficients; the pairing keeps only as
  // many pairs as the shorter list holds.
  typename P::Texts keys;
  typename P::template List<uint64_t> vals;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "keys", pb::string, m.keys);
    f(2, "vals", pb::uint64, m.vals);
  }
};
using SerVarMapEntry = SerVarMapEntryOf<pb::VectorLists>;

// The one-string message each offset-map key is wrapped in.
template <class P>
struct SerOffsetMapKeyOf {
  static constexpr std::string_view kName = "SerOffsetMapKey";
  typename P::Text name;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "name", pb::string, m.name);
  }
};
using SerOffsetMapKey = SerOffsetMapKeyOf<pb::VectorLists>;

template <class P>
struct SerIntegerToBinaryArtifactOf {
  static constexpr std::string_view kName = "SerIntegerToBinaryArtifact";
  // Two parallel pairs of lists: integer names with their binary maps, and offset keys (each
  // wrapped in its own message) with the offsets.
  typename P::Texts varmap_keys;
  typename P::template Messages<SerVarMapEntryOf<P>> varmap_vals;
  typename P::template Messages<SerOffsetMapKeyOf<P>> offsetmap_keys;
  typename P::template List<int64_t> offsetmap_vals;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "varmap_keys", pb::string, m.varmap_keys);
    f(2, "varmap_vals", pb::message, m.varmap_vals);
    f(3, "offsetmap_keys", pb::message, m.offsetmap_keys);
    f(4, "offsetmap_vals", pb::int64, m.offsetmap_vals);
  }
};
using SerIntegerToBinaryArtifact = SerIntegerToBinaryArtifactOf<pb::VectorLists>;

// Whole numbers up to this magnitude are exact in doubles.
constexpr double kExactLimit = 9007199254740992.0;  // 2^53

// Every failure of this pass is reported under its display name.
PassFailure failed(std::string msg) {
  return pass_fail::transformation(std::string(pass_ids::kIntegerToBinaryName), std::move(msg));
}

// `n` pairs (the length of the shorter list), each part given by `key_at(i)` and `val_at(i)` in
// order; a repeated key keeps its later value, at its first place.
template <class V, class KeyAt, class ValAt>
Result<std::vector<std::pair<std::string, V>>> pair_up(size_t n, KeyAt&& key_at, ValAt&& val_at) {
  std::vector<std::pair<std::string, V>> out;
  std::unordered_map<std::string, size_t> seen;
  // One poll unit per pair; an error from the poll ends the pairing with that error.
  InterruptPoll poll;
  for (size_t i = 0; i < n; ++i) {
    OM_TRY(poll.add(1));
    OM_ASSIGN_OR_RETURN(std::string key, key_at(i));
    OM_ASSIGN_OR_RETURN(V val, val_at(i));
    // Example: keys a, b, a with values 1, 2, 3 give [(a, 3), (b, 2)]. The later value replaces
    // the earlier one, and a keeps its first position.
    auto [it, fresh] = seen.emplace(key, out.size());
    if (fresh)
      out.emplace_back(std::move(key), std::move(val));
    else
      out[it->second].second = std::move(val);
  }
  return out;
}

using BinaryMap = IntegerToBinaryArtifact::BinaryMap;

// Moves the text out. pair_up reads each index once, so this is never read again.
Result<std::string> text_at(std::vector<std::string>& texts, size_t i) {
  return std::move(texts[i]);
}
// Streamed lists hand back the bytes at the position as a string.
Result<std::string> text_at(const pb::RepeatedBytes& texts, size_t i) { return texts.str(i); }

template <class Entry>
Result<BinaryMap> binary_map(Entry& e) {
  // A binary map pairs each binary name with its coefficient, with the same truncation and repeat
  // rules as pair_up.
  return pair_up<uint64_t>(
      std::min(e.keys.size(), e.vals.size()), [&](size_t i) { return text_at(e.keys, i); },
      [&](size_t i) -> Result<uint64_t> { return e.vals[i]; });
}

// Nested messages are read only for the pairs that are kept; read as they streamed by, they were
// checked then, so reading them again cannot fail.
Result<BinaryMap> binary_map_at(std::vector<SerVarMapEntry>& entries, size_t i) {
  return binary_map(entries[i]);
}
Result<BinaryMap> binary_map_at(
    const pb::RepeatedMessages<SerVarMapEntryOf<pb::SpoolLists>>& entries, size_t i) {
  // The stored entry is decoded by whichever of the two readers decode_stored picks: one for a
  // byte view and one for a stream reader.
  return pb::decode_stored<BinaryMap>(
      entries.content(), entries.begin_of(i), entries.end_of(i),
      [](pb::ByteView message) -> Result<BinaryMap> {
        OM_ASSIGN_OR_RETURN(SerVarMapEntry e, pb::decode<SerVarMapEntry>(message));
        return binary_map(e);
      },
      [](pb::StreamReader& reader) -> Result<BinaryMap> {
        using Streamed = SerVarMapEntryOf<pb::SpoolLists>;
        OM_ASSIGN_OR_RETURN(Streamed e, read_stream_message<Streamed>(reader));
        return binary_map(e);
      });
}

Result<std::string> offset_key_at(std::vector<SerOffsetMapKey>& keys, size_t i) {
  return std::move(keys[i].name);
}
Result<std::string> offset_key_at(
    const pb::RepeatedMessages<SerOffsetMapKeyOf<pb::SpoolLists>>& keys, size_t i) {
  return pb::decode_stored<std::string>(
      keys.content(), keys.begin_of(i), keys.end_of(i),
      [](pb::ByteView message) -> Result<std::string> {
        OM_ASSIGN_OR_RETURN(SerOffsetMapKey key, pb::decode<SerOffsetMapKey>(message));
        return std::move(key.name);
      },
      [](pb::StreamReader& reader) -> Result<std::string> {
        using Streamed = SerOffsetMapKeyOf<pb::SpoolLists>;
        OM_ASSIGN_OR_RETURN(Streamed key, read_stream_message<Streamed>(reader));
        return key.name.str();
      });
}

// The artifact from either reading of its message.
template <class Msg>
Result<IntegerToBinaryArtifact> assemble_integer_to_binary(Msg& msg) {
  // Both maps are built independently, each truncated to its own shorter list.
  IntegerToBinaryArtifact a;
  OM_ASSIGN_OR_RETURN(a.varmap, pair_up<BinaryMap>(
                                    std::min(msg.varmap_keys.size(), msg.varmap_vals.size()),
                                    [&](size_t i) { return text_at(msg.varmap_keys, i); },
                                    [&](size_t i) { return binary_map_at(msg.varmap_vals, i); }));
  OM_ASSIGN_OR_RETURN(a.offsetmap,
                      pair_up<int64_t>(
                          std::min(msg.offsetmap_keys.size(), msg.offsetmap_vals.size()),
                          [&](size_t i) { return offset_key_at(msg.offsetmap_keys, i); },
                          [&](size_t i) -> Result<int64_t> { return msg.offsetmap_vals[i]; }));
  return a;
}

}  // namespace

// Weights whose subsets cover every whole number from 0 to range. With k = bit_width(range) - 1,
// the weights are 1, 2, …, 2^(k-1), then range - 2^k + 1. Example: range 10 gives k = 3 and
// weights 1, 2, 4, 3, which sum to 10. Range 1 gives [1], and range 0 gives no weights.
std::vector<uint64_t> integer_to_binary_coefficients(uint64_t range) {
  std::vector<uint64_t> out;
  if (range == 0) return out;
  const int k = std::bit_width(range) - 1;
  for (int i = 0; i < k; ++i) out.push_back(uint64_t{1} << i);
  out.push_back(range - (uint64_t{1} << k) + 1);
  return out;
}

TResult<IntegerToBinaryArtifact> integer_to_binary_forward(Model& model) {
  IntegerToBinaryArtifact artifact;
  // The indices are taken before any binary is added, so the loop never visits the new binaries.
  const std::vector<VarIdx> indices = model.environment.read()->indices();
  std::vector<FreshSubstitution> subs;
  // The integer variables met so far are replaced when the pass stops, done or failed: a
  // failure leaves the model as one substitution at a time would have.
  auto finish = [&](std::optional<PassFailure> failure) -> TResult<IntegerToBinaryArtifact> {
    // With no substitutions collected, this leaves the model untouched. A substitution error wins
    // over the pass's own failure.
    Status st = model_substitute_fresh(model, subs);
    if (!st) return pass_fail::program(std::move(st).error());
    if (failure) return std::move(*failure);
    return std::move(artifact);
  };
  for (VarIdx idx : indices) {
    const VarRef var{model.environment, idx};
    auto vtype = variable_vtype(var);
    if (!vtype) return finish(pass_fail::program(std::move(vtype).error()));
    if (*vtype != Vtype::Integer) continue;
    auto name = variable_name(var);
    if (!name) return finish(pass_fail::program(std::move(name).error()));
    auto bounds = variable_bounds(var);
    if (!bounds) return finish(pass_fail::program(std::move(bounds).error()));
    const Bound lo = bounds->lower;
    const Bound up = bounds->upper;
    // Both bounds must be finite, and the message names the unbounded sides.
    if (lo.is_unbounded() || up.is_unbounded()) {
      const char* side =
          lo.is_unbounded() ? (up.is_unbounded() ? "lower and upper" : "lower") : "upper";
      return finish(failed("Integer variable '" + *name + "' cannot be unbounded at " + side +
                           " for this pass."));
    }
    const double l = lo.value();
    const double u = up.value();
    // The negated test also rejects NaN bounds. It requires both magnitudes and the range to stay
    // within 2^53.
    if (!(std::fabs(l) <= kExactLimit && std::fabs(u) <= kExactLimit && u - l <= kExactLimit)) {
      return finish(failed("Integer variable '" + *name +
                           "' has bounds whose range or magnitude exceeds 2^53 for this pass: "
                           "whole numbers are not exact there."));
    }
    // Exact: whole numbers below 2^53 in magnitude, and a range below 2^53.
    const uint64_t range = u > l ? static_cast<uint64_t>(u - l) : 0;
    const int64_t offset = static_cast<int64_t>(l);

    // The replacement is offset + Σ coefficient·binary, with each term added in order.
    Expression replacement(model.environment);
    replacement.offset = static_cast<double>(offset);
    IntegerToBinaryArtifact::BinaryMap binaries;
    const std::vector<uint64_t> coefficients = integer_to_binary_coefficients(range);
    for (size_t i = 0; i < coefficients.size(); ++i) {
      // The binary is requested as name_b{i}. The name the environment actually stored is read
      // back and recorded, so the artifact matches the model.
      auto bin = add_variable_locked(model.environment, *name + "_b" + std::to_string(i),
                                     Vtype::Binary, std::nullopt);
      if (!bin) return finish(pass_fail::program(std::move(bin).error()));
      auto bin_name = variable_name(*bin);
      if (!bin_name) return finish(pass_fail::program(std::move(bin_name).error()));
      binaries.emplace_back(std::move(*bin_name), coefficients[i]);
      auto term = variable_scaled(*bin, static_cast<double>(coefficients[i]));
      if (!term) return finish(pass_fail::program(std::move(term).error()));
      Status added = expression_add_assign(replacement, *term);
      if (!added) return finish(pass_fail::program(std::move(added).error()));
    }
    // The substitution is only collected here. finish applies the whole batch, including on later
    // failures.
    subs.push_back(FreshSubstitution{idx, std::move(replacement)});
    artifact.varmap.emplace_back(*name, std::move(binaries));
    // The name is moved only after varmap has copied it.
    artifact.offsetmap.emplace_back(std::move(*name), offset);
  }
  return finish(std::nullopt);
}

TResult<ArtifactBytes> encode_integer_to_binary_artifact(const IntegerToBinaryArtifact& a) {
  SerIntegerToBinaryArtifact msg;
  // The entries are written in artifact order, so decoding with pair_up restores the same order.
  for (const auto& [name, binaries] : a.varmap) {
    msg.varmap_keys.push_back(name);
    SerVarMapEntry entry;
    for (const auto& [bin, c] : binaries) {
      entry.keys.push_back(bin);
      entry.vals.push_back(c);
    }
    msg.varmap_vals.push_back(std::move(entry));
  }
  for (const auto& [name, offset] : a.offsetmap) {
    msg.offsetmap_keys.push_back(SerOffsetMapKey{name});
    msg.offsetmap_vals.push_back(offset);
  }
  return encode_artifact_message(pb::encode(msg));
}

TResult<IntegerToBinaryArtifact> decode_integer_to_binary_artifact(std::span<const uint8_t> data) {
  return decode_artifact_message<IntegerToBinaryArtifact>(
      data,
      [](pb::ByteView message) -> Result<IntegerToBinaryArtifact> {
        OM_ASSIGN_OR_RETURN(SerIntegerToBinaryArtifact msg,
                            pb::decode<SerIntegerToBinaryArtifact>(message));
        return assemble_integer_to_binary(msg);
      },
      [](pb::StreamReader& reader) -> Result<IntegerToBinaryArtifact> {
        using Streamed = SerIntegerToBinaryArtifactOf<pb::SpoolLists>;
        OM_ASSIGN_OR_RETURN(Streamed msg, read_stream_message<Streamed>(reader));
        return assemble_integer_to_binary(msg);
      });
}

TResult<Solution> integer_to_binary_backward(const IntegerToBinaryArtifact& artifact,
                                             Solution solution) {
  // The views point into the artifact, which outlives the map. A repeated offset name keeps its
  // last value.
  std::unordered_map<std::string_view, int64_t> offsets;
  for (const auto& [name, offset] : artifact.offsetmap) offsets[name] = offset;
  // Every column has one value per sample; the binary columns are read in place and dropped in
  // one rebuild of the column map at the end (one at a time would shift the map per column).
  const size_t n = solution.num_samples();
  std::unordered_set<std::string_view> taken;
  std::vector<std::pair<std::string, SampleCol>> rebuilt;
  rebuilt.reserve(artifact.varmap.size());
  for (const auto& [name, binaries] : artifact.varmap) {
    auto off = offsets.find(name);
    if (off == offsets.end()) {
      return failed("No offset for variable '" + name + "' in artifact.");
    }
    // Every sample of the integer starts at its offset.
    std::vector<double> values(n, static_cast<double>(off->second));
    for (const auto& [bin, c] : binaries) {
      // A binary already used by an earlier integer counts as missing, so no column contributes to
      // two integers.
      const SampleCol* col = taken.count(bin) ? nullptr : solution.samples.find(bin);
      if (col == nullptr) return failed("No entry for variable '" + bin + "' in solution.");
      if (col->values.size() > n) {
        return failed("The column of variable '" + bin + "' holds more values than samples.");
      }
      const double weight = static_cast<double>(c);
      // A column shorter than the sample count adds only to its first samples; the rest keep the
      // partial sum.
      for (size_t i = 0; i < col->values.size(); ++i) values[i] += weight * col->values[i];
      taken.insert(bin);
    }
    SampleCol col{SampleKind::Integer, {}};
    col.values.reserve(n);
    for (double v : values) {
      // Each value is pushed into an Integer column. A refused push fails the pass.
      if (!sample_col_push(col, v, std::nullopt)) {
        return failed(
            "adding this column in the backward of integer-to-binary pass must be "
            "possible.");
      }
    }
    rebuilt.emplace_back(name, std::move(col));
  }
  // The map is rebuilt only when some binary was read. All entries are taken out and only those
  // not consumed are put back.
  if (!taken.empty()) {
    std::vector<SampleColumnEntry> entries = solution.samples.take_entries();
    for (auto& e : entries) {
      if (!taken.count(e.name)) solution.samples.insert(std::move(e.name), std::move(e.col));
    }
  }
  // The rebuilt integer columns are inserted after the remaining columns.
  for (auto& [name, col] : rebuilt) solution.samples.insert(std::move(name), std::move(col));
  Status merged = solution_aggregate(solution);
  if (!merged) return pass_fail::program(std::move(merged).error());
  return solution;
}

TResult<Solution> integer_to_binary_registered_backward(const ErasedArtifact& artifact,
                                                        Solution solution) {
  // The tag is checked before any decoding, so data from another pass is never decoded here.
  OM_ETRY(check_artifact_tag(artifact, pass_ids::kIntegerToBinary));
  OM_EASSIGN_OR_RETURN(IntegerToBinaryArtifact decoded,
                       decode_integer_to_binary_artifact(artifact.data));
  return integer_to_binary_backward(decoded, std::move(solution));
}

TResult<ErasedArtifact> IntegerToBinaryPass::run(Model& model, PassContext&) const {
  // A forward failure is returned as is. Otherwise the artifact is encoded under the
  // integer-to-binary artifact tag.
  OM_EASSIGN_OR_RETURN(IntegerToBinaryArtifact art, integer_to_binary_forward(model));
  return erased_artifact(pass_ids::kIntegerToBinaryArtifactTag,
                         encode_integer_to_binary_artifact(art));
}

}  // namespace om
