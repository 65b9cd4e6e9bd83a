// The version and compression envelopes.
#include "serializer/envelope.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "serializer_test_util.h"

namespace om {
namespace {

using pb::Bytes;

using testing::hex;

// Compressible but not trivial: a repeating text with a counter.
Bytes sample_message(size_t n) {
  Bytes out;
  out.reserve(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    // Linear congruential step that wraps modulo 2^32, so the bytes are fixed for a given n. Every
    // seventh byte takes the state's top byte and the rest cycle through thirteen letters, which
    // leaves the data compressible but not trivially so.
    x = x * 1103515245u + 12345u;
    out.push_back(static_cast<uint8_t>(i % 7 == 0 ? (x >> 24) : 'a' + i % 13));
  }
  return out;
}

// Reference zstd frame for data. CompressedByteLayout expects the envelope's frame for an unset
// level to equal, byte for byte, this frame at level 3.
Bytes frame_of(const Bytes& data, int level = 3) {
  auto f = zstd_compress(data, level);
  EXPECT_TRUE(f);
  return std::move(f).value();
}

// Both plain layouts nest the message inside the two envelopes. Version 1 differs from version 0
// only by its leading version field. An empty message with compression off encodes to no bytes at
// all, whatever level is passed.
TEST(Envelope, UncompressedByteLayout) {
  auto v0 = encode_enveloped(hex("08 05"), kVersion0, false, std::nullopt);
  ASSERT_TRUE(v0);
  EXPECT_EQ(*v0, hex("12 04 12 02 08 05"));
  auto v1 = encode_enveloped(hex("08 05"), kVersion1, false, std::nullopt);
  ASSERT_TRUE(v1);
  EXPECT_EQ(*v1, hex("08 01 12 04 12 02 08 05"));
  auto empty = encode_enveloped({}, kVersion0, false, 3);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Envelope, CompressedByteLayout) {
  // Sizes 0, 2 and 5000 cover an empty message, a tiny one, and one large enough that the frame
  // length may need the two-byte branch below.
  for (size_t n : {size_t{0}, size_t{2}, size_t{5000}}) {
    SCOPED_TRACE(n);
    Bytes msg = sample_message(n);
    auto out = encode_enveloped(msg, kVersion0, true, std::nullopt);
    ASSERT_TRUE(out);
    // 12 L(C) 08 01 12 L(F) F, F a single zstd frame.
    Bytes frame = frame_of(msg);
    Bytes c = hex("08 01 12");
    // The hand-made varint below only covers lengths under 2^14, which take at most two bytes;
    // this assert keeps the expected bytes correct.
    ASSERT_LT(frame.size(), 128u * 128u);
    if (frame.size() < 128) {
      c.push_back(static_cast<uint8_t>(frame.size()));
    } else {
      // Two-byte varint: the low seven bits with the continuation bit set, then the remaining
      // bits. A 300-byte frame gives 0xAC then 0x02.
      c.push_back(static_cast<uint8_t>(frame.size() | 0x80));
      c.push_back(static_cast<uint8_t>(frame.size() >> 7));
    }
    c.insert(c.end(), frame.begin(), frame.end());
    ASSERT_LT(c.size(), 128u * 128u);
    ASSERT_GE(out->size(), 8u);
    EXPECT_EQ((*out)[0], 0x12);
    // The outer envelope's length prefix takes one or two bytes depending on c's size. Only the
    // tail after it is compared, and the first byte is checked on its own.
    Bytes tail(out->end() - static_cast<long>(c.size()), out->end());
    EXPECT_EQ(tail, c);
    // The zstd frame magic number, stored little-endian.
    EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), hex("28 B5 2F FD"));
    // A compressed size equal to the whole buffer means the buffer is exactly one frame with
    // nothing after it.
    EXPECT_EQ(ZSTD_findFrameCompressedSize(frame.data(), frame.size()), frame.size());
  }
}

TEST(Envelope, RoundTripsAtEveryLevel) {
  // The levels include unset, zero, negative and out-of-range values; every one of them must still
  // encode and round-trip, both plain and compressed.
  const std::optional<int32_t> levels[] = {std::nullopt, 0,  1,   3,       -5,
                                           19,           22, 100, INT_MIN, INT_MAX};
  for (size_t n : {size_t{0}, size_t{1}, size_t{70000}, size_t{300000}}) {
    Bytes msg = sample_message(n);
    for (bool compress : {false, true}) {
      for (auto level : levels) {
        for (uint32_t version : {kVersion0, kVersion1}) {
          SCOPED_TRACE(std::to_string(n) + (compress ? " compressed level " : " plain level ") +
                       (level ? std::to_string(*level) : "none") + " v" + std::to_string(version));
          auto bytes = encode_enveloped(msg, version, compress, level);
          ASSERT_TRUE(bytes) << bytes.error().display();
          auto back = decode_enveloped(*bytes);
          ASSERT_TRUE(back) << back.error().text();
          EXPECT_EQ(back.value().version, version);
          EXPECT_EQ(back.value().payload, msg);
          // Only compressed empty messages reach the last check: unlike the plain path,
          // compression still writes a frame for them.
          if (!compress || n > 0) continue;
          EXPECT_FALSE(bytes->empty());  // an empty message still has its frame
        }
      }
    }
  }
}

TEST(Envelope, ReadVersioned) {
  struct Case {
    const char* input;
    const char* payload;
    uint32_t version;
  };
  // An empty input reads as version 0 with an empty payload. Input that does not parse as a
  // versioned message comes back whole under kLegacyVersion.
  const Case cases[] = {
      {"", "", 0},
      {"08 01 12 04 12 02 08 05", "12 02 08 05", 1},
      {"08 81 80 80 80 10", "", 1},  // 2^32 + 1 keeps its low 32 bits
      {"12 00 08 00", "", 0},
      {"F8 01 09 12 01 AA", "AA", 0},  // an unknown field is skipped
      // Not a SerVersioned message: passed on whole as unversioned.
      {"10 02 1A 01 00", "10 02 1A 01 00", kLegacyVersion},
      {"12 05 00", "12 05 00", kLegacyVersion},
      {"09 00", "09 00", kLegacyVersion},
      {"08", "08", kLegacyVersion},
      // A bare message that happens to parse as one is read as one.
      {"08 00 12 01 07", "07", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Bytes input = hex(c.input);
    // read_versioned returns its result directly and reports unknown versions only by throwing, as
    // the loop below checks.
    VersionedPayload out = read_versioned(input);
    EXPECT_EQ(out.payload, hex(c.payload));
    EXPECT_EQ(out.version, c.version);
  }
  // Both inputs parse, but after truncation to 32 bits their versions are neither 0 nor 1. They
  // therefore throw instead of falling back to the legacy reading.
  for (const char* bad : {"08 02", "08 FF FF FF FF 0F 12 00"}) {
    SCOPED_TRACE(bad);
    try {
      (void)read_versioned(hex(bad));
      ADD_FAILURE() << "not refused";
    } catch (const InternalFailure& f) {
      EXPECT_STREQ(f.what(), "unkown version");
    }
  }
}

TEST(Envelope, ReadCompressed) {
  Bytes msg = sample_message(1000);
  Bytes frame = frame_of(msg);
  auto wrap = [](uint8_t flag_varint, const Bytes& data) {
    // Writes field 1 with the flag, then field 2 with a LEB128 length before the data. For n = 300
    // the length bytes are 0xAC then 0x02.
    Bytes out = {0x08, flag_varint, 0x12};
    size_t n = data.size();
    do {
      out.push_back(static_cast<uint8_t>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0)));
      n >>= 7;
    } while (n != 0);
    out.insert(out.end(), data.begin(), data.end());
    return out;
  };
  // Any non-zero flag means compressed.
  auto r = read_compressed(VersionedPayload{wrap(5, frame), 1});
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().payload, msg);
  EXPECT_EQ(r.value().version, 1u);

  // Two frames decode to the outputs joined.
  Bytes two = frame_of(hex("01 02"));
  Bytes second = frame_of(hex("03"), 19);
  two.insert(two.end(), second.begin(), second.end());
  r = read_compressed(VersionedPayload{wrap(1, two), 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().payload, hex("01 02 03"));

  // A flag of 0 takes the data as it is; not a SerCompressed message passes unchanged.
  r = read_compressed(VersionedPayload{hex("08 00 12 02 08 05"), 0});
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().payload, hex("08 05"));
  r = read_compressed(VersionedPayload{hex("10 02"), kLegacyVersion});
  ASSERT_TRUE(r);
  EXPECT_EQ(r.value().payload, hex("10 02"));
  EXPECT_EQ(r.value().version, kLegacyVersion);
  // An empty payload parses as a message with flag 0 and no data, so the result is empty too.
  r = read_compressed(VersionedPayload{{}, 0});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r.value().payload.empty());

  struct Bad {
    Bytes data;
    const char* text;
  };
  // Each kind of damage gives a fixed error text. Any truncation reads as an incomplete frame,
  // including empty data with the flag set and a single stray magic byte after a frame. Bytes that
  // cannot start a frame read as an unknown descriptor.
  Bytes cut(frame.begin(), frame.end() - 3);
  Bytes trailing_magic = frame, trailing_junk = frame;
  trailing_magic.push_back(0x28);  // the first byte of a frame's magic number
  trailing_junk.push_back(0x00);
  const Bad bad[] = {
      {Bytes{}, "incomplete frame"},
      {cut, "incomplete frame"},
      {Bytes(frame.begin(), frame.begin() + 4), "incomplete frame"},
      {hex("00 01 02 03 04 05"), "Unknown frame descriptor"},
      {trailing_magic, "incomplete frame"},
      {trailing_junk, "Unknown frame descriptor"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(std::string(b.text) + " " + std::to_string(b.data.size()));
    auto f = read_compressed(VersionedPayload{wrap(1, b.data), 0});
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().text(), b.text);
    // compression_error_from_io keeps the I/O text behind a fixed prefix.
    EXPECT_EQ(compression_error_from_io(f.error()).display(),
              std::string("compression failed: ") + b.text);
  }
}

TEST(Envelope, IoErrorTexts) {
  // Expects the platform's strerror text for errno 2, followed by the number in parentheses.
  IoError e = IoError::from_errno(2);
  EXPECT_EQ(e.text(), "No such file or directory (os error 2)");
  EXPECT_EQ(e.os_error(), 2);
  EXPECT_EQ(compression_error_from_io(e).display(),
            "compression failed: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace om
