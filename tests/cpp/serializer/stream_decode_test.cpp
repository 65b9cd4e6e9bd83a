// Reading messages as they stream: the pieces a stream reader is given, the spools it fills and
// the lengths it settles late must never change what a decode gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "serializer/expression_message.h"
#include "serializer/stream_message.h"
#include "stream_test_util.h"

namespace om {
namespace {

using pb::Bytes;
using testing::ok;

TEST(Utf8Stream, AgreesWithTheWholeCheckAtEverySplit) {
  // Valid and invalid sequences of every length, joined and cut everywhere.
  const std::vector<Bytes> parts = {{'a'},
                                    {0xC3, 0xA9},
                                    {0xE2, 0x82, 0xAC},
                                    {0xF0, 0x9F, 0x98, 0x80},
                                    {0xC0, 0x80},
                                    {0xE0, 0x80, 0x80},
                                    {0xED, 0xA0, 0x80},
                                    {0xF4, 0x90, 0x80, 0x80},
                                    {0x80},
                                    {0xC3},
                                    {0xE2, 0x82},
                                    {0xF0, 0x9F, 0x98},
                                    {0xFF},
                                    {0xF5, 0x80, 0x80, 0x80},
                                    {0xE0, 0xA0, 0x80},
                                    {0xF0, 0x90, 0x80, 0x80}};
  testing::XorShift next(7);
  for (int round = 0; round < 20000; ++round) {
    Bytes text;
    for (uint64_t k = next() % 6; k > 0; --k) {
      const Bytes& p = parts[next() % parts.size()];
      text.insert(text.end(), p.begin(), p.end());
    }
    const bool expected = pb::is_valid_utf8(text.data(), text.size());
    // Pieces of random sizes, empty ones included.
    pb::Utf8Stream stream;
    bool ok_so_far = true;
    size_t at = 0;
    while (at < text.size() && ok_so_far) {
      const size_t n = std::min<size_t>(next() % 4, text.size() - at);
      ok_so_far = stream.feed(pb::ByteView(text).subspan(at, n));
      at += n;
    }
    const bool got = ok_so_far && stream.finish();
    ASSERT_EQ(expected, got) << "round " << round;
  }
}

TEST(Spool, ReadsBackWhatWasAppendedPlainOrCompressed) {
  for (size_t budget : {size_t{0}, size_t{1} << 20, pb::kDecodePlainBudget}) {
    pb::SpoolScope scope(budget);
    pb::Spool<uint32_t> spool;
    std::vector<uint32_t> expected;
    testing::XorShift next(budget + 1);
    // Runs of one value (what a bomb expands to), then noise, past several chunks.
    for (int run = 0; run < 40; ++run) {
      const uint32_t value = static_cast<uint32_t>(next() % 4 == 0 ? next() : run);
      const size_t len = next() % 60000;
      for (size_t k = 0; k < len; ++k) {
        const uint32_t v = run % 3 == 0 ? static_cast<uint32_t>(next()) : value;
        spool.push_back(v);
        expected.push_back(v);
      }
    }
    ASSERT_EQ(spool.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(spool[i], expected[i]) << i;
    // Jumps back and forth decompress the chunk they land in.
    for (int k = 0; k < 2000; ++k) {
      const size_t i = next() % expected.size();
      ASSERT_EQ(spool[i], expected[i]) << i;
    }
  }
}

TEST(Spool, ContentTheObjectNeverUsesCostsWhatItCompressesTo) {
  pb::SpoolScope scope(0);
  pb::Spool<double> zeros;
  const std::vector<double> block(1 << 16, 0.0);
  for (int k = 0; k < 512; ++k) zeros.append(block.data(), block.size());  // 256 MiB of 0.0
  EXPECT_EQ(zeros.size(), size_t{512} << 16);
  EXPECT_EQ(zeros[zeros.size() - 1], 0.0);
}

// Expressions of every part, in both versions, and their damaged copies.
std::vector<Bytes> expression_messages(const EnvHandle& env) {
  using testing::cubic;
  using testing::lin;
  using testing::quad;
  using testing::sum;
  std::vector<Bytes> out;
  Expression e = sum(sum(lin(env, 0, 1.5), quad(env, 1, 2, -2.0)), cubic(env, 0, 1, 3, 4.0));
  e.offset = -3.25;
  out.push_back(encode_expression_v0(e));
  out.push_back(encode_expression_v0(lin(env, 3, 2.0)));
  out.push_back({});
  SerExpressionV1 v1;
  v1.is_new = true;
  v1.linear = {1.0, 0.0, -2.0, 4.0};
  v1.linear_indices = {3, 1, 3, 2};
  v1.quad_size = 1;
  v1.quad_neighborhood_indices = {0};
  v1.quad_neighborhoods_len = {2};
  v1.quad_neighborhoods = {1, 2};
  v1.quad_neighborhoods_values = {0.5, 0.0};
  out.push_back(pb::encode(v1));
  return out;
}

void expect_expression_agrees(const Bytes& message, const EnvHandle& env, bool v1) {
  const KnownIndices known(env);
  testing::expect_stream_agrees<Expression>(
      message,
      [&](pb::ByteView m) {
        return v1 ? decode_expression_v1(m, env, known) : decode_expression_v0(m, env, known);
      },
      [&](pb::StreamReader& r) {
        return v1 ? decode_expression_v1(r, env, known) : decode_expression_v0(r, env, known);
      },
      [](const Expression& e) { return encode_expression_v0(e); });
}

TEST(StreamedExpression, AgreesWithTheWholeMessageOnEveryDamage) {
  EnvHandle env = testing::binaries(4);
  testing::XorShift next(0x5EED);
  for (const Bytes& base : expression_messages(env)) {
    for (bool v1 : {false, true}) {
      expect_expression_agrees(base, env, v1);
      for (const Bytes& damaged : testing::byte_by_byte(base)) {
        expect_expression_agrees(damaged, env, v1);
      }
      for (int k = 0; k < 300; ++k) expect_expression_agrees(testing::mutate(base, next), env, v1);
    }
  }
}

// Lengths that reach past the end of the input, with a failure inside the run before it ends:
// the whole-buffer reader refuses the length itself, at its own level.
TEST(StreamedExpression, LengthsSettledAtTheEndGiveTheWholeReadersFailure) {
  EnvHandle env = testing::binaries(4);
  const std::vector<Bytes> cases = {
      // linear: a packed run of 16 bytes with one element, the input ends first
      {0x22, 0x10, 0x00, 0x00},
      // an unknown length-delimited field claiming 100 bytes, holding a bad varint
      {0x7A, 0x64, 0xFF, 0xFF},
      // active claims 5, holds a varint that runs past the run
      {0x12, 0x05, 0x80, 0x80, 0x80},
      // a known run that ends well within the input, then an overlong claim
      {0x22, 0x08, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0x12, 0x7F, 0x01},
  };
  for (const Bytes& message : cases) expect_expression_agrees(message, env, false);
}

TEST(StreamedExpression, EncodedInputsDecodeAlikeThroughEveryPath) {
  EnvHandle env = testing::binaries(4);
  for (const Bytes& message : expression_messages(env)) {
    const Bytes framed = write_versioned(ok(compress_envelope(message, true, 3)), 0);
    const KnownIndices known(env);
    auto whole = decode_expression(message, 0, env);
    // Forced onto the stream path: nothing is read whole.
    StreamTuningScope narrow(StreamTuning{0, 0, 0, 16});
    auto streamed = pb::decode_enveloped_stream<Expression>(
        framed, [&](pb::ByteView m, uint32_t) { return decode_expression_v0(m, env, known); },
        [&](pb::StreamReader& r, uint32_t) { return decode_expression_v0(r, env, known); });
    ASSERT_TRUE(streamed.has_value());
    ASSERT_EQ(whole.has_value(), streamed.value().has_value());
    if (whole) {
      EXPECT_EQ(encode_expression_v0(*whole), encode_expression_v0(*streamed.value()));
    }
  }
}

// A small schema with nested messages, repeated and singular, strings and lists, read whole
// into vectors and read streamed into spools: the nested levels push their stack entries, and a
// length settled at the end stops the stack at the level that read it.
template <class L>
struct InnerOf {
  static constexpr std::string_view kName = "Inner";
  typename L::template List<uint32_t> values;
  uint32_t x = 0;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "values", pb::uint32, m.values);
    f(2, "x", pb::uint32, m.x);
  }
};

struct WholeOuter {
  using Inner = std::optional<InnerOf<pb::VectorLists>>;
  using Many = std::vector<InnerOf<pb::VectorLists>>;
  using Text = std::string;
  using Weights = std::vector<double>;
};
struct StreamedOuter {
  using Inner = pb::MessageBytes<InnerOf<pb::SpoolLists>>;
  using Many = pb::RepeatedMessages<InnerOf<pb::SpoolLists>>;
  using Text = pb::LazyBytes;
  using Weights = pb::Spool<double>;
};

template <class S>
struct OuterOf {
  static constexpr std::string_view kName = "Outer";
  typename S::Inner inner;
  typename S::Many many;
  typename S::Text name;
  typename S::Weights weights;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "inner", pb::message, m.inner);
    f(2, "many", pb::message, m.many);
    f(3, "name", pb::string, m.name);
    f(4, "weights", pb::float64, m.weights);
  }
};
using OuterWhole = OuterOf<WholeOuter>;
using OuterStreamed = OuterOf<StreamedOuter>;

using Inner = InnerOf<pb::VectorLists>;

// The streamed struct as the whole reader would have filled it (its nested bytes were checked
// while read, so reading them again cannot fail).
OuterWhole unspool(const OuterStreamed& s) {
  OuterWhole w;
  if (s.inner.present()) w.inner = ok(pb::decode<Inner>(s.inner.bytes()));
  for (size_t i = 0; i < s.many.size(); ++i) {
    const std::string b = s.many.str(i);
    w.many.push_back(
        ok(pb::decode<Inner>(pb::ByteView(reinterpret_cast<const uint8_t*>(b.data()), b.size()))));
  }
  w.name = s.name.str();
  for (double d : s.weights) w.weights.push_back(d);
  return w;
}

void expect_nested_agrees(const Bytes& message) {
  testing::expect_stream_agrees<OuterWhole>(
      message, [](pb::ByteView m) { return pb::decode<OuterWhole>(m); },
      [](pb::StreamReader& r) -> Result<OuterWhole> {
        OuterStreamed s;
        if (!pb::read_stream(s, r)) return fail(pb::stream_failure(r));
        return unspool(s);
      },
      [](const OuterWhole& w) { return pb::encode(w); });
}

TEST(StreamedMessage, NestedMessagesAgreeWithTheWholeReader) {
  testing::XorShift next(99);
  std::vector<Bytes> bases;
  for (int k = 0; k < 6; ++k) {
    OuterWhole w;
    auto inner = [&] {
      Inner i;
      for (uint64_t n = next() % 5; n > 0; --n) i.values.push_back(static_cast<uint32_t>(next()));
      i.x = static_cast<uint32_t>(next() % 300);
      return i;
    };
    if (k % 2 == 0) w.inner = inner();
    for (int n = k; n > 0; --n) w.many.push_back(inner());
    w.name = k % 3 == 0 ? "" : "n\xc3\xa9" + std::to_string(k);
    for (int n = k; n > 0; --n) w.weights.push_back(n * 0.5);
    bases.push_back(pb::encode(w));
  }
  // An occurrence of `inner` twice merges; a string field twice keeps the last.
  bases.push_back(testing::hex("0A 02 10 05 0A 03 0A 01 07 1A 01 61 1A 01 62"));
  // Empty nested messages and strings (nothing to keep of them).
  bases.push_back(testing::hex("0A 00 12 00 12 00 1A 00"));
  for (const Bytes& base : bases) {
    expect_nested_agrees(base);
    for (const Bytes& damaged : testing::byte_by_byte(base)) expect_nested_agrees(damaged);
    for (int k = 0; k < 200; ++k) expect_nested_agrees(testing::mutate(base, next));
  }
}

}  // namespace
}  // namespace om
