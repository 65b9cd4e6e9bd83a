// The output of a manager run, the record with its search, backward mapping and encoding, the
// entry classes and the artifact class. Nothing here hands out a view: every value leaving these
// classes is a copy.
#include "python/transform_record.h"

#include <optional>
#include <string>
#include <utility>

#include "binding/py_exceptions.h"
#include "binding/pyerr.h"
#include "binding/result.h"
#include "python/convert.h"
#include "python/encoding_args.h"
#include "python/model.h"
#include "python/solution.h"
#include "python/transform_context.h"
#include "python/transform_steps.h"
#include "transpiler/record.h"
#include "transpiler/registry.h"
#include "transpiler/text_case.h"

namespace om::py {

// ---- raising engine errors --------------------------------------------------------------------

PyRef raise_transpiler_error(const TranspilerError& err) {
  // Returns the empty result of `raise`, which every caller in this file returns straight on as
  // its own failure value.
  return raise(error_from_transpiler_error(err));
}

PyRef raise_run_failure(RunFailure failure) {
  // The partial record is moved out of the failure first, so it can be wrapped and attached to the
  // exception once that exception object exists.
  std::optional<TransformationRecord> partial = std::move(failure.record);
  // Only the error's text reaches the Python error; the second argument is left null.
  PyErrValue err = into_py_err(OrvaneModelError::transformation(failure.error.text(), nullptr));
  // With no partial record there is nothing to attach, so the error is raised as it is.
  if (!partial) return raise(std::move(err));
  // The error is turned into an exception object without raising it, so the `record` attribute can
  // be set first; an empty object ends the call with an empty result.
  PyRef exc = std::move(err).into_object();
  if (!exc) return {};
  // The attribute is a courtesy: failing to set it must not replace the run's error.
  PyRef rec = new_py_transformation_record(std::move(*partial));
  // The exception is not yet the raised one, so PyErr_Clear here drops only an error from wrapping
  // the record or setting the attribute, and never drops the run's error.
  if (!rec || PyObject_SetAttrString(exc.get(), "record", rec.get()) < 0) PyErr_Clear();
  // PyErr_SetRaisedException takes over the reference, so the PyRef gives up ownership with
  // release.
  PyErr_SetRaisedException(exc.release());
  return {};
}

namespace {

// Copies the bytes into a new Python bytes object; a null result from allocation becomes an empty
// PyRef, with the exception left set.
PyRef bytes_of(std::span<const uint8_t> data) {
  return PyRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                                static_cast<Py_ssize_t>(data.size())));
}

// ---- PyTransformationRecord -------------------------------------------------------------------

constexpr ParamList kFind{"PyTransformationRecord.find", {"query", "exact"}};
// Argument order in each list fixes the index into `argv`; only `encode` gives defaults (compress
// True, level 3), so every argument of find, backward and decode has no default.
constexpr ParamList kBackward{"PyTransformationRecord.backward", {"solution"}};
constexpr ParamList kEncode{"PyTransformationRecord.encode",
                            {{"compress", "True"}, {"level", "3"}}};
constexpr ParamList kDecode{"PyTransformationRecord.decode", {"data"}};

// Builds a new list holding a fresh entry object for each entry, each over a clone, so changing
// the list or its entries never touches the record. If an entry fails, the partly filled list is
// released with the empty slots it still has.
PyRef record_entries(PyTransformationRecordObject& self) {
  const auto& entries = self.value.entries;
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(entries.size())));
  if (!list) return {};
  for (size_t i = 0; i < entries.size(); ++i) {
    PyRef e = new_py_pass_entry(clone_entry(entries[i]));
    if (!e) return {};
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), e.release());
  }
  return list;
}

// Looks up one entry by query and returns a clone of it; an empty query and a search with no hit
// both raise the transpiler query error.
PyRef record_find(PyTransformationRecordObject& self, Args args) {
  auto argv = kFind.parse(args);
  if (!argv) return {};
  std::string_view query;
  bool exact = false;
  // `exact` starts as false before extraction, and either extraction failure leaves its TypeError
  // set.
  if (!extract_str(argv[0], "query", query) || !extract_bool(argv[1], "exact", exact)) return {};
  // The empty query is rejected before either search runs, and it carries no query text.
  if (query.empty()) {
    return raise_transpiler_error(TranspilerError::query_failed("must not be empty", std::nullopt));
  }
  const PassEntry* hit = nullptr;
  if (exact) {
    hit = find_entry_exact(self.value, query);
    if (hit == nullptr) {
      return raise_transpiler_error(
          TranspilerError::query_failed("no exact entry match found", std::string(query)));
    }
  } else {
    // The partial search gets the query lowered with unicode_lower, so `"Foo"` and `"foo"` are
    // looked up the same way.
    hit = find_entry_partial(self.value, unicode_lower(query));
    if (hit == nullptr) {
      return raise_transpiler_error(
          TranspilerError::query_failed("no partial entry match found", std::string(query)));
    }
  }
  // The hit points into this record, so a clone is wrapped rather than the entry itself.
  return new_py_pass_entry(clone_entry(*hit));
}

// Maps a solution back through every step of the record and returns it as a new solution object;
// the argument is left unchanged.
PyRef record_backward(PyTransformationRecordObject& self, Args args) {
  auto argv = kBackward.parse(args);
  if (!argv) return {};
  PyObject* obj = argv[0];
  // downcast_py_solution leaves its own error set; the note then names the `solution` argument.
  if (!downcast_py_solution(obj)) {
    add_param_note("solution");
    return {};
  }
  // The shared borrow is held only while the handle is copied; the guard is released at the end of
  // the block, before the mapping runs.
  SolutionHandle cell;
  {
    auto* sol = PySolutionObject::cast(obj);
    BorrowGuard guard;
    if (!guard.acquire(sol->borrow, Borrow::Shared)) return {};
    cell = sol->value;
  }
  // The solution is copied out of the handle, so the mapping works on its own value and the
  // caller's object stays as it was.
  Solution copy = *cell.read();
  TResult<Solution> mapped = backward_through_record(self.value, std::move(copy));
  // A mapping failure is raised as the transpiler error, with no partial result.
  if (!mapped) return raise_transpiler_error(mapped.error());
  return new_py_solution(std::move(mapped).value());
}

// Serialises the record, compressed by default at level 3, and returns the bytes as a new bytes
// object.
PyRef record_encode(PyTransformationRecordObject& self, Args args) {
  EncodeArgs enc;
  if (!parse_encode_args(kEncode, args, enc)) return {};
  Result<pb::Bytes> bytes = encode_transformation_record(self.value, enc.compress, enc.level);
  // An encoding failure is raised from its Result error.
  if (!bytes) return raise(std::move(bytes).error());
  return py_bytes(*bytes);
}

// A class method: the class argument is not used, and the decoded record always becomes a plain
// PyTransformationRecord.
PyRef record_decode(PyTypeObject*, Args args) {
  auto argv = kDecode.parse(args);
  if (!argv) return {};
  std::string_view data;
  // The view points into the caller's bytes object, which the arguments keep alive for the whole
  // call.
  if (!extract_bytes(argv[0], "data", data)) return {};
  return return_decoded(decode_transformation_record_enveloped(byte_view(data)),
                        &new_py_transformation_record);
}

// ---- PyTransformationOutput -------------------------------------------------------------------

PyRef output_model(PyTransformationOutputObject& self) {
  // Each read of `model` clones the stored model, so every access gives a new, independent model
  // object.
  return new_py_model(py_model_from_model(clone_model(self.value.model)));
}
PyRef output_record(PyTransformationOutputObject& self) {
  // Each read gives a new record object over a clone.
  return new_py_transformation_record(clone_record(self.value.record));
}
PyRef output_context(PyTransformationOutputObject& self) {
  // Each read builds a new context object over a copy of the stored context.
  return new_py_pass_context_copy(self.value.context);
}

// ---- entries ----------------------------------------------------------------------------------

constexpr ParamList kTransformNew{"Transform", {"pass_id", "pass_name", "artifact"}};
// Analysis and MetaAnalysis each take only a pass name; Pipeline and ControlFlow take a record
// that is cloned in.
constexpr ParamList kAnalysisNew{"Analysis", {"pass_name"}};
constexpr ParamList kMetaAnalysisNew{"MetaAnalysis", {"pass_name"}};
constexpr ParamList kPipelineNew{"Pipeline", {"name", "record"}};
constexpr ParamList kControlFlowNew{"ControlFlow", {"pass_name", "name", "record"}};
constexpr ParamList kCompositeNew{"Composite", {"pass_id", "pass_name", "artifact"}};

using PyPassEntryObject = Instance<PassEntry>;

// Copies the view into an owned string, so the value stays valid after the argument object goes
// away.
bool extract_string(PyObject* obj, const char* param, std::string& out) {
  std::string_view s;
  if (!extract_str(obj, param, s)) return false;
  out.assign(s);
  return true;
}

// Accepts an instance of the artifact class or a subclass, then copies its value under a shared
// borrow; either failure leaves its error set with a note naming `param`.
bool extract_erased_artifact(PyObject* obj, const char* param, ErasedArtifact& out) {
  if (!is_instance_of(obj, py_erased_artifact_class())) {
    raise_not_instance(obj, "PyErasedArtifact");
    add_param_note(param);
    return false;
  }
  auto* inst = PyErasedArtifactObject::cast(obj);
  BorrowGuard guard;
  // The shared borrow fails while another holder has the object exclusively; the note still names
  // the argument.
  if (!guard.acquire(inst->borrow, Borrow::Shared)) {
    add_param_note(param);
    return false;
  }
  out = inst->value;
  return true;
}

// Same shape as the artifact extraction, but the record is copied with clone_record rather than by
// plain assignment.
bool extract_transformation_record(PyObject* obj, const char* param, TransformationRecord& out) {
  if (!is_instance_of(obj, py_transformation_record_class())) {
    raise_not_instance(obj, "PyTransformationRecord");
    add_param_note(param);
    return false;
  }
  auto* inst = PyTransformationRecordObject::cast(obj);
  BorrowGuard guard;
  if (!guard.acquire(inst->borrow, Borrow::Shared)) {
    add_param_note(param);
    return false;
  }
  out = clone_record(inst->value);
  return true;
}

// The two entry kinds made of a pass identifier, a pass name and an artifact.
template <const auto& Params, PassEntry (*Make)(std::string, std::string, ErasedArtifact)>
PyRef artifact_entry_new(PyTypeObject* cls, Args args) {
  // Every one of the three arguments must extract; any failure returns empty with that argument's
  // error and note set.
  auto argv = Params.parse(args);
  if (!argv) return {};
  std::string id, name;
  ErasedArtifact artifact;
  if (!extract_string(argv[0], "pass_id", id) || !extract_string(argv[1], "pass_name", name) ||
      !extract_erased_artifact(argv[2], "artifact", artifact)) {
    return {};
  }
  // `cls` may be a subclass, and the instance is built with that class.
  return create_instance(cls, Make(std::move(id), std::move(name), std::move(artifact)));
}
PyRef transform_new(PyTypeObject* cls, Args args) {
  // Transform and Composite share one constructor body and differ only in the parameter list and
  // the PassEntry maker.
  return artifact_entry_new<kTransformNew, &PassEntry::transform>(cls, args);
}
PyRef composite_new(PyTypeObject* cls, Args args) {
  return artifact_entry_new<kCompositeNew, &PassEntry::composite>(cls, args);
}
PyRef analysis_new(PyTypeObject* cls, Args args) {
  auto argv = kAnalysisNew.parse(args);
  if (!argv) return {};
  std::string name;
  if (!extract_string(argv[0], "pass_name", name)) return {};
  return create_instance(cls, PassEntry::analysis(std::move(name)));
}
PyRef meta_analysis_new(PyTypeObject* cls, Args args) {
  auto argv = kMetaAnalysisNew.parse(args);
  if (!argv) return {};
  std::string name;
  if (!extract_string(argv[0], "pass_name", name)) return {};
  return create_instance(cls, PassEntry::meta_analysis(std::move(name)));
}
PyRef pipeline_entry_new(PyTypeObject* cls, Args args) {
  auto argv = kPipelineNew.parse(args);
  if (!argv) return {};
  std::string name;
  TransformationRecord record;
  if (!extract_string(argv[0], "name", name) ||
      !extract_transformation_record(argv[1], "record", record)) {
    return {};
  }
  return create_instance(cls, PassEntry::pipeline(std::move(name), std::move(record)));
}
PyRef control_flow_new(PyTypeObject* cls, Args args) {
  auto argv = kControlFlowNew.parse(args);
  if (!argv) return {};
  std::string pass_name, name;
  TransformationRecord record;
  if (!extract_string(argv[0], "pass_name", pass_name) || !extract_string(argv[1], "name", name) ||
      !extract_transformation_record(argv[2], "record", record)) {
    return {};
  }
  return create_instance(
      cls, PassEntry::control_flow(std::move(pass_name), std::move(name), std::move(record)));
}

// Every kind prints its pass name except Pipeline, which prints its `name`; for example an
// analysis with pass name "x" prints `AnalysisEntry(x)`.
PyRef entry_str(PyPassEntryObject& self) {
  const PassEntry& e = self.value;
  switch (e.kind) {
    case EntryKind::Transform:
      return py_text("TransformEntry(" + e.pass_name + ")");
    case EntryKind::Analysis:
      return py_text("AnalysisEntry(" + e.pass_name + ")");
    case EntryKind::MetaAnalysis:
      return py_text("MetaAnalysisEntry(" + e.pass_name + ")");
    case EntryKind::Pipeline:
      return py_text("PipelineEntry(" + e.name + ")");
    case EntryKind::ControlFlow:
      return py_text("ControlFlowEntry(" + e.pass_name + ")");
    case EntryKind::Composite:
      return py_text("CompositeEntry(" + e.pass_name + ")");
  }
  // Reached only for a kind value outside the six listed.
  internal_failure("unknown entry kind");
}

PyRef entry_pass_id(PyPassEntryObject& self) { return py_text(self.value.pass_id); }
PyRef entry_pass_name(PyPassEntryObject& self) { return py_text(self.value.pass_name); }
PyRef entry_name(PyPassEntryObject& self) { return py_text(self.value.name); }
PyRef entry_artifact(PyPassEntryObject& self) {
  // The artifact is copied into the new object, so the entry keeps its own value.
  return new_py_erased_artifact(self.value.artifact);
}
PyRef entry_record(PyPassEntryObject& self) {
  // Only Pipeline and ControlFlow register the `record` getter, and their entries are expected to
  // carry a nested record; a null one is an internal failure rather than a Python error.
  if (self.value.record == nullptr) internal_failure("entry without its nested record");
  return new_py_transformation_record(clone_record(*self.value.record));
}

// Builds one variant class deriving from PyPassEntry. `__match_args__` lists the fields in order
// so Python's positional class patterns work, e.g. `case PyPassEntry.Transform(i, n, a)`, and a
// getter is added for each listed field only.
ClassOf<PassEntry>& make_variant(const char* name, const char* qualname,
                                 std::initializer_list<const char*> fields) {
  auto* d = ClassDef::make<PassEntry>(name);
  d->base<&py_pass_entry_class>();
  // The names are copied into a vector because the initializer_list's array does not outlive this
  // call, while the lambda below keeps them.
  std::vector<const char*> names(fields);
  d->class_attr("__match_args__", [names] {
    PyRef t = PyRef::steal(PyTuple_New(static_cast<Py_ssize_t>(names.size())));
    if (!t) return PyRef();
    for (size_t i = 0; i < names.size(); ++i) {
      PyObject* s = PyUnicode_FromString(names[i]);
      // On failure the partly filled tuple is released by the PyRef, and the unicode error is left
      // set.
      if (s == nullptr) return PyRef();
      PyTuple_SET_ITEM(t.get(), static_cast<Py_ssize_t>(i), s);
    }
    return t;
  });
  // `__qualname__` presents each variant as nested in PyPassEntry, matching the class attributes
  // set on the base.
  d->class_attr("__qualname__",
                [qualname] { return PyRef::steal(PyUnicode_FromString(qualname)); });
  // Field names other than the five handled get no getter.
  for (const char* f : names) {
    std::string_view field(f);
    if (field == "pass_id") d->getter<&entry_pass_id>("pass_id");
    if (field == "pass_name") d->getter<&entry_pass_name>("pass_name");
    if (field == "name") d->getter<&entry_name>("name");
    if (field == "artifact") d->getter<&entry_artifact>("artifact");
    if (field == "record") d->getter<&entry_record>("record");
  }
  return *d;
}

ClassOf<PassEntry>& transform_class() {
  // The class is defined once, on the first call, through a function-local static; later calls
  // return the same definition.
  static ClassOf<PassEntry>* def = [] {
    auto& d =
        make_variant("Transform", "PyPassEntry.Transform", {"pass_id", "pass_name", "artifact"});
    d.constructor<&transform_new>(kTransformNew).doc("A transformation pass entry");
    return &d;
  }();
  return *def;
}
ClassOf<PassEntry>& analysis_class() {
  static ClassOf<PassEntry>* def = [] {
    auto& d = make_variant("Analysis", "PyPassEntry.Analysis", {"pass_name"});
    d.constructor<&analysis_new>(kAnalysisNew).doc("An analysis pass (no artifact, not reversed)");
    return &d;
  }();
  return *def;
}
ClassOf<PassEntry>& meta_analysis_class() {
  static ClassOf<PassEntry>* def = [] {
    auto& d = make_variant("MetaAnalysis", "PyPassEntry.MetaAnalysis", {"pass_name"});
    d.constructor<&meta_analysis_new>(kMetaAnalysisNew)
        .doc("A meta-analysis pass (no artifact, not reversed)");
    return &d;
  }();
  return *def;
}
ClassOf<PassEntry>& pipeline_entry_class() {
  static ClassOf<PassEntry>* def = [] {
    auto& d = make_variant("Pipeline", "PyPassEntry.Pipeline", {"name", "record"});
    d.constructor<&pipeline_entry_new>(kPipelineNew).doc("A nested sub-pipeline");
    return &d;
  }();
  return *def;
}
ClassOf<PassEntry>& control_flow_class() {
  static ClassOf<PassEntry>* def = [] {
    auto& d =
        make_variant("ControlFlow", "PyPassEntry.ControlFlow", {"pass_name", "name", "record"});
    d.constructor<&control_flow_new>(kControlFlowNew)
        .doc("A nested sub-pipeline originating from a ControlFlow");
    return &d;
  }();
  return *def;
}
ClassOf<PassEntry>& composite_class() {
  static ClassOf<PassEntry>* def = [] {
    auto& d =
        make_variant("Composite", "PyPassEntry.Composite", {"pass_id", "pass_name", "artifact"});
    // Composite is the only variant defined without a doc string.
    d.constructor<&composite_new>(kCompositeNew);
    return &d;
  }();
  return *def;
}

// Maps an entry kind to its variant class, so an entry object is always an instance of the class
// that matches its kind.
ClassOf<PassEntry>& variant_class(EntryKind kind) {
  switch (kind) {
    case EntryKind::Transform:
      return transform_class();
    case EntryKind::Analysis:
      return analysis_class();
    case EntryKind::MetaAnalysis:
      return meta_analysis_class();
    case EntryKind::Pipeline:
      return pipeline_entry_class();
    case EntryKind::ControlFlow:
      return control_flow_class();
    case EntryKind::Composite:
      return composite_class();
  }
  internal_failure("unknown entry kind");
}

// A borrowed reference to the variant's type object, or empty when type_object returns null.
PyRef variant_type_ref(ClassDef& def) {
  PyTypeObject* t = type_object(def);
  if (t == nullptr) return {};
  return PyRef::borrow(reinterpret_cast<PyObject*>(t));
}

// ---- PyErasedArtifact -------------------------------------------------------------------------

PyRef artifact_type_tag(PyErasedArtifactObject& self) { return py_text(self.value.type_tag); }
// Each read copies the payload into a new bytes object.
PyRef artifact_data(PyErasedArtifactObject& self) { return bytes_of(self.value.data); }

}  // namespace

// ---- class definitions ------------------------------------------------------------------------

ClassOf<TransformationRecord>& py_transformation_record_class() {
  // Records expose their entries, lookup, backward mapping and encoding, plus decoding as a class
  // method.
  static ClassOf<TransformationRecord>* def = [] {
    auto* d = ClassDef::make<TransformationRecord>("PyTransformationRecord");
    d->getter<&record_entries>("entries")
        .method<&record_find>(kFind)
        .method<&record_backward>(kBackward)
        .method<&record_encode>(kEncode)
        .class_method<&record_decode>(kDecode);
    return d;
  }();
  return *def;
}
PyTypeObject* py_transformation_record_type() {
  return type_object(py_transformation_record_class());
}
PyRef new_py_transformation_record(TransformationRecord record) {
  // type_object_or_fail is used so that creation of the type fails before any instance is made.
  return create_instance(type_object_or_fail(py_transformation_record_class()), std::move(record));
}

ClassOf<TransformationOutput>& py_transformation_output_class() {
  static ClassOf<TransformationOutput>* def = [] {
    auto* d = ClassDef::make<TransformationOutput>("PyTransformationOutput");
    d->getter<&output_model>("model", "Return the transformed model.")
        .getter<&output_record>("record",
                                "Return the transformation record used for backwards mapping.")
        .getter<&output_context>(
            "context", "Return the analysis context accumulated while running the pipeline.");
    return d;
  }();
  return *def;
}
PyTypeObject* py_transformation_output_type() {
  return type_object(py_transformation_output_class());
}
PyRef new_py_transformation_output(TransformationOutput output) {
  return create_instance(type_object_or_fail(py_transformation_output_class()), std::move(output));
}

ClassOf<PassEntry>& py_pass_entry_class() {
  static ClassOf<PassEntry>* def = [] {
    auto* d = ClassDef::make<PassEntry>("PyPassEntry");
    // The base can be subclassed, which the variant classes need. Each variant type is reached
    // through a factory that returns a borrowed type reference, so `PyPassEntry.Transform` and the
    // others resolve to the same classes new_py_pass_entry uses.
    d->subclassable()
        .str<&entry_str>()
        .class_attr("Transform", [] { return variant_type_ref(transform_class()); })
        .class_attr("Analysis", [] { return variant_type_ref(analysis_class()); })
        .class_attr("MetaAnalysis", [] { return variant_type_ref(meta_analysis_class()); })
        .class_attr("Pipeline", [] { return variant_type_ref(pipeline_entry_class()); })
        .class_attr("ControlFlow", [] { return variant_type_ref(control_flow_class()); })
        .class_attr("Composite", [] { return variant_type_ref(composite_class()); });
    return d;
  }();
  return *def;
}
PyTypeObject* py_pass_entry_type() { return type_object(py_pass_entry_class()); }
PyRef new_py_pass_entry(PassEntry entry) {
  // The class is chosen from the entry's kind, so an entry never comes back as a plain
  // PyPassEntry.
  return create_instance(type_object_or_fail(variant_class(entry.kind)), std::move(entry));
}

ClassOf<ErasedArtifact>& py_erased_artifact_class() {
  static ClassOf<ErasedArtifact>* def = [] {
    auto* d = ClassDef::make<ErasedArtifact>("PyErasedArtifact");
    d->getter<&artifact_type_tag>(
         "type_tag", "Artifact type identifier used for downcasting during restoration.")
        .getter<&artifact_data>("data", "Serialized artifact payload.");
    // The `restore` method is added while the class is still being defined, inside the one-time
    // initialiser.
    add_artifact_restore_method(*d);
    return d;
  }();
  return *def;
}
PyRef new_py_erased_artifact(ErasedArtifact artifact) {
  return create_instance(type_object_or_fail(py_erased_artifact_class()), std::move(artifact));
}

}  // namespace om::py
