/*
 * Finds the first pass entry whose names match a query, using one depth-first walk that takes the
 * comparison as a callable. The exact search compares bytes with the query; the partial search
 * tests whether the Unicode lower-cased name contains the already lowered query.
 */
#include "transpiler/record.h"

#include "transpiler/text_case.h"

namespace om {

namespace {

// Names of an entry in search order; the nested record is searched after them.
template <class Match>
const PassEntry* find_at(const TransformationRecord& record, const Match& match, int depth) {
  // Depth is 1 for the top record. A nested record past kMaxRecordDepth levels gives nullptr, and
  // its parent moves on to its next entry instead of failing.
  if (depth > kMaxRecordDepth) return nullptr;
  for (const PassEntry& e : record.entries) {
    switch (e.kind) {
      case EntryKind::Transform:
      case EntryKind::Composite:
        if (match(e.pass_name) || match(e.pass_id)) return &e;
        break;
      case EntryKind::Analysis:
      case EntryKind::MetaAnalysis:
        if (match(e.pass_name)) return &e;
        break;
      case EntryKind::Pipeline:
        if (match(e.name)) return &e;
        break;
      case EntryKind::ControlFlow:
        if (match(e.pass_name) || match(e.name)) return &e;
        break;
    }
    if (e.record) {
      if (const PassEntry* found = find_at(*e.record, match, depth + 1)) return found;
    }
  }
  return nullptr;
}

}  // namespace

const PassEntry* find_entry_exact(const TransformationRecord& record, std::string_view query) {
  return find_at(
      record, [&](const std::string& name) { return name == query; }, 1);
}

const PassEntry* find_entry_partial(const TransformationRecord& record,
                                    std::string_view lowered_query) {
  return find_at(
      record,
      [&](const std::string& name) {
        // Each name is lowered on every call, but the query is not, so any upper-case letter left
        // in the query can't be found.
        return unicode_lower(name).find(lowered_query) != std::string::npos;
      },
      1);
}

}  // namespace om
