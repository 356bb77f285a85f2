// The main of every test executable: set up as the launcher's own entry is, then run the tests.
#include <gmock/gmock.h>

#include "platform/signals.hpp"

int main(int argc, char** argv) {
  rz::platform::ignore_broken_pipe();
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
