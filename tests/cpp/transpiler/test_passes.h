// Small passes for the engine tests: each leaves a trace in the model's name, so the order in
// which steps ran can be read back, and each can be told to fail.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transpiler/if_else.h"
#include "transpiler/manager.h"
#include "transpiler/pass.h"

namespace om::testing {

// Copies C strings into owned strings for the requirement and invalidation lists.
inline std::vector<std::string> keys(std::initializer_list<const char*> ks) {
  return std::vector<std::string>(ks.begin(), ks.end());
}

// Appends "|name" to the model name and returns an artifact tagged "tag:name" whose data is the
// name's bytes. When fails is set, it returns that error before touching the model, so a failed
// step leaves no trace.
struct TTransform final : TransformationPass {
  // Every instance shares this id unless a test changes it.
  std::string id_ = "test::transform";
  std::string name_;
  std::vector<std::string> requires_, invalidates_;
  std::optional<TranspilerError> fails;

  std::string_view id() const override { return id_; }
  std::string_view name() const override { return name_; }
  KeyList requires_keys() const override { return requires_; }
  KeyList invalidates_keys() const override { return invalidates_; }
  TResult<ErasedArtifact> run(Model& model, PassContext&) const override {
    if (fails) return tfail(*fails);
    model.name += "|" + name_;
    return ErasedArtifact{"tag:" + name_, ArtifactBytes(name_.begin(), name_.end())};
  }
};

// Stores the model name under its own id in the context and never changes the model.
struct TAnalysis final : AnalysisPass {
  std::string name_, id_;
  std::vector<std::string> requires_;
  std::optional<TranspilerError> fails;
  // What the snapshot held under the pass's own key when the pass ran (null: nothing).
  mutable std::shared_ptr<const std::string> seen_in_snapshot;

  std::string_view name() const override { return name_; }
  std::string_view id() const override { return id_; }
  KeyList requires_keys() const override { return requires_; }
  TStatus run(const Model& model, const PassContext& snapshot,
              PassContext& context) const override {
    if (fails) return tfail(*fails);
    auto before = snapshot.get<std::string>(id_);
    // An absent entry leaves this null; a present one keeps the snapshot's string alive for later
    // inspection.
    seen_in_snapshot = before ? *before : nullptr;
    context.insert(id_, AnalysisValue::make<std::string>(model.name));
    // The snapshot must not see the value just stored.
    if (snapshot.get<std::string>(id_).has_value() != (seen_in_snapshot != nullptr)) {
      return tfail(TranspilerError::external_text("snapshot changed under the analysis"));
    }
    return {};
  }
};

// Records the names of the steps it receives, then marks its key with an EmptyMarker value.
struct TMeta final : MetaAnalysisPass {
  std::string name_, key_;
  mutable std::vector<std::string> seen;  // names of the steps it was given
  std::string_view name() const override { return name_; }
  std::string_view key() const override { return key_; }
  TStatus run(StepSpan steps, PassContext& context) const override {
    // Cleared first so that a pass reused across runs reports only its latest list.
    seen.clear();
    for (const Pass& s : steps) seen.emplace_back(s.name());
    context.insert(key_, AnalysisValue::make<EmptyMarker>({}));
    return {};
  }
};

// Appends its name to the model, stores 1.0 under its provided key, and returns an artifact with
// empty data.
struct TComposite final : CompositePass {
  std::string id_ = "test::composite";
  std::string name_, provides_;
  std::vector<std::string> requires_, invalidates_;
  std::optional<TranspilerError> fails;
  std::string_view id() const override { return id_; }
  std::string_view name() const override { return name_; }
  KeyList requires_keys() const override { return requires_; }
  std::string_view provides_key() const override { return provides_; }
  KeyList invalidates_keys() const override { return invalidates_; }
  TResult<ErasedArtifact> forward(Model& model, const PassContext&,
                                  PassContext& context) const override {
    if (fails) return tfail(*fails);
    model.name += "|" + name_;
    context.insert(provides_, AnalysisValue::make<double>(1.0));
    return ErasedArtifact{"tag:" + name_, {}};
  }
};

// A control-flow pass without branches (as passes written in Python are): returns a fixed plan.
struct TFlow final : ControlFlowPass {
  // plan_name and plan are left empty by flow(), so those passes return an unnamed plan with no
  // steps.
  std::string name_;
  std::vector<std::string> requires_, provides_, invalidates_;
  std::string plan_name;
  StepList plan;
  std::optional<TranspilerError> fails;
  std::string_view name() const override { return name_; }
  KeyList requires_keys() const override { return requires_; }
  KeyList provides_keys() const override { return provides_; }
  KeyList invalidates_keys() const override { return invalidates_; }
  TResult<ControlFlowPlan> run(Model&, PassContext&) const override {
    if (fails) return tfail(*fails);
    // A copy of the stored plan is returned on every run.
    return ControlFlowPlan{plan_name, copy_steps(plan)};
  }
};

struct TCondition final : PassCondition {
  std::function<Result<bool>(const Model&, const PassContext&)> fn;
  // Forwards to fn; fn must be set before the condition is called.
  Result<bool> call(const Model& m, const PassContext& c) const override { return fn(m, c); }
};

// Each call builds a new pass object; reusing the returned handle reuses that object.
inline Pass transform(std::string name, std::vector<std::string> req = {},
                      std::vector<std::string> inv = {}) {
  auto p = std::make_shared<TTransform>();
  p->name_ = std::move(name);
  p->requires_ = std::move(req);
  p->invalidates_ = std::move(inv);
  return Pass(std::shared_ptr<const TransformationPass>(std::move(p)));
}
// Builds a transformation that always returns err and never changes the model.
inline Pass failing_transform(std::string name, TranspilerError err) {
  auto p = std::make_shared<TTransform>();
  p->name_ = std::move(name);
  p->fails = std::move(err);
  return Pass(std::shared_ptr<const TransformationPass>(std::move(p)));
}
// The id is the context key the analysis writes, and the key a check counts as provided.
inline Pass analysis(std::string name, std::string id, std::vector<std::string> req = {}) {
  auto p = std::make_shared<TAnalysis>();
  p->name_ = std::move(name);
  p->id_ = std::move(id);
  p->requires_ = std::move(req);
  return Pass(std::shared_ptr<const AnalysisPass>(std::move(p)));
}
// Requires and invalidates default to none; provides names the single key it stores.
inline Pass composite(std::string name, std::string provides, std::vector<std::string> req = {},
                      std::vector<std::string> inv = {}) {
  auto p = std::make_shared<TComposite>();
  p->name_ = std::move(name);
  p->provides_ = std::move(provides);
  p->requires_ = std::move(req);
  p->invalidates_ = std::move(inv);
  return Pass(std::shared_ptr<const CompositePass>(std::move(p)));
}
// All three key lists must be given explicitly.
inline Pass flow(std::string name, std::vector<std::string> req, std::vector<std::string> prov,
                 std::vector<std::string> inv) {
  auto p = std::make_shared<TFlow>();
  p->name_ = std::move(name);
  p->requires_ = std::move(req);
  p->provides_ = std::move(prov);
  p->invalidates_ = std::move(inv);
  return Pass(std::shared_ptr<const ControlFlowPass>(std::move(p)));
}
// Wraps the steps in a named pipeline whose record shows as P(name)[...].
inline Pass pipeline(std::string name, StepList steps) {
  return Pass(std::make_shared<const Pipeline>(Pipeline{std::move(name), std::move(steps)}));
}
// The condition always returns value, and all three key lists are empty. The pointer is returned
// so that tests can nest it and wrap it with step().
inline std::shared_ptr<const IfElsePass> if_else(std::string name, StepList then_steps,
                                                 StepList else_steps, bool value) {
  auto cond = std::make_shared<TCondition>();
  cond->fn = [value](const Model&, const PassContext&) -> Result<bool> { return value; };
  return std::make_shared<const IfElsePass>(
      std::move(name), std::move(then_steps), std::move(else_steps), std::move(cond),
      std::vector<std::string>{}, std::vector<std::string>{}, std::vector<std::string>{});
}
// Stores an if-else in the control-flow slot of a Pass.
inline Pass step(std::shared_ptr<const IfElsePass> p) {
  return Pass(std::shared_ptr<const ControlFlowPass>(std::move(p)));
}

// The shape of a record as text: "T(name) A(name) P(name)[...] C(pass,name)[...] X(name) M(name)".
inline std::string shape(const TransformationRecord& record) {
  // Entries are joined by single spaces, and pipeline and control-flow entries recurse into their
  // nested record. An empty record gives an empty string, which produces forms such as P(p)[].
  std::string out;
  for (const PassEntry& e : record.entries) {
    if (!out.empty()) out += ' ';
    switch (e.kind) {
      case EntryKind::Transform:
        out += "T(" + e.pass_name + ")";
        break;
      case EntryKind::Analysis:
        out += "A(" + e.pass_name + ")";
        break;
      case EntryKind::MetaAnalysis:
        out += "M(" + e.pass_name + ")";
        break;
      case EntryKind::Composite:
        out += "X(" + e.pass_name + ")";
        break;
      case EntryKind::Pipeline:
        out += "P(" + e.name + ")[" + shape(*e.record) + "]";
        break;
      case EntryKind::ControlFlow:
        // e.pass_name is the pass's name and e.name is the name of the plan it chose, as in
        // C(ie,ie-then).
        out += "C(" + e.pass_name + "," + e.name + ")[" + shape(*e.record) + "]";
        break;
    }
  }
  return out;
}

}  // namespace om::testing
