/*
 * Binds PyPipeline, a named step list that can grow and be cleared, and the two fixed built-in
 * pipeline classes. It also computes the keys a step list requires, invalidates or provides.
 * Python passes become steps through the pass-extraction functions. The key queries walk the steps
 * through collect_keys, descending into nested pipelines, and return the keys as a sorted,
 * de-duplicated list. add checks the nesting bound before it appends, and passes turns the stored
 * steps back into Python objects. The built-in pipeline classes hold a shared engine pipeline and
 * can only be built and rendered.
 */
#include "python/pipeline.h"

#include <string>
#include <utility>
#include <vector>

#include "binding/args.h"
#include "binding/py_exceptions.h"
#include "binding/pyerr.h"
#include "python/convert.h"
#include "python/pass_extraction.h"
#include "python/transform_steps.h"
#include "transform/builtin_passes.h"
#include "transpiler/render.h"

namespace om::py {

namespace {

// Inserting into a set collapses duplicates, so a key named by several steps appears once.
void insert_keys(KeyList keys, KeySet& out) {
  for (const std::string& k : keys) out.insert(k);
}

// Selects which key list collect_keys gathers; each query is a separate walk over the steps.
enum class KeyQuery : uint8_t { Requires, Invalidates, Provides };

// Steps nest at most kMaxNestingDepth levels (pipelines are refused deeper when built), so the
// recursion is bounded.
void collect_keys(StepSpan steps, KeyQuery q, KeySet& out) {
  for (const Pass& step : steps) {
    switch (step.kind()) {
      // A transformation adds to requires and invalidates but provides nothing.
      case PassKind::Transformation:
        if (q == KeyQuery::Requires) insert_keys(step.transformation()->requires_keys(), out);
        if (q == KeyQuery::Invalidates) insert_keys(step.transformation()->invalidates_keys(), out);
        break;
      // An analysis provides exactly one key, its id, and invalidates nothing.
      case PassKind::Analysis:
        if (q == KeyQuery::Requires) insert_keys(step.analysis()->requires_keys(), out);
        if (q == KeyQuery::Provides) out.insert(std::string(step.analysis()->id()));
        break;
      // A meta-analysis contributes only the one key it provides; it adds nothing to requires or
      // invalidates.
      case PassKind::MetaAnalysis:
        if (q == KeyQuery::Provides) out.insert(std::string(step.meta_analysis()->key()));
        break;
      // Control-flow passes declare all three lists; the nested conditional picks the list for the
      // query.
      case PassKind::ControlFlow: {
        const ControlFlowPass* p = step.control_flow();
        insert_keys(q == KeyQuery::Requires      ? p->requires_keys()
                    : q == KeyQuery::Invalidates ? p->invalidates_keys()
                                                 : p->provides_keys(),
                    out);
        break;
      }
      // A composite provides a single key, while its required and invalidated keys are lists.
      case PassKind::Composite: {
        const CompositePass* p = step.composite();
        if (q == KeyQuery::Requires) insert_keys(p->requires_keys(), out);
        if (q == KeyQuery::Invalidates) insert_keys(p->invalidates_keys(), out);
        if (q == KeyQuery::Provides) out.insert(std::string(p->provides_key()));
        break;
      }
      // Inner steps add to the same set, and nothing is subtracted. For example, an analysis
      // providing "a" followed by a transformation requiring "a" yields both requires {"a"} and
      // provides {"a"}.
      case PassKind::Pipeline:
        collect_keys(step.pipeline()->steps, q, out);
        break;
    }
  }
}

// The list follows the set's ascending order. If creating or appending any string fails, the
// partial list is dropped and the result is empty with the exception set.
PyRef key_list(const KeySet& keys) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const std::string& k : keys) {
    PyRef s = py_text(k);
    if (!s || PyList_Append(list.get(), s.get()) < 0) return {};
  }
  return list;
}

// ---- PyPipeline -------------------------------------------------------------------------------

constexpr ParamList kNew{"PyPipeline", {"name", "steps"}};
constexpr ParamList kAdd{"PyPipeline.add", {"pass"}};

// steps must be a sequence of passes. Unlike PyPassManager, a single pass is not accepted, and the
// first item that fails to convert stops the construction.
PyRef pipeline_new(PyTypeObject* cls, Args args) {
  auto argv = kNew.parse(args);
  if (!argv) return {};
  std::string_view name;
  if (!extract_str(argv[0], "name", name)) return {};
  std::vector<ExtractedPass> passes;
  if (!extract_pass_list(argv[1], "steps", passes)) return {};
  StepList steps;
  if (!passes_to_steps(passes, steps)) return {};
  // The name is copied out of the string view, which points into the argument's text.
  return create_instance(cls, Pipeline{std::string(name), std::move(steps)});
}

PyRef pipeline_name(PyPipelineObject& self) { return py_text(self.value.name); }

PyRef pipeline_requires(PyPipelineObject& self) {
  KeySet keys;
  steps_requires(self.value.steps, keys);
  return key_list(keys);
}
PyRef pipeline_invalidates(PyPipelineObject& self) {
  KeySet keys;
  steps_invalidates(self.value.steps, keys);
  return key_list(keys);
}
PyRef pipeline_provides(PyPipelineObject& self) {
  KeySet keys;
  steps_provides(self.value.steps, keys);
  return key_list(keys);
}

PyRef pipeline_add(PyPipelineObject& self, Args args) {
  auto argv = kAdd.parse(args);
  if (!argv) return {};
  ExtractedPass pass = extract_py_pass(argv[0]);
  auto step = py_pass_to_step(pass);
  if (!step) return {};
  // A pipeline must stay within the nesting bound once it is itself used as a step.
  StepList grown = copy_steps(self.value.steps);
  grown.push_back(std::move(*step));
  // The grown list must leave one level free for this pipeline to be nested as a step. For
  // example, if the bound were 4, a list of depth 3 would pass and a list of depth 4 would be
  // refused.
  if (steps_depth(grown) > kMaxNestingDepth - 1) {
    // make_pipeline on the grown list supplies the error raised here; the pipeline it builds is
    // not kept.
    auto refused = make_pipeline(self.value.name, std::move(grown));
    if (!refused) return raise(std::move(refused).error());
  }
  // Only the new last step is appended, so the steps already stored stay as they were rather than
  // being replaced by their copies.
  self.value.steps.push_back(grown.back());
  return PyRef::none();
}

PyRef pipeline_clear(PyPipelineObject& self) {
  self.value.steps.clear();
  return PyRef::none();
}

// Each stored step becomes a Python object through step_to_python; the first failure discards the
// whole list.
PyRef pipeline_passes(PyPipelineObject& self) {
  PyRef list = PyRef::steal(PyList_New(0));
  if (!list) return {};
  for (const Pass& step : self.value.steps) {
    PyRef obj = step_to_python(step);
    if (!obj || PyList_Append(list.get(), obj.get()) < 0) return {};
  }
  return list;
}

PyRef pipeline_text(PyPipelineObject& self) { return py_text(render_pipeline(self.value, 0)); }

// ---- built-in pipelines -----------------------------------------------------------------------

constexpr ParamList kToBinaryMinNew{"PyToBinaryMinimizationPipeline"};
constexpr ParamList kToUnconsBinNew{"PyToUnconstrainedBinaryPipeline", {"penalty_scaling"}};

// Takes no arguments. Each construction asks to_binary_minimization_pipeline for the engine
// pipeline and stores it shared.
PyRef to_binary_min_new(PyTypeObject* cls, Args args) {
  if (!kToBinaryMinNew.parse(args)) return {};
  return create_instance(cls, BuiltinPipeline(to_binary_minimization_pipeline()));
}

PyRef to_uncons_bin_new(PyTypeObject* cls, Args args) {
  auto argv = kToUnconsBinNew.parse(args);
  if (!argv) return {};
  double scaling = 0.0;
  // penalty_scaling only has to convert to a double; no range is checked before it reaches
  // constrained_to_unconstrained_pipeline.
  if (!extract_f64(argv[0], "penalty_scaling", scaling)) return {};
  return create_instance(cls, BuiltinPipeline(constrained_to_unconstrained_pipeline(scaling)));
}

// Renders the shared engine pipeline from indent 0.
PyRef builtin_pipeline_text(PyBuiltinPipelineObject& self) {
  return py_text(render_pipeline(*self.value, 0));
}

}  // namespace

void steps_requires(StepSpan steps, KeySet& out) { collect_keys(steps, KeyQuery::Requires, out); }
void steps_invalidates(StepSpan steps, KeySet& out) {
  collect_keys(steps, KeyQuery::Invalidates, out);
}
void steps_provides(StepSpan steps, KeySet& out) { collect_keys(steps, KeyQuery::Provides, out); }

// Built once, on the first call. add and clear are the only methods registered with an exclusive
// borrow, since they are the only ones that change the steps.
ClassOf<Pipeline>& py_pipeline_class() {
  static ClassOf<Pipeline>* def = [] {
    auto* d = ClassDef::make<Pipeline>("PyPipeline");
    d->constructor<&pipeline_new>(kNew)
        .method_noargs<&pipeline_name>("name", "Return the configured name.")
        .method_noargs<&pipeline_requires>("requires",
                                           "Return the analyses required by the pipeline.")
        .method_noargs<&pipeline_invalidates>("invalidates",
                                              "Return the analyses invalidated by the pipeline.")
        .method_noargs<&pipeline_provides>("provides",
                                           "Return the analyses produced by the pipeline.")
        .method<&pipeline_add, Borrow::Exclusive>(kAdd,
                                                  "Append one pass to the end of the pipeline.")
        .method_noargs<&pipeline_clear, Borrow::Exclusive>("clear",
                                                           "Remove all steps from the pipeline.")
        .method_noargs<&pipeline_passes>(
            "passes", "Materialize the stored steps back into Python wrapper objects.")
        .str<&pipeline_text>()
        .repr<&pipeline_text>();
    return d;
  }();
  return *def;
}
PyTypeObject* py_pipeline_type() { return type_object(py_pipeline_class()); }
// Builds an instance of PyPipeline itself (never a subclass) from the given name and steps.
PyRef new_py_pipeline(std::string name, StepList steps) {
  return create_instance(type_object_or_fail(py_pipeline_class()),
                         Pipeline{std::move(name), std::move(steps)});
}

// The built-in pipeline classes register only a constructor and str, with no repr and no methods.
ClassOf<BuiltinPipeline>& py_to_binary_minimization_pipeline_class() {
  static ClassOf<BuiltinPipeline>* def = [] {
    auto* d = ClassDef::make<BuiltinPipeline>("PyToBinaryMinimizationPipeline");
    d->constructor<&to_binary_min_new>(kToBinaryMinNew).str<&builtin_pipeline_text>();
    return d;
  }();
  return *def;
}
ClassOf<BuiltinPipeline>& py_to_unconstrained_binary_pipeline_class() {
  static ClassOf<BuiltinPipeline>* def = [] {
    auto* d = ClassDef::make<BuiltinPipeline>("PyToUnconstrainedBinaryPipeline");
    d->constructor<&to_uncons_bin_new>(kToUnconsBinNew).str<&builtin_pipeline_text>();
    return d;
  }();
  return *def;
}
PyTypeObject* py_to_binary_minimization_pipeline_type() {
  return type_object(py_to_binary_minimization_pipeline_class());
}
PyTypeObject* py_to_unconstrained_binary_pipeline_type() {
  return type_object(py_to_unconstrained_binary_pipeline_class());
}

}  // namespace om::py
