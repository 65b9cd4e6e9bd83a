// Internal to the constraint collection class: the item blocks that its other files add to the
// class definition, and the helpers they share.
#pragma once

#include "python/constraint_collection.h"

namespace om::py {

inline constexpr const char* kExpectedCollectionText = "Expected (Py)ConstraintCollection";

// Batches: `add_constraints` (constraint_collection_batch.cpp).
void add_collection_batch_methods(ClassOf<CollectionContent>& def);
// The batch form of `+=`: NotImplemented (conversion errors dropped) when `other` is no batch.
PyRef try_batch_iadd(PyConstraintCollectionObject& self, PyObject* other);

// A tuple (or tuple subclass) of exactly two items: a constraint then a str, or with
// `name_first` a str then a constraint. nullopt with no exception set.
std::optional<MaybeNamedConstraint> try_extract_named_pair(PyObject* obj, bool name_first);

// Read side: indexing, get, len, in, iteration, equality, equal_contents, ctypes
// (constraint_collection_access.cpp).
void add_collection_access_methods(ClassOf<CollectionContent>& def);

}  // namespace om::py
