#pragma once
// The message of what a call throws, so that a test can compare failure texts in one line.
#include <exception>
#include <functional>
#include <string>

namespace vyrtest {

// aCall's exception message; "" when it throws nothing.
inline std::string MessageOf(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

}  // namespace vyrtest
