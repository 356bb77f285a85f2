#include "core/startup.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace rz::core {
namespace {

TEST(SelectMode, FirstArgumentOnlyAndExactly) {
  using Args = std::vector<std::string_view>;
  struct Case {
    const char* name;
    Args args;
    Mode mode;
  } cases[] = {
      {"none", {}, Mode::Launcher},
      {"window", {"--webapp-window"}, Mode::Window},
      {"window with more", {"--webapp-window", "x"}, Mode::Window},
      {"stop", {"--stop-for-uninstall"}, Mode::StopForUninstall},
      {"window second", {"x", "--webapp-window"}, Mode::Launcher},
      {"stop second", {"", "--stop-for-uninstall"}, Mode::Launcher},
      {"case differs", {"--WEBAPP-WINDOW"}, Mode::Launcher},
      {"with value", {"--webapp-window=1"}, Mode::Launcher},
      {"prefix", {"--webapp-windo"}, Mode::Launcher},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_mode(c.args), c.mode);
  }
}

TEST(FirstWindowFailure, MessageByCode) {
  EXPECT_EQ(first_window_failure_text("webview-missing"), kTextWebviewMissing);
  EXPECT_EQ(first_window_failure_text("webapp-start"), kTextWindowFailed);
  EXPECT_EQ(first_window_failure_text("anything"), kTextWindowFailed);
}

}  // namespace
}  // namespace rz::core
