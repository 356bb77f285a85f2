#include <gtest/gtest.h>

#include <cerrno>

#include "fs_ops/rename_with_retry.hpp"
#include "support/fake_clock.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::fs_ops {
namespace {

using std::chrono::milliseconds;

// A rename step that reports "busy" (a retryable error) while `busy` says so and counts its calls.
struct ScriptedRename {
  std::function<bool()> busy;
  int calls = 0;
  RenameOp op() {
    return [this](const std::filesystem::path& from,
                  const std::filesystem::path& to) -> platform::FileResult<void> {
      ++calls;
      if (busy()) return tl::unexpected(platform::FileError{EBUSY, true});
      return platform::rename_replace(from, to);
    };
  }
};

TEST(RenameWithRetry, StaysBlockedFailsAfterTheWindowWithTheBackoffSchedule) {
  test::FakeClock clock;
  ScriptedRename rename{[] { return true; }};
  const auto result = rename_with_retry("/nonexistent/a", "/nonexistent/b", clock, rename.op());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, kInstallFailed);

  // 50, 100, 200, 400, then 500 until the window is used up; the last sleep is cut to what is left.
  std::vector<milliseconds> expected = {milliseconds(50), milliseconds(100), milliseconds(200),
                                        milliseconds(400)};
  for (int i = 0; i < 18; ++i) expected.push_back(milliseconds(500));
  expected.push_back(milliseconds(250));
  EXPECT_EQ(clock.sleeps(), expected);
  EXPECT_EQ(rename.calls, static_cast<int>(expected.size()) + 1);  // one more try after the last sleep
}

TEST(RenameWithRetry, TimeSpentInsideTheRenameCountsAgainstTheWindow) {
  test::FakeClock clock;
  // The first attempt hangs for 9,980 ms (a slow network share): only 20 ms of the window are left,
  // so the first sleep is cut to 20 ms and the try after it is the last.
  bool first = true;
  ScriptedRename rename{[&] {
    if (first) clock.advance(milliseconds(9980));
    first = false;
    return true;
  }};
  ASSERT_FALSE(rename_with_retry("/nonexistent/a", "/nonexistent/b", clock, rename.op()));
  EXPECT_EQ(clock.sleeps(), std::vector<milliseconds>{milliseconds(20)});
  EXPECT_EQ(rename.calls, 2);
}

TEST(RenameWithRetry, BlockedForThreeSecondsThenFreeSucceeds) {
  test::TempDir dir;
  test::write_file(dir / "from", "new");
  test::write_file(dir / "to", "old");
  test::FakeClock clock;
  const Instant start = clock.now();
  ScriptedRename rename{[&] { return elapsed_ms(start, clock) < 3000; }};

  ASSERT_TRUE(rename_with_retry(dir / "from", dir / "to", clock, rename.op()));
  EXPECT_EQ(test::read_file(dir / "to"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "from"));
  // 50+100+200+400 = 750, then five sleeps of 500 reach 3250, the first free moment tried.
  EXPECT_EQ(elapsed_ms(start, clock), 3250u);
  EXPECT_EQ(clock.sleeps().size(), 9u);
}

TEST(RenameWithRetry, OtherErrorsFailAtOnceWithoutSleeping) {
  test::TempDir dir;
  test::FakeClock clock;
  // The real rename: the source does not exist.
  const auto missing = rename_with_retry(dir / "absent", dir / "to", clock);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, kInstallFailed);
  EXPECT_TRUE(clock.sleeps().empty());

  int calls = 0;
  const RenameOp cross_device = [&calls](const std::filesystem::path&, const std::filesystem::path&) {
    ++calls;
    return platform::FileResult<void>(tl::unexpected(platform::FileError{EXDEV, false}));
  };
  ASSERT_FALSE(rename_with_retry(dir / "a", dir / "b", clock, cross_device));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(clock.sleeps().empty());
}

}  // namespace
}  // namespace rz::fs_ops
