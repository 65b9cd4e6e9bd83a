/*
 * Implements the shared metadata map and its PyModelMetadata view. Each map seeds its siphash13
 * key pair from the OS random source when constructed, and all access goes through the Shared
 * cell's read or write guard. Every value is held as one strong reference. Steps that can run
 * Python code, such as dropping a replaced or removed value or calling str() on a value, happen
 * outside the lock: old values move into a local PyRef released after the guard's scope, and the
 * text form works on a snapshot from metadata_items. The Python class maps subscripts and named
 * methods onto these functions.
 */
#include "python/metadata.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "binding/once.h"
#include "binding/result.h"
#include "hashing/siphash.h"
#include "python/convert.h"

namespace om::py {

namespace {

// Fills both keys from getrandom. It loops because a call may return fewer bytes than asked for or
// be interrupted (EINTR is retried). Any other error ends in internal_failure.
void random_keys(uint64_t& k0, uint64_t& k1) {
  uint64_t keys[2] = {0, 0};
  auto* bytes = reinterpret_cast<unsigned char*>(keys);
  size_t got = 0;
  // Example: if the first call returns 8 of the 16 bytes, `got` becomes 8 and the next call asks
  // for the remaining 8 at `bytes + 8`.
  while (got < sizeof keys) {
    ssize_t n = getrandom(bytes + got, sizeof keys - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      internal_failure(std::string("the OS random source failed: ") + std::strerror(errno));
    }
    got += static_cast<size_t>(n);
  }
  k0 = keys[0];
  k1 = keys[1];
}

}  // namespace

// The map is first built with a default KeyHash and then replaced by an empty map carrying the
// random keys. The replacement happens before any entry exists, so no key is ever hashed with the
// default pair.
MetadataEntries::MetadataEntries() : map(0, KeyHash{}) {
  KeyHash h;
  random_keys(h.k0, h.k1);
  map = decltype(map)(0, h);
}

MetadataEntries::~MetadataEntries() {
  for (auto& [key, value] : map) release_ref(value);
}

size_t MetadataEntries::KeyHash::operator()(std::string_view s) const noexcept {
  return static_cast<size_t>(siphash13(s, k0, k1));
}

MetadataMap new_metadata_map() { return MetadataMap::make(); }

// The returned reference is made under the read lock, so the value stays alive after the guard
// ends even if another thread then removes the key.
PyRef metadata_get(const MetadataMap& m, std::string_view key) {
  auto guard = m.read();
  auto it = guard->map.find(key);
  if (it == guard->map.end()) return {};
  return PyRef::borrow(it->second);
}

// Takes over `value`'s reference in both branches; the map owns it afterwards, whether as a new
// entry or as a replacement.
void metadata_insert(const MetadataMap& m, std::string_view key, PyRef value) {
  PyRef old;
  {
    auto guard = m.write();
    auto it = guard->map.find(key);
    if (it == guard->map.end()) {
      guard->map.emplace(std::string(key), value.release());
    } else {
      // The new value goes in place, and `old` takes ownership of the map's former reference.
      old = PyRef::steal(std::exchange(it->second, value.release()));
    }
  }
  // `old` is released here, after the lock: its deallocation may run Python code.
}

// An absent key returns at once. Otherwise the value's reference moves to `old`, which is released
// after the block, outside the lock.
void metadata_remove(const MetadataMap& m, std::string_view key) {
  PyRef old;
  {
    auto guard = m.write();
    auto it = guard->map.find(key);
    if (it == guard->map.end()) return;
    old = PyRef::steal(it->second);
    guard->map.erase(it);
  }
}

size_t metadata_len(const MetadataMap& m) { return m.read()->map.size(); }

bool metadata_contains(const MetadataMap& m, std::string_view key) {
  auto guard = m.read();
  return guard->map.find(key) != guard->map.end();
}

std::vector<std::pair<std::string, PyRef>> metadata_items(const MetadataMap& m) {
  std::vector<std::pair<std::string, PyRef>> out;
  auto guard = m.read();
  out.reserve(guard->map.size());
  // Each value gets its own reference, so the snapshot stays usable after the read lock ends.
  for (const auto& [key, value] : guard->map) out.emplace_back(key, PyRef::borrow(value));
  return out;
}

namespace {

// str() of a value; a raising str() goes to the unraisable hook.
bool value_text(PyObject* value, std::string& out) {
  // If str() raises or UTF-8 conversion fails, control falls through with the exception set.
  PyRef text = PyRef::steal(PyObject_Str(value));
  if (text) {
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (data != nullptr) {
      out.assign(data, static_cast<size_t>(size));
      return true;
    }
  }
  // A MemoryError stays set and is reported as failure. Any other error goes to the unraisable
  // hook and is replaced by a placeholder naming the value's type.
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) return false;
  PyErr_WriteUnraisable(value);
  PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(value)));
  const char* data = name ? PyUnicode_AsUTF8(name.get()) : nullptr;
  // If even the type name cannot be read, that error is cleared and the generic placeholder is
  // used.
  if (data == nullptr) {
    PyErr_Clear();
    out = "<unprintable object>";
  } else {
    out = std::string("<unprintable ") + data + " object>";
  }
  return true;
}

}  // namespace

bool metadata_text(const MetadataMap& m, std::string& out) {
  // The pairs are taken under the lock; str() runs after it is let go.
  auto items = metadata_items(m);
  out = "{";
  // `line` is the width of the current output line; it starts at 1 for the opening brace.
  size_t line = 1;
  bool first = true;
  std::string value;
  for (const auto& [key, obj] : items) {
    if (!value_text(obj.get(), value)) return false;
    std::string item = "'" + key + "': '" + value + "'";
    if (first) {
      line += item.size();
      first = false;
    } else if (line + 2 + item.size() <= 80) {
      out += ", ";
      line += 2 + item.size();
    } else {
      out += ",\n  ";
      line = 2 + item.size();
    }
    out += item;
  }
  out += "}";
  return true;
}

// ---- PyModelMetadata -------------------------------------------------------------------------

namespace {

constexpr ParamList kNew{"PyModelMetadata"};
constexpr ParamList kGetItem{"PyModelMetadata.get_item", {"key"}};
constexpr ParamList kSetItem{"PyModelMetadata.set_item", {"key", "value"}};
constexpr ParamList kDelItem{"PyModelMetadata.del_item", {"key"}};

// Takes no arguments and gives each new instance its own empty map.
PyRef md_new(PyTypeObject* cls, Args args) {
  if (!kNew.parse(args)) return {};
  return create_instance(cls, new_metadata_map());
}

Py_ssize_t md_len(PyModelMetadataObject& self) {
  return static_cast<Py_ssize_t>(metadata_len(self.value));
}

// A non-str key returns -1 with the exception set.
int md_contains(PyModelMetadataObject& self, PyObject* key) {
  std::string_view k;
  if (!extract_str(key, "key", k)) return -1;
  return metadata_contains(self.value, k) ? 1 : 0;
}

// A missing key yields None rather than KeyError, so both `m['x']` and `get_item('x')` return None
// for an absent key.
PyRef md_lookup(PyModelMetadataObject& self, PyObject* key) {
  std::string_view k;
  if (!extract_str(key, "key", k)) return {};
  PyRef found = metadata_get(self.value, k);
  return found ? std::move(found) : PyRef::none();
}

// A null `value` means deletion, which is how both `del m[k]` and del_item arrive here; deleting
// an absent key does nothing.
bool md_store(PyModelMetadataObject& self, PyObject* key, PyObject* value) {
  std::string_view k;
  if (!extract_str(key, "key", k)) return false;
  if (value == nullptr) {
    metadata_remove(self.value, k);
  } else {
    metadata_insert(self.value, k, PyRef::borrow(value));
  }
  return true;
}

PyRef md_get_item(PyModelMetadataObject& self, Args args) {
  auto argv = kGetItem.parse(args);
  if (!argv) return {};
  return md_lookup(self, argv[0]);
}

PyRef md_set_item(PyModelMetadataObject& self, Args args) {
  auto argv = kSetItem.parse(args);
  if (!argv) return {};
  if (!md_store(self, argv[0], argv[1])) return {};
  return PyRef::none();
}

PyRef md_del_item(PyModelMetadataObject& self, Args args) {
  auto argv = kDelItem.parse(args);
  if (!argv) return {};
  if (!md_store(self, argv[0], nullptr)) return {};
  return PyRef::none();
}

// Built from a snapshot, so the dict follows the map's iteration order and no lock is held while
// inserting.
PyRef md_to_dict(PyModelMetadataObject& self) {
  auto items = metadata_items(self.value);
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return {};
  for (const auto& [key, value] : items) {
    PyRef k = py_text(key);
    if (!k || PyDict_SetItem(dict.get(), k.get(), value.get()) < 0) return {};
  }
  return dict;
}

PyRef md_str(PyModelMetadataObject& self) {
  std::string text;
  if (!metadata_text(self.value, text)) return {};
  return py_text(text);
}

}  // namespace

// The class is built once; str and repr share the same text.
ClassOf<MetadataMap>& py_model_metadata_class() {
  static ClassOf<MetadataMap>* def = [] {
    auto* d = ClassDef::make<MetadataMap>("PyModelMetadata");
    // No operation runs inside the panic boundary: none can break an invariant of ours, and
    // a failure reaches the entry boundary.
    d->constructor<&md_new, Guard::Off>(kNew)
        .subclassable()
        .length<&md_len, Guard::Off>()
        .contains<&md_contains, Guard::Off>()
        // A mapping without iteration: no sequence item slots, through which the interpreter
        // would iterate it by index.
        .getitem<&md_lookup, Guard::Off, ClassOf<MetadataMap>::Items::MappingOnly>()
        .setitem<&md_store, Guard::Off, ClassOf<MetadataMap>::Items::MappingOnly>()
        .str<&md_str, Guard::Off>()
        .repr<&md_str, Guard::Off>()
        .method<&md_get_item, Borrow::Shared, Guard::Off>(kGetItem)
        .method<&md_set_item, Borrow::Exclusive, Guard::Off>(kSetItem)
        .method<&md_del_item, Borrow::Exclusive, Guard::Off>(kDelItem)
        .method_noargs<&md_to_dict, Borrow::Shared, Guard::Off>("to_dict");
    return d;
  }();
  return *def;
}

PyTypeObject* py_model_metadata_type() { return type_object(py_model_metadata_class()); }

// The view shares `map` with its other holders, so writes through it are seen by them.
PyRef new_py_model_metadata(MetadataMap map) {
  return create_instance(type_object_or_fail(py_model_metadata_class()), std::move(map));
}

}  // namespace om::py
