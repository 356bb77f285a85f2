#include <cstdlib>

#include "support/test_helpers.hpp"

namespace rz::test {

// An empty value removes the variable; getenv sees the change at once.
void set_env(const char* name, const char* value) { _putenv_s(name, value != nullptr ? value : ""); }

}  // namespace rz::test
