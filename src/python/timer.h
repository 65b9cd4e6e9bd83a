// PyTimer: a start instant read from the wall clock; `stop()` gives a PyTiming from it to now.
#pragma once

#include "binding/classdef.h"
#include "core/solution.h"

namespace om::py {

// The real-time clock (CLOCK_REALTIME: wall-clock time, following every adjustment).
Instant wall_clock_now();

using PyTimerObject = Instance<Instant>;

ClassOf<Instant>& py_timer_class();
PyTypeObject* py_timer_type();

}  // namespace om::py
