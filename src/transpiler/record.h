// Searches over a transformation record (the record value sits beside its messages in
// serializer/record_message.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serializer/record_message.h"

namespace om {

// Depth-first, pre-order; the first match wins. Names compared, in order: Transform/Composite
// pass_name then pass_id; Analysis/MetaAnalysis pass_name; Pipeline name, then its record;
// ControlFlow pass_name, then name, then its record.
// Byte equality with the query.
const PassEntry* find_entry_exact(const TransformationRecord& record, std::string_view query);
// A name, lower-cased by the Unicode rules, contains `lowered_query` (the caller lower-cases it).
const PassEntry* find_entry_partial(const TransformationRecord& record,
                                    std::string_view lowered_query);

}  // namespace om
