// The launcher binary itself under an X server: single instance and activation, the uninstall stop
// mode, the mode argument, quiet ends, the start-up failures and their messages, and a screenshot of
// the first window on the status page.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/data_dir.hpp"
#include "core/launch_sequence.hpp"
#include "core/startup.hpp"
#include "platform/instance.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/planted_link.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"
#include "ui/window_display.hpp"
#include "ui/x11_windows.hpp"

// Xlib last: its macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace rz::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kLauncher = std::string(RZ_TEST_BINARY_DIR) + "/src/rz-quillmoth";

using test::eventually;
using test::ScopedEnv;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.emplace_back("HOME", home_.path().c_str());
    env_.emplace_back("LOCALAPPDATA", nullptr);
    env_.emplace_back("XDG_RUNTIME_DIR", nullptr);  // events inside this test's data directory
    // The web engine's own sandbox cannot start as root in a container; the product never sets this.
    if (::geteuid() == 0) env_.emplace_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
  }
  void TearDown() override {
    for (auto& child : children_) child.kill_and_wait();
    for (auto pid : window_pids_) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }

  std::filesystem::path data_dir() const { return home_.path() / ".local/share/RZQuillmoth"; }
  std::filesystem::path err_file() const { return home_.path() / "stderr.txt"; }
  std::string stderr_text() const { return test::read_file(err_file()); }

  // Starts the launcher binary with `args`, after the shell commands `before`; its standard error goes
  // to err_file().
  platform::ChildProcess& start(std::vector<std::string> args = {}, const std::string& before = "") {
    std::vector<std::string> sh{"-c", before + "exec \"$0\" \"$@\" 2>>'" + err_file().string() + "'",
                                kLauncher};
    sh.insert(sh.end(), args.begin(), args.end());
    auto child = platform::ChildProcess::spawn("/bin/sh", sh);
    EXPECT_TRUE(child);
    children_.push_back(std::move(*child));
    children_.back().close_input();
    return children_.back();
  }

  // Runs the launcher to its end; its exit code and how long it took.
  std::pair<std::optional<int>, std::chrono::milliseconds> run(std::vector<std::string> args = {},
                                                               std::chrono::milliseconds limit = 30s) {
    const auto t0 = Clock::now();
    auto code = start(std::move(args)).wait_for_exit(limit);
    return {code, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0)};
  }

  // The viewable top-level window titled "RZ Quillmoth" of a child process of `launcher_pid`.
  Window window_of_launcher(Display* d, std::uint32_t launcher_pid) {
    std::uint32_t pid = 0;
    const Window window = test::child_window(d, DefaultRootWindow(d), 2, launcher_pid, &pid);
    if (window != 0) window_pids_.push_back(pid);
    return window;
  }

  test::TempDir home_;
  std::deque<ScopedEnv> env_;                    // never moved: each restores its variable once
  std::deque<platform::ChildProcess> children_;  // references to elements stay valid
  std::vector<std::uint32_t> window_pids_;
};

// A display of our own for the tests that need the real window.
class StartupWindowTest : public StartupTest {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    StartupTest::SetUp();
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  void TearDown() override {
    StartupTest::TearDown();
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  // The top-level window holding the input focus (the toolkit may focus a child of its window).
  Window focused() {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(display_, &w, &revert);
    for (;;) {
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (w == 0 || w == PointerRoot || XQueryTree(display_, w, &root, &parent, &children, &count) == 0)
        return w;
      if (children != nullptr) XFree(children);
      if (parent == root || parent == 0) return w;
      w = parent;
    }
  }
  // Whether `window` shows a painted page: its picture, taken into `shot`, is not of one colour. A
  // window that has not painted the page yet (its first poll, the font) gives a picture of one
  // colour, a few hundred bytes of PNG.
  static bool painted(Window window, const std::filesystem::path& shot) {
    const std::string import = "import -window " + std::to_string(window) + " '" + shot.string() + "'";
    std::filesystem::remove(shot);
    return std::system(import.c_str()) == 0 && std::filesystem::exists(shot) &&
           std::filesystem::file_size(shot) > 1000U;
  }

  Display* display_ = nullptr;
};

TEST_F(StartupWindowTest, FirstStartShowsTheStatusPageAndASecondStartRaisesIt) {
  auto& launcher = start();
  Window window = 0;
  ASSERT_TRUE(eventually([&] { return (window = window_of_launcher(display_, launcher.pid())) != 0; }, 30s))
      << stderr_text();
  XWindowAttributes a{};
  ASSERT_NE(XGetWindowAttributes(display_, window, &a), 0);
  EXPECT_EQ(a.width, 1320);
  EXPECT_EQ(a.height, 880);

  // The status page, rendered in the real window, kept as a test artifact: taken again until the
  // page is there.
  const auto artifacts = std::filesystem::path(RZ_TEST_BINARY_DIR) / "test-artifacts" / "window";
  std::filesystem::create_directories(artifacts);
  const auto shot = artifacts / "status-starting.png";
  EXPECT_TRUE(eventually([&] { return painted(window, shot); }, 30s));

  // Focus elsewhere, then a second start: it ends at once and the first window comes forward.
  XSetInputFocus(display_, PointerRoot, RevertToPointerRoot, CurrentTime);
  XSync(display_, False);
  ASSERT_NE(focused(), window);
  const auto [code, took] = run();
  EXPECT_EQ(code, 0);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(eventually([&] { return focused() == window; }, 5s));
  EXPECT_TRUE(launcher.running());
  EXPECT_EQ(stderr_text().find(std::string(kTextCannotRaise)), std::string::npos);

  // A hidden (minimized) window is shown again.
  auto viewable = [&] {
    XWindowAttributes now{};
    return XGetWindowAttributes(display_, window, &now) != 0 && now.map_state == IsViewable;
  };
  XUnmapWindow(display_, window);
  XSync(display_, False);
  ASSERT_TRUE(eventually([&] { return !viewable(); }, 5s));
  EXPECT_EQ(run().first, 0);
  EXPECT_TRUE(eventually([&] { return viewable() && focused() == window; }, 5s));

  // The stop mode ends the launcher, and its window follows. The stop mode itself writes no log:
  // what the log holds is the launcher's own road (it started it, with no service to reach).
  const auto [stop_code, stop_took] = run({"--stop-for-uninstall"});
  EXPECT_EQ(stop_code, 0);
  EXPECT_LT(stop_took, 3s);
  EXPECT_EQ(launcher.wait_for_exit(1s), 0);
  EXPECT_TRUE(eventually([&] { return window_of_launcher(display_, launcher.pid()) == 0; }, 5s));
  const std::string log = test::read_file(data_dir() / "launcher.log");
  EXPECT_EQ(log.substr(0, log.find('\n') + 1), "check-start\n");
  // Then each look at the service: the reason the page showed ("offline") and the wait after it.
  std::size_t n = 0;
  for (std::size_t at = 0; (at = log.find('\n', at)) != std::string::npos && at + 1 < log.size(); ++at, ++n) {
    const std::string line = log.substr(at + 1, log.find('\n', at + 1) - at - 1);
    EXPECT_EQ(line, n % 2 == 0 ? "offline" : "offline-wait") << log;
  }
}

// With a window manager the window is activated through it (_NET_ACTIVE_WINDOW), as on a desktop.
TEST_F(StartupWindowTest, SecondStartActivatesTheWindowThroughTheWindowManager) {
  if (!std::filesystem::exists("/usr/bin/openbox")) GTEST_SKIP() << "no window manager installed";
  auto wm = platform::ChildProcess::spawn("/usr/bin/openbox", {"--sm-disable"});
  ASSERT_TRUE(wm);
  children_.push_back(std::move(*wm));
  const Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  auto active_window = [&]() -> Window {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), active, 0, 1, False, XA_WINDOW, &type,
                           &format, &n, &after, &data) == Success &&
        data != nullptr && n == 1) {
      w = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return w;
  };
  // The window manager has taken over the screen once it names its check window on the root.
  const auto wm_check_window = [&]() -> Window {
    const Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0) return 0;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW, &type,
                           &format, &n, &after, &data) == Success &&
        data != nullptr && n == 1) {
      w = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data != nullptr) XFree(data);
    return w;
  };
  ASSERT_TRUE(eventually(
      [&] {
        return active_window() != 1 && XInternAtom(display_, "_NET_SUPPORTED", True) != 0 &&
               wm_check_window() != 0;
      },
      5s));

  auto& launcher = start();
  Window window = 0;
  ASSERT_TRUE(eventually([&] { return (window = window_of_launcher(display_, launcher.pid())) != 0; }, 30s));
  // Another top-level window takes the activation away from ours.
  Window other = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 200, 200, 0, 0, 0);
  XMapRaised(display_, other);
  XSync(display_, False);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = other;
  e.xclient.message_type = active;
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;
  XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &e);
  XFlush(display_);
  ASSERT_TRUE(eventually([&] { return active_window() == other; }, 5s));

  EXPECT_EQ(run().first, 0);
  EXPECT_TRUE(eventually([&] { return active_window() == window; }, 5s));
  XDestroyWindow(display_, other);
}

TEST_F(StartupWindowTest, MessageIsADesktopDialogWhenADisplayIsThere) {
  std::filesystem::create_directories(data_dir());
  auto held = platform::acquire_instance_lock(
      data_dir() / "launcher.lock");  // a launcher that has no activation event yet
  ASSERT_EQ(held.outcome, platform::LockOutcome::kAcquired);
  auto& second = start();
  // The second copy's own window: the message box, titled like every message of the launcher.
  Window dialog = 0;
  ASSERT_TRUE(eventually(
      [&] {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count);
        const Atom pid_atom = XInternAtom(display_, "_NET_WM_PID", False);
        for (unsigned i = 0; i < count; ++i) {
          XWindowAttributes a{};
          if (XGetWindowAttributes(display_, children[i], &a) == 0 || a.map_state != IsViewable) continue;
          Atom type = 0;
          int format = 0;
          unsigned long n = 0, after = 0;
          unsigned char* data = nullptr;
          XGetWindowProperty(display_, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &n,
                             &after, &data);
          if (data != nullptr && n == 1 && *reinterpret_cast<unsigned long*>(data) == second.pid())
            dialog = children[i];
          if (data != nullptr) XFree(data);
        }
        if (children != nullptr) XFree(children);
        return dialog != 0;
      },
      10s));
  char* title = nullptr;
  ASSERT_NE(XFetchName(display_, dialog, &title), 0);
  EXPECT_STREQ(title, "RZ Quillmoth");
  XFree(title);
  EXPECT_TRUE(second.running());  // waits for OK
  XSetInputFocus(display_, dialog, RevertToParent, CurrentTime);
  XSync(display_, False);
  // The key goes to the window that has the focus; the toolkit hears of the focus before the key.
  ASSERT_TRUE(eventually([&] { return test::input_focus(display_) == dialog; }, 5s));
  ASSERT_EQ(std::system("xdotool key Return"), 0);
  EXPECT_EQ(second.wait_for_exit(5s), 0);
  // Shown in the dialog, not written to standard error (where the toolkit may leave its own notes).
  EXPECT_EQ(stderr_text().find(std::string(kTextCannotRaise)), std::string::npos) << stderr_text();
}

TEST_F(StartupTest, SecondCopyWithoutActivationEventShowsTheMessageAfterAboutASecond) {
  ScopedEnv no_display("DISPLAY", nullptr);  // the message box text goes to standard error
  std::filesystem::create_directories(data_dir());
  auto held = platform::acquire_instance_lock(
      data_dir() / "launcher.lock");  // a launcher that has no activation event yet
  ASSERT_EQ(held.outcome, platform::LockOutcome::kAcquired);
  const auto [code, took] = run();
  EXPECT_EQ(code, 0);
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 3s);
  EXPECT_NE(stderr_text().find(std::string(kTextCannotRaise)), std::string::npos) << stderr_text();

  // "--webapp-window" after another argument is no window mode: this start, too, is a second launcher.
  std::filesystem::remove(err_file());
  const auto [code2, took2] = run({"x", "--webapp-window"});
  EXPECT_EQ(code2, 0);
  EXPECT_NE(stderr_text().find(std::string(kTextCannotRaise)), std::string::npos);
  // As the first argument it is the window mode, which ends with 1 on a closed input.
  EXPECT_EQ(run({"--webapp-window"}).first, 1);
}

TEST_F(StartupTest, StopForUninstallWithoutLauncherAndWithOneThatDoesNotEnd) {
  ScopedEnv no_display("DISPLAY", nullptr);
  auto [code, took] = run({"--stop-for-uninstall"});
  EXPECT_EQ(code, 0);
  EXPECT_LT(took, 1s);

  // A launcher that takes the signal but never ends: the stop mode gives up after 10 s.
  std::filesystem::create_directories(data_dir());
  auto held = platform::acquire_instance_lock(data_dir() / "launcher.lock");
  ASSERT_EQ(held.outcome, platform::LockOutcome::kAcquired);
  auto listener = platform::EventListener::create(platform::event_directory(data_dir()), kUninstallEvent);
  ASSERT_TRUE(listener);
  std::tie(code, took) = run({"--stop-for-uninstall"});
  EXPECT_EQ(code, 0);
  EXPECT_GE(took, 9500ms);
  EXPECT_LT(took, 12s);
  EXPECT_TRUE(listener->wait());  // it was signalled
  EXPECT_TRUE(stderr_text().empty());
}

TEST_F(StartupWindowTest, QuietEndsAndFailures) {
  {
    // No data directory: nothing at all happens.
    ScopedEnv blank("LOCALAPPDATA", "   ");
    ScopedEnv no_home("HOME", nullptr);
    const auto [code, took] = run();
    EXPECT_EQ(code, 0);
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(stderr_text().empty()) << stderr_text();
  }
  // The first window cannot open for want of a display: its code and the cause in the log, the
  // message and the cause on standard error.
  struct NoDisplay {
    const char* display;
    std::string_view cause;
  };
  for (const NoDisplay& c : {NoDisplay{nullptr, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
                             NoDisplay{":4711", "the toolkit cannot open DISPLAY=:4711"}}) {
    SCOPED_TRACE(c.display == nullptr ? "unset" : c.display);
    std::filesystem::remove_all(data_dir());
    std::filesystem::remove(err_file());
    ScopedEnv display("DISPLAY", c.display);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", nullptr);
    const auto [code, took] = run();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(test::read_file(data_dir() / "launcher.log"), "webapp-start\nno-display\n");
    EXPECT_EQ(test::mode_of(data_dir() / "launcher.log"), 0600u);
    EXPECT_NE(stderr_text().find(std::string(kTextWindowFailed)), std::string::npos) << stderr_text();
    EXPECT_NE(stderr_text().find("rz-quillmoth: no display: " + std::string(c.cause)), std::string::npos)
        << stderr_text();
  }
}

TEST_F(StartupWindowTest, FirstStartUnderALooseUmaskKeepsEverythingPrivate) {
  auto& launcher = start({}, "umask 022; ");
  Window window = 0;
  ASSERT_TRUE(eventually([&] { return (window = window_of_launcher(display_, launcher.pid())) != 0; }, 30s))
      << stderr_text();
  // The web engine's stores (the member's session cookie among them) are there once the page shows,
  // and the page shows once its first poll is answered.
  const auto engine = data_dir() / "embedded-webapp";
  ASSERT_TRUE(eventually([&] { return !test::files_below(engine).empty(); }, 15s));
  const test::TempDir shots;
  ASSERT_TRUE(eventually([&] { return painted(window, shots / "page.png"); }, 30s));
  EXPECT_EQ(run({"--stop-for-uninstall"}).first, 0);
  EXPECT_EQ(launcher.wait_for_exit(5s), 0);

  std::vector<std::string> open_to_others;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir())) {
    if (entry.is_symlink()) continue;
    const unsigned mode = test::mode_of(entry.path());
    if ((mode & 077) != 0) {
      std::ostringstream line;
      line << std::filesystem::relative(entry.path(), data_dir()).string() << " " << std::oct << mode;
      open_to_others.push_back(line.str());
    }
  }
  EXPECT_TRUE(open_to_others.empty()) << ::testing::PrintToString(open_to_others);
  for (const char* folder : {"", "versions", "downloads", "data", "embedded-webapp"}) {
    EXPECT_EQ(test::mode_of(data_dir() / folder), 0700u) << folder;
  }
}

// The processes below `ancestor` that run web page content.
std::vector<pid_t> web_content_below(std::uint32_t ancestor) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string comm = test::read_file(entry.path() / "comm");
    if (comm.rfind("WebKitWebProces", 0) != 0) continue;
    const auto pid = static_cast<std::uint32_t>(std::stoul(name));
    for (std::uint32_t up = test::parent_pid_of(pid); up > 1; up = test::parent_pid_of(up)) {
      if (up == ancestor) {
        out.push_back(static_cast<pid_t>(pid));
        break;
      }
    }
  }
  return out;
}

TEST_F(StartupWindowTest, AWindowWhosePageContentKeepsDyingIsStartedAgain) {
  auto& launcher = start();
  Window first = 0;
  ASSERT_TRUE(eventually([&] { return (first = window_of_launcher(display_, launcher.pid())) != 0; }, 30s))
      << stderr_text();
  const std::uint32_t first_process = window_pids_.back();
  // Content killed while the engine is still starting it makes the engine end the whole window process
  // (that too is a crash the launcher restarts); here the content has painted the page first.
  const test::TempDir shots;
  std::vector<pid_t> killed;
  const auto kill_settled_content = [&] {
    std::vector<pid_t> content;
    EXPECT_TRUE(eventually(
        [&] {
          content = web_content_below(first_process);
          const bool fresh = !content.empty() && std::none_of(content.begin(), content.end(), [&](pid_t pid) {
            return std::find(killed.begin(), killed.end(), pid) != killed.end();
          });
          return fresh && painted(first, shots / "page.png");
        },
        15s));
    for (pid_t pid : content) ::kill(pid, SIGKILL);
    killed.insert(killed.end(), content.begin(), content.end());
  };
  kill_settled_content();
  // Once: the same window process reloads its page.
  EXPECT_TRUE(eventually([&] { return !web_content_below(first_process).empty(); }, 15s));
  EXPECT_EQ(::kill(static_cast<pid_t>(first_process), 0), 0) << "the window process ended at the first death";
  kill_settled_content();
  Window second = 0;
  ASSERT_TRUE(eventually(
      [&] {
        second = window_of_launcher(display_, launcher.pid());
        return second != 0 && window_pids_.back() != first_process;
      },
      30s))
      << "no new window process";
  EXPECT_TRUE(launcher.running());
  EXPECT_NE(test::read_file(data_dir() / "launcher.log").find(std::string(kEventWindowCrashed) + "\n"),
            std::string::npos)
      << test::read_file(data_dir() / "launcher.log");
}

TEST_F(StartupTest, DataDirectoryOfAnotherUserIsNotUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the folder to another user";
  constexpr uid_t kNobody = 65534;
  std::filesystem::create_directories(data_dir());
  ::chmod(data_dir().c_str(), 0777);
  ASSERT_EQ(::chown(data_dir().c_str(), kNobody, kNobody), 0);
  ScopedEnv no_display("DISPLAY", nullptr);
  const auto [code, took] = run();
  EXPECT_EQ(code, 0);
  EXPECT_LT(took, 2s);
  EXPECT_NE(stderr_text().find(std::string(kDataDirNotOwned)), std::string::npos) << stderr_text();
  EXPECT_TRUE(test::files_below(data_dir()).empty()) << "nothing is written into it";
  EXPECT_EQ(test::mode_of(data_dir()), 0777u);
}

TEST_F(StartupTest, FailedPortBindLeavesOnlyUiStartFailedInTheLog) {
  // In a network namespace of its own with a single ephemeral port, which is taken, binding
  // "127.0.0.1:0" fails.
  if (std::system("unshare -n true 2>/dev/null") != 0) GTEST_SKIP() << "cannot make a network namespace here";
  ScopedEnv no_display("DISPLAY", nullptr);
  const std::string ready = (home_.path() / "port-taken").string();
  const std::string script =
      "ip link set lo up && sysctl -q -w net.ipv4.ip_local_port_range='60000 60000' || exit 99; "
      "python3 -c 'import socket,time; s=socket.socket(); s.bind((\"127.0.0.1\",60000)); s.listen(); "
      "open(\"" +
      ready +
      "\",\"w\").close(); time.sleep(30)' & P=$!; "
      "while [ ! -e '" +
      ready +
      "' ]; do sleep 0.05; done; "
      "\"$0\"; echo $? > '" +
      (home_.path() / "rc").string() + "'; kill $P";
  auto child = platform::ChildProcess::spawn("/usr/bin/unshare", {"-n", "sh", "-c", script, kLauncher});
  ASSERT_TRUE(child);
  child->close_input();
  if (child->wait_for_exit(20s) == 99) GTEST_SKIP() << "ip or sysctl cannot set up the namespace here";
  ASSERT_EQ(test::read_file(home_.path() / "rc"), "0\n");
  EXPECT_EQ(test::read_file(data_dir() / "launcher.log"), "ui-start-failed\n");
}

}  // namespace
}  // namespace rz::core
