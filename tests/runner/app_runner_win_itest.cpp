// The runner's Windows-only behaviour: exit codes are 32-bit, and the large ones (the system's own
// status codes for crashed programs) read as negative numbers.
#include <gtest/gtest.h>

#include <string>

#include "app_runner_fixture.hpp"
#include "runner/app_runner.hpp"

namespace rz::runner::test_support {
namespace {

TEST_F(AppRunnerTest, AnExitCodeBeyondOneByteIsReportedWhole) {
  const struct {
    std::string exit;
    std::string code;
  } cases[] = {
      {"1000", "closed:start:1000"},
      // The access violation status 0xC0000005.
      {"-1073741819", "closed:start:-1073741819"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exit);
    AppRunner runner(log, system_clock(), settings());
    auto app = runner.start(launch({"--exit", c.exit}));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().code, c.code);
  }
}

}  // namespace
}  // namespace rz::runner::test_support
