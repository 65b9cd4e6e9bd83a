// The pass model: one step type with six kinds, five pass interfaces, pipelines and plans.
//
// Passes are values behind shared handles: immutable once wrapped, shared by every list that
// holds them, never copied. A step (`Pass`) is a kind and one handle; copying a step references
// the same pass once more. Concrete passes are recognised by their type (dynamic_cast on the
// interface), which stands for the `as_any` operation.
//
// Identifiers are "orvane_model::" followed by the hyphenated pass name.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/model.h"
#include "transpiler/artifact.h"
#include "transpiler/context.h"
#include "transpiler/errors.h"

namespace om {

inline constexpr std::string_view kPassIdPrefix = "orvane_model::";
// "orvane_model::" + name.
std::string pass_identifier(std::string_view name);

// Key lists are borrowed from the pass.
using KeyList = std::span<const std::string>;

class Pass;
using StepList = std::vector<Pass>;
using StepSpan = std::span<const Pass>;

// A model rewrite that leaves an artifact for mapping solutions back.
class TransformationPass {
 public:
  virtual ~TransformationPass() = default;
  virtual std::string_view id() const = 0;
  virtual std::string_view name() const = 0;
  virtual KeyList requires_keys() const { return {}; }
  virtual KeyList invalidates_keys() const { return {}; }
  // Rewrites `model` in place (the run's working copy).
  virtual TResult<ErasedArtifact> run(Model& model, PassContext& context) const = 0;
  // "⚙️ {name}".
  virtual std::string label() const;
};

// Computes a result about the model and stores it in the context under its id.
class AnalysisPass {
 public:
  virtual ~AnalysisPass() = default;
  virtual std::string_view name() const = 0;
  // The context key it provides.
  virtual std::string_view id() const = 0;
  virtual KeyList requires_keys() const { return {}; }
  // `snapshot` is a copy of the context taken just before the call; results go into `context`.
  virtual TStatus run(const Model& model, const PassContext& snapshot,
                      PassContext& context) const = 0;
  // "🔎 {name}".
  virtual std::string label() const;
};

// Analyses the steps still to come: `steps` starts with this step and runs to the end of its
// list (not into enclosing lists).
class MetaAnalysisPass {
 public:
  virtual ~MetaAnalysisPass() = default;
  virtual std::string_view name() const = 0;
  virtual std::string_view key() const = 0;
  virtual TStatus run(StepSpan steps, PassContext& context) const = 0;
  // "🔭 {name}".
  virtual std::string label() const;
};

// What a control-flow step decides to run.
struct ControlFlowPlan {
  std::string name;
  StepList steps;
};

class ControlFlowPass {
 public:
  virtual ~ControlFlowPass() = default;
  virtual std::string_view name() const = 0;
  virtual KeyList requires_keys() const { return {}; }
  virtual KeyList provides_keys() const { return {}; }
  virtual KeyList invalidates_keys() const { return {}; }
  // Every list of steps the pass may choose from, for the static check; may be empty.
  virtual std::vector<StepSpan> branches() const { return {}; }
  virtual TResult<ControlFlowPlan> run(Model& model, PassContext& context) const = 0;
  // "🔀 {name}" (the if-else pass renders its tree).
  virtual std::string label() const;
};

// A transformation that also provides one analysis key.
class CompositePass {
 public:
  virtual ~CompositePass() = default;
  virtual std::string_view id() const = 0;
  virtual std::string_view name() const = 0;
  virtual KeyList requires_keys() const { return {}; }
  virtual std::string_view provides_key() const = 0;
  virtual KeyList invalidates_keys() const { return {}; }
  virtual TResult<ErasedArtifact> forward(Model& model, const PassContext& snapshot,
                                          PassContext& context) const = 0;
  // "🧩 {name}".
  virtual std::string label() const;
};

struct Pipeline;

// The numbering is the variant index (Pipeline is 5 here, 3 among record entries).
enum class PassKind : uint8_t {
  Transformation = 0,
  Analysis = 1,
  MetaAnalysis = 2,
  ControlFlow = 3,
  Composite = 4,
  Pipeline = 5,
};

// One step.
class Pass {
 public:
  using Handle =
      std::variant<std::shared_ptr<const TransformationPass>, std::shared_ptr<const AnalysisPass>,
                   std::shared_ptr<const MetaAnalysisPass>, std::shared_ptr<const ControlFlowPass>,
                   std::shared_ptr<const CompositePass>, std::shared_ptr<const Pipeline>>;

  // A null handle is an internal failure.
  Pass(std::shared_ptr<const TransformationPass> p);  // NOLINT: implicit on purpose
  Pass(std::shared_ptr<const AnalysisPass> p);        // NOLINT
  Pass(std::shared_ptr<const MetaAnalysisPass> p);    // NOLINT
  Pass(std::shared_ptr<const ControlFlowPass> p);     // NOLINT
  Pass(std::shared_ptr<const CompositePass> p);       // NOLINT
  Pass(std::shared_ptr<const Pipeline> p);            // NOLINT

  PassKind kind() const { return static_cast<PassKind>(handle_.index()); }
  const Handle& handle() const { return handle_; }
  // The pass of that kind, or nullptr.
  const TransformationPass* transformation() const { return get<0>(); }
  const AnalysisPass* analysis() const { return get<1>(); }
  const MetaAnalysisPass* meta_analysis() const { return get<2>(); }
  const ControlFlowPass* control_flow() const { return get<3>(); }
  const CompositePass* composite() const { return get<4>(); }
  const Pipeline* pipeline() const { return get<5>(); }
  // The pass's name (a pipeline's name for a Pipeline step).
  std::string_view name() const;
  // The display line of a non-pipeline step (its pass's `label`); a Pipeline step gives
  // render_pipeline at indent 0.
  std::string label() const;

 private:
  template <size_t I>
  const typename std::variant_alternative_t<I, Handle>::element_type* get() const {
    auto* p = std::get_if<I>(&handle_);
    return p == nullptr ? nullptr : p->get();
  }
  Handle handle_;
};

// Steps nest through pipelines, branches and plans at most this many levels below the list a run
// starts from, so that the records runs leave are at most kMaxRecordDepth deep (the depth records
// are decoded, copied and walked to). Pipelines and if-else passes deeper than that are refused
// when built; the run, the check and the renderers refuse or cut deeper structures (a plan that
// holds its own pass, say) instead of recursing without bound.
inline constexpr int kMaxNestingDepth = kMaxRecordDepth - 1;

// A named list of steps, shared by handle.
struct Pipeline {
  std::string name;
  StepList steps;
};

// A new shared pipeline; fails (UnsupportedOperation) when the pipeline would nest deeper than
// kMaxNestingDepth (its steps' depth plus one).
Result<std::shared_ptr<const Pipeline>> make_pipeline(std::string name, StepList steps);
// The nesting depth of a list: 0 for a list without pipelines and branches, one more per level.
// Stops counting past kMaxNestingDepth + 1.
int steps_depth(StepSpan steps);

// A copy referencing the same passes once more.
inline StepList copy_steps(StepSpan steps) { return StepList(steps.begin(), steps.end()); }

}  // namespace om
