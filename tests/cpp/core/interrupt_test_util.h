// An interrupt check for tests that stop work at a chosen poll.
#pragma once

#include <atomic>
#include <climits>

#include "core/interrupt.h"

namespace om::testing {

// Installed for one scope: counts the checks made and reports an interrupt from the
// `stop_at`-th on (INT_MAX: never, to count a whole run).
class CountingCheck {
 public:
  explicit CountingCheck(int stop_at) {
    calls_ = 0;
    stop_at_ = stop_at;
    set_interrupt_check(&count_and_stop);
  }
  ~CountingCheck() { set_interrupt_check(nullptr); }
  CountingCheck(const CountingCheck&) = delete;
  CountingCheck& operator=(const CountingCheck&) = delete;
  int calls() const { return calls_; }

 private:
  static bool count_and_stop() { return ++calls_ >= stop_at_; }
  static inline std::atomic<int> calls_{0};
  static inline std::atomic<int> stop_at_{INT_MAX};
};

}  // namespace om::testing
