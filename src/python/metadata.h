// Model metadata: a map from str keys to Python objects, shared by the models and the
// PyModelMetadata views that hold it. The map has its own lock; no operation runs Python code
// (str(), a value's deallocation) while holding it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/classdef.h"
#include "core/cell.h"

namespace om::py {

// The entries of one map. Each map hashes its keys with its own random pair of keys, so its
// iteration order is neither the insertion order nor the same for two maps of equal contents.
class MetadataEntries {
 public:
  MetadataEntries();
  MetadataEntries(const MetadataEntries&) = delete;
  MetadataEntries& operator=(const MetadataEntries&) = delete;
  // Values go through release_ref: the last holder may be a thread not attached to Python.
  ~MetadataEntries();

  struct KeyHash {
    using is_transparent = void;
    uint64_t k0 = 0, k1 = 0;
    size_t operator()(std::string_view s) const noexcept;
  };
  // One strong reference per value.
  std::unordered_map<std::string, PyObject*, KeyHash, std::equal_to<>> map;
};

using MetadataMap = Shared<MetadataEntries>;

// A new empty map.
MetadataMap new_metadata_map();

// The value under `key` (a new reference), or empty when absent. Read lock.
PyRef metadata_get(const MetadataMap& m, std::string_view key);
// Stores `value` under `key`; a replaced value is released after the lock is let go.
void metadata_insert(const MetadataMap& m, std::string_view key, PyRef value);
// Removes `key` if present; nothing happens otherwise.
void metadata_remove(const MetadataMap& m, std::string_view key);
size_t metadata_len(const MetadataMap& m);
bool metadata_contains(const MetadataMap& m, std::string_view key);
// The entries in the map's order, each value a new reference, taken under one read lock.
std::vector<std::pair<std::string, PyRef>> metadata_items(const MetadataMap& m);
// "{'k': 'v', ...}" wrapped before an item that would pass 80 bytes on its line (",\n  ").
// The values' str() runs after the lock is let go; a str() that raises goes to the unraisable
// hook and reads "<unprintable {type} object>". Empty with the exception set only when a text
// cannot be allocated.
bool metadata_text(const MetadataMap& m, std::string& out);

using PyModelMetadataObject = Instance<MetadataMap>;

ClassOf<MetadataMap>& py_model_metadata_class();
PyTypeObject* py_model_metadata_type();

// A new PyModelMetadata (the base class) sharing `map`.
PyRef new_py_model_metadata(MetadataMap map);

}  // namespace om::py
