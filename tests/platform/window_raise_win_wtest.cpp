// Raising another process's window on Windows (under Wine on the stage's X display): a small program
// (raise_target_win.cpp) shows a top-level window of its own process, and the test finds that window
// by its caption (the launcher is told the handle by the window process instead).
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/process.hpp"
#include "platform/window_raise.hpp"
#include "support/test_helpers.hpp"

namespace rz::platform {
namespace {

using namespace std::chrono_literals;

// The first window of a fresh prefix takes a while to appear.
constexpr auto kAppear = 60s;

NativeWindow native(HWND window) {
  return static_cast<NativeWindow>(reinterpret_cast<std::uintptr_t>(window));
}

class RaiseWindowWin : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started =
        ChildProcess::spawn(current_executable().value().parent_path() / "rz-raise-target.exe", {caption});
    ASSERT_TRUE(started) << started.error().detail;
    owner = std::move(*started);
    ASSERT_TRUE(test::eventually(
        [&] { return (window = ::FindWindowW(nullptr, wide_caption.c_str())) != nullptr; }, kAppear))
        << "no window named " << caption;
  }
  void TearDown() override {
    if (owner.pid() != 0) owner.kill_and_wait();
  }

  const std::string caption = "RZ raise test " + std::to_string(current_process_id());
  const std::wstring wide_caption = std::wstring(caption.begin(), caption.end());
  ChildProcess owner;
  HWND window = nullptr;
};

TEST_F(RaiseWindowWin, OnlyTheOwnersWindowIsTouched) {
  const DWORD own_pid = ::GetCurrentProcessId();
  // A hidden, minimized window of this process stands for a window that is not the app window's: asked for
  // with another owner, it must stay hidden and out of the foreground.
  const HWND own =
      ::CreateWindowExW(0, L"STATIC", L"RZ raise test, not the owner's", WS_OVERLAPPEDWINDOW | WS_MINIMIZE, 0,
                        0, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(own, nullptr);
  ASSERT_TRUE(::IsIconic(own));
  const struct {
    const char* name;
    NativeWindow window;
    std::uint32_t pid;
  } refused[] = {
      {"no window", 0, owner.pid()},
      {"no owner", native(window), 0},
      {"another owner", native(window), own_pid},
      {"a window of another process than the owner", native(own), owner.pid()},
      {"not a window", 0x7ffff0, owner.pid()},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(raise_window(c.window, c.pid), RaiseOutcome::kNotOwned);
  }
  // Whatever a refused call might have queued for the window is handled before looking.
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
  EXPECT_FALSE(::IsWindowVisible(own));
  EXPECT_TRUE(::IsIconic(own));
  EXPECT_NE(::GetForegroundWindow(), own);
  ::DestroyWindow(own);
}

TEST_F(RaiseWindowWin, TheOwnersMinimizedWindowIsRestoredAndBroughtToTheFront) {
  ASSERT_TRUE(::ShowWindow(window, SW_MINIMIZE) || ::IsIconic(window));
  ASSERT_TRUE(test::eventually([&] { return ::IsIconic(window) != FALSE; }, 10s));
  const RaiseOutcome outcome = raise_window(native(window), owner.pid());
  ASSERT_TRUE(outcome == RaiseOutcome::kRaised || outcome == RaiseOutcome::kFlashed);
  EXPECT_TRUE(test::eventually([&] { return ::IsIconic(window) == FALSE; }, 10s));
  if (outcome == RaiseOutcome::kRaised) {
    EXPECT_TRUE(test::eventually([&] { return ::GetForegroundWindow() == window; }, 10s));
  }

  // A window that is gone is no one's.
  owner.kill_and_wait();
  EXPECT_TRUE(test::eventually([&] { return !::IsWindow(window); }, 10s));
  EXPECT_EQ(raise_window(native(window), owner.pid()), RaiseOutcome::kNotOwned);
}

}  // namespace
}  // namespace rz::platform
