// Helpers every C++ test folder shares.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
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

// The bytes of a file under tests/data (`relative` to it), exactly as stored: the golden texts
// there are shared with the Python tests, and a missing file fails the test instead of
// comparing with nothing.
inline std::string test_data(std::string_view relative) {
  const std::string path = std::string(OM_TEST_DATA_DIR) + "/" + std::string(relative);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read the test data file " << path;
    throw std::runtime_error("missing test data");
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace om::testing
