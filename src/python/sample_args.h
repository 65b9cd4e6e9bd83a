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

// Values by name over the entries (later entries win): open addressing over a power-of-two
// table, one allocation for the whole sample.
class NameTable {
 public:
  explicit NameTable(const std::vector<DictSample::Entry>& entries) : entries_(&entries) {
    size_t cap = 8;
    while (cap < 2 * entries.size()) cap *= 2;
    slots_.assign(cap, kEmpty);
    for (uint32_t i = 0; i < entries.size(); ++i) {
      uint32_t& slot = slots_[probe(entries[i].name)];
      slot = i;  // a repeated name keeps the later entry
    }
  }

  std::optional<double> find(std::string_view name) const {
    const uint32_t slot = slots_[probe(name)];
    if (slot == kEmpty) return std::nullopt;
    return (*entries_)[slot].value;
  }

 private:
  static constexpr uint32_t kEmpty = UINT32_MAX;

  size_t probe(std::string_view name) const {
    const size_t mask = slots_.size() - 1;
    size_t i = std::hash<std::string_view>{}(name) & mask;
    while (slots_[i] != kEmpty && (*entries_)[slots_[i]].name != name) i = (i + 1) & mask;
    return i;
  }

  const std::vector<DictSample::Entry>* entries_;
  std::vector<uint32_t> slots_;
};

}  // namespace om::py
