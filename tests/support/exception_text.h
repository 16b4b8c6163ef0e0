// Test helper: the text of the exception of one kind that an action throws.
#pragma once

#include <string>

namespace quorvex_test {

// what() of the `Exception` that `action` throws, or "(no exception)". Other
// exception kinds propagate, so a wrong kind fails the test.
template <typename Exception, typename Action>
std::string exception_text(Action action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace quorvex_test
