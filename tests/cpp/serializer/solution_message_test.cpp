// The solution messages: the exact bytes of version 1, the version-0 reader, bit layouts, the
// timing message, and messages that announce more than they hold.
#include "serializer/solution_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "serializer/envelope.h"
#include "serializer/timing_message.h"
#include "serializer_test_util.h"

namespace om {
namespace {

using pb::Bytes;
using testing::hex;

// Builds a solution with one binary column "x" and a count of 1 for each sample, sizing the counts
// from the column, so that the encoder sees a complete solution.
Solution binary_x(std::vector<double> values) {
  Solution s;
  EXPECT_TRUE(solution_add_binary_column(s, "x", std::move(values), std::nullopt));
  s.counts.assign(s.num_samples(), 1);
  return s;
}

// Pins the exact version-1 bytes of a two-sample binary column, the enveloped form of those bytes,
// and the decoded solution.
TEST(SolutionV1, WorkedExampleBytes) {
  const Solution s = binary_x({1, 0});
  const Bytes message =
      hex("08 02 12 01 78 1A 08 4D 69 6E 69 6D 69 7A 65 2A 01 00 32 01 01 38 01 62 02 01 01");
  EXPECT_EQ(encode_solution_v1_message(s), message);
  // The enveloped form is a fixed six-byte header followed by the version-1 message unchanged, so
  // the message's bytes are appended to that header to build the expectation.
  auto full = encode_solution(s, false, std::nullopt);
  ASSERT_TRUE(full);
  Bytes expected = hex("08 01 12 1D 12 1B");
  expected.insert(expected.end(), message.begin(), message.end());
  EXPECT_EQ(*full, expected);

  auto back = decode_solution_v1(message);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->samples.find("x")->values, (std::vector<double>{1, 0}));
  EXPECT_EQ(back->counts, (std::vector<uint64_t>{1, 1}));
  // The version-1 reader only sets objective values and raw energies when their lists are
  // non-empty, and only sets feasibility when a table has an entry, so all of these stay absent
  // here.
  EXPECT_FALSE(back->raw_energies || back->obj_values || back->feasible || back->timing);
  EXPECT_EQ(back->sense, Sense::Min);
}

// Each column takes `num_samples` consecutive bits, lowest bit first. A spin of -1 sets its bit,
// so {1, -1, -1} sets bits 1 and 2, which gives 0x06. Binary {1,0,1,1,0,0,0,0,1} sets bits 0, 2
// and 3 (0x0D), and its ninth value spills into a second byte as 0x01.
TEST(SolutionV1, BitLayouts) {
  Solution s;
  ASSERT_TRUE(solution_add_spin_column(s, "s", {1, -1, -1}, std::nullopt));
  auto m = pb::decode<SerSolutionV1>(encode_solution_v1_message(s));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->spins, hex("06"));

  Solution b;
  ASSERT_TRUE(solution_add_binary_column(b, "b", {1, 0, 1, 1, 0, 0, 0, 0, 1}, std::nullopt));
  m = pb::decode<SerSolutionV1>(encode_solution_v1_message(b));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->bins, hex("0D 01"));

  Solution two;
  ASSERT_TRUE(solution_add_binary_column(two, "p", {1, 1, 0}, std::nullopt));
  ASSERT_TRUE(solution_add_binary_column(two, "q", {0, 0, 1}, std::nullopt));
  m = pb::decode<SerSolutionV1>(encode_solution_v1_message(two));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->n_bins, 2u);
  // The second column starts at bit 3 because the first one used bits 0 to 2: 0x03 comes from p
  // and 0x20 from q's bit 5.
  EXPECT_EQ(m->bins, hex("23"));  // p in bits 0..2 (1, 1, 0), q in bits 3..5 (0, 0, 1)
}

// Table bits are stored row by row, with bit i*n+j holding entry j of sample i. Here 0x09 sets
// bits 0 and 3, so a is {1,0} and b is {0,1}. Each sample fails one of the two entries, so neither
// sample is feasible.
TEST(SolutionV1, TablesTravelSampleBySample) {
  SerSolutionV1 m;
  m.num_samples = 2;
  m.sense = "Minimize";
  m.counts = {1, 1};
  m.constraints = hex("09");
  m.n_constraints = 2;
  m.constraint_names = {"a", "b"};
  auto s = decode_solution_v1(pb::encode(m));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->constraints.at("a"), (std::vector<bool>{true, false}));
  EXPECT_EQ(s->constraints.at("b"), (std::vector<bool>{false, true}));
  EXPECT_EQ(*s->feasible, (std::vector<bool>{false, false}));

  // Without names: c0, c1.
  m.constraint_names.clear();
  // Without names, entry j is named "c" followed by j.
  s = decode_solution_v1(pb::encode(m));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->constraints.count("c0") + s->constraints.count("c1"), 2u);
}

// With n=1 and three samples, 0x05 gives cap {1,0,1} and 0x03 gives n {1,1,0}; ANDed per sample
// these make feasibility {1,0,0}. The solution has no columns, so only the tables carry the sample
// count through the round trip.
TEST(SolutionV1, TablesWithoutColumnsWriteAndReadBack) {
  // What the reader makes of tables without columns is written with the tables' sample count,
  // and reads back the same (it used to be an internal failure of the writer).
  SerSolutionV1 m;
  m.num_samples = 3;
  m.sense = "Maximize";
  m.counts = {1, 1, 1};
  m.constraints = hex("05");
  m.n_constraints = 1;
  m.constraint_names = {"cap"};
  m.variable_bounds = hex("03");
  m.n_variable_bounds = 1;
  m.variable_bound_names = {"n"};
  auto s = decode_solution_v1(pb::encode(m));
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->samples.empty());
  const Bytes written = encode_solution_v1_message(*s);
  auto back = decode_solution_v1(written);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->constraints.at("cap"), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(back->variable_bounds.at("n"), (std::vector<bool>{true, true, false}));
  EXPECT_EQ(*back->feasible, (std::vector<bool>{true, false, false}));
  // Encoding what was read gives the same bytes again, so writing and reading reach a fixed point.
  EXPECT_EQ(encode_solution_v1_message(*back), written);
}

TEST(SolutionV1, TableCountsWithoutSamplesMakeNoEntries) {
  // 2^40 and 14,197 entries announced over no samples: nothing to read, nothing made or sized.
  for (uint64_t n : {uint64_t{1} << 40, uint64_t{14197}}) {
    SerSolutionV1 m;
    m.sense = "Min";
    m.n_constraints = n;
    m.n_variable_bounds = n;
    auto s = decode_solution_v1(pb::encode(m));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->constraints.empty());
    EXPECT_TRUE(s->variable_bounds.empty());
    EXPECT_FALSE(s->feasible);
  }
}

// Code 4 reserves no value and takes nothing from the bit pool, so "b" reads bit 0. Code 5 reaches
// the unreachable branch and throws instead of returning an error.
TEST(SolutionV1, TypeCodeFourSkipsTheColumnAndFiveIsRefused) {
  SerSolutionV1 m;
  m.num_samples = 1;
  m.sense = "Maximize";
  m.counts = {1};
  m.variable_names = {"a", "b"};
  m.sample_types = hex("04 00");
  m.bins = hex("01");
  m.n_bins = 1;
  auto s = decode_solution_v1(pb::encode(m));
  ASSERT_TRUE(s);
  ASSERT_EQ(s->samples.size(), 1u);
  EXPECT_EQ(s->samples.at(0).name, "b");
  EXPECT_EQ(s->samples.at(0).col.values, (std::vector<double>{1}));
  EXPECT_EQ(s->sense, Sense::Max);

  m.sample_types = hex("05 00");
  EXPECT_THROW((void)decode_solution_v1(pb::encode(m)), InternalFailure);
}

// Only "Minimize", "Min", "Maximize" and "Max" are accepted as senses; the lowercase form is a
// decoding error.
TEST(SolutionV1, SenseTextsAndHugeAnnouncements) {
  SerSolutionV1 m;
  m.sense = "minimize";
  auto s = decode_solution_v1(pb::encode(m));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ErrorKind::Decoding);

  // 2^60 samples announced with one table entry and one byte of bits: refused, not sized.
  SerSolutionV1 big;
  big.sense = "Min";
  big.num_samples = uint64_t{1} << 60;
  big.constraints = hex("01");
  big.n_constraints = 1;
  s = decode_solution_v1(pb::encode(big));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ErrorKind::Decoding);

  // ... and a column whose pool cannot hold them is a broken message, not an allocation.
  SerSolutionV1 col;
  col.sense = "Min";
  col.num_samples = uint64_t{1} << 60;
  col.variable_names = {"x"};
  col.sample_types = hex("00");
  col.bins = hex("01");
  col.n_bins = 1;
  EXPECT_THROW((void)decode_solution_v1(pb::encode(col)), InternalFailure);
}

// INT64_MAX converts to exactly 2^63 as a double, which the integer column refuses.
TEST(SolutionV1, IntegerAtTwoToTheSixtyThreeIsRefused) {
  SerSolutionV1 m;
  m.sense = "Min";
  m.num_samples = 1;
  m.variable_names = {"i"};
  m.sample_types = hex("02");
  m.ints = {INT64_MAX};
  auto s = decode_solution_v1(pb::encode(m));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind(), ErrorKind::SampleIncompatibleVtype);
}

TEST(SolutionV0, WorkedExample) {
  auto s = decode_solution_v0(
      hex("08 02 1A 01 00 22 02 01 00 42 02 01 01 7A 01 78 92 01 08 4D 69 6E 69 6D 69 7A 65"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->samples.find("x")->values, (std::vector<double>{1, 0}));
  EXPECT_EQ(s->counts, (std::vector<uint64_t>{1, 1}));
  // Both lists are set because the absent presence flags count as all true, yet they hold no
  // values.
  ASSERT_TRUE(s->raw_energies && s->obj_values);
  EXPECT_TRUE(s->raw_energies->empty() && s->obj_values->empty());
  EXPECT_FALSE(s->feasible || s->timing);
  EXPECT_EQ(s->sense, Sense::Min);
}

// Four binary values over two samples give a stride of 2: a reads positions 0 and 2, and b reads
// positions 1 and 3. No sense is given, so it is inferred from the best sample index and the
// feasible samples.
TEST(SolutionV0, StridesTablesAndInferredSense) {
  SerSolutionV0 m;
  m.num_samples = 2;
  m.sample_types = hex("00 00 03");
  m.variable_names = {"a", "b", "y"};
  m.bins = hex("01 00 00 01");
  m.reals = {0.5, 1.5};
  m.counts = {1, 1};
  m.obj_values = {5.0, 3.0};
  m.best_sample_idx = 0;
  SerOptBoolVec r0, r1;
  r0.vector.emplace().values = {1, 0};
  r1.vector.emplace().values = {1, 1};
  m.constraints = {r0, r1};
  auto s = decode_solution_v0(pb::encode(m));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->samples.find("a")->values, (std::vector<double>{1, 0}));
  EXPECT_EQ(s->samples.find("b")->values, (std::vector<double>{0, 1}));
  EXPECT_EQ(s->samples.find("y")->values, (std::vector<double>{0.5, 1.5}));
  EXPECT_EQ(s->constraints.at("c0"), (std::vector<bool>{true, true}));
  EXPECT_EQ(s->constraints.at("c1"), (std::vector<bool>{false, true}));
  EXPECT_EQ(*s->feasible, (std::vector<bool>{false, true}));
  EXPECT_EQ(s->sense, Sense::Max);  // feasible sample 1 has 3.0 < 5.0 of the best sample

  // An array that does not give a column one value per sample is a decoding error.
  m.reals = {0.5, 1.5, 2.5};
  auto bad = decode_solution_v0(pb::encode(m));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Decoding);
}

TEST(Timing, MessageBytesAndRounding) {
  // A timing with no qpu value encodes to nothing. A qpu of 0.0 is still written, because being
  // present is what counts.
  Timing t{{0, 0}, {0, 0}, std::nullopt};
  EXPECT_TRUE(encode_timing(t).empty());
  t.qpu = 0.0;
  EXPECT_EQ(encode_timing(t), hex("19 00 00 00 00 00 00 00 00"));
  auto back = decode_timing(hex("19 00 00 00 00 00 00 00 00"));
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->qpu && *back->qpu == 0.0);

  struct Case {
    double seconds;
    int64_t secs;
    uint32_t nanos;
  };
  // Seconds round to the nearest nanosecond, and a billion nanoseconds carry into the seconds.
  const Case cases[] = {
      {1.5, 1, 500000000},
      {0.0000000005, 0, 1},  // its binary value lies just above half a nanosecond
      {0.9999999999, 1, 0},  // carries into the seconds
      {1.7e9 + 0.25, 1700000000, 250000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    Instant at;
    ASSERT_TRUE(seconds_to_instant(c.seconds, at));
    EXPECT_EQ(at.secs, c.secs);
    EXPECT_EQ(at.nanos, c.nanos);
  }
  Instant at;
  // Negative times and times of 2^63 seconds or more have no Instant. A message holding such a
  // time makes decode_timing throw rather than return an error.
  EXPECT_FALSE(seconds_to_instant(-1.0, at));
  EXPECT_FALSE(seconds_to_instant(0x1p63, at));
  EXPECT_THROW((void)decode_timing(hex("09 00 00 00 00 00 00 F0 BF")), InternalFailure);  // -1.0
}

}  // namespace
}  // namespace om
