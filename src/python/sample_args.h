// The sample argument of evaluations: a dict keyed by variable names (str) or variables, read
// in dict order, and the lookup of values by name over it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "binding/pyref.h"
#include "core/environment.h"

namespace om::py {

// A dict sample in dict order. A str key is kept alive in `keep` and read as UTF-8 at once; a
// variable key is kept as a handle and named later, inside the panic boundary.
struct DictSample {
  struct Entry {
    std::string_view name;  // empty for a variable key until it is named
    double value = 0.0;
    size_t var = SIZE_MAX;  // position in `vars` for a variable key
  };
  std::vector<PyRef> keep;
  std::vector<Entry> entries;
  std::vector<VarRef> vars;
};

// The `sample` argument: a dict sample, its variable keys named (their names kept in
// `var_names`). False with the exception set: the SampleIn enumeration failure with the note
// "sample" when the object is no such dict, a kernel error when a variable key is gone.
bool read_sample_arg(PyObject* obj, DictSample& sample, std::vector<std::string>& var_names);

}  // namespace om::py
