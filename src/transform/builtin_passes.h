// The built-in passes and analyses as a whole: the backward functions of the passes, the kind of
// a stored artifact, and the built-in pipelines. Each pass and analysis is one row of
// transform/builtin_passes.def; its engine class lives in its own header (included here for the
// pipelines and for callers that use several passes; the table does not depend on this list).
// The bindings recognise a built-in pass by its class and read its configuration.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/specs.h"
#include "transform/analyses.h"
#include "transform/binary_spin.h"
#include "transform/change_sense.h"
#include "transform/constraint_passes.h"
#include "transform/integer_to_binary.h"
#include "transform/pass_failure.h"
#include "transform/pass_ids.h"
#include "transform/reduce_inverted_binary.h"
#include "transpiler/pass.h"
#include "transpiler/registry.h"

namespace om {

// The registered backward functions of the built-in transformations, in registration order
// (identifier order).
struct BuiltinBackward {
  std::string_view pass_id;
  BackwardFn fn;
};
std::vector<BuiltinBackward> builtin_backwards();
// Inserts them into the registry, one registry_insert each, in that order.
void register_builtin_backwards();

// The pass a stored artifact under one of the built-in tags belongs to: the one rule by which
// the artifact restore of the bindings picks the artifact class. Where passes share a tag
// (le-to-eq artifacts carry the penalty pass's), the data belong to a pass that borrows the tag
// when that pass owns them (its static `owns_artifact_data`), else to the tag's own pass.
enum class BuiltinArtifactKind : uint8_t {
#define OM_BUILTIN_PASS(Key, ...) Key,
#include "transform/builtin_passes.def"
};
// Nullopt for a tag of no built-in pass. The data of the tag's own pass are not read here:
// they may still fail to decode as its artifact. Cost: the borrowers' decodings of the data.
std::optional<BuiltinArtifactKind> builtin_artifact_kind(std::string_view type_tag,
                                                         std::span<const uint8_t> data);

// The built-in pipelines. "to-binary-minimization": check-specs ({Binary, Spin, Integer}),
// change-sense (Min), binary-spin (Binary, prefix "b"), integer-to-binary.
std::shared_ptr<const Pipeline> to_binary_minimization_pipeline();
// "constrained-to-unconstrained": check-specs ({Binary, Spin, Integer}, constraint degree 1),
// binary-spin (Binary, "b"), change-sense (Min), specs, ge-to-le, min-value, le-to-eq,
// integer-to-binary, max-bias, equality penalty (`penalty_scaling`).
std::shared_ptr<const Pipeline> constrained_to_unconstrained_pipeline(double penalty_scaling);

}  // namespace om
