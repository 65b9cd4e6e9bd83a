// Samples given as Python data: keys that name a column (a str, or a variable whose name is
// used), dictionaries of such keys to numbers, and the key and number lists of column editing
// and of the solution constructors.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding/pyref.h"
#include "core/solution.h"

namespace om::py {

// A str gives a name key, a variable (a PyVariable or an object holding one in `_v`) a
// variable key. False with TypeError "keys have to be 'str' or 'Variable'" (no note).
bool extract_sample_key(PyObject* obj, SampleKey& out);
// Sequences (not str) of keys, of numbers: each failure carries the note naming `param`.
bool extract_sample_keys(PyObject* obj, const char* param, std::vector<SampleKey>& out);
bool extract_f64_vec(PyObject* obj, const char* param, std::vector<double>& out);

// Insertion-ordered map from sample keys to numbers. Names are equal by their bytes; variables
// by index and environments equal by content; a name never equals a variable. A variable hashes
// as its name does.
class SampleMap {
 public:
  struct Entry {
    SampleKey key;
    double value = 0.0;
  };

  void reserve(size_t n);
  // Overwrites the value of an equal key (which keeps its position and its first key), else
  // appends. A variable whose name cannot be read is an internal failure.
  void insert(SampleKey key, double value);
  const std::vector<Entry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
  std::unordered_multimap<size_t, size_t> by_hash_;  // key hash -> position
};

// A dict (or subclass) of sample keys to numbers, walked in its own order: each key is
// converted before its value (a bad key wins); a value goes through the float protocol (its
// exception propagates unchanged); TypeError naming `dict` for anything else. A dict that
// changes size while it is walked is an internal failure.
bool dict_to_sample(PyObject* obj, SampleMap& out);

}  // namespace om::py
