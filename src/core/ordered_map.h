// An insertion-ordered map from unique names to records, shared by the constraint collection
// and the sample columns. Lookup is a hash lookup, appending is amortised O(1), removal shifts
// the later records (O(n)) and keeps their order. The names are stored once, in the records: the
// index holds positions only (no node and no name copy per record). No lock of its own: whoever
// owns it locks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/hash_index.h"
#include "error/error.h"

namespace om {

// `Entry` is a record with a name member `Key` and a value member `Value`, default-constructible
// and constructible from a name and a value.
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
    const uint32_t pos = index_.find(HashIndex::name_tag(name), named(name));
    if (pos == HashIndex::kNone) return std::nullopt;
    return pos;
  }
  bool contains(std::string_view name) const { return position(name).has_value(); }
  // Null when absent.
  const value_type* find(std::string_view name) const {
    auto pos = position(name);
    return pos ? &(entries_[*pos].*Value) : nullptr;
  }
  value_type* find(std::string_view name) {
    auto pos = position(name);
    return pos ? &(entries_[*pos].*Value) : nullptr;
  }

  // Appends; false (nothing changed, `value` untouched) when the name is present. One lookup:
  // the index entry is made first and taken back when the record cannot be stored. The value is
  // taken by reference: a record is large, and each move of it costs.
  bool insert_new(std::string name, value_type&& value) {
    const uint32_t tag = HashIndex::name_tag(name);
    const uint32_t pos = checked_position(entries_.size());
    if (index_.insert_unique(tag, pos, named(name)) != HashIndex::kNone) return false;
    // Made in place by the entry's constructor from the name and the value: only the
    // allocation can fail, and it leaves the records as they were.
    static_assert(std::is_nothrow_move_constructible_v<value_type>);
    try {
      entries_.emplace_back(std::move(name), std::move(value));
    } catch (...) {
      index_.erase(tag, [pos](uint32_t p) { return p == pos; });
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
    const uint32_t tag = HashIndex::name_tag(name);
    const uint32_t pos = index_.find(tag, named(name));
    if (pos == HashIndex::kNone) return std::nullopt;
    index_.erase(tag, [pos](uint32_t p) { return p == pos; });
    value_type removed = std::move(entries_[pos].*Value);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
    // The later records moved down by one.
    index_.remap([pos](uint32_t p) { return p > pos ? p - 1 : p; });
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
    const uint32_t tag = HashIndex::name_tag(name);
    const uint32_t pos = checked_position(entries_.size());
    Entry entry{};
    entry.*Key = std::move(name);
    entry.*Value = std::move(value);
    entries_.push_back(std::move(entry));
    try {
      index_.insert(tag, pos);
    } catch (...) {
      entries_.pop_back();
      throw;
    }
  }

  // The index keeps 32-bit positions.
  static uint32_t checked_position(size_t pos) {
    if (pos >= HashIndex::kNone) internal_failure("ordered map too large for its index");
    return static_cast<uint32_t>(pos);
  }
  // Matches the stored record of `name`.
  auto named(std::string_view name) const {
    return [this, name](uint32_t p) { return std::string_view(entries_[p].*Key) == name; };
  }

  std::vector<Entry> entries_;
  HashIndex index_;
};

}  // namespace om
