/*
 * PyTimer holds only the wall-clock instant taken by its static start(). stop() pairs that instant
 * with a fresh reading into a Timing with no QPU time and wraps it as a PyTiming. The timer itself
 * is never changed, so each later stop() gives a later end over the same start.
 */
#include "python/timer.h"

#include <time.h>

#include "binding/args.h"
#include "python/solution_timing.h"

namespace om::py {

Instant wall_clock_now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // tv_nsec always lies in [0, 999999999], so the narrowing to uint32_t keeps it exactly; the
  // seconds widen to int64_t on any platform.
  return Instant{static_cast<int64_t>(ts.tv_sec), static_cast<uint32_t>(ts.tv_nsec)};
}

namespace {

constexpr ParamList kStart{"PyTimer.start"};

PyRef timer_start(Args args) {
  if (!kStart.parse(args)) return {};
  return create_instance(type_object_or_fail(py_timer_class()), wall_clock_now());
}

PyRef timer_stop(PyTimerObject& self) {
  // The QPU time stays empty because a wall-clock timer has no way to measure it.
  Timing timing{self.value, wall_clock_now(), std::nullopt};
  return new_py_timing(timing);
}

}  // namespace

ClassOf<Instant>& py_timer_class() {
  static ClassOf<Instant>* def = [] {
    auto* d = ClassDef::make<Instant>("PyTimer");
    d->static_method<&timer_start>(kStart, "Create a timer that starts counting immediately.")
        .method_noargs<&timer_stop>("stop",
                                    "Stop the timer, and get the resulting `Timing` object.");
    return d;
  }();
  return *def;
}

PyTypeObject* py_timer_type() { return type_object(py_timer_class()); }

}  // namespace om::py
