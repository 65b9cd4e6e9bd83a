// The table of built-in passes and analyses (transform/builtin_passes.def) as the bindings read
// it: the extraction, the steps back to Python objects and the artifact restore walk these
// entries, and the module adds the pass classes in their order.
#include "python/builtin_pass.h"
#include "transform/builtin_passes.h"

namespace om::py {

std::span<const BuiltinPassEntry> builtin_pass_entries() {
  static constexpr BuiltinPassEntry kEntries[] = {
#define OM_BUILTIN_PASS(Key, name, Pass, PyClass, PyArtifact, TagKey, backward)      \
  {BuiltinPassRow<Pass>::kId, BuiltinArtifactKind::Key,   &builtin_pass_class<Pass>, \
   &builtin_pass_step<Pass>,  &builtin_pass_object<Pass>, &builtin_artifact_object<Pass>},
#include "transform/builtin_passes.def"
  };
  return kEntries;
}

std::span<const BuiltinAnalysisEntry> builtin_analysis_entries() {
  static constexpr BuiltinAnalysisEntry kEntries[] = {
#define OM_BUILTIN_ANALYSIS(Key, name, Analysis, PyClass)               \
  {&builtin_analysis_class<Analysis>, &builtin_analysis_step<Analysis>, \
   &builtin_analysis_object<Analysis>},
#include "transform/builtin_passes.def"
  };
  return kEntries;
}

}  // namespace om::py
