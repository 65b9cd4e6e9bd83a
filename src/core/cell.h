// Shared cell: a reference-counted handle to one value behind a reader-writer lock. Environments,
// standalone expressions, constraint collections, models and solutions all live in one.
//
// The lock is not re-entrant and a waiting writer holds back new readers, so a thread holding a
// cell's guard must never ask for that cell again; code that needs several lookups under one lock
// works on the value the guard exposes.
//
// Reading two cells at once (two solutions compared, a model and a solution it evaluates, two
// environments) has one rule and one helper, `read_both`: cells of one rank are locked in the
// order of their lock addresses, lower first, and one cell given twice is locked once. Every
// thread then asks for any two cells in the same order, so two readers of the same pair in
// opposite operand order cannot each hold one lock while a writer waits on the other.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "error/error.h"

// Debug builds, and any build defining OM_LOCK_CHECKS, check every cell lock against these rules:
//   - a thread takes its locks in rank order: a model (or any other value) before its
//     environment, never the other way round, and never a lock it already holds;
//   - two cells of one rank are held in the order of their lock addresses (as `read_both`
//     takes them): a lock below one of the same rank already held is refused, so code that
//     nests two reads of its own is refused in one of its two operand orders;
//   - no Python code runs while the thread holds a cell lock: that code may ask for the same
//     cell (and wait for ever) or for a value before its environment. The binding layer calls
//     `lock_checks::require_none_held` where it calls into Python.
// A broken rule is an internal failure. Release builds compile the hooks away.
#if !defined(NDEBUG) || defined(OM_LOCK_CHECKS)
#define OM_LOCK_CHECKS_ACTIVE 1
#else
#define OM_LOCK_CHECKS_ACTIVE 0
#endif

namespace om {

class Environment;

namespace lock_checks {

// A lock may be taken while the thread holds only locks of lower or equal rank.
enum class Rank : int { Value = 0, Environment = 1 };

template <class T>
inline constexpr Rank kRankOf = Rank::Value;
template <>
inline constexpr Rank kRankOf<Environment> = Rank::Environment;

// The cell locks one thread holds, in the order taken. Guards may be released in any order.
class HeldLocks {
 public:
  // Enough for any nesting the kernel does; more is itself a broken invariant.
  static constexpr size_t kCapacity = 16;

  // Checks that `lock` of `rank` may be taken now; called before the lock is asked for, so that
  // a broken order fails instead of waiting for ever. Throws InternalFailure when the thread
  // already holds it, holds a lock of higher rank, holds a lock of the same rank at a higher
  // address, or holds kCapacity locks.
  void check(const void* lock, Rank rank) const {
    for (size_t i = 0; i < count_; ++i) {
      if (held_[i].lock == lock) internal_failure("a cell lock was asked for by its own holder");
      if (held_[i].rank > rank) {
        internal_failure("a cell lock was taken while an environment lock was held");
      }
      if (held_[i].rank == rank && std::less<const void*>()(lock, held_[i].lock)) {
        internal_failure("two cells of one rank were locked out of address order");
      }
    }
    if (count_ == kCapacity) internal_failure("too many cell locks held at once");
  }

  // Records a lock taken after `check` passed.
  void taken(const void* lock, Rank rank) noexcept {
    if (count_ < kCapacity) held_[count_++] = Entry{lock, rank};
  }

  // Forgets the latest record of `lock`; an unknown lock is ignored.
  void released(const void* lock) noexcept {
    for (size_t i = count_; i-- > 0;) {
      if (held_[i].lock != lock) continue;
      for (size_t j = i + 1; j < count_; ++j) held_[j - 1] = held_[j];
      --count_;
      return;
    }
  }

  size_t count() const noexcept { return count_; }

 private:
  struct Entry {
    const void* lock;
    Rank rank;
  };
  Entry held_[kCapacity] = {};
  size_t count_ = 0;
};

inline HeldLocks& this_thread() {
  thread_local HeldLocks held;
  return held;
}

// InternalFailure when the calling thread holds a cell lock; `where` names the Python code that
// was about to run. Free in release builds.
inline void require_none_held([[maybe_unused]] const char* where) {
#if OM_LOCK_CHECKS_ACTIVE
  if (this_thread().count() != 0) {
    internal_failure(std::string("Python code would run while a cell lock is held: ") + where);
  }
#endif
}

}  // namespace lock_checks

class RwLock {
 public:
  // Writer preference: a waiting writer makes new readers wait. The static initializer sets
  // the same kind as an attribute would, without four library calls per cell (every temporary
  // expression of a Python loop makes one).
  RwLock() = default;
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
  pthread_rwlock_t lock_ = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
};

template <class T>
class ReadGuard {
 public:
  ReadGuard(RwLock& lock, const T& value) : lock_(&lock), value_(&value) {
#if OM_LOCK_CHECKS_ACTIVE
    lock_checks::this_thread().check(lock_, lock_checks::kRankOf<T>);
#endif
    lock_->lock_shared();
#if OM_LOCK_CHECKS_ACTIVE
    lock_checks::this_thread().taken(lock_, lock_checks::kRankOf<T>);
#endif
  }
  ReadGuard(ReadGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), value_(o.value_) {}
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;
  ReadGuard& operator=(ReadGuard&&) = delete;
  ~ReadGuard() {
    if (lock_ == nullptr) return;
    lock_->unlock();
#if OM_LOCK_CHECKS_ACTIVE
    lock_checks::this_thread().released(lock_);
#endif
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
  WriteGuard(RwLock& lock, T& value) : lock_(&lock), value_(&value) {
#if OM_LOCK_CHECKS_ACTIVE
    lock_checks::this_thread().check(lock_, lock_checks::kRankOf<T>);
#endif
    lock_->lock();
#if OM_LOCK_CHECKS_ACTIVE
    lock_checks::this_thread().taken(lock_, lock_checks::kRankOf<T>);
#endif
  }
  WriteGuard(WriteGuard&& o) noexcept : lock_(std::exchange(o.lock_, nullptr)), value_(o.value_) {}
  WriteGuard(const WriteGuard&) = delete;
  WriteGuard& operator=(const WriteGuard&) = delete;
  WriteGuard& operator=(WriteGuard&&) = delete;
  ~WriteGuard() {
    if (lock_ == nullptr) return;
    lock_->unlock();
#if OM_LOCK_CHECKS_ACTIVE
    lock_checks::this_thread().released(lock_);
#endif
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
  // The key `read_both` and the lock checks order cells of one rank by.
  const void* lock_address() const { return &cell_->lock; }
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

// `fn(const A&, const B&)` with both cells read-locked, the one way to hold two cells at once:
// the lower lock address first, and one cell given twice (`a == a`) locked once. Costs the two
// lock acquisitions; `fn` must not ask for either cell again.
template <class A, class B, class F>
decltype(auto) read_both(const Shared<A>& a, const Shared<B>& b, F&& fn) {
  static_assert(lock_checks::kRankOf<A> == lock_checks::kRankOf<B>,
                "cells of two ranks are taken in rank order, not by read_both");
  if constexpr (std::is_same_v<A, B>) {
    if (a.same_cell(b)) {
      auto g = a.read();
      return std::forward<F>(fn)(*g, *g);
    }
  }
  if (std::less<const void*>()(b.lock_address(), a.lock_address())) {
    auto gb = b.read();
    auto ga = a.read();
    return std::forward<F>(fn)(*ga, *gb);
  }
  auto ga = a.read();
  auto gb = b.read();
  return std::forward<F>(fn)(*ga, *gb);
}

}  // namespace om
