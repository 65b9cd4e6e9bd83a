// SerSolution: the binary form of a solution. Version 1 (written and read) is columnar: the
// values of all binary columns in one bit string, all spin columns in another, integers and
// reals in packed lists, one type code per column; the feasibility tables travel as bit strings
// sample by sample. Version 0 is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/solution.h"
#include "serializer/io_error.h"
#include "serializer/message.h"
#include "serializer/spool.h"
#include "serializer/stream_reader.h"

namespace om {

// Where the solution messages keep what they read: containers when the message is at hand whole,
// spools and chunk stores when it is read as it streams (stream_message.h).
struct SolutionWholeStorage : pb::VectorLists {
  using OptText = std::optional<std::string>;
  using Blob = pb::Bytes;
  using OptBlob = std::optional<pb::Bytes>;
};
struct SolutionStreamStorage : pb::SpoolLists {
  using OptText = pb::LazyBytes;
  using Blob = pb::LazyBytes;
  using OptBlob = pb::LazyBytes;
};

template <class S>
struct SerSolutionV1Of {
  template <class T>
  using List = typename S::template List<T>;
  static constexpr std::string_view kName = "SerSolution";
  uint64_t num_samples = 0;
  typename S::Texts variable_names;
  typename S::Text sense;
  typename S::OptBlob timing;
  typename S::Blob sample_types;
  typename S::Blob bins;
  uint64_t n_bins = 0;
  typename S::Blob spins;
  uint64_t n_spins = 0;
  List<int64_t> ints;
  List<double> reals;
  List<uint64_t> counts;
  List<double> obj_values;
  List<double> raw_energies;
  typename S::Blob constraints;
  uint64_t n_constraints = 0;
  typename S::Blob variable_bounds;
  uint64_t n_variable_bounds = 0;
  typename S::Texts constraint_names;
  typename S::Texts variable_bound_names;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "num_samples", pb::uint64, m.num_samples);
    f(2, "variable_names", pb::string, m.variable_names);
    f(3, "sense", pb::string, m.sense);
    f(4, "timing", pb::bytes, m.timing);
    f(5, "sample_types", pb::bytes, m.sample_types);
    f(6, "bins", pb::bytes, m.bins);
    f(7, "n_bins", pb::uint64, m.n_bins);
    f(8, "spins", pb::bytes, m.spins);
    f(9, "n_spins", pb::uint64, m.n_spins);
    f(10, "ints", pb::int64, m.ints);
    f(11, "reals", pb::float64, m.reals);
    f(12, "counts", pb::uint64, m.counts);
    f(13, "obj_values", pb::float64, m.obj_values);
    f(14, "raw_energies", pb::float64, m.raw_energies);
    f(17, "constraints", pb::bytes, m.constraints);
    f(18, "n_constraints", pb::uint64, m.n_constraints);
    f(19, "variable_bounds", pb::bytes, m.variable_bounds);
    f(20, "n_variable_bounds", pb::uint64, m.n_variable_bounds);
    f(21, "constraint_names", pb::string, m.constraint_names);
    f(22, "variable_bound_names", pb::string, m.variable_bound_names);
  }
};
using SerSolutionV1 = SerSolutionV1Of<SolutionWholeStorage>;

template <class S>
struct SerBoolVecOf {
  static constexpr std::string_view kName = "BoolVec";
  typename S::template List<uint8_t> values;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "values", pb::boolean, m.values);
  }
};
using SerBoolVec = SerBoolVecOf<SolutionWholeStorage>;

template <class S>
struct SerOptBoolVecOf {
  static constexpr std::string_view kName = "OptBoolVec";
  std::optional<SerBoolVecOf<S>> vector;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "vector", pb::message, m.vector);
  }
};
using SerOptBoolVec = SerOptBoolVecOf<SolutionWholeStorage>;

template <class S>
struct SerSolutionV0Of {
  template <class T>
  using List = typename S::template List<T>;
  static constexpr std::string_view kName = "SerSolution";
  uint64_t num_samples = 0;
  uint32_t sample_len = 0;
  typename S::Blob sample_types;
  typename S::Blob bins;
  List<int32_t> spins;
  List<int64_t> ints;
  List<double> reals;
  List<uint64_t> counts;
  List<double> obj_values;
  List<uint8_t> has_obj_value;
  List<double> raw_energies;
  List<uint8_t> has_raw_energy;
  std::optional<uint64_t> best_sample_idx;
  typename S::OptBlob timing;
  typename S::Texts variable_names;
  typename S::template Messages<SerOptBoolVecOf<S>> constraints;
  typename S::template Messages<SerOptBoolVecOf<S>> variable_bounds;
  typename S::OptText sense;
  template <class M, class F>
  static void fields(M& m, F&& f) {
    f(1, "num_samples", pb::uint64, m.num_samples);
    f(2, "sample_len", pb::uint32, m.sample_len);
    f(3, "sample_types", pb::bytes, m.sample_types);
    f(4, "bins", pb::bytes, m.bins);
    f(5, "spins", pb::int32, m.spins);
    f(6, "ints", pb::int64, m.ints);
    f(7, "reals", pb::float64, m.reals);
    f(8, "counts", pb::uint64, m.counts);
    f(9, "obj_values", pb::float64, m.obj_values);
    f(10, "has_obj_value", pb::boolean, m.has_obj_value);
    f(11, "raw_energies", pb::float64, m.raw_energies);
    f(12, "has_raw_energy", pb::boolean, m.has_raw_energy);
    f(13, "best_sample_idx", pb::uint64, m.best_sample_idx);
    f(14, "timing", pb::bytes, m.timing);
    f(15, "variable_names", pb::string, m.variable_names);
    f(16, "constraints", pb::message, m.constraints);
    f(17, "variable_bounds", pb::message, m.variable_bounds);
    f(18, "sense", pb::string, m.sense);
  }
};
using SerSolutionV0 = SerSolutionV0Of<SolutionWholeStorage>;

// The version-1 message of a solution (no envelopes). Internal failures: a timing instant before
// the epoch, a table list longer than the number of samples.
pb::Bytes encode_solution_v1_message(const Solution& s);
// Both envelopes around the message (version 1); Compression errors only.
Result<pb::Bytes> encode_solution(const Solution& s, bool compress, std::optional<int32_t> level);

// Readers of the message bytes (envelopes removed). Wire faults and unknown sense texts are
// Decoding errors; a column whose values do not fit its kind is SampleIncompatibleVtype;
// structural faults (type codes above 4, pools too short) are internal failures. A message that
// announces more samples than its data holds is a Decoding error, never an allocation, and so
// are counts that are not one per sample, and objective values, raw energies or (version 0)
// table lists that hold some values but fewer than the samples. Every refusal is decided before
// the columns are sized; the lists are read front to back. Cost: linear in the message.
Result<Solution> decode_solution_v1(std::span<const uint8_t> data);
Result<Solution> decode_solution_v0(std::span<const uint8_t> data);
// By version marker: 0 the version-0 reader, every other marker the version-1 reader.
Result<Solution> decode_solution(std::span<const uint8_t> payload, uint32_t version);
// The same reading the message from a stream (stream_message.h): the same solution or error.
Result<Solution> decode_solution_v1(pb::StreamReader& in);
Result<Solution> decode_solution_v0(pb::StreamReader& in);
// The full decoding of an encoded input: both envelopes, then the message by its version marker,
// read as it is decompressed when it is large. The I/O error is a fault of the compressed layer.
IoResult<Result<Solution>> decode_solution_enveloped(pb::ByteView input);

}  // namespace om
