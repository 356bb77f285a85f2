// What a second launcher learns of the first before it signals: the listener's process id, which
// it hands the right to take the foreground (AllowSetForegroundWindow). Whether Windows then lets the
// raised window come to the front is not something Wine models; the id handed on is.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "helper.hpp"
#include "platform/instance.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

// The listener's id as another process reads it, as the second launcher does.
std::string seen_by_another_process(const std::filesystem::path& dir, const std::string& name) {
  auto child = ChildProcess::spawn(test::helper_program(), {"listener-pid", dir.string(), name});
  if (!child) return "spawn failed: " + child.error().detail;
  auto output = child->take_output();
  const std::string line = test::read_line(output);
  child->wait_for_exit(std::chrono::seconds(10));
  return line;
}

TEST(InstanceWin, TheListenersProcessIdIsPublishedWhileItListens) {
  test::TempDir dir;
  // A name of this run alone: the events' names are one per session.
  const std::string name = "PidTest" + std::to_string(current_process_id());
  EXPECT_EQ(seen_by_another_process(dir.path(), name), "none") << "nobody listens yet";
  {
    auto listener = EventListener::create(dir.path(), name);
    ASSERT_TRUE(listener) << listener.error().detail;
    EXPECT_EQ(seen_by_another_process(dir.path(), name), std::to_string(current_process_id()));
    EXPECT_EQ(listener_process_id(dir.path(), name), current_process_id());
  }
  EXPECT_EQ(seen_by_another_process(dir.path(), name), "none") << "gone with its listener";
}

}  // namespace
}  // namespace rz::platform
