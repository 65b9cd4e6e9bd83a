// The if-else control-flow pass: asks a condition about the model and the context, then plans one
// of two step lists.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/model.h"
#include "transpiler/pass.h"

namespace om {

// The decision of an if-else pass.
class PassCondition {
 public:
  virtual ~PassCondition() = default;
  virtual Result<bool> call(const Model& model, const PassContext& context) const = 0;
};

class IfElsePass final : public ControlFlowPass {
 public:
  IfElsePass(std::string name, StepList then_steps, StepList else_steps,
             std::shared_ptr<const PassCondition> condition, std::vector<std::string> requires_keys,
             std::vector<std::string> provides_keys, std::vector<std::string> invalidates_keys);
  // The same, shared; refuses branches nested deeper than kMaxNestingDepth (UnsupportedOperation).
  static Result<std::shared_ptr<const IfElsePass>> make(
      std::string name, StepList then_steps, StepList else_steps,
      std::shared_ptr<const PassCondition> condition, std::vector<std::string> requires_keys,
      std::vector<std::string> provides_keys, std::vector<std::string> invalidates_keys);

  std::string_view name() const override { return name_; }
  KeyList requires_keys() const override { return requires_; }
  KeyList provides_keys() const override { return provides_; }
  KeyList invalidates_keys() const override { return invalidates_; }
  // The then steps, then the else steps.
  std::vector<StepSpan> branches() const override;
  // "{name}-then" with the then steps, or "{name}-else" with the else steps; a condition error
  // is External holding it.
  TResult<ControlFlowPlan> run(Model& model, PassContext& context) const override;
  // The tree (if_else_label).
  std::string label() const override;

  const StepList& then_steps() const { return then_; }
  const StepList& else_steps() const { return else_; }
  const std::shared_ptr<const PassCondition>& condition() const { return condition_; }

 private:
  std::string name_;
  StepList then_;
  StepList else_;
  std::shared_ptr<const PassCondition> condition_;
  std::vector<std::string> requires_, provides_, invalidates_;
};

// "if-else-" and ten characters drawn uniformly from letters and digits by the thread's generator.
std::string default_if_else_name();
std::string if_else_label(const IfElsePass& pass);

}  // namespace om
