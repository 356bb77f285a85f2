#pragma once
// A private X server (Xvfb) for one window or end-to-end test process, so that focus changes,
// dialogs, pictures and clicks of tests running in parallel on the shared display cannot disturb each
// other (without a window manager every window maps at the same place, so a picture of one window
// would show whichever test's window lies on top). DISPLAY is pointed at it for the test process and
// everything it starts. Without Xvfb on the machine the tests keep whatever
// DISPLAY they were given.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "platform/process.hpp"

namespace rz::test {

class PrivateDisplay : public ::testing::Environment {
 public:
  void SetUp() override {
    auto server = platform::ChildProcess::spawn(
        "/usr/bin/Xvfb", {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"});
    if (!server) return;
    server_ = std::move(*server);
    auto out = server_.take_output();
    std::string number;
    std::array<std::byte, 1> c{};
    while (out.read(c) == 1 && static_cast<char>(c[0]) != '\n') number.push_back(static_cast<char>(c[0]));
    if (number.empty()) {
      server_.kill_and_wait();
      return;
    }
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
  }
  void TearDown() override { server_.kill_and_wait(); }

 private:
  platform::ChildProcess server_;
};

// Registers the private display before main() runs the tests.
inline const bool kPrivateDisplayRegistered = [] {
  ::testing::AddGlobalTestEnvironment(new PrivateDisplay);
  return true;
}();

}  // namespace rz::test
