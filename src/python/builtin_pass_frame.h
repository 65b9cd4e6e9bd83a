// The frame every built-in pass class and artifact class shares: `forward` on a private deep copy
// of the model, `backward` on a copy of the solution, `serialize`/`deserialize`, the key lists and
// the label. Each pair of classes describes itself by a traits type `S`, the specialisation
// PassBinding<Pass> in the pass's own binding file:
//
//   using Pass = ...;        the engine pass the pass object holds
//   using Artifact = ...;    what the artifact object holds
//   static constexpr const char* kForward, kBackward, kDeserialize;   parameter-list names
//   static ClassOf<Pass>& pass_class();
//   static ClassOf<Artifact>& artifact_class();
//   static TResult<Artifact> forward(const Pass&, Model&, const PassContext&);
//   static TResult<Solution> backward(const Artifact&, Solution);
//   static TResult<ArtifactBytes> encode(const Artifact&);
//   static TResult<Artifact> decode(std::span<const uint8_t>);
//
// The class names come from the pass's row (BuiltinPassRow). After the specialisation, the file
// says OM_BUILTIN_PASS_BINDING(Pass): that defines what the table's readers call for the pass.
#pragma once

#include <span>
#include <string>
#include <utility>

#include "binding/classdef.h"
#include "binding/pyerr.h"
#include "binding/result.h"
#include "python/builtin_pass.h"
#include "python/convert.h"
#include "python/model.h"
#include "python/solution.h"
#include "python/transform_context.h"
#include "python/transform_record.h"

namespace om::py {

// The run's private working model: a copy of the model object's model on a deep copy of its
// environment, so that a pass that adds or deletes variables never touches the caller's
// environment (whose model still names them), and a failed forward leaves the caller as it was.
// Empty with the TypeError (note naming `param`) when `obj` is no PyModel.
std::optional<Model> private_model_of(PyObject* obj, const char* param);

// A copy of the solution of a PySolution; empty with the TypeError (note naming `param`).
std::optional<Solution> solution_copy_of(PyObject* obj, const char* param);

// A new list of str.
PyRef py_key_list(KeyList keys);

// The engine error of a pass failure, raised as PyTransformError.
PyRef raise_pass_failure(TranspilerError failure);

template <class T>
PyRef raise_failure_of(TResult<T> r) {
  return raise_pass_failure(std::move(r).error());
}

template <class S>
PyRef new_artifact_object(typename S::Artifact value) {
  return create_instance(type_object_or_fail(S::artifact_class()), std::move(value));
}

template <class S>
PyRef pass_name(Instance<typename S::Pass>& self) {
  return py_text(self.value.name());
}

template <class S>
PyRef pass_requires(Instance<typename S::Pass>& self) {
  return py_key_list(self.value.requires_keys());
}

template <class S>
PyRef pass_invalidates(Instance<typename S::Pass>& self) {
  return py_key_list(self.value.invalidates_keys());
}

template <class S>
PyRef pass_label(Instance<typename S::Pass>& self) {
  return py_text(self.value.label());
}

template <class S>
PyRef pass_forward(Instance<typename S::Pass>& self, Args args) {
  static constexpr ParamList kParams{S::kForward, {"model", "ctx"}};
  auto argv = kParams.parse(args);
  if (!argv) return {};
  std::optional<Model> working = private_model_of(argv[0], "model");
  if (!working) return {};
  PassContextHandle ctx = downcast_py_pass_context(argv[1], "ctx");
  if (!ctx) return {};
  auto artifact = S::forward(self.value, *working, *ctx);
  if (!artifact) return raise_failure_of(std::move(artifact));
  PyRef model = new_py_model(py_model_from_model(std::move(*working)));
  if (!model) return {};
  PyRef art = new_artifact_object<S>(std::move(artifact).value());
  if (!art) return {};
  return PyRef::steal(PyTuple_Pack(2, model.get(), art.get()));
}

template <class S>
PyRef pass_backward(PyTypeObject*, Args args) {
  static constexpr ParamList kParams{S::kBackward, {"artifact", "solution"}};
  auto argv = kParams.parse(args);
  if (!argv) return {};
  if (!is_instance_of(argv[0], S::artifact_class())) {
    raise_not_instance(argv[0], BuiltinPassRow<typename S::Pass>::kPyArtifact);
    add_param_note("artifact");
    return {};
  }
  std::optional<Solution> copy = solution_copy_of(argv[1], "solution");
  if (!copy) return {};
  auto* art = Instance<typename S::Artifact>::cast(argv[0]);
  BorrowGuard guard;
  if (!guard.acquire(art->borrow, Borrow::Shared)) return {};
  auto mapped = S::backward(art->value, std::move(*copy));
  if (!mapped) return raise_failure_of(std::move(mapped));
  return new_py_solution(std::move(mapped).value());
}

template <class S>
PyRef artifact_serialize(Instance<typename S::Artifact>& self) {
  auto bytes = S::encode(self.value);
  if (!bytes) return raise_failure_of(std::move(bytes));
  const auto& data = bytes.value();
  return PyRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                                static_cast<Py_ssize_t>(data.size())));
}

template <class S>
PyRef artifact_deserialize(PyTypeObject*, Args args) {
  static constexpr ParamList kParams{S::kDeserialize, {"buf"}};
  auto argv = kParams.parse(args);
  if (!argv) return {};
  std::string_view buf;
  if (!extract_bytes(argv[0], "buf", buf)) return {};
  auto decoded =
      S::decode(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), buf.size()));
  if (!decoded) return raise_failure_of(std::move(decoded));
  return new_artifact_object<S>(std::move(decoded).value());
}

// The two classes of a pass, named by its row.
template <class S>
ClassOf<typename S::Pass>* make_pass_class() {
  return ClassDef::make<typename S::Pass>(BuiltinPassRow<typename S::Pass>::kPyClass);
}
template <class S>
ClassOf<typename S::Artifact>* make_artifact_class() {
  return ClassDef::make<typename S::Artifact>(BuiltinPassRow<typename S::Pass>::kPyArtifact);
}

// The docstring of the classes without a constructor: empty, not absent.
inline PyRef empty_doc() { return py_text(""); }

// The members every pass class has: name, requires, invalidates, forward, backward, the label.
template <class S>
void add_pass_frame(ClassOf<typename S::Pass>& d) {
  static constexpr ParamList kBackwardParams{S::kBackward, {"artifact", "solution"}};
  static constexpr ParamList kForwardParams{S::kForward, {"model", "ctx"}};
  d.subclassable()
      .template method_noargs<&pass_name<S>>("name")
      .template method_noargs<&pass_requires<S>>("requires")
      .template method_noargs<&pass_invalidates<S>>("invalidates")
      .template method<&pass_forward<S>>(kForwardParams)
      .template class_method<&pass_backward<S>>(kBackwardParams)
      .template str<&pass_label<S>>();
}

// The members every artifact class has: serialize and deserialize; no constructor.
template <class S>
void add_artifact_frame(ClassOf<typename S::Artifact>& d) {
  static constexpr ParamList kDeserializeParams{S::kDeserialize, {"buf"}};
  d.class_attr("__doc__", empty_doc)
      .template method_noargs<&artifact_serialize<S>>("serialize")
      .template class_method<&artifact_deserialize<S>>(kDeserializeParams);
}

// ---- what the table's readers call (python/builtin_pass.h) ----------------------------------

template <class P>
struct PassBinding;

template <class P>
ClassDef& builtin_pass_class() {
  return PassBinding<P>::pass_class();
}

template <class P>
std::optional<Pass> builtin_pass_step(PyObject* obj) {
  auto* inst = Instance<P>::cast(obj);
  BorrowGuard guard;
  if (!guard.acquire(inst->borrow, Borrow::Shared)) return std::nullopt;
  return Pass(std::shared_ptr<const TransformationPass>(std::make_shared<const P>(inst->value)));
}

template <class P>
std::optional<PyRef> builtin_pass_object(const TransformationPass& pass) {
  const auto* p = dynamic_cast<const P*>(&pass);
  if (p == nullptr) return std::nullopt;
  return create_instance(type_object_or_fail(PassBinding<P>::pass_class()), P(*p));
}

template <class P>
std::optional<PyRef> builtin_artifact_object(std::span<const uint8_t> data) {
  using S = PassBinding<P>;
  auto decoded = S::decode(data);
  if (!decoded) return std::nullopt;
  return new_artifact_object<S>(std::move(decoded).value());
}

}  // namespace om::py

// In a pass's binding file, after its PassBinding: the functions the table's readers call.
#define OM_BUILTIN_PASS_BINDING(P)                                                 \
  template ClassDef& builtin_pass_class<P>();                                      \
  template std::optional<Pass> builtin_pass_step<P>(PyObject*);                    \
  template std::optional<PyRef> builtin_pass_object<P>(const TransformationPass&); \
  template std::optional<PyRef> builtin_artifact_object<P>(std::span<const uint8_t>)
