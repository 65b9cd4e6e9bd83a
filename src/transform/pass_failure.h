// The failures the built-in passes and analyses report, as engine errors ready to return:
// External holding a program error or a pass error, MissingAnalysis, ArtifactTypeMismatch.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"
#include "transpiler/artifact.h"
#include "transpiler/errors.h"

namespace om {

using PassFailure = Unexpected<TranspilerError>;

namespace pass_fail {

// External holding the program error.
inline PassFailure program(OrvaneModelError err) {
  return tfail(TranspilerError::external(std::move(err)));
}
// External holding the pass error Transformation {name, msg}.
inline PassFailure transformation(std::string_view name, std::string msg) {
  return tfail(
      TranspilerError::external(PassError::transformation(std::string(name), std::move(msg))));
}
// External holding the pass error Analysis {name, msg}.
inline PassFailure analysis(std::string_view name, std::string msg) {
  return tfail(TranspilerError::external(PassError::analysis(std::string(name), std::move(msg))));
}
inline PassFailure missing_analysis(std::string_view key) {
  return tfail(TranspilerError::missing_analysis(std::string(key)));
}

}  // namespace pass_fail

// What a built-in pass's run returns: its artifact bytes under its tag, or the encoding failure.
inline TResult<ErasedArtifact> erased_artifact(std::string_view tag, TResult<ArtifactBytes> data) {
  if (!data) return tfail(std::move(data).error());
  return ErasedArtifact{std::string(tag), std::move(data).value()};
}
// The artifact of a pass that records nothing.
inline ErasedArtifact empty_artifact(std::string_view tag) {
  return ErasedArtifact{std::string(tag), {}};
}

}  // namespace om

// A program error (om::Result) carried as External holding it.
#define OM_PTRY_PROGRAM(expr)                                                                    \
  do {                                                                                           \
    auto&& om_ptryp_result_ = (expr);                                                            \
    if (!om_ptryp_result_) return ::om::pass_fail::program(std::move(om_ptryp_result_).error()); \
  } while (0)

#define OM_PASSIGN_PROGRAM(lhs, expr) \
  OM_PASSIGN_PROGRAM_IMPL(OM_CONCAT(om_pap_, __LINE__), lhs, expr)
#define OM_PASSIGN_PROGRAM_IMPL(tmp, lhs, expr)                      \
  auto tmp = (expr);                                                 \
  if (!tmp) return ::om::pass_fail::program(std::move(tmp).error()); \
  lhs = std::move(tmp).value()
