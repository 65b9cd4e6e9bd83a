// What every fuzz harness shares: seeds written from real encodings, and checks that stop the run
// so that libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "error/error.h"

namespace om::fuzz {

using Input = std::span<const uint8_t>;
using Seed = std::vector<uint8_t>;

[[noreturn]] inline void violated(const std::string& what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
  std::abort();
}

inline void check(bool ok, const std::string& what) {
  if (!ok) violated(what);
}

// Runs a step for which an internal failure is a documented answer (a decoder refusing well-formed
// input that breaks a structural rule). False when it ended that way. An internal failure anywhere
// else is not caught, and ends the run.
template <class F>
bool allowing_internal_failure(F&& step) {
  try {
    step();
    return true;
  } catch (const InternalFailure&) {
    return false;
  }
}

// With OM_FUZZ_WRITE_SEEDS set to a folder, writes the seeds there (seed-0, seed-1, ...) and
// exits: `make fuzz` starts each corpus this way, from encodings the code makes itself.
inline void write_seeds_if_asked(const std::vector<Seed>& seeds) {
  const char* dir = std::getenv("OM_FUZZ_WRITE_SEEDS");
  if (dir == nullptr) return;
  for (size_t k = 0; k < seeds.size(); ++k) {
    std::ofstream out(std::string(dir) + "/seed-" + std::to_string(k), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seeds[k].data()),
              static_cast<std::streamsize>(seeds[k].size()));
    if (!out) violated("cannot write seed " + std::to_string(k) + " into " + dir);
  }
  std::exit(0);
}

}  // namespace om::fuzz

// A harness names the function that makes its seeds once, beside its LLVMFuzzerTestOneInput.
#define OM_FUZZ_SEEDS(make_seeds)                      \
  extern "C" int LLVMFuzzerInitialize(int*, char***) { \
    om::fuzz::write_seeds_if_asked(make_seeds());      \
    return 0;                                          \
  }
