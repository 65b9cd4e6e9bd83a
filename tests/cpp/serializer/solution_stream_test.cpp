// The solution readers: the assembly both of them share reads every list front to back (version
// 0 row by row instead of column by column) and must give what the readers gave before, error
// for error; a message read as it streams must give what the whole message gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codec_test_util.h"
#include "serializer/envelope.h"
#include "serializer/solution_message.h"
#include "serializer/stream_message.h"
#include "serializer/timing_message.h"
#include "serializer_test_util.h"
#include "solution_reference.h"
#include "stream_test_util.h"

namespace om {
namespace {

using pb::Bytes;
using testing::hex;
using testing::XorShift;

std::string hex_of(const Bytes& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (uint8_t v : b) {
    out += digits[v >> 4];
    out += digits[v & 15];
    out += ' ';
  }
  return out;
}

// Everything a solution holds, in a fixed order (the tables sorted by name), as bytes.
class Canon {
 public:
  void u(uint64_t v) {
    for (int k = 0; k < 8; ++k) out_.push_back(static_cast<uint8_t>(v >> (8 * k)));
  }
  void d(double v) { u(std::bit_cast<uint64_t>(v)); }
  void s(const std::string& v) {
    u(v.size());
    out_.insert(out_.end(), v.begin(), v.end());
  }
  void flags(const std::vector<bool>& v) {
    u(v.size());
    for (bool b : v) out_.push_back(b ? 1 : 0);
  }
  Bytes take() { return std::move(out_); }

 private:
  Bytes out_;
};

Bytes canonical(const Solution& s) {
  Canon c;
  c.u(s.samples.size());
  for (const auto& e : s.samples) {
    c.s(e.name);
    c.u(static_cast<uint64_t>(e.col.kind));
    c.u(e.col.values.size());
    for (double v : e.col.values) c.d(v);
  }
  c.u(s.counts.size());
  for (uint64_t v : s.counts) c.u(v);
  for (const auto* list : {&s.raw_energies, &s.obj_values}) {
    c.u(list->has_value() ? (*list)->size() + 1 : 0);
    if (*list) {
      for (double v : **list) c.d(v);
    }
  }
  c.u(s.feasible ? 1 : 0);
  if (s.feasible) c.flags(*s.feasible);
  for (const auto* table : {&s.constraints, &s.variable_bounds}) {
    std::vector<std::pair<std::string, std::vector<bool>>> sorted(table->begin(), table->end());
    std::sort(sorted.begin(), sorted.end());
    c.u(sorted.size());
    for (const auto& [name, flags] : sorted) {
      c.s(name);
      c.flags(flags);
    }
  }
  c.u(s.timing ? 1 : 0);
  if (s.timing) {
    c.u(static_cast<uint64_t>(s.timing->start.secs));
    c.u(s.timing->start.nanos);
    c.u(static_cast<uint64_t>(s.timing->end.secs));
    c.u(s.timing->end.nanos);
    c.u(s.timing->qpu ? 1 : 0);
    if (s.timing->qpu) c.d(*s.timing->qpu);
  }
  c.u(static_cast<uint64_t>(s.sense));
  return c.take();
}

// The message read by the readers as they were, by the shared assembly from the whole message,
// and by the stream reader in every way it can be fed: one outcome and one solution.
using Decode = Result<Solution> (*)(std::span<const uint8_t>);

Decode reference_reader(bool v1) {
  return v1 ? reference::decode_solution_v1 : reference::decode_solution_v0;
}
Decode whole_reader(bool v1) {
  return v1 ? static_cast<Decode>(decode_solution_v1) : static_cast<Decode>(decode_solution_v0);
}

void expect_agrees(const Bytes& message, bool v1) {
  const Decode reference = reference_reader(v1);
  const Decode whole = whole_reader(v1);
  const testing::Decoded before =
      testing::decoded_of<Solution>([&] { return reference(message); }, canonical);
  const testing::Decoded now =
      testing::decoded_of<Solution>([&] { return whole(message); }, canonical);
  testing::expect_same(before, now, v1 ? "version 1 against the reader before" : "version 0");
  testing::expect_stream_agrees<Solution>(
      message, [&](pb::ByteView m) { return whole(m); },
      [&](pb::StreamReader& r) { return v1 ? decode_solution_v1(r) : decode_solution_v0(r); },
      canonical);
}

Bytes timing_bytes(double start, double end, std::optional<double> qpu) {
  SerTiming t;
  t.start = start;
  t.end = end;
  t.qpu = qpu;
  return pb::encode(t);
}

SerOptBoolVec row(std::vector<uint8_t> values) {
  SerOptBoolVec r;
  r.vector.emplace().values = std::move(values);
  return r;
}

// Messages of every part of both versions.
std::vector<Bytes> v1_messages() {
  std::vector<Bytes> out;
  SerSolutionV1 m;
  m.num_samples = 3;
  m.variable_names = {"b", "s", "i", "r", "skip", "b2"};
  m.sense = "Maximize";
  m.timing = timing_bytes(1.7e9, 1.7e9 + 2.5, 0.125);
  m.sample_types = {0, 1, 2, 3, 4, 0};
  m.bins = hex("35");
  m.n_bins = 2;
  m.spins = hex("05");
  m.n_spins = 1;
  m.ints = {3, -2, 0};
  m.reals = {0.5, -1.25, 1e300};
  m.counts = {2, 1, 5};
  m.obj_values = {1.0, 2.0, 3.0};
  m.raw_energies = {-1.0, 0.0, 2.5};
  m.constraints = hex("2D 01");
  m.n_constraints = 3;
  m.constraint_names = {"cap", "dem"};
  m.variable_bounds = hex("1B");
  m.n_variable_bounds = 2;
  out.push_back(pb::encode(m));
  // Generated constraint names, bound names of their own, a name that comes twice.
  m.constraint_names.clear();
  m.variable_bound_names = {"i", "r"};
  m.variable_names = {"b", "s", "b", "r", "skip", "x"};
  m.sense = "Min";
  m.timing = Bytes{};
  out.push_back(pb::encode(m));
  // Nothing but counts; then an empty message.
  SerSolutionV1 bare;
  bare.num_samples = 2;
  bare.counts = {1, 1};
  bare.sense = "Minimize";
  out.push_back(pb::encode(bare));
  out.push_back({});
  return out;
}

std::vector<Bytes> v0_messages() {
  std::vector<Bytes> out;
  SerSolutionV0 m;
  m.num_samples = 2;
  m.sample_types = {0, 0, 3, 1, 2, 4};
  m.variable_names = {"a", "b", "y", "s", "n", "skip"};
  m.bins = hex("01 00 07 00 01 07");  // stride 3: a, b and an unused third value per sample
  m.reals = {0.5, 1.5};
  m.spins = {-1, 1};
  m.ints = {4, -9};
  m.counts = {1, 1};
  m.obj_values = {5.0, 3.0};
  m.has_obj_value = {1, 1};
  m.raw_energies = {1.0, 2.0};
  m.best_sample_idx = 0;
  m.constraints = {row({1, 0}), row({1, 1})};
  m.variable_bounds = {row({1, 1, 0}), row({0, 1, 1, 1})};
  m.timing = timing_bytes(3.0, 4.5, std::nullopt);
  out.push_back(pb::encode(m));
  // A name that comes again with another kind, a sense given, a table without its vectors.
  m.variable_names = {"a", "b", "a", "s", "n", "skip"};
  m.sense = "Max";
  m.variable_bounds = {row({1}), SerOptBoolVec{}};
  m.has_raw_energy = {1, 0};
  out.push_back(pb::encode(m));
  // The worked example.
  out.push_back(
      hex("08 02 1A 01 00 22 02 01 00 42 02 01 01 7A 01 78 92 01 08 4D 69 6E 69 6D 69 7A 65"));
  return out;
}

TEST(StreamedSolution, AgreesOnEveryPartAndEveryDamage) {
  XorShift next(0x501);
  for (bool v1 : {true, false}) {
    for (const Bytes& base : v1 ? v1_messages() : v0_messages()) {
      // Each message read by both readers: the other version's reader meets odd shapes too.
      for (bool as_v1 : {true, false}) {
        SCOPED_TRACE(hex_of(base) + (as_v1 ? " as version 1" : " as version 0"));
        expect_agrees(base, as_v1);
        for (const Bytes& damaged : testing::byte_by_byte(base)) expect_agrees(damaged, as_v1);
        for (int k = 0; k < 300; ++k) expect_agrees(testing::mutate(base, next), as_v1);
      }
    }
  }
}

// Random messages of small parts, mostly consistent and often not: columns of every code whose
// arrays are short, long or uneven, names that come again, rows of uneven lengths, flags and
// indices that point anywhere. Every refusal and its order must stay as it was.
struct Picker {
  XorShift& next;
  uint64_t operator()(uint64_t n) { return next() % n; }
  // Usually `fit`, sometimes a little off.
  uint64_t around(uint64_t fit) {
    if ((*this)(4) != 0) return fit;
    const uint64_t up = fit + (*this)(3);
    return up >= 2 && (*this)(2) == 0 ? up - 2 : up;
  }
};

const char* const kNames[] = {"a", "b", "c", "a", "d", "e"};

SerSolutionV0 random_v0(XorShift& next) {
  Picker pick{next};
  SerSolutionV0 m;
  m.num_samples = pick(4);
  const uint64_t ns = m.num_samples;
  size_t of_kind[5] = {0, 0, 0, 0, 0};
  for (size_t c = pick(6); c > 0; --c) {
    m.variable_names.push_back(kNames[pick(6)]);
    const auto code = static_cast<uint8_t>(pick(24) == 0 ? 5 + pick(3) : pick(5));
    m.sample_types.push_back(code);
    if (code < 5) ++of_kind[code];
  }
  if (pick(4) == 0) m.variable_names.push_back("extra");
  if (pick(6) == 0) m.sample_types.push_back(0);
  // Each array a whole number of rows of a stride at least its columns, or a little off.
  const auto array_len = [&](size_t columns) {
    return pick.around(ns * (columns + (pick(3) == 0 ? pick(3) : 0)));
  };
  for (size_t k = array_len(of_kind[0]); k > 0; --k) {
    m.bins.push_back(static_cast<uint8_t>(pick(12) == 0 ? 2 : pick(2)));
  }
  for (size_t k = array_len(of_kind[1]); k > 0; --k) {
    m.spins.push_back(pick(12) == 0 ? 0 : (pick(2) ? 1 : -1));
  }
  for (size_t k = array_len(of_kind[2]); k > 0; --k) {
    m.ints.push_back(pick(16) == 0 ? INT64_MAX : static_cast<int64_t>(pick(7)) - 3);
  }
  for (size_t k = array_len(of_kind[3]); k > 0; --k) {
    m.reals.push_back(static_cast<double>(pick(5)) / 2);
  }
  for (size_t k = pick.around(ns); k > 0; --k) m.counts.push_back(pick(3));
  const auto values = [&](std::vector<double>& out, std::vector<uint8_t>& present) {
    for (size_t k = pick(3) == 0 ? 0 : pick.around(ns); k > 0; --k) {
      out.push_back(pick(8) == 0 ? std::nan("") : static_cast<double>(pick(5)));
    }
    for (size_t k = pick(3); k > 0; --k) present.push_back(pick(6) != 0);
  };
  values(m.obj_values, m.has_obj_value);
  values(m.raw_energies, m.has_raw_energy);
  if (pick(2)) m.best_sample_idx = pick(4);
  for (auto* table : {&m.constraints, &m.variable_bounds}) {
    if (pick(3) == 0) continue;
    const size_t width = pick(4);
    for (size_t r = pick.around(ns); r > 0; --r) {
      if (pick(16) == 0) {
        table->push_back(SerOptBoolVec{});
        continue;
      }
      std::vector<uint8_t> flags;
      for (size_t k = pick.around(width); k > 0; --k) flags.push_back(pick(4) != 0);
      table->push_back(row(std::move(flags)));
    }
  }
  if (pick(4) == 0) m.timing = timing_bytes(pick(6) == 0 ? -0.5 : 1.5, 2.0, std::nullopt);
  const char* senses[] = {"Min", "Maximize", "max", "Minimize"};
  if (pick(2)) m.sense = senses[pick(4)];
  return m;
}

SerSolutionV1 random_v1(XorShift& next) {
  Picker pick{next};
  SerSolutionV1 m;
  m.num_samples = pick(4);
  const uint64_t ns = m.num_samples;
  size_t of_kind[5] = {0, 0, 0, 0, 0};
  for (size_t c = pick(6); c > 0; --c) {
    m.variable_names.push_back(kNames[pick(6)]);
    const auto code = static_cast<uint8_t>(pick(24) == 0 ? 5 + pick(3) : pick(5));
    m.sample_types.push_back(code);
    if (code < 5) ++of_kind[code];
  }
  if (pick(6) == 0) m.sample_types.push_back(0);
  if (pick(6) == 0) m.variable_names.push_back("extra");
  const auto bits = [&](Bytes& out, uint64_t& n, uint64_t columns) {
    n = pick.around(columns);
    for (size_t k = pick.around((ns * columns + 7) / 8); k > 0; --k) {
      out.push_back(static_cast<uint8_t>(next()));
    }
  };
  bits(m.bins, m.n_bins, of_kind[0]);
  bits(m.spins, m.n_spins, of_kind[1]);
  for (size_t k = pick.around(ns * of_kind[2]); k > 0; --k) {
    m.ints.push_back(pick(16) == 0 ? INT64_MAX : static_cast<int64_t>(pick(7)) - 3);
  }
  for (size_t k = pick.around(ns * of_kind[3]); k > 0; --k) {
    m.reals.push_back(static_cast<double>(pick(5)));
  }
  for (size_t k = pick.around(ns); k > 0; --k) m.counts.push_back(pick(3));
  for (size_t k = pick(3) == 0 ? 0 : pick.around(ns); k > 0; --k) m.obj_values.push_back(1.0);
  for (size_t k = pick(3) == 0 ? 0 : pick.around(ns); k > 0; --k) m.raw_energies.push_back(2.0);
  const auto table = [&](Bytes& out, uint64_t& n, std::vector<std::string>& names) {
    const size_t width = pick(4);
    bits(out, n, width);
    if (pick(12) == 0) n = uint64_t{1} << 62;
    if (pick(2)) {
      for (size_t k = pick.around(width); k > 0; --k) names.push_back(kNames[pick(6)]);
    }
  };
  table(m.constraints, m.n_constraints, m.constraint_names);
  table(m.variable_bounds, m.n_variable_bounds, m.variable_bound_names);
  if (pick(4) == 0) m.timing = timing_bytes(1.0, pick(6) == 0 ? -1.0 : 2.0, 0.5);
  const char* senses[] = {"Min", "Maximize", "Minimize", "Max"};
  m.sense = pick(16) == 0 ? "minimize" : senses[pick(4)];
  return m;
}

TEST(StreamedSolution, RandomMessagesKeepEveryRefusalAndItsOrder) {
  XorShift next(0xC0DE);
  size_t values = 0;
  size_t errors = 0;
  size_t internal = 0;
  for (int k = 0; k < 3000; ++k) {
    for (bool v1 : {true, false}) {
      const Bytes message = v1 ? pb::encode(random_v1(next)) : pb::encode(random_v0(next));
      SCOPED_TRACE(hex_of(message));
      const testing::Outcome o =
          testing::outcome_of<Solution>([&] { return whole_reader(v1)(message); });
      (o.kind == testing::Outcome::Value   ? values
       : o.kind == testing::Outcome::Error ? errors
                                           : internal)++;
      if (k % 10 == 0) {
        expect_agrees(message, v1);
      } else {
        testing::expect_same(
            testing::decoded_of<Solution>([&] { return reference_reader(v1)(message); }, canonical),
            testing::decoded_of<Solution>([&] { return whole_reader(v1)(message); }, canonical),
            "against the reader before");
      }
    }
  }
  // The messages reach every outcome often.
  EXPECT_GT(values, 300u);
  EXPECT_GT(errors, 300u);
  EXPECT_GT(internal, 300u);
}

// Messages beyond the whole-read limit, whose lists fill several chunks (kept compressed when the
// budget is spent) and whose table rows are read again as streams of their own.
TEST(StreamedSolution, LargeMessagesAgreeAndDecodeFromTheirEnvelopes) {
  constexpr size_t kSamples = 200000;
  Solution s;
  std::vector<double> bits(kSamples), whole(kSamples), reals(kSamples);
  for (size_t i = 0; i < kSamples; ++i) {
    bits[i] = static_cast<double>(i % 3 == 0);
    whole[i] = static_cast<double>(i % 1000) - 500;
    reals[i] = 0.25 * static_cast<double>(i);
  }
  ASSERT_TRUE(solution_add_binary_column(s, "x", bits, std::nullopt));
  ASSERT_TRUE(solution_add_spin_column(s, "s", std::vector<double>(kSamples, -1.0), std::nullopt));
  ASSERT_TRUE(solution_add_integer_column(s, "n", whole, std::nullopt));
  ASSERT_TRUE(solution_add_real_column(s, "r", reals));
  s.counts.assign(kSamples, 1);
  s.obj_values = reals;
  s.constraints["cap"] = std::vector<bool>(kSamples, true);
  s.constraints["cap"][7] = false;
  s.timing = Timing{{5, 0}, {6, 500}, 0.25};
  s.sense = Sense::Max;
  const Bytes v1 = encode_solution_v1_message(s);
  ASSERT_GT(v1.size(), pb::kWholeReadLimit);
  expect_agrees(v1, true);
  for (bool compress : {true, false}) {
    const Bytes encoded = *encode_solution(s, compress, std::nullopt);
    IoResult<Result<Solution>> back = decode_solution_enveloped(encoded);
    ASSERT_TRUE(back);
    ASSERT_TRUE(back.value());
    EXPECT_EQ(canonical(*back.value()), canonical(*decode_solution_v1(v1)));
  }

  // Version 0: rows of flags longer than the whole-read limit, a stride wider than the columns.
  SerSolutionV0 m;
  m.num_samples = 2;
  m.sample_types = {0, 3};
  m.variable_names = {"a", "y"};
  m.bins = hex("01 00 00 01");
  m.reals.assign(2 * 300000, 1.5);
  m.counts = {1, 1};
  m.variable_bounds = {row(std::vector<uint8_t>(pb::kWholeReadLimit + 5, 1)),
                       row(std::vector<uint8_t>(pb::kWholeReadLimit + 9, 0))};
  const Bytes v0 = pb::encode(m);
  expect_agrees(v0, false);
  const Bytes enveloped = *encode_enveloped(v0, kVersion0, true, std::nullopt);
  IoResult<Result<Solution>> back = decode_solution_enveloped(enveloped);
  ASSERT_TRUE(back);
  ASSERT_TRUE(back.value());
  EXPECT_EQ(canonical(*back.value()), canonical(*decode_solution_v0(v0)));
  EXPECT_EQ(back.value()->variable_bounds.at("y"), (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace om
