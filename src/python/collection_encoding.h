// The byte form of PyConstraintCollection: `encode`/`serialize` and the class methods
// `decode`/`deserialize` (which take the environment to bind the decoded constraints to).
#pragma once

#include "binding/classdef.h"
#include "python/constraint_collection.h"

namespace om::py {

// Adds the four methods to the collection class (called while the class is defined).
void add_collection_encoding(ClassOf<CollectionContent>& def);

}  // namespace om::py
