// The streamed writers against the writers that build each message whole: the same bytes, on
// models large enough to cross many windows of the compressing sink.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "core/expression_builder.h"
#include "serializer/collection_message.h"
#include "serializer/envelope.h"
#include "serializer/model_message.h"

namespace om {
namespace {

using pb::Bytes;
using testing::ok;
using testing::XorShift;

// A vector that a streamed writer fills, for comparison with the whole-message writers.
class VectorSink final : public ByteSink {
 public:
  // The window is opened at construction, so the first write already has all 61 bytes of `chunk_`
  // to fill.
  VectorSink() { open(); }
  // Drains before handing back `out_`, because bytes written since the last full window sit only
  // in `chunk_` and would otherwise be lost; `out_` is moved out, so each sink is taken once.
  Bytes take() {
    drain();
    return std::move(out_);
  }

 private:
  void open() { set_window(chunk_, chunk_ + sizeof chunk_); }
  // Called when a window fills and from `take`: it appends the written span `[chunk_, pos_)`, adds
  // its size to `drained_`, then reopens the whole chunk as the next window.
  void drain() override {
    out_.insert(out_.end(), chunk_, pos_);
    drained_ += static_cast<size_t>(pos_ - chunk_);
    open();
  }
  uint8_t chunk_[61];  // odd-sized, so that writes straddle windows
  Bytes out_;
};

// Variables of every kind (integer and real with bounds, an inverted partner); constraints of a
// few terms spread over the indices (dense lists as long as their highest index), some with
// quadratic and higher-order terms, zero and NaN biases, -0.0 and NaN right-hand sides.
Model big_model(uint32_t n_vars, int n_constraints, uint64_t seed) {
  // A fixed seed makes the model, and so every compared byte, the same on each run.
  XorShift rng(seed);
  EnvHandle env = EnvHandle::make();
  for (uint32_t i = 0; i < n_vars; ++i) {
    const std::string name = "v" + std::to_string(i);
    // Indices 3, 10, 17… become integers bounded below at -2, indices 5, 12, 19… reals in [0.5,
    // 7.25], and all the rest binaries.
    switch (i % 7) {
      case 3:
        ok(add_variable_locked(env, name, Vtype::Integer,
                               LazyBounds{Bound::number(-2), Bound::unbounded()}));
        break;
      case 5:
        ok(add_variable_locked(env, name, Vtype::Real,
                               LazyBounds{Bound::number(0.5), Bound::number(7.25)}));
        break;
      default:
        testing::add_var(env, name, Vtype::Binary);
    }
  }
  // The inverted partner of variable 0 gets its own index, which the objective then uses as a
  // linear term.
  const VarRef inverted = ok(variable_invert(VarRef{env, VarIdx(0)}));
  Model m = model_new("big", Sense::Max, env);
  auto pick = [&] { return VarIdx(static_cast<uint32_t>(rng() % n_vars)); };
  // The 97 test comes first, so k = 8633 (97·89) gives 0.0 rather than NaN; otherwise (rng % 2001
  // − 1000) / 8 falls in [-125, 125] in steps of 0.125.
  auto coefficient = [&](int k) {
    if (k % 97 == 0) return 0.0;
    if (k % 89 == 0) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000) / 8.0;
  };
  {
    ExpressionBuilder b(env);
    // Passing k + 1 makes k = 96 give the first zero coefficient and k = 88 the first NaN.
    for (int k = 0; k < 3000; ++k) b.add_quadratic(pick(), pick(), coefficient(k + 1));
    for (int k = 0; k < 500; ++k) b.add_linear(pick(), coefficient(k + 1));
    b.add_linear(inverted.idx, 1.5);
    const VarIdx three[3] = {pick(), pick(), pick()};
    b.add_higher(three, 2.5);
    b.add_constant(-4.0);
    m.objective = b.finish();
  }
  for (int c = 0; c < n_constraints; ++c) {
    ExpressionBuilder b(env);
    for (int k = 0; k < 3; ++k) b.add_linear(pick(), coefficient(c * 3 + k + 1));
    if (c % 5 == 0) b.add_quadratic(pick(), pick(), coefficient(c + 2));
    if (c % 11 == 0) {
      const VarIdx four[4] = {pick(), pick(), pick(), pick()};
      // c = 0, 22, 44… carry a higher-order term with a 0.0 coefficient; c = 11, 33… carry one of
      // 1.25.
      b.add_higher(four, c % 22 == 0 ? 0.0 : 1.25);
    }
    // The -0.0 test runs first, so c = 0 and c = 221 (13·17) get -0.0; other multiples of 17 get
    // NaN, and the rest get 1, 2 or 3 from c % 3.
    const double rhs = c % 13 == 0 ? -0.0 : c % 17 == 0 ? std::nan("") : 1.0 + c % 3;
    // The cast assumes `Comparator` has at least three enumerators numbered 0 to 2; they are
    // cycled in order.
    const Comparator cmp = static_cast<Comparator>(c % 3);
    Constraint con = ok(constraint_new(b.finish(), cmp, rhs, "c" + std::to_string(c)));
    std::string key = con.name;
    // The key is copied out before `con` is moved; the names "c0", "c1"… never repeat, so every
    // insert must succeed.
    EXPECT_TRUE(m.constraints.insert(std::move(key), std::move(con)));
  }
  return m;
}

// The whole-message writer's bytes, the reference each streamed writer must match.
Bytes whole_message(const Model& m) { return encode_ser_model(build_ser_model(m)); }

TEST(StreamWriter, ExpressionsAndCollectionsGiveTheWholeWritersBytes) {
  const Model m = big_model(3000, 300, 7);
  ExpressionStreamWriter writer;
  std::vector<const Expression*> expressions = {&m.objective};
  for (const ConstraintEntry& e : m.constraints) expressions.push_back(&e.constraint.lhs);
  // The objective is written a second time after the constraints, so scratch left behind by an
  // earlier expression would change its bytes.
  expressions.push_back(&m.objective);  // the writer's scratch is reused across expressions
  for (size_t k = 0; k < expressions.size(); ++k) {
    SCOPED_TRACE(k);
    // The plan is computed before `write` and handed to it for the same expression.
    const ExpressionStreamWriter::Plan plan = writer.plan(*expressions[k]);
    VectorSink sink;
    writer.write(*expressions[k], plan, sink);
    ASSERT_EQ(sink.take(), encode_expression_v0(*expressions[k]));
  }
  Expression empty = ExpressionBuilder(m.environment).finish();
  const ExpressionStreamWriter::Plan plan = writer.plan(empty);
  EXPECT_EQ(plan.len, 0u);

  CollectionStreamWriter collection(m.constraints);
  VectorSink sink;
  collection.write(sink);
  EXPECT_EQ(sink.take(),
            encode_ser_constraint_collection(build_ser_constraint_collection(m.constraints)));
}

// Plain and compressed at two levels; the compressed message is several windows of the zstd
// sink long, so a frame cut differently would show.
TEST(StreamWriter, ModelEncodingsGiveTheWholeWritersBytes) {
  struct Case {
    uint32_t vars;
    int constraints;
  };
  // {0, 0} stands for an empty model with an empty name, and {20000, 400} for one large enough to
  // cross many sink windows.
  constexpr Case kCases[] = {{0, 0}, {5, 2}, {20000, 400}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.vars);
    const Model m = c.vars == 0 ? model_new("", Sense::Min, EnvHandle::make())
                                : big_model(c.vars, c.constraints, 11);
    const Bytes message = whole_message(m);
    if (c.vars == 20000) {
      // The large case must pass 8 MiB, or it would not span enough windows for a frame cut
      // differently to show.
      ASSERT_GT(message.size(), size_t{8} << 20);
    }
    for (bool compress : {false, true}) {
      for (int32_t level : {1, 3}) {
        SCOPED_TRACE(std::to_string(compress) + " " + std::to_string(level));
        const Bytes expected = ok(encode_enveloped(message, kVersion0, compress, level));
        EXPECT_EQ(ok(encode_model(m, compress, level)), expected);
      }
    }
    // With no level given, the streamed encoder and the envelope writer must still agree.
    EXPECT_EQ(ok(encode_model(m, true, std::nullopt)),
              ok(encode_enveloped(message, kVersion0, true, std::nullopt)));
    const Bytes collection =
        encode_ser_constraint_collection(build_ser_constraint_collection(m.constraints));
    for (bool compress : {false, true}) {
      EXPECT_EQ(ok(encode_constraint_collection(m.constraints, compress, 3)),
                ok(encode_enveloped(collection, kVersion0, compress, 3)));
    }
  }
}

TEST(StreamWriter, EnvelopeHeadsMatchTheEnvelopeWriters) {
  // 127 and 128 sit on either side of a varint length growing from one byte to two; 300000 needs
  // three bytes.
  for (size_t len : {size_t{0}, size_t{1}, size_t{127}, size_t{128}, size_t{300000}}) {
    for (uint32_t version : {0u, 1u}) {
      SCOPED_TRACE(std::to_string(len) + " " + std::to_string(version));
      const Bytes message(len, 0x5A);
      const Bytes plain = ok(encode_enveloped(message, version, false, std::nullopt));
      // The length must be predicted before anything is written, so the predicted size is checked
      // against the real envelope.
      ASSERT_EQ(plain_enveloped_len(len, version), plain.size());
      VectorSink head;
      write_plain_envelope_head(head, len, version);
      Bytes streamed = head.take();
      streamed.insert(streamed.end(), message.begin(), message.end());
      EXPECT_EQ(streamed, plain);

      // The frame is compressed on its own first, because the head needs the frame's size before
      // the frame follows it.
      IoResult<Bytes> framed = zstd_compress(message, 3);
      ASSERT_TRUE(framed);
      const Bytes frame = std::move(framed).value();
      const Bytes compressed = ok(encode_enveloped(message, version, true, 3));
      ASSERT_EQ(compressed_enveloped_len(frame.size(), version), compressed.size());
      VectorSink chead;
      write_compressed_envelope_head(chead, frame.size(), version);
      Bytes cstreamed = chead.take();
      cstreamed.insert(cstreamed.end(), frame.begin(), frame.end());
      EXPECT_EQ(cstreamed, compressed);
    }
  }
}

}  // namespace
}  // namespace om
