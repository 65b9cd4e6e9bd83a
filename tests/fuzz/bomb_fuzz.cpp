// Decompression bombs: the input is a recipe for one zstd frame (stored bytes, and runs of one
// byte that zstd stores in four bytes per 128 KiB), handed to a decoder's entry for encoded input.
// However far the frame expands, the decode must hold no more than a fixed margin beyond the
// object it returns: every allocation of operator new is counted, and the peak during the decode
// is checked against what stays allocated for the object afterwards.
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "fuzz_common.h"
#include "model_seeds.h"
#include "serializer/collection_message.h"
#include "serializer/envelope.h"
#include "serializer/environment_message.h"
#include "serializer/expression_message.h"
#include "serializer/model_message.h"
#include "serializer/record_message.h"
#include "serializer/solution_message.h"
#include "serializer/stream_tuning.h"

namespace {

std::atomic<size_t> g_live{0};
std::atomic<size_t> g_peak{0};

void* counted(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  const size_t live = g_live += malloc_usable_size(p);
  size_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return p;
}

void uncounted(void* p) {
  if (p == nullptr) return;
  g_live -= malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(size_t n) { return counted(n); }
void* operator new[](size_t n) { return counted(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  try {
    return counted(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }

namespace {

using namespace om;

constexpr size_t kContentCap = size_t{24} << 20;
constexpr size_t kBlock = size_t{128} << 10;

// [decoder][version][ops...]: an op below 0x80 stores the next op+1 bytes; an op from 0x80 on
// repeats the next byte ((op & 0x7F) + 1) * 64 KiB times.
pb::Bytes frame_of(fuzz::Input recipe) {
  pb::Bytes out = {0x28, 0xB5, 0x2F, 0xFD, 0x00, 0x38};
  size_t content = 0;
  auto block = [&](uint32_t header, const uint8_t* body, size_t n) {
    out.push_back(static_cast<uint8_t>(header));
    out.push_back(static_cast<uint8_t>(header >> 8));
    out.push_back(static_cast<uint8_t>(header >> 16));
    out.insert(out.end(), body, body + n);
  };
  size_t k = 0;
  while (k + 1 < recipe.size() && content < kContentCap) {
    const uint8_t op = recipe[k++];
    if (op < 0x80) {
      const size_t n = std::min<size_t>(op + 1, recipe.size() - k);
      block(static_cast<uint32_t>(n << 3), recipe.data() + k, n);
      k += n;
      content += n;
    } else {
      const uint8_t byte = recipe[k++];
      for (size_t left = std::min((size_t{op & 0x7Fu} + 1) << 16, kContentCap - content);
           left > 0;) {
        const size_t n = std::min(left, kBlock);
        block(static_cast<uint32_t>(n << 3 | 1 << 1), &byte, 1);
        left -= n;
        content += n;
      }
    }
  }
  // The last block is flagged as such: an empty stored one.
  block(1, nullptr, 0);
  return out;
}

pb::Bytes enveloped(const pb::Bytes& frame, uint32_t version) {
  pb::Bytes inner = {0x08, 0x01, 0x12};
  for (uint64_t n = frame.size();; n >>= 7) {
    inner.push_back(static_cast<uint8_t>(n < 0x80 ? n : (n & 0x7F) | 0x80));
    if (n < 0x80) break;
  }
  inner.insert(inner.end(), frame.begin(), frame.end());
  return write_versioned(std::move(inner), version);
}

std::vector<fuzz::Seed> seeds() {
  const Model m = fuzz::seed_model();
  auto recipe = [](uint8_t decoder, const pb::Bytes& message) {
    fuzz::Seed s = {decoder, 0};
    for (size_t k = 0; k < message.size(); k += 128) {
      const size_t n = std::min<size_t>(128, message.size() - k);
      s.push_back(static_cast<uint8_t>(n - 1));
      s.insert(s.end(), message.begin() + static_cast<std::ptrdiff_t>(k),
               message.begin() + static_cast<std::ptrdiff_t>(k + n));
    }
    return s;
  };
  return {
      recipe(0, encode_expression_v0(m.objective)),
      recipe(1, encode_ser_constraint_collection(build_ser_constraint_collection(m.constraints))),
      recipe(2, encode_ser_model(build_ser_model(m))),
      {0, 0, 0xFF, 0x78},
      {2, 0, 0xFF, 0x00}};
}

// Decodes and drops the object; the peak beyond what the object kept must stay within the margin.
template <class T>
void decode_within_margin(const std::function<IoResult<Result<T>>()>& decode) {
  const size_t before = g_live.load();
  g_peak.store(before);
  std::optional<IoResult<Result<T>>> kept;
  fuzz::allowing_internal_failure([&] { kept.emplace(decode()); });
  const size_t object = g_live.load() > before ? g_live.load() - before : 0;
  const size_t grown = g_peak.load() - before;
  constexpr size_t kMargin = size_t{12} << 20;
  if (grown > kMargin + 2 * object) {
    fuzz::violated("a decode held " + std::to_string(grown >> 10) + " KiB for an object of " +
                   std::to_string(object >> 10) + " KiB");
  }
}

}  // namespace

OM_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static const EnvHandle env = fuzz::seed_model().environment;
  const pb::Bytes input = enveloped(frame_of({data + 2, size - 2}), data[1] & 1);
  // Small nested messages and spools past a quarter of a mebibyte take the streamed paths.
  StreamTuningScope tuning(StreamTuning{64 << 10, 64 << 10, 256 << 10, 8 << 10});
  switch (data[0] % 6) {
    case 0:
      decode_within_margin<Expression>([&] { return decode_expression_enveloped(input, env); });
      break;
    case 1:
      decode_within_margin<ConstraintCollection>(
          [&] { return decode_constraint_collection_enveloped(input, env); });
      break;
    case 2:
      decode_within_margin<Model>([&] { return decode_model_enveloped(input); });
      break;
    case 3:
      decode_within_margin<Environment>([&] { return decode_environment_enveloped(input); });
      break;
    case 4:
      decode_within_margin<Solution>([&] { return decode_solution_enveloped(input); });
      break;
    default:
      decode_within_margin<TransformationRecord>(
          [&] { return decode_transformation_record_enveloped(input); });
      break;
  }
  return 0;
}
