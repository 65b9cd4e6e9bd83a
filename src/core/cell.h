// Shared cell: a reference-counted handle to one value behind a reader-writer lock. Environments,
// standalone expressions, constraint collections, models and solutions all live in one.
//
// The lock is not re-entrant and a waiting writer holds back new readers, so a thread holding a
// cell's guard must never ask for that cell again; code that needs several lookups under one lock
// works on the value the guard exposes.
#pragma once

#include <pthread.h>

#include <memory>
#include <utility>

#include "error/error.h"

namespace om {

class RwLock {
 public:
  RwLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    // Writer preference: a waiting writer makes new readers wait.
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~RwLock() { pthread_rwlock_destroy(&lock_); }
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock_shared() {
    if (pthread_rwlock_rdlock(&lock_) != 0) internal_failure("reader lock could not be taken");
  }
  void lock() {
    if (pthread_rwlock_wrlock(&lock_) != 0) internal_failure("writer lock could not be taken");
  }
  void unlock() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

template <class T>
class ReadGuard {
 public:
  ReadGuard(RwLock& lock, const T& value) : lock_(&lock), value_(&value) { lock_->lock_shared(); }
  ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), value_(o.value_) {}
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;
  ReadGuard& operator=(ReadGuard&&) = delete;
  ~ReadGuard() {
    if (lock_ != nullptr) lock_->unlock();
  }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_; }

 private:
  RwLock* lock_;
  const T* value_;
};

template <class T>
class WriteGuard {
 public:
  WriteGuard(RwLock& lock, T& value) : lock_(&lock), value_(&value) { lock_->lock(); }
  WriteGuard(WriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), value_(o.value_) {}
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
  WriteGuard& operator=(WriteGuard&&) = delete;
  ~WriteGuard() {
    if (lock_ != nullptr) lock_->unlock();
  }
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }

 private:
  RwLock* lock_;
  T* value_;
};

// Copying a Shared copies the handle, never the value; the last handle destroys the value.
template <class T>
class Shared {
 public:
  template <class... Args>
  static Shared make(Args&&... args) {
    Shared s;
    s.cell_ = std::make_shared<Cell>(std::forward<Args>(args)...);
    return s;
  }

  Shared() = default;  // empty handle; only for containers that fill it later
  explicit operator bool() const { return cell_ != nullptr; }

  ReadGuard<T> read() const { return ReadGuard<T>(cell_->lock, cell_->value); }
  WriteGuard<T> write() const { return WriteGuard<T>(cell_->lock, cell_->value); }

  // Same cell (not same contents): used to detect self-operations such as `e += e`.
  bool same_cell(const Shared& other) const { return cell_ == other.cell_; }
  const void* cell_address() const { return cell_.get(); }
  long use_count() const { return cell_.use_count(); }

  // Raw access for the capsule exchange: one more counted reference to the same cell.
  std::shared_ptr<void> share_erased() const { return cell_; }
  static Shared from_erased(const std::shared_ptr<void>& p) {
    Shared s;
    s.cell_ = std::static_pointer_cast<Cell>(p);
    return s;
  }

 private:
  struct Cell {
    template <class... Args>
    explicit Cell(Args&&... args) : value(std::forward<Args>(args)...) {}
    RwLock lock;
    T value;
  };
  std::shared_ptr<Cell> cell_;
};

}  // namespace om
