// Windows has rename errors of its own: a file that another handle holds open without delete sharing
// cannot be replaced (ERROR_ACCESS_DENIED, 5), and an open source cannot be moved
// (ERROR_SHARING_VIOLATION, 32). Both pass once the holder closes, so the install's rename retries them.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <numeric>
#include <optional>

#include "fs_ops/rename_with_retry.hpp"
#include "platform/files.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

constexpr int kErrorFileNotFound = 2;
constexpr int kErrorPathNotFound = 3;
constexpr int kErrorAccessDenied = 5;
constexpr int kErrorNotSameDevice = 17;
constexpr int kErrorSharingViolation = 32;
constexpr int kErrorDiskFull = 112;
constexpr int kErrorDirNotEmpty = 145;

TEST(FilesWin, OnlyAccessDeniedAndSharingViolationAreRetryable) {
  struct Case {
    int code;
    bool retryable;
  } cases[] = {{kErrorAccessDenied, true},  {kErrorSharingViolation, true}, {kErrorFileNotFound, false},
               {kErrorPathNotFound, false}, {kErrorNotSameDevice, false},   {kErrorDiskFull, false},
               {kErrorDirNotEmpty, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_retryable_rename_error(c.code), c.retryable);
  }
}

// A clock whose sleeps take no time; after `release_after` sleeps it runs `release` once.
class ScriptedClock final : public Clock {
 public:
  Instant now() const override { return now_; }
  void sleep_for(Millis duration) override {
    sleeps_.push_back(duration);
    now_ += duration;
    if (release_ && sleeps_.size() == release_after_) std::exchange(release_, {})();
  }
  void release_after(std::size_t sleeps, std::function<void()> release) {
    release_after_ = sleeps;
    release_ = std::move(release);
  }
  Millis slept() const { return std::accumulate(sleeps_.begin(), sleeps_.end(), Millis{0}); }
  std::size_t sleep_count() const { return sleeps_.size(); }

 private:
  Instant now_ = Instant{} + std::chrono::hours(1);
  std::vector<Millis> sleeps_;
  std::size_t release_after_ = 0;
  std::function<void()> release_;
};

// The C runtime opens files with read and write sharing but without delete sharing, which is
// what virus scanners and indexers holding a file look like.
struct Blocked {
  const char* name;
  bool hold_target;  // else the source is held
  int error;
};

class BlockedRename : public ::testing::TestWithParam<Blocked> {};

TEST_P(BlockedRename, FailsWithItsRetryableErrorAndIsRetriedUntilTheHolderCloses) {
  const Blocked& c = GetParam();
  test::TempDir dir;
  test::write_file(dir / "new", "new");
  test::write_file(dir / "current", "old");
  auto holder = std::make_unique<std::ifstream>(dir / (c.hold_target ? "current" : "new"));
  ASSERT_TRUE(*holder);

  const auto blocked = rename_replace(dir / "new", dir / "current");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().os_code, c.error) << blocked.error().message();
  EXPECT_TRUE(blocked.error().retryable);

  // Held for the whole window: the retries end at its limit and the rename fails.
  ScriptedClock held;
  const Status failed = fs_ops::rename_with_retry(dir / "new", dir / "current", held);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, fs_ops::kInstallFailed);
  EXPECT_EQ(held.slept(), Millis(10'000));
  EXPECT_EQ(test::read_file(dir / "current"), "old");

  // The holder closes during the third wait: the next attempt succeeds.
  ScriptedClock released;
  released.release_after(3, [&] { holder.reset(); });
  ASSERT_TRUE(fs_ops::rename_with_retry(dir / "new", dir / "current", released));
  EXPECT_EQ(released.sleep_count(), 3u);
  EXPECT_EQ(test::read_file(dir / "current"), "new");
}

INSTANTIATE_TEST_SUITE_P(Holders, BlockedRename,
                         ::testing::Values(Blocked{"OpenTarget", true, kErrorAccessDenied},
                                           Blocked{"OpenSource", false, kErrorSharingViolation}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rz::platform
