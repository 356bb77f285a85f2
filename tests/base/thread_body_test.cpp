/*
 * Checks that run_thread_body turns an exception from a thread's body into a false result and one
 * reported code, so that the code after the call still runs.
 */
#include "base/thread_body.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace rz {
namespace {

class WordLog final : public LogSink {
 public:
  void write(std::string_view message) noexcept override { words.emplace_back(message); }
  std::vector<std::string> words;
};

TEST(ThreadBody, AnExceptionIsLoggedAndTheThreadEndsNormally) {
  WordLog log;
  bool cleaned_up = false;
  // Without the guard the exception would leave the thread's function and terminate this process.
  std::thread([&] {
    EXPECT_FALSE(run_thread_body(&log, "worker-failed", [] { throw std::runtime_error("boom"); }));
    cleaned_up = true;
  }).join();
  // The join above comes first, so cleaned_up and the log are read without a lock once the thread
  // has ended. The log holds the code passed in, not the exception's "boom".
  EXPECT_TRUE(cleaned_up);
  EXPECT_EQ(log.words, std::vector<std::string>{"worker-failed"});

  int runs = 0;
  EXPECT_TRUE(run_thread_body(&log, "worker-failed", [&] { ++runs; }));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(log.words.size(), 1u);
}

TEST(ThreadBody, WithoutALogTheCodeGoesToStandardError) {
  testing::internal::CaptureStderr();
  // An int is thrown here, so catching std::exception alone would not be enough.
  EXPECT_FALSE(run_thread_body(nullptr, "reader-failed", [] { throw 1; }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "reader-failed\n");
}

}  // namespace
}  // namespace rz
