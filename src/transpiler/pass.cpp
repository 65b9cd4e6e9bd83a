/*
 * Implements the shared step type, the pass labels and the depth measure. Each Pass constructor
 * goes through checked, so every step holds a non-null handle that callers can dereference after a
 * kind check. Nesting depth is measured by following pipelines and the branches that control-flow
 * passes declare. make_pipeline refuses a new pipeline that would exceed kMaxNestingDepth.
 */
#include "transpiler/pass.h"

#include <algorithm>
#include <string>
#include <utility>

#include "transpiler/render.h"

namespace om {

// For example, "fold" gives "orvane_model::fold".
std::string pass_identifier(std::string_view name) {
  std::string out(kPassIdPrefix);
  out.append(name);
  return out;
}

namespace {

std::string labelled(std::string_view sign, std::string_view name) {
  std::string out(sign);
  out.push_back(' ');
  out.append(name);
  return out;
}

template <class P>
Pass::Handle checked(std::shared_ptr<const P> p) {
  if (p == nullptr) internal_failure("a step without a pass");
  return Pass::Handle(std::move(p));
}

// Returns the deepest level reached: from level 0, a pipeline holding a pipeline of plain steps
// measures 2. A control-flow pass counts only through its declared branches, not through plans it
// returns at run time.
int depth_below(StepSpan steps, int level) {
  // Counting stops one past the bound, so a structure of any depth is measured with bounded
  // recursion.
  if (level > kMaxNestingDepth) return level;
  int deepest = level;
  for (const Pass& step : steps) {
    if (const Pipeline* p = step.pipeline()) {
      deepest = std::max(deepest, depth_below(p->steps, level + 1));
    } else if (const ControlFlowPass* cf = step.control_flow()) {
      for (StepSpan branch : cf->branches()) {
        deepest = std::max(deepest, depth_below(branch, level + 1));
      }
    }
    // Stops scanning siblings once past the bound, since no larger value changes the callers'
    // outcome.
    if (deepest > kMaxNestingDepth) break;
  }
  return deepest;
}

}  // namespace

// Each label is the kind's sign, a space and the pass name.
std::string TransformationPass::label() const { return labelled("\u2699\uFE0F", name()); }
std::string AnalysisPass::label() const { return labelled("\U0001F50E", name()); }
std::string MetaAnalysisPass::label() const { return labelled("\U0001F52D", name()); }
std::string ControlFlowPass::label() const { return labelled("\U0001F500", name()); }
std::string CompositePass::label() const { return labelled("\U0001F9E9", name()); }

Pass::Pass(std::shared_ptr<const TransformationPass> p) : handle_(checked(std::move(p))) {}
Pass::Pass(std::shared_ptr<const AnalysisPass> p) : handle_(checked(std::move(p))) {}
Pass::Pass(std::shared_ptr<const MetaAnalysisPass> p) : handle_(checked(std::move(p))) {}
Pass::Pass(std::shared_ptr<const ControlFlowPass> p) : handle_(checked(std::move(p))) {}
Pass::Pass(std::shared_ptr<const CompositePass> p) : handle_(checked(std::move(p))) {}
Pass::Pass(std::shared_ptr<const Pipeline> p) : handle_(checked(std::move(p))) {}

std::string_view Pass::name() const {
  return std::visit(
      [](const auto& p) -> std::string_view {
        using T = std::remove_cvref_t<decltype(*p)>;
        // Pipeline is a plain struct with a name field, while the pass interfaces expose name().
        if constexpr (std::is_same_v<T, Pipeline>)
          return p->name;
        else
          return p->name();
      },
      handle_);
}

std::string Pass::label() const {
  if (const Pipeline* p = pipeline()) return render_pipeline(*p, 0);
  return std::visit(
      [](const auto& p) -> std::string {
        using T = std::remove_cvref_t<decltype(*p)>;
        // This case exists only so that every alternative compiles; pipelines return above.
        if constexpr (std::is_same_v<T, Pipeline>)
          return {};
        else
          return p->label();
      },
      handle_);
}

int steps_depth(StepSpan steps) { return depth_below(steps, 0); }

Result<std::shared_ptr<const Pipeline>> make_pipeline(std::string name, StepList steps) {
  // The new pipeline adds one level, so steps of depth d make a pipeline of depth d + 1.
  if (steps_depth(steps) + 1 > kMaxNestingDepth) {
    return fail(ErrorKind::UnsupportedOperation, "pipelines and branches nest deeper than " +
                                                     std::to_string(kMaxNestingDepth) + " levels");
  }
  return std::make_shared<const Pipeline>(Pipeline{std::move(name), std::move(steps)});
}

}  // namespace om
