// An insertion-ordered map from unique names to records, shared by the constraint collection
// and the sample columns. Lookup is a hash lookup, appending is amortised O(1), removal shifts
// the later records (O(n)) and keeps their order. No lock of its own: whoever owns it locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "error/error.h"

namespace om {

// `Entry` is a record with a name member `Key` and a value member `Value`.
template <class Entry, std::string Entry::*Key, auto Value>
class OrderedNameMap {
 public:
  using value_type = std::remove_reference_t<decltype(std::declval<Entry&>().*Value)>;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::span<const Entry> entries() const { return entries_; }
  typename std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
  typename std::vector<Entry>::const_iterator end() const { return entries_.end(); }

  // pos < size(), else internal failure.
  const Entry& at(size_t pos) const {
    if (pos >= entries_.size()) internal_failure("ordered map position out of range");
    return entries_[pos];
  }
  value_type& value_at(size_t pos) {
    if (pos >= entries_.size()) internal_failure("ordered map position out of range");
    return entries_[pos].*Value;
  }
  std::optional<size_t> position(std::string_view name) const {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    return it->second;
  }
  bool contains(std::string_view name) const { return index_.find(name) != index_.end(); }
  // Null when absent.
  const value_type* find(std::string_view name) const {
    auto pos = position(name);
    return pos ? &(entries_[*pos].*Value) : nullptr;
  }
  value_type* find(std::string_view name) {
    auto pos = position(name);
    return pos ? &(entries_[*pos].*Value) : nullptr;
  }

  // Appends; false (nothing changed) when the name is present. One lookup: the index entry is
  // made first and taken back when the record cannot be stored.
  bool insert_new(std::string name, value_type value) {
    const auto [it, inserted] = index_.try_emplace(name, entries_.size());
    if (!inserted) return false;
    // Made in place: only the allocation can fail, and it leaves the records as they were.
    static_assert(std::is_nothrow_move_assignable_v<value_type>);
    try {
      Entry& entry = entries_.emplace_back();
      entry.*Key = std::move(name);
      entry.*Value = std::move(value);
    } catch (...) {
      index_.erase(it);
      throw;
    }
    return true;
  }
  // Appends, or replaces the value in place (keeping its position); returns the old value.
  std::optional<value_type> insert_or_replace(std::string name, value_type value) {
    if (auto pos = position(name)) return std::exchange(entries_[*pos].*Value, std::move(value));
    append(std::move(name), std::move(value));
    return std::nullopt;
  }
  // Removes the record, keeping the order of the others; nullopt when absent.
  std::optional<value_type> remove(std::string_view name) {
    auto it = index_.find(name);
    if (it == index_.end()) return std::nullopt;
    const size_t pos = it->second;
    index_.erase(it);
    value_type removed = std::move(entries_[pos].*Value);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    for (size_t i = pos; i < entries_.size(); ++i)
      index_.find(std::string_view(entries_[i].*Key))->second = i;
    return removed;
  }
  // Grows geometrically, so callers may reserve for each small batch they append without
  // turning repeated batches into quadratic reallocation and rehashing.
  void reserve(size_t n) {
    if (n <= entries_.capacity()) return;
    n = std::max(n, 2 * entries_.capacity());
    entries_.reserve(n);
    index_.reserve(n);
  }
  void clear() {
    entries_.clear();
    index_.clear();
  }
  // Hands over the records in order, leaving the map empty.
  std::vector<Entry> take_entries() {
    index_.clear();
    return std::exchange(entries_, {});
  }

 private:
  // A failed allocation (MemoryError to Python, which keeps the object) leaves no index entry
  // pointing past the records.
  void append(std::string name, value_type value) {
    Entry entry{};
    entry.*Key = std::move(name);
    entry.*Value = std::move(value);
    entries_.push_back(std::move(entry));
    try {
      index_.emplace(entries_.back().*Key, entries_.size() - 1);
    } catch (...) {
      entries_.pop_back();
      throw;
    }
  }

  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> index_;
};

}  // namespace om
