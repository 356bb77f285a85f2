/*
 * Changes the test process's environment; a null value removes the variable.
 */
#include <cstdlib>

#include "support/test_helpers.hpp"

namespace rz::test {

void set_env(const char* name, const char* value) {
  if (value != nullptr) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

}  // namespace rz::test
