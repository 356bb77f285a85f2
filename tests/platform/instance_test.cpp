#include "platform/instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace rz::platform {
namespace {

using namespace std::chrono_literals;

TEST(InstanceLock, SecondHolderIsToldAndTheLockFreesOnRelease) {
  test::TempDir dir;
  const auto file = dir / "launcher.lock";
  auto first = acquire_instance_lock(file);
  ASSERT_EQ(first.outcome, LockOutcome::kAcquired);
  EXPECT_TRUE(first.lock.held());
  // flock conflicts between separate opens even inside one process, which stands in for a second launcher.
  EXPECT_EQ(acquire_instance_lock(file).outcome, LockOutcome::kHeldElsewhere);
  EXPECT_FALSE(wait_for_instance_lock_free(file, 100ms));

  auto waiter = std::async(std::launch::async, [&] { return wait_for_instance_lock_free(file, 5000ms); });
  std::this_thread::sleep_for(100ms);
  first.lock = InstanceLock();  // released
  EXPECT_TRUE(waiter.get());
  EXPECT_EQ(acquire_instance_lock(file).outcome, LockOutcome::kAcquired);
}

TEST(InstanceLock, MissingFolderFailsAndMissingFileCountsAsFree) {
  test::TempDir dir;
  EXPECT_EQ(acquire_instance_lock(dir / "no" / "launcher.lock").outcome, LockOutcome::kFailed);
  EXPECT_TRUE(wait_for_instance_lock_free(dir / "launcher.lock", 10ms));
}

TEST(InstanceEvent, SignalWakesTheWaiterOncePerSignal) {
  test::TempDir dir;
  const auto events = dir / "run";
  EXPECT_EQ(signal_event(events, "Activate"), SignalOutcome::kNoSuchEvent);
  EXPECT_FALSE(event_exists(events, "Activate"));

  auto listener = EventListener::create(events, "Activate");
  ASSERT_TRUE(listener) << listener.error().code;
  struct stat st {};
  ASSERT_EQ(::stat(events.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
  EXPECT_TRUE(event_exists(events, "Activate"));
  EXPECT_EQ(signal_event(events, "Uninstall"), SignalOutcome::kNoSuchEvent);

  // A signal sent before anyone waits is kept (the event stays set until a wait takes it).
  EXPECT_EQ(signal_event(events, "Activate"), SignalOutcome::kSignalled);
  EXPECT_TRUE(listener->wait());

  auto woke = std::async(std::launch::async, [&] { return listener->wait(); });
  EXPECT_EQ(woke.wait_for(200ms), std::future_status::timeout);  // the exists-probe is no signal
  EXPECT_EQ(signal_event(events, "Activate"), SignalOutcome::kSignalled);
  EXPECT_EQ(woke.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(woke.get());
}

// The private directory keeps other users away; behind it the listener also refuses their
// connections. Here the directory is opened up so that only the peer check stands in the way.
TEST(InstanceEvent, SignalFromAnotherUserDoesNotCount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  const auto events = dir / "run";
  auto listener = EventListener::create(events, "Activate");
  ASSERT_TRUE(listener);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(events.c_str(), 0755);
  ::chmod((events / "Activate").c_str(), 0777);

  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (events / "Activate").string();
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Only system calls between fork and _exit.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const char byte = 1;
    const bool sent = fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                      ::write(fd, &byte, 1) == 1;
    ::_exit(sent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not reach the socket";

  auto woke = std::async(std::launch::async, [&] { return listener->wait(); });
  EXPECT_EQ(woke.wait_for(300ms), std::future_status::timeout);  // the foreign byte is no signal
  EXPECT_EQ(signal_event(events, "Activate"), SignalOutcome::kSignalled);
  ASSERT_EQ(woke.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(woke.get());
}

TEST(InstanceEvent, CloseEndsTheWaitAndRemovesTheEvent) {
  test::TempDir dir;
  auto listener = EventListener::create(dir / "run", "Uninstall");
  ASSERT_TRUE(listener);
  auto woke = std::async(std::launch::async, [&] { return listener->wait(); });
  std::this_thread::sleep_for(50ms);
  listener->close();
  EXPECT_FALSE(woke.get());
  EXPECT_EQ(signal_event(dir / "run", "Uninstall"), SignalOutcome::kNoSuchEvent);
}

TEST(InstanceEvent, StaleSocketIsReplacedAndAnOpenDirectoryRefused) {
  test::TempDir dir;
  {
    auto old = EventListener::create(dir / "run", "Activate");
    ASSERT_TRUE(old);
    // Moving the listener keeps it working; the moved-from one owns nothing.
    EventListener moved = std::move(*old);
    EXPECT_TRUE(moved.is_open());
  }
  auto fresh = EventListener::create(dir / "run", "Activate");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(signal_event(dir / "run", "Activate"), SignalOutcome::kSignalled);
  EXPECT_TRUE(fresh->wait());

  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0755), 0);
  ::chmod((dir / "open").c_str(), 0755);
  auto refused = EventListener::create(dir / "open", "Activate");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kEventDir);
}

TEST(InstanceEvent, DirectoryComesFromTheRuntimeDirWhenSet) {
  test::TempDir dir;
  {
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    EXPECT_EQ(event_directory("/data"), dir.path() / "RZQuillmoth");
  }
  {
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", "relative/dir");
    EXPECT_EQ(event_directory("/data"), std::filesystem::path("/data/run"));
  }
  const test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(event_directory("/data"), std::filesystem::path("/data/run"));
}

}  // namespace
}  // namespace rz::platform
