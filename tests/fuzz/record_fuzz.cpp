// The bare transformation record message (nested records and artifacts inside).
#include <functional>
#include <optional>
#include <string>

#include "fuzz_common.h"
#include "serializer/envelope.h"
#include "serializer/record_message.h"
#include "serializer/stream_tuning.h"
#include "serializer/zstd_reader.h"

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

// A decode's outcome as text: the record's encoding, the error's text, or the internal failure.
std::string outcome_of(const std::function<Result<TransformationRecord>()>& decode) {
  try {
    Result<TransformationRecord> r = decode();
    if (!r) return "error " + r.error().display();
    const pb::Bytes bytes = encode_record_message(*r);
    return "value " + std::string(bytes.begin(), bytes.end());
  } catch (const InternalFailure& f) {
    return std::string("internal ") + f.what();
  }
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<TransformationRecord> got;
  fuzz::allowing_internal_failure([&] {
    Result<TransformationRecord> r = decode_transformation_record({data, size});
    if (r) got.emplace(std::move(r).value());
  });
  // The message read out of a zstd stream, every message nested in it streamed out of its spool
  // too, gives exactly what the whole reading gives.
  const pb::Bytes frame = zstd_compress({data, size}, 1).value();
  const std::string whole = outcome_of([&] { return decode_transformation_record({data, size}); });
  const std::string streamed = outcome_of([&] {
    pb::SpoolScope scope(pb::kDecodePlainBudget);
    StreamTuning nothing_whole;
    nothing_whole.whole_read = 0;
    StreamTuningScope tuning(nothing_whole);
    ZstdReader zstd(frame);
    pb::ZstdSource source(zstd);
    pb::StreamReader reader(source, std::nullopt);
    return decode_transformation_record(reader);
  });
  fuzz::check(whole == streamed, "streamed reading differs from the whole reading");
  // As the Python decode takes it: a compressed input (an RLE frame of a few bytes expands to
  // hundreds of megabytes) is read as it is decompressed, within the run's memory limit.
  fuzz::allowing_internal_failure([&] {
    (void)decode_transformation_record_enveloped({data, size});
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
