// PyConstraintCollection: content, type object, single insertion and the shared batch routine.
#include "python/constraint_collection.h"

#include <string>
#include <utility>

#include "binding/pyerr.h"
#include "binding/result.h"
#include "error/py_exceptions.h"
#include "python/constraint.h"
#include "python/convert.h"

namespace om::py {

namespace {

constexpr const char* kExpectedCollectionText = "Expected (Py)ConstraintCollection";
constexpr ParamList kNew{"PyConstraintCollection"};

PyRef collection_new(PyTypeObject* cls, Args args) {
  if (!kNew.parse(args)) return PyRef();
  return create_instance(cls, CollectionContent::empty());
}

}  // namespace

ConstraintCollection CollectionContent::copy() const {
  return read([](const ConstraintCollection& c) { return clone_constraint_collection(c); });
}

ClassOf<CollectionContent>& py_constraint_collection_class() {
  static ClassOf<CollectionContent>* def = [] {
    auto* d = ClassDef::make<CollectionContent>("PyConstraintCollection");
    d->constructor<&collection_new>(kNew).doc(
        "Python-visible wrapper around either a standalone collection or a model-owned "
        "collection.");
    return d;
  }();
  return *def;
}

PyTypeObject* py_constraint_collection_type() {
  return type_object(py_constraint_collection_class());
}

PyTypeObject* py_constraint_collection_iterator_type() { return nullptr; }

PyRef new_py_constraint_collection(CollectionContent content) {
  PyTypeObject* type = py_constraint_collection_type();
  if (type == nullptr) return PyRef();
  return create_instance(type, std::move(content));
}

std::optional<CollectionContent> try_extract_constraint_collection(PyObject* obj) {
  std::optional<CollectionContent> out;
  read_instance_or_attr(obj, py_constraint_collection_class(), "_cc",
                        [&](PyConstraintCollectionObject& c) { out = c.value; });
  return out;
}

bool extract_constraint_collection(PyObject* obj, const char* param, CollectionContent& out) {
  auto found = try_extract_constraint_collection(obj);
  if (!found) {
    raise_expected(kExpectedCollectionText);
    add_param_note(param);
    return false;
  }
  out = std::move(*found);
  return true;
}

Result<std::string> add_constraint_copy(const CollectionContent& target,
                                        const Shared<Constraint>& constraint,
                                        std::optional<std::string> name) {
  Constraint copy = clone_constraint(*constraint.read());
  return target.write([&](ConstraintCollection& c) {
    return constraints_add(c, std::move(copy), std::move(name));
  });
}

bool extract_constraints_input(PyObject*, const char*, ConstraintsIn&) {
  internal_failure("constraint batches are not built yet");
}

bool extract_name_input(PyObject*, const char*, std::optional<NameIn>&) {
  internal_failure("constraint batches are not built yet");
}

Result<ConstraintBatch> prepare_constraints_input(ConstraintsIn, std::optional<NameIn>) {
  internal_failure("constraint batches are not built yet");
}

Result<std::vector<std::string>> normalize_constraints_input(ConstraintCollection& target,
                                                             ConstraintBatch batch) {
  return constraints_add_all(target, std::move(batch));
}

Result<std::vector<std::string>> add_constraints_input(const CollectionContent& target,
                                                       ConstraintsIn input,
                                                       std::optional<NameIn> names) {
  OM_ASSIGN_OR_RETURN(ConstraintBatch batch,
                      prepare_constraints_input(std::move(input), std::move(names)));
  return target.write([&](ConstraintCollection& c) {
    return normalize_constraints_input(c, std::move(batch));
  });
}

PyRef names_to_py_list(const std::vector<std::string>& names) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!list) return PyRef();
  for (size_t i = 0; i < names.size(); ++i) {
    PyRef s = py_str(names[i]);
    if (!s) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

}  // namespace om::py
