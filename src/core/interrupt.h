// Interruption of long kernel operations. The kernel never sees the interpreter: the binding
// layer installs one check at start-up (Python's pending-signal test), and long loops poll it
// every so many units of work. An operation that meets a request stops with ErrorKind::Interrupted
// and leaves its operands as they were.
#pragma once

#include <cstdint>

#include "error/error.h"

namespace om {

// True when the running operation should stop. Whoever installs it keeps the reason itself (the
// Python layer keeps the Ctrl-C pending and runs its handler once the error reaches it). Called
// from the thread running the operation, possibly under cell locks: it must not run code that
// could ask for them.
using InterruptCheck = bool (*)();

// Installs the check for every later poll (null: never interrupted, the default). Thread-safe.
void set_interrupt_check(InterruptCheck check);

// Interrupted when the installed check asks to stop, else success. One atomic load when none is
// installed.
Status check_interrupt();

// Units of work between two calls of the check: roughly a quarter of a millisecond of the
// cheapest loop (a product of two linear terms).
inline constexpr uint64_t kInterruptInterval = uint64_t{1} << 16;

// Counts work and calls the check once per kInterruptInterval units. Loops add what an
// iteration did (a term formed: 1; a monomial, which builds and hashes its key: more).
class InterruptPoll {
 public:
  Status add(uint64_t work) {
    pending_ += work;
    if (pending_ < kInterruptInterval) return {};
    pending_ = 0;
    return check_interrupt();
  }

 private:
  uint64_t pending_ = 0;
};

}  // namespace om
