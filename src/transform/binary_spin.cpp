#include "transform/binary_spin.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/sqids.h"
#include "core/substitution.h"
#include "serializer/message.h"
#include "transform/fresh_substitution.h"
#include "transform/pass_ids.h"

namespace om {
namespace {

struct SerBinSpinArtifact {
  static constexpr std::string_view kName = "SerBinSpinArtifact";
  std::vector<std::string> keys;
  std::vector<std::string> vals;
  std::string old_vtype;
  std::string new_vtype;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "keys", pb::string, m.keys);
    f(2, "vals", pb::string, m.vals);
    f(3, "old_vtype", pb::string, m.old_vtype);
    f(4, "new_vtype", pb::string, m.new_vtype);
  }
};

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
  const double clamped = std::isnan(s) ? 0.0 : std::clamp(s, -128.0, 127.0);
  const auto v = static_cast<int8_t>(clamped);
  const auto diff = static_cast<uint8_t>(1 - static_cast<int>(v));
  return static_cast<double>(static_cast<uint8_t>(diff >> 1));
}

double binary_to_spin(double x) {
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
  if (target != Vtype::Binary && target != Vtype::Spin) {
    return pass_fail::program(OrvaneModelError::transformation(
        "BinarySpinPass: unsupported target vtype '" + std::string(vtype_text(target)) + "'",
        nullptr));
  }
  const Vtype source = target == Vtype::Binary ? Vtype::Spin : Vtype::Binary;
  const std::string pre = prefix ? *prefix : (target == Vtype::Binary ? "x" : "s");

  BinarySpinArtifact artifact;
  artifact.old_vtype = source;
  artifact.new_vtype = target;
  {
    // The names are chosen against the environment as it stands before the pass adds anything;
    // the write lock keeps it so for the whole plan.
    auto env = model.environment.write();
    env->for_each([&](VarIdx idx, const Variable& var) {
      std::string candidate = pre + "_" + var.name;
      if (env->name_index_lookup(candidate)) {
        candidate += "_";
        candidate += sqids_encode_one(idx.v);
      }
      if (var.vtype == source) artifact.map.emplace_back(var.name, std::move(candidate));
    });
  }

  const double scale = target == Vtype::Spin ? -0.5 : -2.0;
  const double shift = target == Vtype::Spin ? 0.5 : 1.0;
  std::vector<FreshSubstitution> subs;
  subs.reserve(artifact.map.size());
  auto rewrite = [&]() -> TStatus {
    Status st = model_substitute_fresh(model, subs);
    if (!st) return failed("binary-spin substitute: " + st.error().display());
    return {};
  };
  for (const auto& [old_name, new_name] : artifact.map) {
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
  OM_EASSIGN_OR_RETURN(ArtifactBytes plain, decode_artifact_message(data));
  OM_PASSIGN_PROGRAM(SerBinSpinArtifact msg, pb::decode<SerBinSpinArtifact>(plain));
  auto old_vtype = vtype_from_text(msg.old_vtype);
  auto new_vtype = vtype_from_text(msg.new_vtype);
  if (!old_vtype || !new_vtype) return pass_fail::program(variant_not_found_error());
  BinarySpinArtifact artifact;
  artifact.old_vtype = *old_vtype;
  artifact.new_vtype = *new_vtype;
  // Pairs up to the shorter list; a repeated key keeps its later value.
  const size_t n = std::min(msg.keys.size(), msg.vals.size());
  std::unordered_map<std::string, size_t> seen;
  for (size_t i = 0; i < n; ++i) {
    auto [it, fresh] = seen.emplace(msg.keys[i], artifact.map.size());
    if (fresh) {
      artifact.map.emplace_back(std::move(msg.keys[i]), std::move(msg.vals[i]));
    } else {
      artifact.map[it->second].second = std::move(msg.vals[i]);
    }
  }
  return artifact;
}

TResult<Solution> binary_spin_backward(const BinarySpinArtifact& artifact, Solution solution) {
  if (artifact.old_vtype != Vtype::Binary && artifact.old_vtype != Vtype::Spin) {
    return failed("cannot map solutions back to variables of type '" +
                  std::string(vtype_text(artifact.old_vtype)) + "'");
  }
  const SampleKind expected = new_kind_for(artifact.old_vtype);
  for (const auto& [old_name, new_name] : artifact.map) {
    const SampleCol* col = solution.samples.find(new_name);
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
