/*
 * Table checks of two choices made at start-up: which mode the argument list selects, and which
 * message a failed first window gets.
 */
#include "core/startup.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace rz::core {
namespace {

TEST(SelectMode, FirstArgumentOnlyAndExactly) {
  using Args = std::vector<std::string_view>;
  // No argument and an unmatched first argument both give kLauncher rather than an error. A flag
  // in second place is not looked for, even behind an empty string.
  struct Case {
    const char* name;
    Args args;
    Mode mode;
  } cases[] = {
      {"none", {}, Mode::kLauncher},
      {"window", {"--webapp-window"}, Mode::kWindow},
      {"window with more", {"--webapp-window", "x"}, Mode::kWindow},
      {"stop", {"--stop-for-uninstall"}, Mode::kStopForUninstall},
      {"window second", {"x", "--webapp-window"}, Mode::kLauncher},
      {"stop second", {"", "--stop-for-uninstall"}, Mode::kLauncher},
      {"case differs", {"--WEBAPP-WINDOW"}, Mode::kLauncher},
      {"with value", {"--webapp-window=1"}, Mode::kLauncher},
      {"prefix", {"--webapp-windo"}, Mode::kLauncher},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(select_mode(c.args), c.mode);
  }
}

TEST(FirstWindowFailure, MessageByCode) {
  EXPECT_EQ(first_window_failure_text(ui::kWebviewMissing), kTextWebviewMissing);
  EXPECT_EQ(first_window_failure_text(ui::kWebappStart), kTextWindowFailed);
  // A code with no text of its own falls back to the same message as kWebappStart.
  EXPECT_EQ(first_window_failure_text("anything"), kTextWindowFailed);
}

}  // namespace
}  // namespace rz::core
