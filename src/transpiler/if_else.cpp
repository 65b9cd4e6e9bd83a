/*
 * Builds and runs the if-else control-flow pass. The constructor rejects a null condition, and
 * make also bounds the nesting depth. Each run asks the condition and returns a plan holding a
 * copy of the chosen step list, which the manager then runs one level deeper. branches exposes
 * both lists so the static check can follow either one. default_if_else_name draws random names
 * from a per-thread generator.
 */
#include "transpiler/if_else.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>

#include "transpiler/render.h"

namespace om {

IfElsePass::IfElsePass(std::string name, StepList then_steps, StepList else_steps,
                       std::shared_ptr<const PassCondition> condition,
                       std::vector<std::string> requires_keys,
                       std::vector<std::string> provides_keys,
                       std::vector<std::string> invalidates_keys)
    : name_(std::move(name)),
      then_(std::move(then_steps)),
      else_(std::move(else_steps)),
      condition_(std::move(condition)),
      requires_(std::move(requires_keys)),
      provides_(std::move(provides_keys)),
      invalidates_(std::move(invalidates_keys)) {
  // Checked here so run can call condition_ without a null test; make reaches this check too,
  // through make_shared.
  if (condition_ == nullptr) internal_failure("if-else pass without a condition");
}

Result<std::shared_ptr<const IfElsePass>> IfElsePass::make(
    std::string name, StepList then_steps, StepList else_steps,
    std::shared_ptr<const PassCondition> condition, std::vector<std::string> requires_keys,
    std::vector<std::string> provides_keys, std::vector<std::string> invalidates_keys) {
  // The pass itself adds one level: branches of depth 2 and 0 make an if-else of depth 3, which is
  // refused only when that exceeds kMaxNestingDepth.
  if (std::max(steps_depth(then_steps), steps_depth(else_steps)) + 1 > kMaxNestingDepth) {
    return fail(ErrorKind::UnsupportedOperation, "pipelines and branches nest deeper than " +
                                                     std::to_string(kMaxNestingDepth) + " levels");
  }
  return std::make_shared<const IfElsePass>(
      std::move(name), std::move(then_steps), std::move(else_steps), std::move(condition),
      std::move(requires_keys), std::move(provides_keys), std::move(invalidates_keys));
}

std::vector<StepSpan> IfElsePass::branches() const { return {StepSpan(then_), StepSpan(else_)}; }

TResult<ControlFlowPlan> IfElsePass::run(Model& model, PassContext& context) const {
  Result<bool> taken = condition_->call(model, context);
  if (!taken) return tfail(transpiler_error_from_error(std::move(taken).error()));
  // A pass named if-else-x yields the plan if-else-x-then; copy_steps shares the step handles
  // rather than copying the passes.
  if (*taken) return ControlFlowPlan{name_ + "-then", copy_steps(then_)};
  return ControlFlowPlan{name_ + "-else", copy_steps(else_)};
}

std::string IfElsePass::label() const { return if_else_label(*this); }

std::string if_else_label(const IfElsePass& pass) {
  return render_if_else(pass.name(), pass.then_steps(), pass.else_steps());
}

std::string default_if_else_name() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once per thread from eight random_device draws, so names differ between runs and each
  // thread draws from its own generator.
  thread_local std::mt19937 gen([] {
    std::random_device rd;
    std::seed_seq seq{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
    return std::mt19937(seq);
  }());
  std::string out = "if-else-";
  while (out.size() < 18) {
    uint32_t v = static_cast<uint32_t>(gen());
    // Rejecting the top 1/32 of the range leaves 62 equally likely characters.
    if (v >= 0xF8000000u) continue;
    // The top six bits pick the character: 0x9C000000 >> 26 is 39, which is 'n'. The prefix has 8
    // characters, so the loop keeps 10 draws.
    out.push_back(kAlphabet[v >> 26]);
  }
  return out;
}

}  // namespace om
