/*
 * Runs small shell scripts in the role of the window process and checks how windows are started,
 * reused, restarted and activated. The child gets one JSON request per line on its input and must
 * first write a nine-byte frame: a letter and an eight-byte handle, lowest byte first. "R" makes
 * the window ready, "M" reports the web view missing, and any other outcome is a failed start.
 * show_page() sends further requests to a running child and starts a new one if it has ended or no
 * longer reads. The request kept in the record changes only on success, and the registry's
 * activation uses it for a restart.
 */
#include "ui/window_control.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>

#include "support/temp_dir.hpp"

namespace rz::ui {
namespace {

using namespace std::chrono_literals;

// Makes the script the child process. The time-out is the limit for its first frame, and the
// default of 5 s lies above the 4 s that the failure cases may take.
WindowLaunch shell(const std::string& script, std::chrono::milliseconds timeout = 5s) {
  WindowLaunch launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", script};
  launch.first_frame_timeout = timeout;
  launch.service_origin = "https://member.example";
  return launch;
}

// The three values come back as url, pairing (null here) and launcher_pid in the JSON line that
// the ready-frame test reads.
const WindowRequest kStatusPage{"http://127.0.0.1:5000/?token=t", std::nullopt, 1};

TEST(StartWindow, FirstFrameDecidesAndTheChildIsEndedOnFailure) {
  test::TempDir dir;
  // The scripts end in "exec sleep", which keeps the shell's process id, so the number written
  // here is that of the process that has to be gone afterwards.
  const std::string pid_file = (dir / "pid").string();
  // Each script records its pid, so the test can tell that a failed child was ended and reaped.
  const std::string record_pid = "echo $$ > " + pid_file + "; ";
  struct Case {
    const char* name;
    WindowLaunch launch;
    WindowRequest request;
    std::string_view code;
    // Whether a child ran at all. A refused url or a missing program must fail before any script
    // can write its pid.
    bool started;
  } cases[] = {
      {"frame M",
       shell(record_pid + "head -n1 >/dev/null; printf 'M\\0\\0\\0\\0\\0\\0\\0\\0'; exec sleep 30"),
       kStatusPage, kWebviewMissing, true},
      {"other frame", shell(record_pid + "printf 'X\\0\\0\\0\\0\\0\\0\\0\\0'; exec sleep 30"), kStatusPage,
       kWebappStart, true},
      {"short frame then exit", shell(record_pid + "printf 'R\\1\\2'"), kStatusPage, kWebappStart, true},
      {"output closed", shell(record_pid + "exec 1>&-; exec sleep 30"), kStatusPage, kWebappStart, true},
      {"time-out", shell(record_pid + "exec sleep 30", 300ms), kStatusPage, kWebappStart, true},
      {"url refused",
       shell(record_pid + "exec sleep 30"),
       {"http://127.0.0.1:0/", std::nullopt, 1},
       kWebappStart,
       false},
      {"no such program",
       [] {
         WindowLaunch l = shell("");
         l.program = "/nonexistent/rz";
         return l;
       }(),
       kStatusPage, kWebappStart, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A pid file left by the previous case would give a wrong pid here, or make a child that was
    // never started look as if it had run.
    std::filesystem::remove(pid_file);
    const auto start = std::chrono::steady_clock::now();
    auto record = start_window(c.launch, c.request);
    ASSERT_FALSE(record);
    EXPECT_EQ(record.error().code, c.code);
    // Below the default first-frame limit of 5 s, so a wrong or short frame and a closed output
    // have to be noticed as such and not by waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    if (c.started) {
      // Starts at 0 so that an unreadable file is caught by the check below. Passing 0 to kill()
      // would address the test's own process group.
      pid_t pid = 0;
      std::ifstream(pid_file) >> pid;
      ASSERT_GT(pid, 0);
      // Signal 0 only asks whether the process exists. A child that has exited but was not waited
      // for still counts as existing, so this also proves that it was reaped.
      EXPECT_NE(::kill(pid, 0), 0) << "child still there";
    } else {
      EXPECT_FALSE(std::filesystem::exists(pid_file));
    }
  }
}

TEST(StartWindow, ReadyFrameKeepsTheHandleAndTheRequestLineReachesTheChild) {
  test::TempDir dir;
  const std::string got = (dir / "got").string();
  // The first line goes to one file, and after the frame "cat" keeps reading, so the window stays
  // alive and accepts later pages.
  auto record = start_window(
      shell("head -n1 > " + got + "; printf 'R\\052\\0\\0\\0\\001\\0\\0\\0'; cat > " + got + ".more"),
      kStatusPage);
  ASSERT_TRUE(record) << record.error().code;
  // The octal bytes 052 and 001 are 0x2a in the lowest place and 0x01 in the fifth, which gives
  // 0x010000002a. A handle cut to 32 bits would be 0x2a.
  EXPECT_EQ((*record)->handle, 0x010000002aULL);
  EXPECT_EQ((*record)->last_request, kStatusPage);
  EXPECT_TRUE(window_running(**record));
  // The script writes this file before it sends its frame, so the line is complete once
  // start_window() has returned.
  std::ifstream in(got);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, R"({"url":"http://127.0.0.1:5000/?token=t","pairing":null,"launcher_pid":1})");

  // A running window gets further pages on its input; a refused url is not sent.
  const WindowRequest next{"https://member.example/desktop-login", "p", 1};
  const auto pid = (*record)->child.pid();
  // The launch given here could only fail, so success means that the page went to the running
  // child. The unchanged pid confirms it.
  ASSERT_TRUE(show_page(shell("exit 1"), **record, next));
  EXPECT_EQ((*record)->child.pid(), pid);
  EXPECT_EQ((*record)->last_request, next);
  auto refused = show_page(shell("exit 1"), **record, {"file:///etc/passwd", std::nullopt, 1});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kWebappStart);
  EXPECT_EQ((*record)->last_request, next);
  (*record)->child.kill_and_wait();
}

TEST(ShowPage, RestartsAnEndedWindowAndKeepsTheOldOneWhenTheRestartFails) {
  const WindowLaunch ready = shell("head -n1 >/dev/null; printf 'R\\7\\0\\0\\0\\0\\0\\0\\0'; exec sleep 30");
  auto record = start_window(ready, kStatusPage);
  ASSERT_TRUE(record);
  (*record)->child.kill_and_wait();  // the user closed it
  const WindowRequest page{"http://127.0.0.1:6000/", std::nullopt, 1};
  // This child exits without a frame, so the restart fails and the record must keep its earlier
  // request.
  auto failed = show_page(shell("exit 0"), **record, page);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, kWebappStart);
  EXPECT_EQ((*record)->last_request, kStatusPage);

  ASSERT_TRUE(show_page(ready, **record, page));
  EXPECT_TRUE(window_running(**record));
  EXPECT_EQ((*record)->handle, 7U);
  EXPECT_EQ((*record)->last_request, page);
  (*record)->child.kill_and_wait();
}

TEST(ShowPage, AWindowThatStopsReadingIsEndedAndStartedAgain) {
  // After its first line the window never reads again; its input pipe fills up.
  WindowLaunch deaf = shell("head -n1 >/dev/null; printf 'R\\7\\0\\0\\0\\0\\0\\0\\0'; exec sleep 30");
  // Limits how long one write may wait for the child, so a full pipe is noticed after 300 ms.
  deaf.request_write_limit = 300ms;
  auto record = start_window(deaf, kStatusPage);
  ASSERT_TRUE(record);
  const auto first_pid = (*record)->child.pid();
  // Each request is over 4000 bytes, so 64 of them exceed 250000 bytes, well beyond the 64 KiB a
  // Linux pipe holds by default. The pipe fills long before the loop ends.
  const WindowRequest big{"http://127.0.0.1:6000/" + std::string(4000, 'x'), std::nullopt, 1};
  bool replaced = false;
  for (int i = 0; i < 64 && !replaced; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // Must succeed on each round, whether the line still fits into the pipe or the child has to be
    // replaced. A changed pid tells which of the two happened.
    ASSERT_TRUE(show_page(deaf, **record, big));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "write " << i << " waited on the pipe";
    replaced = (*record)->child.pid() != first_pid;
  }
  EXPECT_TRUE(replaced) << "the stuck window was never replaced";
  EXPECT_NE(::kill(static_cast<pid_t>(first_pid), 0), 0) << "the stuck window still runs";
  EXPECT_EQ((*record)->last_request, big);
  (*record)->child.kill_and_wait();
}

TEST(WindowRegistry, WeakEntriesNewestFirstAndShutdown) {
  WindowRegistry registry;
  EXPECT_EQ(registry.newest(), nullptr);
  auto a = std::make_shared<WindowRecord>();
  auto b = std::make_shared<WindowRecord>();
  ASSERT_TRUE(registry.add(a));
  ASSERT_TRUE(registry.add(b));
  // The record added last counts as the newest. Once its owner lets go of it, the one added before
  // takes its place.
  EXPECT_EQ(registry.newest(), b);
  b.reset();  // released by its owner: the registry does not keep it alive
  EXPECT_EQ(registry.newest(), a);
  EXPECT_EQ(registry.live_count(), 1U);

  // Activation restarts an ended window with its last request; if that fails nothing else happens.
  a->last_request = kStatusPage;
  // This record never had a child, so it counts as ended and activation tries to start one. The
  // script exits without a frame, which makes the restart fail.
  EXPECT_EQ(activate_newest_window(registry, shell("exit 0")), ActivationOutcome::kRestartFailed);
  auto restarted = activate_newest_window(
      registry, shell("head -n1 >/dev/null; printf 'R\\1\\0\\0\\0\\0\\0\\0\\0'; exec sleep 30"));
  // Handle 1 is no window of that child: it is left alone.
  EXPECT_EQ(restarted, ActivationOutcome::kNotOwned);
  // The outcome concerns only bringing the window to the front: the restarted child keeps running
  // and its handle is in the record.
  EXPECT_TRUE(window_running(*a));
  EXPECT_EQ(a->handle, 1U);

  registry.begin_shutdown();
  // The window is still running and registered at this point, so the result comes from the
  // shutdown alone.
  EXPECT_EQ(activate_newest_window(registry, shell("exit 0")), ActivationOutcome::kNothing);
  a->child.kill_and_wait();
  a.reset();
  EXPECT_EQ(registry.live_count(), 0U);
}

}  // namespace
}  // namespace rz::ui
