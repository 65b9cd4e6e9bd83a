/*
 * Stores analysis results in a map whose transparent hash lets a string_view key find a
 * std::string entry without building a string. insert, find and erase all look up through it.
 */
#include "transpiler/context.h"

#include <utility>

namespace om {

std::optional<AnalysisValue> PassContext::insert(std::string key, AnalysisValue value) {
  auto it = map_.find(std::string_view(key));
  if (it != map_.end()) {
    // The stored key stays; the new one is dropped with `key`.
    std::optional<AnalysisValue> old(std::move(it->second));
    it->second = std::move(value);
    return old;
  }
  map_.emplace(std::move(key), std::move(value));
  return std::nullopt;
}

const AnalysisValue* PassContext::find(std::string_view key) const {
  auto it = map_.find(key);
  return it == map_.end() ? nullptr : &it->second;
}

bool PassContext::erase(std::string_view key) {
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  map_.erase(it);
  return true;
}

// Keys may repeat or be absent; erase returns false for those, and the result is ignored.
void PassContext::invalidate(std::span<const std::string> keys) {
  for (const std::string& key : keys) erase(key);
}

// Copies the keys, so the caller may change the context while going through them.
std::vector<std::string> PassContext::keys() const {
  std::vector<std::string> out;
  out.reserve(map_.size());
  for (const auto& [k, v] : map_) out.push_back(k);
  return out;
}

}  // namespace om
