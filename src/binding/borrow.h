// The per-instance borrow flag: 0 free, n shared borrows, all bits set one exclusive borrow.
// Conflicting calls on one object fail at once instead of waiting, so that no thread ever blocks
// on an object while attached to the interpreter.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "binding/compat.h"

namespace om::py {

inline constexpr const char* kAlreadyMutablyBorrowedText = "Already mutably borrowed";
inline constexpr const char* kAlreadyBorrowedText = "Already borrowed";

class BorrowFlag {
 public:
  static constexpr uint64_t kExclusive = ~uint64_t{0};

  bool try_shared() noexcept {
    uint64_t cur = flag_.load(std::memory_order_relaxed);
    do {
      // kExclusive - 1 shared borrows would wrap into the exclusive mark; refuse it the same way.
      if (cur >= kExclusive - 1) return false;
    } while (!flag_.compare_exchange_weak(cur, cur + 1, std::memory_order_acquire,
                                          std::memory_order_relaxed));
    return true;
  }
  void release_shared() noexcept { flag_.fetch_sub(1, std::memory_order_release); }

  bool try_exclusive() noexcept {
    uint64_t expected = 0;
    return flag_.compare_exchange_strong(expected, kExclusive, std::memory_order_acquire,
                                         std::memory_order_relaxed);
  }
  void release_exclusive() noexcept { flag_.store(0, std::memory_order_release); }

  uint64_t load() const noexcept { return flag_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> flag_{0};
};

enum class Borrow : uint8_t { None, Shared, Exclusive };

// Holds one borrow for its lifetime. `acquire` raises RuntimeError on a conflict.
class BorrowGuard {
 public:
  BorrowGuard() = default;
  BorrowGuard(BorrowGuard&& o) noexcept : flag_(std::exchange(o.flag_, nullptr)), kind_(o.kind_) {}
  BorrowGuard& operator=(BorrowGuard&&) = delete;
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;
  ~BorrowGuard() { reset(); }

  // False with RuntimeError set when the flag is borrowed in a conflicting way.
  bool acquire(BorrowFlag& flag, Borrow kind) {
    reset();
    switch (kind) {
      case Borrow::None:
        return true;
      case Borrow::Shared:
        if (!flag.try_shared()) {
          PyErr_SetString(PyExc_RuntimeError, kAlreadyMutablyBorrowedText);
          return false;
        }
        break;
      case Borrow::Exclusive:
        if (!flag.try_exclusive()) {
          PyErr_SetString(PyExc_RuntimeError, kAlreadyBorrowedText);
          return false;
        }
        break;
    }
    flag_ = &flag;
    kind_ = kind;
    return true;
  }
  // Takes a shared borrow without raising: false when exclusively borrowed (argument readers
  // then treat the object as not readable).
  bool try_shared(BorrowFlag& flag) noexcept {
    reset();
    if (!flag.try_shared()) return false;
    flag_ = &flag;
    kind_ = Borrow::Shared;
    return true;
  }

  void reset() noexcept {
    if (flag_ == nullptr) return;
    if (kind_ == Borrow::Exclusive)
      flag_->release_exclusive();
    else
      flag_->release_shared();
    flag_ = nullptr;
  }

 private:
  BorrowFlag* flag_ = nullptr;
  Borrow kind_ = Borrow::None;
};

}  // namespace om::py
