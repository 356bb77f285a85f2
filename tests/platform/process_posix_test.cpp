// POSIX only: what a child process inherits, and a write to a child that stops reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "helper.hpp"
#include "platform/process.hpp"

namespace rz::platform {
namespace {

using namespace std::chrono_literals;
using test::read_all;

TEST(ChildProcessPosix, InheritsOnlyItsStandardStreams) {
  // A descriptor some library opened without close-on-exec.
  const int stray = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  auto child = ChildProcess::spawn("/bin/sh", {"-c", "ls /proc/$$/fd"});
  ::close(stray);
  ASSERT_TRUE(child);
  auto out = child->take_output();
  EXPECT_EQ(read_all(out), "0\n1\n2\n");
  EXPECT_EQ(child->wait_for_exit(5s), 0);
}

TEST(ChildProcessPosix, WriteWithALimitGivesUpOnAChildThatStopsReading) {
  auto child = ChildProcess::spawn("/bin/sleep", {"30"});
  ASSERT_TRUE(child);
  const auto start = std::chrono::steady_clock::now();
  const auto written = child->write_input(std::string(1 << 20, 'x'), 300ms);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, kPipeTimeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  child->kill_and_wait();
}

}  // namespace
}  // namespace rz::platform
