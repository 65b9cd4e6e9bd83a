/*
 * Implements the two manager operations as recursions over step lists that carry a depth. check_at
 * walks the steps without running them, keeping a set of satisfied context keys that each kind
 * adds to or removes from, and it intersects what the branches of a control-flow pass leave.
 * run_at executes the steps against the model and context and appends one record entry per
 * completed step. Nested pipelines and plans go through run_nested, which records what completed
 * even on failure. Both recursions refuse to go deeper than kMaxNestingDepth.
 */
#include "transpiler/manager.h"

#include <utility>

namespace om {

namespace {

using CheckResult = Expected<void, RunFailure>;

// Packs an error with the record built so far; the check always passes nullopt.
Unexpected<RunFailure> run_failure(TranspilerError err,
                                   std::optional<TransformationRecord> record) {
  return Unexpected<RunFailure>(RunFailure{std::move(err), std::move(record)});
}

// Steps nested past the bound are refused rather than followed (a control-flow pass written in
// Python may return a plan that holds itself).
TranspilerError too_deep() {
  return TranspilerError::external(OrvaneModelError::transformation(
      "steps nested deeper than " + std::to_string(kMaxNestingDepth) + " levels", nullptr));
}

// The check's own failures travel as External holding the program error, without record.
Unexpected<RunFailure> check_failure(const TranspilerError& err) {
  // The error is flattened to its text inside a program error, which is then boxed again as
  // External.
  return run_failure(TranspilerError::external(error_from_transpiler_error(err)), std::nullopt);
}

// Stops at the first missing key, in the order the pass declares them.
CheckResult check_keys(std::string_view pass_name, KeyList requires_keys,
                       const SatisfiedSet& satisfied) {
  for (const std::string& key : requires_keys) {
    if (!satisfied.contains(key)) {
      return check_failure(TranspilerError::unsatisfied_requirement(std::string(pass_name), key));
    }
  }
  return {};
}

void remove_keys(KeyList keys, SatisfiedSet& satisfied) {
  for (const std::string& key : keys) satisfied.erase(key);
}

// depth counts the nested lists below the starting list; satisfied is updated in place, so keys
// flow on to later steps.
CheckResult check_at(StepSpan steps, SatisfiedSet& satisfied, int depth) {
  if (depth > kMaxNestingDepth) return check_failure(too_deep());
  for (const Pass& step : steps) {
    switch (step.kind()) {
      case PassKind::Transformation: {
        const TransformationPass& p = *step.transformation();
        OM_ETRY(check_keys(p.name(), p.requires_keys(), satisfied));
        // A transformation provides nothing here; it only drops the keys it invalidates.
        remove_keys(p.invalidates_keys(), satisfied);
        break;
      }
      case PassKind::Analysis: {
        const AnalysisPass& p = *step.analysis();
        OM_ETRY(check_keys(p.name(), p.requires_keys(), satisfied));
        // An analysis provides its id as the key.
        satisfied.emplace(p.id());
        break;
      }
      case PassKind::MetaAnalysis:
        // A meta-analysis provides its key without any requirement check.
        satisfied.emplace(step.meta_analysis()->key());
        break;
      case PassKind::ControlFlow: {
        const ControlFlowPass& p = *step.control_flow();
        std::vector<StepSpan> branches = p.branches();
        // With no branches to inspect, the pass's declared requires, invalidates and provides keys
        // stand in for its steps.
        if (branches.empty()) {
          OM_ETRY(check_keys(p.name(), p.requires_keys(), satisfied));
          remove_keys(p.invalidates_keys(), satisfied);
          for (const std::string& key : p.provides_keys()) satisfied.insert(key);
          break;
        }
        std::optional<SatisfiedSet> common;
        for (StepSpan branch : branches) {
          // Each branch starts from its own copy of the keys, so the effects of one branch do not
          // leak into another.
          SatisfiedSet copy = satisfied;
          CheckResult r = check_at(branch, copy, depth + 1);
          if (!r) {
            // Each if-else level wraps the inner failure once more.
            OrvaneModelError wrapped = error_from_run_failure(std::move(r).error());
            return run_failure(TranspilerError::external(std::move(wrapped)), std::nullopt);
          }
          if (!common) {
            common = std::move(copy);
          } else {
            // Only keys that every branch leaves satisfied survive: then leaving {a, b} and else
            // leaving {b, c} gives {b}. The pass's declared keys are not consulted on this path.
            std::erase_if(*common, [&](const std::string& k) { return !copy.contains(k); });
          }
        }
        satisfied = std::move(*common);
        break;
      }
      case PassKind::Composite: {
        const CompositePass& p = *step.composite();
        OM_ETRY(check_keys(p.name(), p.requires_keys(), satisfied));
        // Invalidation comes before the provided key is added, so a composite that lists its own
        // key among the invalidated ones still provides it.
        remove_keys(p.invalidates_keys(), satisfied);
        satisfied.emplace(p.provides_key());
        break;
      }
      case PassKind::Pipeline:
        // Unlike a branch, a pipeline shares the enclosing set, so keys it provides stay satisfied
        // after it.
        OM_ETRY(check_at(step.pipeline()->steps, satisfied, depth + 1));
        break;
    }
  }
  return {};
}

using RunResult = Expected<TransformationRecord, RunFailure>;

RunResult run_at(Model& model, StepSpan steps, PassContext& context, int depth);

// Runs a nested list; the enclosing entry is appended whatever happens, holding what completed.
template <class MakeEntry>
Expected<void, RunFailure> run_nested(Model& model, StepSpan steps, PassContext& context, int depth,
                                      TransformationRecord& record, MakeEntry&& make_entry) {
  // Refused before the level is entered, like a step that failed itself: no entry, so every
  // record a run returns stays within kMaxRecordDepth.
  if (depth + 1 > kMaxNestingDepth) return run_failure(too_deep(), std::move(record));
  // On success the nested record becomes the entry. On failure the partial record (or an empty
  // one) is wrapped the same way, so the returned record nests down to the failing step.
  RunResult nested = run_at(model, steps, context, depth + 1);
  if (nested) {
    record.entries.push_back(make_entry(std::move(nested).value()));
    return {};
  }
  RunFailure failure = std::move(nested).error();
  TransformationRecord partial =
      failure.record ? std::move(*failure.record) : TransformationRecord{};
  record.entries.push_back(make_entry(std::move(partial)));
  return run_failure(std::move(failure.error), std::move(record));
}

RunResult run_at(Model& model, StepSpan steps, PassContext& context, int depth) {
  TransformationRecord record;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Pass& step = steps[i];
    switch (step.kind()) {
      case PassKind::Transformation: {
        const TransformationPass& p = *step.transformation();
        TResult<ErasedArtifact> artifact = p.run(model, context);
        if (!artifact) return run_failure(std::move(artifact).error(), std::move(record));
        record.entries.push_back(PassEntry::transform(std::string(p.id()), std::string(p.name()),
                                                      std::move(artifact).value()));
        // Invalidation follows the entry, after a successful run; a failed transformation
        // invalidates nothing.
        context.invalidate(p.invalidates_keys());
        break;
      }
      case PassKind::Analysis: {
        const AnalysisPass& p = *step.analysis();
        // The snapshot is taken before the call, so the pass reads the context as it stood while
        // writing into the live one.
        const PassContext snapshot = context;
        TStatus r = p.run(model, snapshot, context);
        if (!r) return run_failure(std::move(r).error(), std::move(record));
        record.entries.push_back(PassEntry::analysis(std::string(p.name())));
        break;
      }
      case PassKind::MetaAnalysis: {
        const MetaAnalysisPass& p = *step.meta_analysis();
        // subspan(i) starts at this step and ends with the current list; it never reaches
        // enclosing lists.
        TStatus r = p.run(steps.subspan(i), context);
        if (!r) return run_failure(std::move(r).error(), std::move(record));
        record.entries.push_back(PassEntry::meta_analysis(std::string(p.name())));
        break;
      }
      case PassKind::ControlFlow: {
        const ControlFlowPass& p = *step.control_flow();
        TResult<ControlFlowPlan> plan = p.run(model, context);
        if (!plan) return run_failure(std::move(plan).error(), std::move(record));
        ControlFlowPlan taken = std::move(plan).value();
        std::string pass_name(p.name());
        // The lambda moves pass_name and taken.name. run_nested calls it once on either path, so
        // each is moved from only once.
        auto r = run_nested(model, taken.steps, context, depth, record,
                            [&](TransformationRecord nested) {
                              return PassEntry::control_flow(
                                  std::move(pass_name), std::move(taken.name), std::move(nested));
                            });
        // The failure already carries the record with this step's entry, so it is passed on as it
        // is.
        if (!r) return Unexpected<RunFailure>(std::move(r).error());
        break;
      }
      case PassKind::Composite: {
        const CompositePass& p = *step.composite();
        const PassContext snapshot = context;
        TResult<ErasedArtifact> artifact = p.forward(model, snapshot, context);
        if (!artifact) return run_failure(std::move(artifact).error(), std::move(record));
        record.entries.push_back(PassEntry::composite(std::string(p.id()), std::string(p.name()),
                                                      std::move(artifact).value()));
        context.invalidate(p.invalidates_keys());
        break;
      }
      case PassKind::Pipeline: {
        const Pipeline& p = *step.pipeline();
        auto r =
            run_nested(model, p.steps, context, depth, record, [&](TransformationRecord nested) {
              return PassEntry::pipeline(p.name, std::move(nested));
            });
        if (!r) return Unexpected<RunFailure>(std::move(r).error());
        break;
      }
    }
  }
  return record;
}

}  // namespace

Expected<void, RunFailure> check_requirements(StepSpan steps, SatisfiedSet& satisfied) {
  // The caller supplies the keys already satisfied; on success the set holds the keys left after
  // the last step.
  return check_at(steps, satisfied, 0);
}

Expected<TransformationRecord, RunFailure> run_steps(Model& model, StepSpan steps,
                                                     PassContext& context) {
  return run_at(model, steps, context, 0);
}

}  // namespace om
