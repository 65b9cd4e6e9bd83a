/*
 * Tests how artifact messages are stored and read back, and the registry of backward functions.
 * encode_artifact_message wraps a message in a SerVersioned envelope that holds a SerCompressed
 * payload. decode_artifact_message reverses this, and it also accepts a bare message, an
 * uncompressed envelope and empty input. Every refusal must come back as an External transpiler
 * error. Erasing a typed Artifact keeps its tag, which check_artifact_tag compares, and the last
 * test calls registry_insert and registry_lookup from four threads at once.
 */
#include "transpiler/artifact.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "serializer/envelope.h"
#include "transpiler/registry.h"

namespace om {
namespace {

// Copies the characters of s byte for byte, so a literal with escaped bytes becomes an artifact
// message exactly as written.
ArtifactBytes bytes(std::string_view s) { return ArtifactBytes(s.begin(), s.end()); }

TEST(ArtifactEnvelope, StoredFormAndItsReading) {
  ArtifactBytes message = bytes("\x0A\x08slack_c1");
  auto stored = encode_artifact_message(message);
  ASSERT_TRUE(stored.has_value());
  // Version 0 is omitted, so the stored form is SerVersioned{data = SerCompressed{true, frame}}.
  auto versioned = pb::decode<SerVersioned>(*stored);
  ASSERT_TRUE(versioned.has_value());
  EXPECT_EQ(versioned->version, 0u);
  // The envelope's data field is itself a message, read as SerCompressed, and its flag shows that
  // encoding compressed the payload.
  auto compressed = pb::decode<SerCompressed>(versioned->data);
  ASSERT_TRUE(compressed.has_value());
  EXPECT_TRUE(compressed->compressed);

  struct Case {
    const char* label;
    ArtifactBytes stored;
    ArtifactBytes message;
  };
  // Every stored form must decode to the same message: the encoder's own output, the message with
  // no envelope at all, an envelope marked uncompressed, and empty input, which decodes to empty
  // output.
  const std::vector<Case> cases = {
      {"encoded", *stored, message},
      {"bare message", message, message},
      {"uncompressed envelope",
       write_versioned(compress_envelope(message, false, std::nullopt).value(), 0), message},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto back = decode_artifact_message(c.stored);
    // The error text is printed only when decoding fails, to show what went wrong in the traced
    // case.
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, c.message);
  }
}

TEST(ArtifactEnvelope, RefusalsAreExternalErrors) {
  SerCompressed corrupt;
  corrupt.compressed = true;
  corrupt.data = {0x28, 0xB5, 0x2F, 0xFD, 0x00};  // a frame header cut short
  struct Case {
    const char* label;
    ArtifactBytes stored;
    std::string text;
  };
  // A version above the known ones is refused with a fixed text. A compressed frame that cannot be
  // read is refused too, but its text comes from the decompressor, so an empty expected text skips
  // the comparison.
  const std::vector<Case> cases = {
      {"version above 1", write_versioned(bytes("x"), 7), "external: unkown version"},
      {"broken frame", write_versioned(pb::encode(corrupt), 0), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = decode_artifact_message(c.stored);
    ASSERT_FALSE(r.has_value());
    // Both refusals must carry the External kind, whatever their text.
    EXPECT_EQ(r.error().kind(), TranspilerError::Kind::External);
    if (!c.text.empty()) {
      EXPECT_EQ(r.error().text(), c.text);
    }
  }
}

TEST(ArtifactEnvelope, TagFrameAndErasure) {
  // A minimal artifact with a fixed tag whose payload comes from the same encoder, so erase has
  // real stored bytes to carry.
  struct Typed final : Artifact {
    std::string_view type_tag() const override { return "orvane_model::change-sense"; }
    TResult<ArtifactBytes> to_bytes() const override {
      return encode_artifact_message(bytes("\x08\x01"));
    }
  };
  // erase returns a result, because to_bytes can fail; on success the erased artifact keeps the
  // tag it was given.
  auto erased = Typed().erase();
  ASSERT_TRUE(erased.has_value());
  EXPECT_EQ(erased->type_tag, "orvane_model::change-sense");
  EXPECT_TRUE(check_artifact_tag(*erased, "orvane_model::change-sense").has_value());
  // A different expected tag is refused, and the text names the expected tag first and the found
  // tag second.
  auto wrong = check_artifact_tag(*erased, "orvane_model::binary-spin");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().text(),
            "artifact type mismatch: expected 'orvane_model::binary-spin', found "
            "'orvane_model::change-sense'");
}

TEST(BackwardRegistry, ConcurrentInsertAndLookup) {
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &found] {
      for (int i = 0; i < 200; ++i) {
        // Each thread cycles through 10 identifiers of its own 200 times, so every identifier is
        // inserted 20 times over. A lookup right after each insert must succeed, which gives 4 ×
        // 200 = 800 hits.
        std::string id = "test::thread" + std::to_string(t) + "-" + std::to_string(i % 10);
        registry_insert(id,
                        [](const ErasedArtifact&, Solution s) -> TResult<Solution> { return s; });
        if (registry_lookup(id).has_value()) found.fetch_add(1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(found.load(), 800);
  // An identifier that no thread used stays absent.
  EXPECT_FALSE(registry_lookup("test::never-registered").has_value());
}

}  // namespace
}  // namespace om
