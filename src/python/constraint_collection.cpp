// PyConstraintCollection: content, type object, single insertion, removal, text and capsules.
// The read side is in constraint_collection_access.cpp, batches in constraint_collection_batch.cpp.
#include "python/constraint_collection.h"

#include <string>
#include <string_view>
#include <utility>

#include "binding/capsule.h"
#include "binding/py_exceptions.h"
#include "binding/pyerr.h"
#include "binding/result.h"
#include "io/text_constraint.h"
#include "python/collection_encoding.h"
#include "python/constraint.h"
#include "python/constraint_collection_parts.h"
#include "python/convert.h"

namespace om::py {

namespace {

constexpr const char* kCcCapsuleName = "builtins.capsule.PyConstraintCollectionContent.Cc";
constexpr const char* kModelCapsuleName = "builtins.capsule.PyConstraintCollectionContent.Model";
constexpr const char* kCantDeleteText = "can't delete item";

constexpr ParamList kNew{"PyConstraintCollection"};
constexpr ParamList kAddConstraint{"PyConstraintCollection.add_constraint", {"constr", "name"}};
constexpr ParamList kRemove{"PyConstraintCollection.remove", {"key"}};
constexpr ParamList kFromCapsule{"PyConstraintCollection._from_capsule", {"capsule"}};

// The constructor always makes a fresh, empty standalone collection. A content that views a
// model's collection comes only from `_from_capsule` or from callers of
// `new_py_constraint_collection`.
PyRef collection_new(PyTypeObject* cls, Args args) {
  if (!kNew.parse(args)) return PyRef();
  return create_instance(cls, CollectionContent::empty());
}

// None (or absent) gives no name; otherwise a str.
bool extract_optional_name(PyObject* obj, const char* param, std::optional<std::string>& out) {
  if (obj == nullptr || obj == Py_None) return true;
  std::string_view text;
  if (!extract_str(obj, param, text)) return false;
  out.emplace(text);
  return true;
}

// The caller's PyConstraint is copied, so later changes to it never reach the collection. The
// result is the name the copy was stored under, which `constraints_add` chooses when `name` is
// None.
PyRef collection_add_constraint(PyConstraintCollectionObject& self, Args args) {
  auto argv = kAddConstraint.parse(args);
  if (!argv) return PyRef();
  Shared<Constraint> cell;
  if (!extract_constraint_arg(argv[0], "constr", cell)) return PyRef();
  std::optional<std::string> name;
  if (!extract_optional_name(argv[1], "name", name)) return PyRef();
  return return_result(add_constraint_copy(self.value, cell, std::move(name)));
}

PyRef collection_remove(PyConstraintCollectionObject& self, Args args) {
  auto argv = kRemove.parse(args);
  if (!argv) return PyRef();
  std::string_view key;
  if (!extract_str(argv[0], "key", key)) return PyRef();
  // The removal runs under the content's write lock, so for a model view it edits the model's own
  // collection. A key that is absent fails with `constraints_remove`'s error, and on success the
  // method returns None.
  Status st = self.value.write([&](ConstraintCollection& c) { return constraints_remove(c, key); });
  return return_result(std::move(st), [] { return PyRef::borrow(Py_None); });
}

// `+=`: one constraint, a (constraint, name) tuple, or any batch. A value of none of these forms
// gives NotImplemented (the interpreter's TypeError), its conversion errors dropped.
PyRef collection_iadd(PyConstraintCollectionObject& self, PyObject* other) {
  // The single forms are tried before any batch form: first a bare constraint with no name, then a
  // (constraint, name) tuple. A 2-tuple that fits this form is therefore one insertion, never a
  // batch of two items.
  std::optional<MaybeNamedConstraint> single;
  if (auto cell = try_extract_constraint(other)) {
    single = MaybeNamedConstraint{std::nullopt, std::move(*cell)};
  } else {
    single = try_extract_named_pair(other, /*name_first=*/false);
  }
  if (!single) return try_batch_iadd(self, other);
  // The final name is dropped and self is returned, so after `+=` Python rebinds the name to the
  // same collection object.
  return return_result(add_constraint_copy(self.value, single->cell, std::move(single->name)),
                       [&](std::string) { return PyRef::borrow(self.as_object()); });
}

// `cc[key] = constr` replaces the constraint of an existing key by a copy of `constr` renamed to
// the key (key and name always agree: hashes, encodings and violation reports rely on it).
// Deleting is not supported.
bool collection_setitem(PyConstraintCollectionObject& self, PyObject* key, PyObject* value) {
  // A null value is the interpreter's request for `del cc[key]`.
  if (value == nullptr) {
    PyErr_SetString(PyExc_NotImplementedError, kCantDeleteText);
    return false;
  }
  std::string_view name;
  if (!extract_str(key, "key", name)) return false;
  Shared<Constraint> cell;
  if (!extract_constraint_arg(value, "constr", cell)) return false;
  // The copy is made and renamed before the target's write lock is taken, so only one cell lock is
  // held at a time. Clearing `auto_name` marks the copy as named explicitly by the key.
  Constraint copy = clone_constraint(*cell.read());
  copy.name = std::string(name);
  copy.auto_name = false;
  Status st = self.value.write([&](ConstraintCollection& c) -> Status {
    // Assignment never creates a key. A key that is absent fails with NoConstraintForKey, and the
    // collection is left unchanged.
    Constraint* slot = c.find(name);
    if (slot == nullptr) return fail(ErrorKind::NoConstraintForKey, std::string(name));
    *slot = std::move(copy);
    return {};
  });
  return check_result(std::move(st));
}

PyRef collection_str(PyConstraintCollectionObject& self) {
  return return_result(
      self.value.read([](const ConstraintCollection& c) { return collection_text(c); }));
}

PyRef collection_to_capsule(PyConstraintCollectionObject& self) {
  // A standalone content exports its own cell, and a view exports the model's cell.
  // `_from_capsule` then rebuilds the same kind of content, so a view stays a view of that model
  // rather than becoming a copy.
  if (const auto* c = self.value.collection_cell()) {
    return make_cell_capsule(kCcCapsuleName, c->share_erased());
  }
  return make_cell_capsule(kModelCapsuleName, self.value.model_cell()->share_erased());
}

PyRef collection_from_capsule(Args args) {
  auto argv = kFromCapsule.parse(args);
  if (!argv) return PyRef();
  if (!check_capsule_arg(argv[0], "capsule")) return PyRef();
  // The two capsule names are tried in turn. A mismatch leaves an exception set, which is cleared
  // before the next attempt; when neither name matches, ValueError is raised instead.
  if (auto cell = read_cell_capsule(argv[0], kCcCapsuleName)) {
    return new_py_constraint_collection(
        CollectionContent::of_cell(Shared<ConstraintCollection>::from_erased(cell)));
  }
  PyErr_Clear();
  if (auto cell = read_cell_capsule(argv[0], kModelCapsuleName)) {
    return new_py_constraint_collection(
        CollectionContent::model_view(Shared<Model>::from_erased(cell)));
  }
  PyErr_Clear();
  return raise_value_error(kUnexpectedCapsuleText);
}

}  // namespace

ConstraintCollection CollectionContent::copy() const {
  return read([](const ConstraintCollection& c) { return clone_constraint_collection(c); });
}

ClassOf<CollectionContent>& py_constraint_collection_class() {
  // The definition is built once, on the first call. The batch, access and encoding parts add
  // their methods to this same definition before it is returned, so every caller sees the complete
  // class.
  static ClassOf<CollectionContent>* def = [] {
    auto* d = ClassDef::make<CollectionContent>("PyConstraintCollection");
    d->constructor<&collection_new>(kNew)
        .doc(
            "Python-visible wrapper around either a standalone collection or a model-owned "
            "collection.")
        .method<&collection_add_constraint, Borrow::Exclusive>(
            kAddConstraint, "Add a constraint to the collection.")
        .method<&collection_remove, Borrow::Exclusive>(kRemove)
        .inplace_op<&collection_iadd>(Py_nb_inplace_add)
        .setitem<&collection_setitem>()
        .str<&collection_str>()
        .method_noargs<&collection_to_capsule>("_to_capsule")
        .static_method<&collection_from_capsule>(kFromCapsule);
    add_collection_batch_methods(*d);
    add_collection_access_methods(*d);
    add_collection_encoding(*d);
    return d;
  }();
  return *def;
}

PyTypeObject* py_constraint_collection_type() {
  return type_object(py_constraint_collection_class());
}

PyRef new_py_constraint_collection(CollectionContent content) {
  PyTypeObject* type = py_constraint_collection_type();
  // A null type means the type object could not be created. The exception is then already set, and
  // an empty reference is returned.
  if (type == nullptr) return PyRef();
  return create_instance(type, std::move(content));
}

std::optional<CollectionContent> try_extract_constraint_collection(PyObject* obj) {
  std::optional<CollectionContent> out;
  // The collection instance itself is accepted, or the one found in its `_cc` attribute. The
  // copied content is a handle to the same collection, not a copy of it.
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
  // Copied before the target is locked: one cell lock at a time.
  Constraint copy = clone_constraint(*constraint.read());
  return target.write([&](ConstraintCollection& c) {
    return constraints_add(c, std::move(copy), std::move(name));
  });
}

PyRef names_to_py_list(const std::vector<std::string>& names) {
  // On a failure part way through, an empty reference is returned. The list's slots that were
  // never filled are still NULL, which list deallocation accepts. `PyList_SET_ITEM` takes over
  // each string's reference, hence `release`.
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(names.size())));
  if (!list) return PyRef();
  for (size_t i = 0; i < names.size(); ++i) {
    PyRef s = py_text(names[i]);
    if (!s) return PyRef();
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s.release());
  }
  return list;
}

}  // namespace om::py
