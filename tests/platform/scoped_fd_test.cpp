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

// A system with two values for "no handle" (as Windows has NULL and INVALID_HANDLE_VALUE), and an
// empty value of its own.
struct TwoEmptiesTraits {
  static constexpr NativeHandle kInvalid = -7;
  static bool is_valid(NativeHandle handle) noexcept { return handle != 0 && handle != -7; }
  static bool free(NativeHandle handle) noexcept { return RecordingTraits::free(handle); }
};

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

TEST_F(ScopedGenericTest, EveryValueTheTraitsRefuseMakesAnEmptyOwnerThatFreesNothing) {
  using TwoEmpties = ScopedGeneric<TwoEmptiesTraits>;
  int object = 0;
  for (const NativeHandle refused : {NativeHandle{0}, NativeHandle{-7}}) {
    SCOPED_TRACE(refused);
    TwoEmpties owner(refused);
    EXPECT_FALSE(owner.is_valid());
    EXPECT_EQ(owner.get(), -7);
    owner.reset(5);
    EXPECT_TRUE(owner.is_valid());
    owner.reset(refused);  // frees 5 and is empty again
    EXPECT_FALSE(owner.is_valid());
    EXPECT_EQ(TwoEmpties(static_cast<void*>(nullptr)).get(), -7) << "a null pointer is no handle";
    EXPECT_TRUE(TwoEmpties(&object).is_valid());
  }
  EXPECT_FALSE(Scoped(-1).is_valid()) << "kInvalid of the recording traits";
  EXPECT_EQ(g_freed, (std::vector<NativeHandle>{5, reinterpret_cast<NativeHandle>(&object), 5,
                                                reinterpret_cast<NativeHandle>(&object)}));
}

}  // namespace
}  // namespace rz::platform
