/*
 * Gives the calling thread the tuning of its innermost live StreamTuningScope, or the fixed
 * defaults; each scope restores the outer tuning when it is destroyed.
 */
#include "serializer/stream_tuning.h"

namespace om {
namespace {

const StreamTuning kFixed{};
thread_local const StreamTuning* t_tuning = nullptr;

}  // namespace

const StreamTuning& stream_tuning() { return t_tuning != nullptr ? *t_tuning : kFixed; }

StreamTuningScope::StreamTuningScope(const StreamTuning& tuning)
    : tuning_(tuning), outer_(t_tuning) {
  t_tuning = &tuning_;
}

StreamTuningScope::~StreamTuningScope() { t_tuning = outer_; }

}  // namespace om
