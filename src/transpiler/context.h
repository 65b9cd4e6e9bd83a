// The pass context: analysis results by key. Results are shared immutable values with their type
// identity; copying a context (a snapshot) shares them.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "transpiler/errors.h"

namespace om {

// One stored result: a shared value and the identity of its type.
class AnalysisValue {
 public:
  template <class T>
  static AnalysisValue make(T value) {
    return of<T>(std::make_shared<const T>(std::move(value)));
  }
  template <class T>
  static AnalysisValue of(std::shared_ptr<const T> value) {
    return AnalysisValue(std::type_index(typeid(T)), std::move(value));
  }
  // The value when its type is T, else nullptr (the shared handle keeps it alive).
  template <class T>
  std::shared_ptr<const T> get() const {
    if (type_ != std::type_index(typeid(T))) return nullptr;
    return std::static_pointer_cast<const T>(value_);
  }
  std::type_index type() const { return type_; }
  const std::shared_ptr<const void>& shared() const { return value_; }

 private:
  AnalysisValue(std::type_index type, std::shared_ptr<const void> value)
      : type_(type), value_(std::move(value)) {}
  std::type_index type_;
  std::shared_ptr<const void> value_;
};

// The marker check-specs stores on success.
struct EmptyMarker {};

class PassContext {
 public:
  // Stores the value under the key; returns the value it replaced (the stored key stays).
  std::optional<AnalysisValue> insert(std::string key, AnalysisValue value);
  const AnalysisValue* find(std::string_view key) const;
  // The value under the key when it is a T; a missing key and another type alike are
  // MissingAnalysis {key}.
  template <class T>
  TResult<std::shared_ptr<const T>> get(std::string_view key) const {
    const AnalysisValue* v = find(key);
    if (v != nullptr) {
      if (auto typed = v->template get<T>()) return typed;
    }
    return tfail(TranspilerError::missing_analysis(std::string(key)));
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Removes each key that is present; absent keys are skipped.
  void invalidate(std::span<const std::string> keys);
  bool erase(std::string_view key);
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  // The keys, in no defined order.
  std::vector<std::string> keys() const;

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, AnalysisValue, Hash, std::equal_to<>> map_;
};

}  // namespace om
