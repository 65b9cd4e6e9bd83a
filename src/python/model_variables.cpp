// PyModel: creating variables in the model's environment, one at a time or as a NumPy array.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "binding/classdef.h"
#include "binding/numpy.h"
#include "binding/result.h"
#include "binding/sequence.h"
#include "python/bounds.h"
#include "python/convert.h"
#include "python/enums.h"
#include "python/model_methods.h"
#include "python/variable.h"

namespace om::py {

namespace {

constexpr ParamList kAddVariable{"PyModel.add_variable",
                                 {"name", {"vtype", "None"}, {"lower", "..."}, {"upper", "..."}}};
constexpr ParamList kAddVariableWithFallback{
    "PyModel.add_variable_with_fallback",
    {"name", {"vtype", "None"}, {"lower", "..."}, {"upper", "..."}}};
constexpr ParamList kAddVariables{"PyModel.add_variables",
                                  {"name",
                                   "shape",
                                   {"vtype", "None"},
                                   {"lower", "..."},
                                   {"upper", "..."},
                                   {"with_fallback", "False"},
                                   {"delimiter", "None"}}};

// What every element of a request shares: the type and the bounds as the kernel takes them.
struct VariableRequest {
  Vtype vtype = Vtype::Binary;
  std::optional<LazyBounds> bounds;
  bool with_fallback = false;
};

// `vtype`, `lower`, `upper` (argument positions given), in this order.
bool read_request(PyObject* vtype, PyObject* lower, PyObject* upper, VariableRequest& out) {
  if (vtype != nullptr && vtype != Py_None) {
    uint8_t value = 0;
    if (!extract_py_vtype(vtype, value)) {
      add_param_note("vtype");
      return false;
    }
    out.vtype = static_cast<Vtype>(value);
  }
  std::optional<Bound> lo, up;
  if (lower != nullptr && !extract_bound(lower, "lower", lo)) return false;
  if (upper != nullptr && !extract_bound(upper, "upper", up)) return false;
  // Both sides not given: the type's defaults, which every type accepts.
  if (lo || up) out.bounds = LazyBounds{lo, up};
  return true;
}

// One variable, under the model's write lock (the kernel takes the environment's inside it).
Result<VarRef> add_model_variable(const ModelHandle& model, std::string_view name,
                                  const VariableRequest& req) {
  auto guard = model.write();
  if (req.with_fallback) {
    return environment_add_variable_with_fallback(guard->environment, name, req.vtype, req.bounds);
  }
  return add_variable_locked(guard->environment, name, req.vtype, req.bounds);
}

PyRef add_one(const ParamList<4>& params, bool with_fallback, PyModelObject& self, Args args) {
  auto argv = params.parse(args);
  if (!argv) return {};
  std::string_view name;
  if (!extract_str(argv[0], "name", name)) return {};
  VariableRequest req;
  req.with_fallback = with_fallback;
  if (!read_request(argv[1], argv[2], argv[3], req)) return {};
  return return_result(add_model_variable(self.value.model, name, req), &new_py_variable);
}

PyRef model_add_variable(PyModelObject& self, Args args) {
  return add_one(kAddVariable, false, self, args);
}

PyRef model_add_variable_with_fallback(PyModelObject& self, Args args) {
  return add_one(kAddVariableWithFallback, true, self, args);
}

// A non-negative integer dimension, as an unsigned 64-bit number.
bool read_dimension(PyObject* obj, uint64_t& out) {
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (!index) return false;
  unsigned long long v = PyLong_AsUnsignedLongLong(index.get());
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// `shape`: a sequence of non-negative integers (tried first), or one non-negative integer.
bool read_shape(PyObject* obj, std::vector<uint64_t>& dims) {
  std::vector<std::string> reasons;
  if (check_sequence_arg(obj, "shape")) {
    dims.clear();
    const bool ok = for_each_sequence_item(obj, "shape", [&](PyObject* item) {
      uint64_t d = 0;
      if (!read_dimension(item, d)) return false;
      dims.push_back(d);
      return true;
    });
    if (ok) return true;
  }
  reasons.push_back(take_error_reason());
  uint64_t single = 0;
  if (read_dimension(obj, single)) {
    dims.assign(1, single);
    return true;
  }
  reasons.push_back(take_error_reason());
  raise_enum_failure("Shape", {"Tuple", "Single"}, reasons, "shape");
  return false;
}

// The element count, refused when the product of the non-zero lengths leaves the signed 64-bit
// range (nothing is created then).
bool element_count(const std::vector<uint64_t>& dims, int64_t& count) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  uint64_t nonzero = 1;
  bool any_zero = false;
  for (uint64_t d : dims) {
    if (d == 0) {
      any_zero = true;
      continue;
    }
    if (d > kMax / nonzero) {
      PyErr_SetString(PyExc_ValueError,
                      "shape is too large: its number of elements exceeds 2^63 - 1");
      add_param_note("shape");
      return false;
    }
    nonzero *= d;
  }
  count = any_zero ? 0 : static_cast<int64_t>(nonzero);
  return true;
}

// Variables created per lock: the model's and the environment's write locks are taken once per
// chunk, and the Python objects are made between chunks, with no lock held (making them may run
// a collection, and with it any finaliser).
constexpr int64_t kVariablesPerChunk = 4096;

// How far a request got: the environment room was made in, and whether every element was made.
struct Progress {
  EnvHandle reserved_in;
  bool complete = false;
};

// The elements of `array` in chunks.
PyRef add_elements(PyModelObject& self, std::string_view base, std::string_view delimiter,
                   std::vector<uint64_t> dims, int64_t count, const VariableRequest& req,
                   PyRef array, Progress& progress) {
  PyTypeObject* type = type_object_or_fail(py_variable_class());
  if (type == nullptr) return {};
  ElementNames names(base, delimiter, std::move(dims));
  NameBatch batch;
  for (int64_t done = 0; done < count;) {
    const int64_t chunk = std::min(count - done, kVariablesPerChunk);
    // The names are made before the locks are taken: they depend on nothing else.
    names.fill(batch, static_cast<size_t>(chunk));
    EnvHandle env;
    uint32_t first = 0;  // the index of the chunk's first element
    size_t added = 0;
    Status status;
    {
      // Model before environment; each element is one addition as add_variable makes it.
      auto model = self.value.model.write();
      env = model->environment;
      auto guard = env.write();
      progress.reserved_in = env;
      // The first chunk sizes nothing beyond itself, so that a request that fails at once
      // leaves no large index behind; later ones make room for the rest in one step (given back
      // when the request stops early).
      guard->reserve_more(static_cast<size_t>(done == 0 ? chunk : count - done));
      first = guard->next_index();
      if (req.with_fallback) {
        // Each addition may take a fallback name, so the indices are the ones returned.
        for (; added < batch.size(); ++added) {
          Result<VarIdx> idx =
              guard->add_variable_with_fallback(batch[added], req.vtype, req.bounds);
          if (!idx) {
            status = fail(std::move(idx).error());
            break;
          }
          if (idx->v != first + added) internal_failure("batch indices out of order");
        }
      } else {
        status = guard->add_variables(batch, req.vtype, req.bounds, added);
      }
    }
    // The elements created so far are wrapped before a failure is raised: they stay in the
    // environment, and the array (dropped with the error) releases them.
    std::span<PyObject*> slots = object_array_slots(array.get());
    if (static_cast<size_t>(done) + added > slots.size()) {
      internal_failure("more variables than array elements");
    }
    slots = slots.subspan(static_cast<size_t>(done), added);
    for (size_t k = 0; k < added; ++k) {
      PyRef obj = create_instance(type, VarRef{env, VarIdx(first + static_cast<uint32_t>(k))});
      if (!obj) return {};
      Py_XDECREF(std::exchange(slots[k], obj.release()));
    }
    if (!status) return raise(std::move(status).error());
    done += chunk;
    // Ctrl-C between chunks: the elements made so far stay, as after any failed element.
    if (done < count && PyErr_CheckSignals() != 0) return {};
  }
  progress.complete = true;
  return array;
}

PyRef model_add_variables(PyModelObject& self, Args args) {
  auto argv = kAddVariables.parse(args);
  if (!argv) return {};
  std::string_view base;
  if (!extract_str(argv[0], "name", base)) return {};
  std::vector<uint64_t> dims;
  if (!read_shape(argv[1], dims)) return {};
  VariableRequest req;
  if (!read_request(argv[2], argv[3], argv[4], req)) return {};
  if (argv[5] != nullptr && !extract_bool(argv[5], "with_fallback", req.with_fallback)) return {};
  std::string_view delimiter = ",";
  if (argv[6] != nullptr && argv[6] != Py_None && !extract_str(argv[6], "delimiter", delimiter)) {
    return {};
  }

  int64_t count = 0;
  if (!element_count(dims, count)) return {};
  // The array is made before any variable: a shape NumPy cannot allocate creates nothing.
  std::vector<Py_ssize_t> shape(dims.begin(), dims.end());
  PyRef array = new_object_array(shape);
  if (!array) return {};
  if (count == 0) return array;

  // Whatever stops the request early (a failed element, a memory failure, Ctrl-C), the room
  // made for its remaining elements goes back.
  Progress progress;
  auto release_spare = [&] {
    if (!progress.complete && progress.reserved_in) {
      progress.reserved_in.write()->release_spare();
    }
  };
  PyRef result;
  try {
    result = add_elements(self, base, delimiter, std::move(dims), count, req, std::move(array),
                          progress);
  } catch (...) {
    release_spare();
    throw;
  }
  release_spare();
  return result;
}

}  // namespace

void add_model_variable_methods(ClassOf<PyModelPayload>& def) {
  def.method<&model_add_variable, Borrow::Exclusive>(kAddVariable)
      .method<&model_add_variable_with_fallback, Borrow::Exclusive>(kAddVariableWithFallback)
      .method<&model_add_variables, Borrow::Exclusive>(kAddVariables);
}

}  // namespace om::py
