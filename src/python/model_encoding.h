// The byte form of PyModel: `encode`/`serialize` and the class methods `decode`/`deserialize`.
#pragma once

#include "binding/classdef.h"
#include "python/model.h"

namespace om::py {

// Adds the four methods to the model class (called while the class is defined).
void add_model_encoding(ClassOf<PyModelPayload>& def);

}  // namespace om::py
