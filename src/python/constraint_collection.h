// PyConstraintCollection: a standalone constraint collection in a cell of its own, or a live
// view of a model's collection; single and batch insertion shared with the model class.
//
// Lock discipline: everything a batch needs from Python (converting array elements, reading
// attributes) and every copy of a source (constraints, a source collection) is done before the
// target's write lock is taken, with at most one cell lock held at a time. So a batch whose
// source is its own target (`m.add_constraints(m.constraints, None)`) never waits on itself, and
// no Python code runs under a cell lock.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "binding/classdef.h"
#include "binding/held_value.h"
#include "core/constraint.h"
#include "core/model.h"

namespace om::py {

// The path from a model to its constraint collection, the value a collection view designates.
struct ModelConstraints {
  template <class M>
  auto& operator()(M& model) const {
    return model.constraints;
  }
};

// Kind `Cc` (a cell of its own) or `Model` (a view of a model's collection). Copying a content
// copies the handle, never the collection.
class CollectionContent
    : public HeldValue<CollectionContent, ConstraintCollection, Model, ModelConstraints> {
 public:
  // A new empty standalone collection.
  static CollectionContent empty() { return standalone(ConstraintCollection{}); }
  // A live view of the model's collection.
  static CollectionContent model_view(Shared<Model> model) { return view(std::move(model)); }
  bool is_model() const { return is_view(); }
  const Shared<ConstraintCollection>* collection_cell() const { return own_cell(); }
  const Shared<Model>* model_cell() const { return parent_cell(); }

  // A deep copy of the designated collection, taken under its read lock.
  ConstraintCollection copy() const;

 private:
  friend HeldValue;
  explicit CollectionContent(Cell cell) : HeldValue(std::move(cell)) {}
};

using PyConstraintCollectionObject = Instance<CollectionContent>;

ClassOf<CollectionContent>& py_constraint_collection_class();
PyTypeObject* py_constraint_collection_type();
PyTypeObject* py_constraint_collection_iterator_type();

// A new PyConstraintCollection holding `content` (empty with the exception set on failure).
PyRef new_py_constraint_collection(CollectionContent content);

// A PyConstraintCollection, or the one held in `_cc` (one level); nullopt with no exception set.
std::optional<CollectionContent> try_extract_constraint_collection(PyObject* obj);
// The same, raising TypeError "Expected (Py)ConstraintCollection" with the note for `param`.
bool extract_constraint_collection(PyObject* obj, const char* param, CollectionContent& out);

// ---------------------------------------------------------------------------------------------
// Single insertion

// Copies the constraint (under its read lock), then stores the copy in the target under its final
// name (constraints_add: `name`, else "c{size}" for an auto-named constraint, else its own name)
// under the target's write lock. Returns the final name; the target is unchanged on failure.
Result<std::string> add_constraint_copy(const CollectionContent& target,
                                        const Shared<Constraint>& constraint,
                                        std::optional<std::string> name);

// ---------------------------------------------------------------------------------------------
// Batch insertion

struct MaybeNamedConstraint {
  std::optional<std::string> name;
  Shared<Constraint> cell;
};

// A converted batch argument, variants in the order they are tried: a one-dimensional NumPy
// object array (`Ca`), a collection (`Cc`), a sequence of constraints (`Cv`), a sequence whose
// items are constraints or (name, constraint) / (constraint, name) tuples (`Ncv`).
using ConstraintsIn = std::variant<PyRef, CollectionContent, std::vector<Shared<Constraint>>,
                                   std::vector<MaybeNamedConstraint>>;
// The `name` argument of a batch: one base name (`S`) or one name per constraint (`SV`).
using NameIn = std::variant<std::string, std::vector<std::string>>;

// False with the binding layer's TypeError (listing Ca, Cc, Cv, Ncv) and the note for `param`.
bool extract_constraints_input(PyObject* obj, const char* param, ConstraintsIn& out);
// None gives nullopt; else a str or a sequence of str. False with TypeError and the note.
bool extract_name_input(PyObject* obj, const char* param, std::optional<NameIn>& out);

// Every constraint of a batch copied and paired with the name it is to be stored under.
using ConstraintBatch = std::vector<PendingConstraint>;

// Pairs names with copies of the batch's constraints: reads array elements (may run Python
// code), checks the name counts and combinations, copies the source collection under its read
// lock. Call with no cell lock held. Errors: Internal (names sequence refused, length mismatch),
// WithCause(Dtype) for an array element that is no constraint.
Result<ConstraintBatch> prepare_constraints_input(ConstraintsIn input, std::optional<NameIn> names);
// Inserts a prepared batch in order (constraints_add); stops at the first failure, earlier
// insertions stay. The caller holds the write lock of the cell holding `target`.
Result<std::vector<std::string>> normalize_constraints_input(ConstraintCollection& target,
                                                             ConstraintBatch batch);
// Both steps on a content: prepare with no lock held, then insert under the target's write lock.
Result<std::vector<std::string>> add_constraints_input(const CollectionContent& target,
                                                       ConstraintsIn input,
                                                       std::optional<NameIn> names);

// A Python list of str (empty with the exception set on failure).
PyRef names_to_py_list(const std::vector<std::string>& names);

}  // namespace om::py
