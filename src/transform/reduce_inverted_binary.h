// The reduce-inverted-binary pass: every inverted binary variable becomes one minus its binary
// partner and leaves the environment. Its artifact holds nothing and its backward is the
// identity (an inverted variable's value follows from its partner's).
#pragma once

#include <span>
#include <string_view>

#include "core/model.h"
#include "core/solution.h"
#include "transform/pass_failure.h"

namespace om {

// Rewrites the model in place, unused inverted variables included. Failures are External
// holding the kernel's error; an inverted variable without a partner fails before anything
// changes. Cost: one model substitution per inverted variable.
PassStatus reduce_inverted_binary_forward(Model& model);

// Tag check only; the solution comes back as it is.
PassResult<Solution> reduce_inverted_binary_registered_backward(std::string_view type_tag,
                                                                std::span<const uint8_t> data,
                                                                Solution solution);

}  // namespace om
