// The bare transformation record message (nested records and artifacts inside).
#include "fuzz_common.h"
#include "serializer/record_message.h"

namespace {

using namespace om;

std::vector<fuzz::Seed> seeds() {
  std::vector<PassEntry> inner;
  inner.push_back(PassEntry::analysis("CountVariables"));
  inner.push_back(PassEntry::transform("id-1", "ChangeSense", ErasedArtifact{"sense", {1, 2, 3}}));
  std::vector<PassEntry> outer;
  outer.push_back(PassEntry::meta_analysis("Inspect"));
  outer.push_back(PassEntry::pipeline("main", TransformationRecord(std::move(inner))));
  outer.push_back(PassEntry::composite("id-2", "Both", ErasedArtifact{"pair", {}}));
  std::vector<PassEntry> branch;
  branch.push_back(PassEntry::analysis("A"));
  outer.push_back(
      PassEntry::control_flow("IfElse", "plan", TransformationRecord(std::move(branch))));
  return {encode_record_message(TransformationRecord(std::move(outer))),
          encode_record_message(TransformationRecord())};
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<TransformationRecord> got;
  fuzz::allowing_internal_failure([&] {
    Result<TransformationRecord> r = decode_transformation_record({data, size});
    if (r) got.emplace(std::move(r).value());
  });
  if (!got) return 0;
  fuzz::check(record_depth(*got) <= kMaxRecordDepth, "a record nested past the limit");
  const pb::Bytes again = encode_record_message(*got);
  fuzz::check(again.size() <= 64 * size + 65536, "re-encoding far beyond the input");
  Result<TransformationRecord> back = decode_transformation_record(again);
  fuzz::check(back.has_value(), "re-encoding does not decode");
  fuzz::check(records_equal(*got, *back), "re-encoding decodes to another record");
  fuzz::check(encode_record_message(clone_record(*back)) == again, "second re-encoding differs");
  return 0;
}
