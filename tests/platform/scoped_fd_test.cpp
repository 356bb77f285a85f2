#include "platform/scoped_fd.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace rz::platform {
namespace {

// Records every handle given back, so a leak or a double close shows in the list.
std::vector<NativeHandle> g_freed;
bool g_free_result = true;

struct RecordingTraits {
  static constexpr NativeHandle kInvalid = kInvalidHandle;
  static bool free(NativeHandle handle) noexcept {
    g_freed.push_back(handle);
    return g_free_result;
  }
};

using Scoped = ScopedGeneric<RecordingTraits>;

class ScopedGenericTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_freed.clear();
    g_free_result = true;
  }
};

TEST_F(ScopedGenericTest, EachHandleIsFreedExactlyOnceByItsLastOwner) {
  {
    Scoped a(3);
    Scoped b(std::move(a));
    EXPECT_FALSE(a.is_valid());  // NOLINT(bugprone-use-after-move)
    Scoped c(4);
    c = std::move(b);  // frees 4, takes 3
    EXPECT_EQ(g_freed, std::vector<NativeHandle>{4});
    Scoped& same = c;
    c = std::move(same);  // self-move keeps the handle
    EXPECT_EQ(c.get(), 3);
    c.reset(5);  // frees 3
    EXPECT_EQ(g_freed, (std::vector<NativeHandle>{4, 3}));
  }
  EXPECT_EQ(g_freed, (std::vector<NativeHandle>{4, 3, 5}));
}

TEST_F(ScopedGenericTest, ReleaseGivesUpOwnershipAndCloseReportsTheSystemAnswer) {
  Scoped released(0);  // 0 is a valid descriptor (standard input), not an empty owner
  EXPECT_TRUE(released.is_valid());
  EXPECT_EQ(released.release(), 0);
  EXPECT_FALSE(released.is_valid());

  Scoped closed(7);
  g_free_result = false;
  EXPECT_FALSE(closed.close());
  EXPECT_FALSE(closed.is_valid());
  EXPECT_TRUE(closed.close()) << "an empty owner has nothing to fail on";
  EXPECT_EQ(g_freed, std::vector<NativeHandle>{7});
}

}  // namespace
}  // namespace rz::platform
