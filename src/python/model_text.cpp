/*
 * Gives PyModel its str, repr, a hash method and the hash slot. The str text is a plain string,
 * while repr's text comes back as a Result and is raised, if it failed, only after the guard is
 * gone. The hash method and the slot both call model_hash on the model handle, and the slot passes
 * the value through hash_slot_value into a Py_hash_t.
 */
#include <string>
#include <utility>

#include "binding/py_exceptions.h"
#include "binding/result.h"
#include "hashing/model_canonical.h"
#include "io/text_model.h"
#include "python/model_methods.h"

namespace om::py {

namespace {

constexpr const char* kHashDoc =
    "The 64-bit hash of the model's contents (objective, constraints in order, variables, name "
    "and sense): equal for equal contents in any environment and any process, whatever the "
    "metadata. For identity and caching, not for integrity: the hash key is fixed and public, "
    "so it is no protection against deliberately made collisions.";

// The texts are built under the model's read lock and become Python objects after it is let
// go.
PyRef model_str(PyModelObject& self) {
  const std::string text = [&] {
    auto model = self.value.model.read();
    return model_text(*model);
  }();
  return py_text(text);
}

PyRef model_repr(PyModelObject& self) {
  auto text = [&] {
    auto model = self.value.model.read();
    return model_repr_text(*model);
  }();
  return return_result(std::move(text));
}

PyRef model_hash_method(PyModelObject& self) { return return_result(model_hash(self.value.model)); }

// A hash slot signals failure to CPython by returning -1 with an exception set, so a failed
// model_hash makes hash(model) raise instead of yielding a number.
Py_hash_t model_hash_slot(PyModelObject& self) {
  Result<uint64_t> h = model_hash(self.value.model);
  if (!h) {
    raise(std::move(h).error());
    return -1;
  }
  return static_cast<Py_hash_t>(hash_slot_value(*h));
}

}  // namespace

void add_model_text_methods(ClassOf<PyModelPayload>& d) {
  d.str<&model_str>()
      .repr<&model_repr>()
      .hash<&model_hash_slot>()
      .method_noargs<&model_hash_method>("hash", kHashDoc);
}

}  // namespace om::py
