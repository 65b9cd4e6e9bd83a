// The golden transformation record of tests/data: decoded, it is the record made here; the record
// made here encodes to its bytes. OM_WRITE_GOLDEN=1 writes the file anew after a deliberate change
// of format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "serializer/envelope.h"
#include "serializer/record_message.h"

namespace om {
namespace {

// Every entry kind, a nested pipeline and control flow, an empty and a non-empty artifact.
TransformationRecord golden_record() {
  std::vector<PassEntry> inner;
  inner.push_back(PassEntry::analysis("CountVariables"));
  inner.push_back(PassEntry::transform("id-1", "ChangeSense", ErasedArtifact{"sense", {1, 2, 3}}));
  std::vector<PassEntry> branch;
  branch.push_back(PassEntry::analysis("Check"));
  std::vector<PassEntry> outer;
  outer.push_back(PassEntry::meta_analysis("Inspect"));
  outer.push_back(PassEntry::pipeline("main", TransformationRecord(std::move(inner))));
  outer.push_back(PassEntry::composite("id-2", "Both", ErasedArtifact{"pair", {}}));
  outer.push_back(
      PassEntry::control_flow("IfElse", "plan", TransformationRecord(std::move(branch))));
  return TransformationRecord(std::move(outer));
}

TEST(GoldenFiles, TransformationRecord) {
  const std::string path = std::string(OM_SOURCE_DIR) + "/tests/data/record.bin";
  Result<pb::Bytes> made = encode_transformation_record(golden_record(), false, std::nullopt);
  ASSERT_TRUE(made);
  if (std::getenv("OM_WRITE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(made->data()),
               static_cast<std::streamsize>(made->size()));
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const pb::Bytes golden{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(*made, golden);
  auto payload = decode_enveloped(golden);
  ASSERT_TRUE(payload);
  Result<TransformationRecord> back = decode_transformation_record(payload.value().payload);
  ASSERT_TRUE(back);
  EXPECT_TRUE(records_equal(*back, golden_record()));
}

}  // namespace
}  // namespace om
