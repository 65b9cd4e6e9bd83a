#include "binding/once.h"

#include <vector>

namespace om::py {

namespace {

struct PendingPool {
  std::mutex mu;
  std::vector<PyObject*> objects;
  std::atomic<bool> any{false};
};

PendingPool& pending_pool() {
  static PendingPool* pool = new PendingPool();  // never destroyed: used until process exit
  return *pool;
}

}  // namespace

void release_ref(PyObject* obj) noexcept {
  if (obj == nullptr) return;
  if (om_thread_attached()) {
    Py_DECREF(obj);
    return;
  }
  // The interpreter is gone or going: leaking is the only safe choice.
  if (om_is_finalizing()) return;
  PendingPool& pool = pending_pool();
  try {
    std::lock_guard<std::mutex> lock(pool.mu);
    pool.objects.push_back(obj);
    pool.any.store(true, std::memory_order_release);
  } catch (...) {
    // Out of memory while parking: the reference leaks rather than being dropped unattached.
  }
}

void drain_pending_releases() noexcept {
  PendingPool& pool = pending_pool();
  if (!pool.any.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> objects;
  {
    std::lock_guard<std::mutex> lock(pool.mu);
    objects.swap(pool.objects);
    pool.any.store(false, std::memory_order_release);
  }
  // Released outside the pool lock: a finaliser may park further references.
  for (PyObject* obj : objects) Py_DECREF(obj);
}

bool OnceObject::begin_slow() {
  PyThreadState* saved = PyEval_SaveThread();
  bool must_build = false;
  bool reentered = false;
  {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (ready_.load(std::memory_order_acquire)) break;
      if (!building_) {
        building_ = true;
        builder_ = std::this_thread::get_id();
        must_build = true;
        break;
      }
      if (builder_ == std::this_thread::get_id()) {
        reentered = true;
        break;
      }
      cv_.wait(lock);
    }
  }
  PyEval_RestoreThread(saved);
  drain_pending_releases();
  if (reentered) internal_failure("a process-wide object was requested while it was being made");
  return must_build;
}

void OnceObject::finish(PyObject* made) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (made != nullptr) {
      value_ = made;
      ready_.store(true, std::memory_order_release);
    }
    building_ = false;
    builder_ = std::thread::id();
  }
  cv_.notify_all();
}

}  // namespace om::py
