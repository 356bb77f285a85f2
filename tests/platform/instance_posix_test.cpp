// POSIX only: the lock file, the private event directory and its checks, the peer's user id.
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

#include "platform/instance.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"

namespace rz::platform {
namespace {

using namespace std::chrono_literals;

// Taking the lock does not make the file's folder: with "no" missing the outcome is kFailed, which
// keeps a real error apart from kHeldElsewhere. A lock file that was never made has no holder, so
// the wait reports it free.
TEST(InstanceLockPosix, MissingFolderFailsAndMissingFileCountsAsFree) {
  test::TempDir dir;
  EXPECT_EQ(acquire_instance_lock(dir / "no" / "launcher.lock").outcome, LockOutcome::kFailed);
  EXPECT_TRUE(wait_for_instance_lock_free(dir / "launcher.lock", 10ms));
}

TEST(InstanceEventPosix, EventDirectoryIsPrivate) {
  test::TempDir dir;
  const auto events = dir / "run";
  auto listener = EventListener::create(events, "Activate");
  ASSERT_TRUE(listener) << listener.error().code;
  struct stat st {};
  ASSERT_EQ(::stat(events.c_str(), &st), 0);
  // The mask drops the file type bits of st_mode, which would make the comparison fail for a
  // directory.
  EXPECT_EQ(st.st_mode & 0777, 0700U);

  // mkdir's mode is cut by the umask, so the chmod after it sets 0755 whatever the umask is.
  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0755), 0);
  ::chmod((dir / "open").c_str(), 0755);
  // An existing directory that others may enter is refused with kEventDir.
  auto refused = EventListener::create(dir / "open", "Activate");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kEventDir);
}

TEST(InstanceEventPosix, StaleSocketIsReplaced) {
  test::TempDir dir;
  {
    auto old = EventListener::create(dir / "run", "Activate");
    ASSERT_TRUE(old);
    // Released without removing its socket, as a launcher that was killed leaves it.
    ASSERT_TRUE(std::filesystem::exists(dir / "run" / "Activate"));
    // The rename keeps the socket file out of reach of whatever the listener removes under
    // "Activate" at the end of this block. Renamed back below, it is a name in the directory with
    // no listener behind it.
    std::filesystem::rename(dir / "run" / "Activate", dir / "run" / "kept");
  }
  std::filesystem::rename(dir / "run" / "kept", dir / "run" / "Activate");
  EXPECT_EQ(signal_event(dir / "run", "Activate"), SignalOutcome::kNoSuchEvent) << "nobody listens on it";
  // A plain bind to an existing path fails with EADDRINUSE, so create has to get the leftover name
  // out of the way.
  auto fresh = EventListener::create(dir / "run", "Activate");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(signal_event(dir / "run", "Activate"), SignalOutcome::kSignalled);
  EXPECT_TRUE(fresh->wait());
}

// The private directory keeps other users away; behind it the listener also refuses their
// connections. Here the directory is opened up so that only the peer check stands in the way.
TEST(InstanceEventPosix, SignalFromAnotherUserDoesNotCount) {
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
  // Strictly less, because the copy below takes size() + 1 bytes to include the terminating NUL.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The group changes first, as the process may no longer change it once setuid has given up root.
  // Exit code 2 means the switch of user failed, 1 that the byte was not sent, 0 that it was.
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

  // The child has been reaped by now, so its connection was made before this wait starts.
  auto woke = std::async(std::launch::async, [&] { return listener->wait(); });
  EXPECT_EQ(woke.wait_for(300ms), std::future_status::timeout);  // the foreign byte is no signal
  // The same wait must still be running after the refused peer, and a signal from this user then
  // ends it.
  EXPECT_EQ(signal_event(events, "Activate"), SignalOutcome::kSignalled);
  ASSERT_EQ(woke.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(woke.get());
}

TEST(InstanceEventPosix, DirectoryComesFromTheRuntimeDirWhenSet) {
  test::TempDir dir;
  {
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().c_str());
    EXPECT_EQ(event_directory("/data"), dir.path() / "RZQuillmoth");
  }
  {
    // A relative value would mean a different directory for each process's current one, so it is
    // passed over as if unset.
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", "relative/dir");
    EXPECT_EQ(event_directory("/data"), std::filesystem::path("/data/run"));
  }
  const test::ScopedEnv runtime("XDG_RUNTIME_DIR", nullptr);
  EXPECT_EQ(event_directory("/data"), std::filesystem::path("/data/run"));
}

}  // namespace
}  // namespace rz::platform
