// Process-wide objects made once (exception classes, enumeration members, the panic exception),
// and the pool of Python references released by threads that were not attached.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "binding/compat.h"
#include "error/error.h"

namespace om::py {

// Drops a reference: at once when the calling thread is attached to the interpreter, otherwise
// it is parked until an attached thread enters the module (a detached thread must not touch
// reference counts, and attaching it here could deadlock against a lock it holds).
void release_ref(PyObject* obj) noexcept;
// Carries out the parked releases; the caller is attached. Cheap when nothing is parked.
void drain_pending_releases() noexcept;

// A process-wide Python object created on first request and kept for the rest of the process.
// A request that finds it made costs one acquire load. Otherwise the thread releases the
// interpreter before it waits, so the creating thread (which needs the interpreter) can finish;
// a failed creation leaves the cell unset and wakes the waiters, and the next request retries.
class OnceObject {
 public:
  OnceObject() = default;
  OnceObject(const OnceObject&) = delete;
  OnceObject& operator=(const OnceObject&) = delete;

  // The stored object (borrowed), or null while not made.
  PyObject* get() const { return ready_.load(std::memory_order_acquire) ? value_ : nullptr; }

  // The stored object (borrowed), made by `make` if needed. `make` runs attached and returns a
  // new reference, or null with a Python exception set (returned as null here with the exception
  // still set). A request for the same cell from inside its own `make` is a broken invariant.
  template <class Make>
  PyObject* get_or_init(Make&& make) {
    if (PyObject* v = get()) return v;
    if (!begin_slow()) return value_;  // made by another thread meanwhile
    PyObject* made = nullptr;
    try {
      made = std::forward<Make>(make)();
    } catch (...) {
      finish(nullptr);
      throw;
    }
    finish(made);
    return made;
  }

 private:
  // Waits (detached) for a running creation. True when this thread must create the object now.
  bool begin_slow();
  void finish(PyObject* made);

  std::atomic<bool> ready_{false};
  PyObject* value_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool building_ = false;
  std::thread::id builder_;
};

}  // namespace om::py
