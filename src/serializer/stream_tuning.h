// The sizes that choose how a decode reads an encoded message: whole or as it streams, a nested
// message kept in memory or read again, spooled content plain or compressed, and the step in which
// zstd hands out its output. Fixed in use; a test narrows them for its thread (StreamTuningScope)
// so that small messages take every path.
#pragma once

#include <cstddef>

namespace om {

struct StreamTuning {
  // Compressed messages up to this size are decompressed whole and read by the whole-buffer
  // readers; so are nested messages kept in spools.
  size_t whole_read = size_t{2} << 20;
  // Nested messages up to this size are kept by the first pass; larger ones are read again.
  size_t region_cache = size_t{2} << 20;
  // Spooled content held plainly by one decode; past it, it is compressed.
  size_t plain_budget = size_t{32} << 20;
  // zstd's output in steps of at most 8 KiB: the step is part of which error a damaged frame
  // gives (zstd decodes a frame straight into the output when the step holds all its declared
  // content, and reports some damage differently on that path).
  size_t zstd_step = 8 * 1024;
};

const StreamTuning& stream_tuning();

class StreamTuningScope {
 public:
  explicit StreamTuningScope(const StreamTuning& tuning);
  ~StreamTuningScope();
  StreamTuningScope(const StreamTuningScope&) = delete;
  StreamTuningScope& operator=(const StreamTuningScope&) = delete;

 private:
  StreamTuning tuning_;
  const StreamTuning* outer_;
};

}  // namespace om
