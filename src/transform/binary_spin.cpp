/*
 * Swaps every variable of one two-valued type for a fresh variable of the other type and records
 * the old-to-new names so that solutions can be mapped back. The forward step picks all new names
 * under one environment write lock. It then adds each new variable, collects a substitution old =
 * scale·new + shift, and applies them all to the model in one call. The artifact is stored as four
 * fields, and both decoders (whole buffer or stream) feed one assembler. The backward step turns
 * each new column into the old one through 8-bit arithmetic and drops the new column.
 */
#include "transform/binary_spin.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/interrupt.h"
#include "core/sqids.h"
#include "core/substitution.h"
#include "serializer/message.h"
#include "serializer/stream_message.h"
#include "transform/fresh_substitution.h"
#include "transform/pass_ids.h"

namespace om {
namespace {

// `P`: strings (read whole, and written) or spooled texts (read as they stream).
template <class P>
struct SerBinSpinArtifactOf {
  static constexpr std::string_view kName = "SerBinSpinArtifact";
  typename P::Texts keys;
  typename P::Texts vals;
  typename P::Text old_vtype;
  typename P::Text new_vtype;
  // Visits each field with its number, name and wire kind; one visitor list serves encoding and
  // both readings, so stored artifacts depend on these numbers.
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "keys", pb::string, m.keys);
    f(2, "vals", pb::string, m.vals);
    f(3, "old_vtype", pb::string, m.old_vtype);
    f(4, "new_vtype", pb::string, m.new_vtype);
  }
};
using SerBinSpinArtifact = SerBinSpinArtifactOf<pb::VectorLists>;

std::string take_text(std::vector<std::string>& texts, size_t i) { return std::move(texts[i]); }
std::string take_text(const pb::RepeatedBytes& texts, size_t i) { return texts.str(i); }

std::optional<Vtype> vtype_of(const std::string& text) { return vtype_from_text(text); }
std::optional<Vtype> vtype_of(const pb::LazyBytes& text) {
  // Only a text as short as the type names can be one: a longer one is never copied out.
  size_t longest = 0;
  for (int i = 0; i < kNumVtypes; ++i) {
    longest = std::max(longest, vtype_text(static_cast<Vtype>(i)).size());
  }
  if (text.size() > longest) return std::nullopt;
  return vtype_from_text(text.str());
}

// The artifact from either reading of its message.
template <class Msg>
Result<BinarySpinArtifact> assemble_binary_spin(Msg& msg) {
  // Both type names must match a known type exactly, and either one unknown fails the whole
  // artifact. Neither is checked here to be Binary or Spin; the backward step does that.
  auto old_vtype = vtype_of(msg.old_vtype);
  auto new_vtype = vtype_of(msg.new_vtype);
  if (!old_vtype || !new_vtype) return fail(variant_not_found_error());
  BinarySpinArtifact artifact;
  artifact.old_vtype = *old_vtype;
  artifact.new_vtype = *new_vtype;
  // Pairs up to the shorter list; a repeated key keeps its later value.
  const size_t n = std::min(msg.keys.size(), msg.vals.size());
  // Maps a key to its index in artifact.map, so a repeated key overwrites in place and keeps its
  // first position: keys [a, b, a] with values [1, 2, 3] give [(a, 3), (b, 2)].
  std::unordered_map<std::string, size_t> seen;
  InterruptPoll poll;
  for (size_t i = 0; i < n; ++i) {
    // One interrupt check per pair; a failing poll returns before that pair is read.
    OM_TRY(poll.add(1));
    std::string key = take_text(msg.keys, i);
    std::string val = take_text(msg.vals, i);
    auto [it, fresh] = seen.emplace(key, artifact.map.size());
    if (fresh) {
      artifact.map.emplace_back(std::move(key), std::move(val));
    } else {
      artifact.map[it->second].second = std::move(val);
    }
  }
  return artifact;
}

PassFailure failed(std::string msg) {
  return pass_fail::transformation(std::string(pass_ids::kBinarySpinName), std::move(msg));
}

// What a column of the new variables must hold, by the type of the replaced ones.
SampleKind new_kind_for(Vtype old_vtype) {
  return old_vtype == Vtype::Binary ? SampleKind::Spin : SampleKind::Binary;
}

// The backward arithmetic on 8-bit integers: values outside a column's kind still give a
// defined result (clamped, truncated, wrapped).
double spin_to_binary(double s) {
  // Computes (1 - s) / 2 with a wrapped difference: s = 1 gives 0, s = -1 gives 1, s = -3 gives 2,
  // and s = 3 makes the difference 254, giving 127. NaN is taken as 0 (result 0), and fractions
  // truncate toward zero, so 0.6 gives 0.
  const double clamped = std::isnan(s) ? 0.0 : std::clamp(s, -128.0, 127.0);
  const auto v = static_cast<int8_t>(clamped);
  const auto diff = static_cast<uint8_t>(1 - static_cast<int>(v));
  return static_cast<double>(static_cast<uint8_t>(diff >> 1));
}

double binary_to_spin(double x) {
  // Computes 1 - 2x wrapped to a signed byte: x = 0 gives 1, x = 1 gives -1, x = 2 gives -3, and x
  // = 200 wraps -399 to 113. NaN is taken as 0 (result 1), and negatives clamp to 0.
  const double clamped = std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 255.0);
  const auto v = static_cast<uint8_t>(clamped);
  const auto wrapped = static_cast<uint8_t>(1 - 2 * static_cast<int>(v));
  return static_cast<double>(static_cast<int8_t>(wrapped));
}

}  // namespace

std::optional<Vtype> vtype_from_text(std::string_view text) {
  for (int i = 0; i < kNumVtypes; ++i) {
    const auto v = static_cast<Vtype>(i);
    if (vtype_text(v) == text) return v;
  }
  return std::nullopt;
}

TResult<BinarySpinArtifact> binary_spin_forward(Model& model, Vtype target,
                                                const std::optional<std::string>& prefix) {
  // Checked before the lock or any write, so an unsupported target leaves the model unchanged and
  // is reported as a program failure.
  if (target != Vtype::Binary && target != Vtype::Spin) {
    return pass_fail::program(OrvaneModelError::transformation(
        "BinarySpinPass: unsupported target vtype '" + std::string(vtype_text(target)) + "'",
        nullptr));
  }
  const Vtype source = target == Vtype::Binary ? Vtype::Spin : Vtype::Binary;
  // Only an absent prefix picks the default; an explicitly empty string is kept, and the names
  // then start with an underscore.
  const std::string pre = prefix ? *prefix : (target == Vtype::Binary ? "x" : "s");

  BinarySpinArtifact artifact;
  artifact.old_vtype = source;
  artifact.new_vtype = target;
  {
    // The names are chosen against the environment as it stands before the pass adds anything;
    // the write lock keeps it so for the whole plan.
    auto env = model.environment.write();
    // A name is built for every variable but kept only for the source type. A clash with an
    // existing name appends an underscore and the variable's index encoded by sqids_encode_one:
    // with prefix "b", an existing "b_q" turns variable "q" into "b_q_" plus that code.
    env->for_each([&](VarIdx idx, const Variable& var) {
      std::string candidate = pre + "_" + var.name;
      if (env->name_index_lookup(candidate)) {
        candidate += "_";
        candidate += sqids_encode_one(idx.v);
      }
      if (var.vtype == source) artifact.map.emplace_back(var.name, std::move(candidate));
    });
  }

  // Target Spin: old binary = -0.5·s + 0.5, so s = 1 gives 0 and s = -1 gives 1. Target Binary:
  // old spin = -2·x + 1, so x = 0 gives 1 and x = 1 gives -1.
  const double scale = target == Vtype::Spin ? -0.5 : -2.0;
  const double shift = target == Vtype::Spin ? 0.5 : 1.0;
  std::vector<FreshSubstitution> subs;
  subs.reserve(artifact.map.size());
  // Applies every substitution collected so far in one call; it runs at the end and also before
  // each early failure.
  auto rewrite = [&]() -> TStatus {
    Status st = model_substitute_fresh(model, subs);
    if (!st) return failed("binary-spin substitute: " + st.error().display());
    return {};
  };
  for (const auto& [old_name, new_name] : artifact.map) {
    // A failed lookup here first applies the earlier entries, so the model keeps the variables
    // already added together with their rewrites.
    auto old_var = environment_get_variable(model.environment, old_name);
    if (!old_var) {
      OM_ETRY(rewrite());
      return failed("binary-spin lookup ('" + old_name + "'): " + old_var.error().display());
    }
    auto new_var = add_variable_locked(model.environment, new_name, target, std::nullopt);
    if (!new_var) {
      // Entries before the failure stay applied, as one substitution at a time would leave them.
      OM_ETRY(rewrite());
      return failed("binary-spin insert ('" + new_name + "'): " + new_var.error().display());
    }
    OM_PASSIGN_PROGRAM(Expression replacement, variable_scaled(*new_var, scale));
    expression_add_constant(replacement, shift);
    subs.push_back(FreshSubstitution{old_var->idx, std::move(replacement)});
  }
  OM_ETRY(rewrite());
  return artifact;
}

// Keys and values go out as two parallel lists in map order, so index i of each forms one pair;
// the types go out as their text names.
TResult<ArtifactBytes> encode_binary_spin_artifact(const BinarySpinArtifact& artifact) {
  SerBinSpinArtifact msg;
  msg.keys.reserve(artifact.map.size());
  msg.vals.reserve(artifact.map.size());
  for (const auto& [k, v] : artifact.map) {
    msg.keys.push_back(k);
    msg.vals.push_back(v);
  }
  msg.old_vtype = std::string(vtype_text(artifact.old_vtype));
  msg.new_vtype = std::string(vtype_text(artifact.new_vtype));
  return encode_artifact_message(pb::encode(msg));
}

TResult<BinarySpinArtifact> decode_binary_spin_artifact(std::span<const uint8_t> data) {
  return decode_artifact_message<BinarySpinArtifact>(
      data,
      [](pb::ByteView message) -> Result<BinarySpinArtifact> {
        OM_ASSIGN_OR_RETURN(SerBinSpinArtifact msg, pb::decode<SerBinSpinArtifact>(message));
        return assemble_binary_spin(msg);
      },
      [](pb::StreamReader& reader) -> Result<BinarySpinArtifact> {
        using Streamed = SerBinSpinArtifactOf<pb::SpoolLists>;
        OM_ASSIGN_OR_RETURN(Streamed msg, read_stream_message<Streamed>(reader));
        return assemble_binary_spin(msg);
      });
}

TResult<Solution> binary_spin_backward(const BinarySpinArtifact& artifact, Solution solution) {
  // Only Binary or Spin can be restored; any other old type from a decoded artifact fails before
  // any column changes.
  if (artifact.old_vtype != Vtype::Binary && artifact.old_vtype != Vtype::Spin) {
    return failed("cannot map solutions back to variables of type '" +
                  std::string(vtype_text(artifact.old_vtype)) + "'");
  }
  const SampleKind expected = new_kind_for(artifact.old_vtype);
  for (const auto& [old_name, new_name] : artifact.map) {
    const SampleCol* col = solution.samples.find(new_name);
    // A missing column is skipped, so a solution holding only some new names restores just those.
    if (col == nullptr) continue;
    if (col->kind != expected) {
      return failed("the column of variable '" + new_name + "' holds " +
                    std::string(sample_kind_text(col->kind)) + " values, expected " +
                    std::string(sample_kind_text(expected)));
    }
    SampleCol restored;
    restored.kind = artifact.old_vtype == Vtype::Binary ? SampleKind::Binary : SampleKind::Spin;
    restored.values.reserve(col->values.size());
    for (double v : col->values)
      restored.values.push_back(artifact.old_vtype == Vtype::Binary ? spin_to_binary(v)
                                                                    : binary_to_spin(v));
    // The restored column is inserted under the old name, and the new one is then removed; whether
    // that removal found anything is ignored.
    solution.samples.insert(old_name, std::move(restored));
    (void)solution.samples.remove(new_name);
  }
  return solution;
}

TResult<Solution> binary_spin_registered_backward(const ErasedArtifact& artifact,
                                                  Solution solution) {
  OM_ETRY(check_artifact_tag(artifact, pass_ids::kBinarySpin));
  OM_EASSIGN_OR_RETURN(BinarySpinArtifact decoded, decode_binary_spin_artifact(artifact.data));
  return binary_spin_backward(decoded, std::move(solution));
}

TResult<ErasedArtifact> BinarySpinPass::run(Model& model, PassContext&) const {
  OM_EASSIGN_OR_RETURN(BinarySpinArtifact art, binary_spin_forward(model, target_, prefix_));
  return erased_artifact(pass_ids::kBinarySpinArtifactTag, encode_binary_spin_artifact(art));
}

}  // namespace om
