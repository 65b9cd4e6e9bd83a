/*
 * A process-wide check function, stored with release and read with acquire, turns a true result
 * into an Interrupted failure; with none set, checks succeed.
 */
#include "core/interrupt.h"

#include <atomic>

namespace om {

namespace {

std::atomic<InterruptCheck> g_check{nullptr};

}  // namespace

void set_interrupt_check(InterruptCheck check) { g_check.store(check, std::memory_order_release); }

Status check_interrupt() {
  InterruptCheck check = g_check.load(std::memory_order_acquire);
  if (check != nullptr && check()) return fail(ErrorKind::Interrupted);
  return {};
}

}  // namespace om
