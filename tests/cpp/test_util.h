// Helpers every C++ test folder shares.
#pragma once

#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "error/error.h"

namespace om::testing {

// The value of a result that must succeed; otherwise the test fails with the error's text and
// the throw ends it (the value cannot be made up).
template <class T>
T ok(Result<T> r) {
  if (!r) {
    ADD_FAILURE() << r.error().display();
    throw std::runtime_error("unexpected error");
  }
  return std::move(r).value();
}

inline void ok(Status s) {
  if (!s) {
    ADD_FAILURE() << s.error().display();
    throw std::runtime_error("unexpected error");
  }
}

}  // namespace om::testing
