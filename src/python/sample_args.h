// The sample argument of evaluations: a sample view of a solution, or a dict keyed by variable
// names (str) or variables, read in dict order.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/pyref.h"
#include "core/environment.h"
#include "core/solution.h"

namespace om::py {

// A dict sample in dict order. A str key is kept alive in `keep` and read as UTF-8 at once; a
// variable key is kept as a handle and named later, inside the panic boundary.
struct DictSample {
  struct Entry {
    std::string_view name;  // empty for a variable key until it is named
    double value = 0.0;
    size_t var = SIZE_MAX;  // position in `vars` for a variable key
  };
  std::vector<PyRef> keep;  // every key, in dict order
  std::vector<Entry> entries;
  std::vector<VarRef> vars;
};

// The `sample` argument, tried as a sample view first, then as a dict.
struct SampleArg {
  std::optional<SolutionHandle> solution;  // set for a sample view
  uint64_t index = 0;                      // the view's sample
  DictSample dict;                         // otherwise
  std::vector<std::string> var_names;      // the names of the dict's variable keys
};

// False with the exception set: the SampleIn enumeration failure with the note "sample" when
// the object is neither (each form's own failure on a line of its own), a kernel error when a
// variable key is gone; an internal failure when the dict changes size while it is read (a
// key's `_v` or a value's `__float__` may run any Python code).
bool read_sample_arg(PyObject* obj, SampleArg& out);

}  // namespace om::py
