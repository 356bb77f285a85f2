// The app window process on the Windows window, driven through its real standard input and output
// under Wine, with the fake web engine (tests/support/fake_webview2/) as its loader: each WebWindow
// member and each window policy is shown by the engine calls the fake records, by what the test's
// loopback servers receive, and by the window's Win32 state.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/fake_webview2_control.hpp"
#include "support/files.hpp"
#include "support/https_server.hpp"
#include "support/plain_http_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"
#include "ui/window_control.hpp"
#include "ui/window_process.hpp"
#include "ui/window_request.hpp"
#include "ui/window_start_cases.hpp"

namespace rz::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::eventually;

namespace fs = std::filesystem;
const fs::path kHostDir = fs::path(RZ_TEST_BINARY_DIR) / "tests" / "window-host";
const fs::path kHost = kHostDir / "rz-window-test-host.exe";
const std::string kPair = "0123456789AB.0123456789abcdef0123456789abcdef";

// One window process with its pipes and a thread collecting its frames.
class WindowHost {
 public:
  explicit WindowHost(const std::string& origin, std::vector<std::string> extra = {},
                      const fs::path& program = kHost) {
    std::vector<std::string> args{origin};
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = platform::ChildProcess::spawn(program, args);
    EXPECT_TRUE(child) << (child ? "" : child.error().detail);
    if (!child) return;
    child_ = std::move(*child);
    reader_ = std::thread([this, out = child_.take_output()]() mutable {
      Frame frame{};
      while (out.read_exact(frame)) frames_.push(frame);
      frames_.close();
    });
  }
  ~WindowHost() {
    child_.kill_and_wait();
    if (reader_.joinable()) reader_.join();
  }
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  void send(const WindowRequest& request) {
    auto line = encode_request_line(request);
    ASSERT_TRUE(line);
    ASSERT_TRUE(child_.write_input(*line));
  }
  void send_raw(std::string_view bytes) { ASSERT_TRUE(child_.write_input(bytes)); }
  void close_input() { child_.close_input(); }
  std::optional<Frame> next_frame(std::chrono::milliseconds timeout = 30s) { return frames_.next(timeout); }

  // Waits for frame "R" and returns the window it names.
  HWND ready() {
    auto frame = next_frame();
    EXPECT_TRUE(frame.has_value()) << "no frame";
    if (!frame) return nullptr;
    auto [tag, value] = read_frame(*frame);
    EXPECT_EQ(tag, 'R');
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
  }

  bool exits_within(std::chrono::milliseconds timeout) { return child_.wait_for_exit(timeout).has_value(); }
  std::optional<int> exit_code(std::chrono::milliseconds timeout) { return child_.wait_for_exit(timeout); }
  DWORD pid() const { return child_.pid(); }

 private:
  platform::ChildProcess child_;
  FrameChannel frames_;
  std::thread reader_;
};

// Plain HTTP on 127.0.0.1: answers every GET with a small page (or a redirect set by the test) and
// records each path with its pairing header ("-" when absent).
class Pages {
 public:
  Pages() : server_([this](const std::string& head) { return answer_for(head); }) {}
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }
  std::string url(const std::string& path) const { return origin() + path; }
  void set_redirect(const std::string& path, const std::string& to) {
    std::lock_guard lock(mutex_);
    redirects_[path] = to;
  }
  std::vector<std::pair<std::string, std::string>> hits() {
    std::lock_guard lock(mutex_);
    return hits_;
  }
  std::size_t count(const std::string& path) {
    const auto all = hits();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const auto& h) { return h.first == path; }));
  }

 private:
  test::HttpReply answer_for(const std::string& head) {
    const std::size_t start = head.find(' ') + 1;
    const std::string target = head.substr(start, head.find(' ', start) - start);
    const std::string path = target.substr(0, target.find('?'));
    std::string pair = "-";
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (const std::size_t at = lower.find("\r\nx-rz-desktop-pair:"); at != std::string::npos) {
      const std::size_t value = at + 20;
      pair = head.substr(value, head.find("\r\n", value) - value);
      pair.erase(0, pair.find_first_not_of(' '));
    }
    std::lock_guard lock(mutex_);
    hits_.emplace_back(path, pair);
    if (const auto to = redirects_.find(path); to != redirects_.end()) {
      return test::answer(302, "Location: " + to->second + "\r\n");
    }
    test::HttpReply reply;
    reply.extra_headers = "Content-Type: text/html\r\n";
    reply.body = "<html><body>" + path + "</body></html>";
    return reply;
  }

  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> hits_;
  std::map<std::string, std::string> redirects_;
  test::PlainHttpServer server_;
};

// The visible dialog boxes of a process (message boxes, the save dialog).
std::vector<HWND> dialogs_of(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  } search{pid, {}};
  EnumWindows(
      [](HWND w, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t name[16] = {};
        GetClassNameW(w, name, 16);
        if (owner == s->pid && IsWindowVisible(w) && std::wstring(name) == L"#32770") s->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND dialog_of(DWORD pid) {
  HWND found = nullptr;
  eventually(
      [&] {
        const auto all = dialogs_of(pid);
        found = all.empty() ? nullptr : all.front();
        return found != nullptr;
      },
      10s);
  return found;
}

std::wstring window_text(HWND w) {
  wchar_t text[256] = {};
  GetWindowTextW(w, text, 256);
  return text;
}

class WebView2WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kHost)) << kHost.string();
    ASSERT_TRUE(fs::exists(kHostDir / "WebView2Loader.dll")) << "the fake engine is not beside the host";
  }

  // Starts a host on `url` and waits for its window and its engine.
  HWND open(WindowHost& host, const std::string& url, std::optional<std::string> pairing = std::nullopt) {
    host.send({url, std::move(pairing), 0});
    const HWND w = host.ready();
    EXPECT_TRUE(engine_.wait_for_engine(20s)) << "the fake engine did not connect";
    return w;
  }

  void TearDown() override { show_calls_on_failure(); }
  // The engine's log for a failure, while its window process still runs.
  void show_calls_on_failure() {
    if (!HasFailure() || shown_) return;
    shown_ = true;
    for (const auto& line : engine_.calls()) std::cerr << "  engine: " << line << "\n";
  }
  bool shown_ = false;

  // Log lines of `method` at `slot` ("Navigate#5(") that contain `text`.
  std::size_t calls(const std::string& method_slot, const std::string& text = {}) {
    std::size_t n = 0;
    for (const auto& line : engine_.calls_containing(method_slot)) n += line.find(text) != std::string::npos;
    return n;
  }
  bool called(const std::string& method_slot, const std::string& text = {}) {
    return eventually([&] { return calls(method_slot, text) > 0; }, 10s);
  }
  // What was handed to the system's browser.
  std::string browser_log() { return test::read_file(browser_log_); }

  test::TempDir home_;
  std::string home_text_ = home_.path().string();
  test::ScopedEnv local_app_data_{"LOCALAPPDATA", home_text_.c_str()};
  test::FakeWebView2Control engine_;
  std::string control_ = engine_.env_value();
  test::ScopedEnv control_env_{test::kFakeWebView2ControlEnv, control_.c_str()};
  fs::path browser_log_ = home_.path() / "browser.txt";
  std::string browser_arg_ = "browser-log=" + browser_log_.string();
};

TEST_F(WebView2WindowTest, EndsWithoutAReadyFrameWhenItCannotStart) {
  DWORD gone_pid = 0;
  {
    WindowHost gone("https://member.example");
    gone.close_input();
    ASSERT_TRUE(gone.exits_within(20s));
    gone_pid = gone.pid();
  }
  for (const auto& c : test::window_start_cases(gone_pid)) {
    SCOPED_TRACE(c.name);
    WindowHost host("https://member.example", c.missing_engine
                                                  ? std::vector<std::string>{"", "missing-engine"}
                                                  : std::vector<std::string>{});
    host.send_raw(c.input);
    host.close_input();
    EXPECT_EQ(host.exit_code(20s), 1);
    auto frame = host.next_frame(2s);
    if (c.frame_m) {
      ASSERT_TRUE(frame);
      EXPECT_EQ(read_frame(*frame), std::make_pair('M', std::uint64_t{0}));
    } else {
      EXPECT_FALSE(frame);
    }
    EXPECT_TRUE(dialogs_of(host.pid()).empty());
  }
}

// A real loader beside the window, with no runtime on the machine: the engine is missing, as for no
// loader at all.
TEST_F(WebView2WindowTest, ALoaderWithoutARuntimeGivesFrameM) {
  const fs::path npm_loader =
      fs::absolute(RZ_TEST_SOURCE_DIR) / "node_modules/webview/bin/windows-amd64/WebView2Loader.dll";
  ASSERT_TRUE(fs::exists(npm_loader)) << "run scripts/setup";
  const fs::path folder = home_.path() / "real-loader";
  fs::create_directories(folder);
  fs::copy_file(kHost, folder / kHost.filename());
  fs::copy_file(npm_loader, folder / "WebView2Loader.dll");
  WindowHost host("https://member.example", {}, folder / kHost.filename());
  host.send_raw(R"({"url":"http://127.0.0.1:80/","pairing":null,"launcher_pid":0})"
                "\n");
  EXPECT_EQ(host.exit_code(20s), 1);
  auto frame = host.next_frame(2s);
  ASSERT_TRUE(frame);
  EXPECT_EQ(read_frame(*frame), std::make_pair('M', std::uint64_t{0}));
}

// The window and its controller: the engine set up on the window, the size, the bounds following
// the window, the minimum size, the script before page scripts, and the settings of each kind of
// build.
TEST_F(WebView2WindowTest, ReadyFrameNamesTheWindowThatHoldsTheController) {
  struct Case {
    const char* name;
    bool locked_down;
  } cases[] = {{"development build", false}, {"release build settings", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pages web;
    std::vector<std::string> extra{""};
    if (c.locked_down) extra.push_back("locked-down");
    WindowHost host("https://member.example", extra);
    const HWND w = open(host, web.url("/page"));
    ASSERT_TRUE(IsWindow(w));
    DWORD owner = 0;
    GetWindowThreadProcessId(w, &owner);
    EXPECT_EQ(owner, host.pid());
    EXPECT_EQ(window_text(w), L"RZ Quillmoth");
    RECT client{};
    ASSERT_TRUE(GetClientRect(w, &client));
    EXPECT_EQ(client.right, 1320);
    EXPECT_EQ(client.bottom, 880);
    ASSERT_TRUE(eventually([&] { return web.count("/page") == 1; }, 10s));

    EXPECT_TRUE(called("options AdditionalBrowserArguments=", "--autoplay-policy=no-user-gesture-required"));
    EXPECT_TRUE(called("CreateCoreWebView2EnvironmentWithOptions", "embedded-webapp"));
    EXPECT_TRUE(called(".CreateCoreWebView2Controller#3(", "parentWindow=hwnd"));
    EXPECT_TRUE(called(".get_CoreWebView2#25("));
    EXPECT_TRUE(called(".put_DefaultBackgroundColor#27("));
    EXPECT_TRUE(called(".put_IsVisible#4(", "=1"));
    EXPECT_TRUE(called(".put_Bounds#6(", "{0,0,1320,880}"));
    EXPECT_TRUE(called(".AddScriptToExecuteOnDocumentCreated#27(", "window.chrome.webview.postMessage"));
    EXPECT_TRUE(called(".add_WebMessageReceived#"));
    EXPECT_TRUE(called(".put_IsStatusBarEnabled#10(", "=0"));
    EXPECT_TRUE(called(".put_AreHostObjectsAllowed#16(", "=0"));
    EXPECT_TRUE(called(".Navigate#5(", web.url("/page")));
    EXPECT_EQ(calls(".put_AreDevToolsEnabled#12(", "=0"), c.locked_down ? 1U : 0U);
    EXPECT_EQ(calls(".put_AreDefaultContextMenusEnabled#14(", "=0"), c.locked_down ? 1U : 0U);

    // The bounds follow the window; the window keeps its minimum size.
    ASSERT_TRUE(SetWindowPos(w, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    ASSERT_TRUE(GetClientRect(w, &client));
    const std::string resized =
        "{0,0," + std::to_string(client.right) + "," + std::to_string(client.bottom) + "}";
    EXPECT_TRUE(called(".put_Bounds#6(", resized)) << resized;
    ASSERT_TRUE(SetWindowPos(w, nullptr, 0, 0, 100, 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE));
    ASSERT_TRUE(GetClientRect(w, &client));
    EXPECT_GE(client.right, 360);
    EXPECT_GE(client.bottom, 420);
    // Nothing the window called was left unserved by the engine.
    EXPECT_EQ(engine_.calls_containing("= E_NOTIMPL"), std::vector<std::string>{});
  }
}

TEST_F(WebView2WindowTest, PairingHeaderOnlyOnTheSignInRequestAndNeverOnItsRedirects) {
  Pages service;
  Pages elsewhere;
  const std::string origin = service.origin();
  WindowHost host(origin);
  open(host, origin + "/start");
  ASSERT_TRUE(eventually([&] { return service.count("/start") == 1; }, 10s));
  auto show = [&](const std::string& url, std::optional<std::string> pairing, const std::string& path,
                  std::size_t n) {
    host.send({url, std::move(pairing), 0});
    return eventually([&] { return service.count(path) >= n; }, 15s);
  };
  // The rows of the GTK window's test, then the sign-in page redirecting elsewhere and to the service.
  ASSERT_TRUE(show(origin + "/desktop-login", kPair, "/desktop-login", 1));
  ASSERT_TRUE(
      show(origin + "/desktop-login", "0123456789AG.0123456789abcdef0123456789abcdef", "/desktop-login", 2));
  ASSERT_TRUE(show(origin + "/desktop-login?next=1", kPair, "/desktop-login", 3));
  ASSERT_TRUE(show(origin + "/account", kPair, "/account", 1));
  ASSERT_TRUE(show(origin + "/desktop-login", kPair, "/desktop-login", 4));
  // To another origin (not a page the window may show): not followed at all.
  service.set_redirect("/desktop-login", "http://localhost:" + elsewhere.origin().substr(17) + "/landing");
  ASSERT_TRUE(show(origin + "/desktop-login", kPair, "/desktop-login", 5));
  ASSERT_TRUE(show(origin + "/next", std::nullopt, "/next", 1));
  service.set_redirect("/desktop-login", origin + "/welcome");
  ASSERT_TRUE(show(origin + "/desktop-login", kPair, "/welcome", 1));
  ASSERT_TRUE(show(origin + "/after", std::nullopt, "/after", 1));

  const std::vector<std::pair<std::string, std::string>> expected = {{"/start", "-"},
                                                                     {"/desktop-login", kPair},
                                                                     {"/desktop-login", "-"},
                                                                     {"/desktop-login", "-"},
                                                                     {"/account", "-"},
                                                                     {"/desktop-login", kPair},
                                                                     {"/desktop-login", kPair},
                                                                     {"/next", "-"},
                                                                     {"/desktop-login", kPair},
                                                                     {"/welcome", "-"},
                                                                     {"/after", "-"}};
  EXPECT_EQ(service.hits(), expected);
  EXPECT_TRUE(elsewhere.hits().empty());
  // The header rides on a request of its own, made for the sign-in page, once per pairing load; the
  // member cookie goes first.
  const std::string header = "x-rz-desktop-pair: " + kPair;
  EXPECT_EQ(calls(".CreateWebResourceRequest#8(", header), 4U);
  EXPECT_EQ(calls(".NavigateWithWebResourceRequest#"), 4U);
  EXPECT_EQ(calls(".DeleteCookies#", "\"rz_member\""), 4U);
  EXPECT_EQ(calls(".DeleteCookies#", "uri=\"" + origin + "/api/session\""), 4U);
  const auto log = engine_.calls();
  const auto first_delete = std::find_if(log.begin(), log.end(), [](const std::string& l) {
    return l.find(".DeleteCookies#") != std::string::npos;
  });
  const auto first_request = std::find_if(log.begin(), log.end(), [](const std::string& l) {
    return l.find(".CreateWebResourceRequest#") != std::string::npos;
  });
  EXPECT_LT(first_delete, first_request);
  // Both redirects were stopped where they started; the one to the service was loaded afresh.
  EXPECT_EQ(calls("event NavigationStarting", "/landing\" user=0 redirect=1 -> cancel=1"), 1U);
  EXPECT_EQ(calls("event NavigationStarting", "/welcome\" user=0 redirect=1 -> cancel=1"), 1U);
  EXPECT_EQ(calls(".Navigate#5(", origin + "/welcome"), 1U);
}

// Links, scripts and new windows: nothing outside the allowed-URL rule is shown, an https link the
// user follows goes to the system's browser, and no popup is ever made.
TEST_F(WebView2WindowTest, NavigationsOutsideTheRuleAreStoppedAndNoPopupIsMade) {
  Pages web;
  Pages foreign_server;
  const std::string foreign =
      "http://localhost:" + foreign_server.origin().substr(17);  // same server, other origin
  WindowHost host("https://member.example", {"", browser_arg_});
  open(host, web.url("/page"));
  ASSERT_TRUE(eventually([&] { return web.count("/page") == 1; }, 10s));
  struct Case {
    const char* name;
    bool new_window;
    std::string uri;
    const char* engine_line;  // the fake's event line for it, after the window's handler
    std::string loaded_here;  // a path the window loads, or empty
    std::string to_browser;   // what the browser gets, or empty
  } cases[] = {
      {"a link to another app page", false, web.url("/other"), "user=1 redirect=0 -> cancel=0", "/other", ""},
      {"a link to a foreign page", false, foreign + "/foreign", "user=1 redirect=0 -> cancel=1", "", ""},
      {"an https link", false, "https://news.example/story", "user=1 redirect=0 -> cancel=1", "",
       "https://news.example/story"},
      {"a new window for an app page", true, web.url("/popup"), "-> handled=1 new_window=null", "/popup", ""},
      {"a new window for an https page", true, "https://news.example/popup", "-> handled=1 new_window=null",
       "", "https://news.example/popup"},
      {"a new window for a foreign page", true, foreign + "/foreign-popup", "-> handled=1 new_window=null",
       "", ""},
  };
  std::string browser;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.new_window ? engine_.new_window(c.uri) : engine_.page_navigates(c.uri));
    const std::string event = c.new_window ? "event NewWindowRequested" : "event NavigationStarting";
    EXPECT_TRUE(called(event, "uri=\"" + c.uri + "\" " + c.engine_line));
    if (!c.loaded_here.empty()) {
      EXPECT_TRUE(eventually([&] { return web.count(c.loaded_here) == 1; }, 10s));
    }
    if (!c.to_browser.empty()) browser += c.to_browser + "\n";
    EXPECT_TRUE(eventually([&] { return browser_log() == browser; }, 5s)) << browser_log();
  }
  EXPECT_TRUE(foreign_server.hits().empty());
  EXPECT_EQ(calls("popup=opened"), 0U);
}

TEST_F(WebView2WindowTest, DownloadsFromElsewhereAreRefusedAndFromTheAppAskWhereToSave) {
  Pages web;
  WindowHost host("https://member.example");
  open(host, web.url("/page"));
  ASSERT_TRUE(engine_.download("http://localhost:1/file.bin"));
  EXPECT_TRUE(called("event DownloadStarting", "file.bin\" -> cancel=1"));
  EXPECT_TRUE(dialogs_of(host.pid()).empty()) << "a dialog for a foreign download";

  // From the app: the save dialog, and nothing is written when it is cancelled.
  ASSERT_TRUE(engine_.download(web.url("/report.csv"), "text/csv"));
  const HWND dialog = dialog_of(host.pid());
  ASSERT_NE(dialog, nullptr) << "no save dialog";
  EXPECT_EQ(window_text(dialog), L"RZ Quillmoth");
  EXPECT_EQ(calls("event DownloadStarting", "report.csv"), 0U) << "decided before the user chose";
  PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(called("event DownloadStarting", "report.csv\" -> cancel=1 handled=1"));
  EXPECT_EQ(calls("download saved"), 0U);
}

TEST_F(WebView2WindowTest, EveryPermissionRequestIsDenied) {
  Pages web;
  WindowHost host("https://member.example");
  open(host, web.url("/page"));
  for (const char* kind : {"CAMERA", "MICROPHONE", "GEOLOCATION", "NOTIFICATIONS", "CLIPBOARD_READ",
                           "OTHER_SENSORS", "WINDOW_MANAGEMENT"}) {
    SCOPED_TRACE(kind);
    const std::size_t before = calls("event PermissionRequested");
    ASSERT_TRUE(engine_.permission(kind, web.url("/page")));
    ASSERT_TRUE(eventually([&] { return calls("event PermissionRequested") == before + 1; }, 10s));
    EXPECT_EQ(calls("event PermissionRequested", "-> state=2"), before + 1);  // DENY
  }
}

// The close guard asks the loopback page for running jobs (ExecuteScript) and takes its answer from a
// page message of that page's own origin only: a string message from anywhere else, or a message that
// is not a string, is not an answer.
TEST_F(WebView2WindowTest, CloseGuardTakesOnlyTheTopLevelPagesStringMessages) {
  Pages web;
  WindowHost host("https://member.example");
  const HWND w = open(host, web.url("/page"));
  ASSERT_TRUE(eventually([&] { return web.count("/page") == 1; }, 10s));
  ASSERT_TRUE(called("event NavigationCompleted"));
  const auto start = Clock::now();
  PostMessageW(w, WM_CLOSE, 0, 0);
  ASSERT_TRUE(called(".ExecuteScript#", "rz-busy:1:"));
  ASSERT_TRUE(engine_.page_message_string("http://localhost:9/page", "rz-busy:1:0"));
  ASSERT_TRUE(
      engine_.page_message_string(web.url("/page").replace(0, 16, "http://127.0.0.2"), "rz-busy:1:0"));
  ASSERT_TRUE(engine_.page_message_json(web.url("/page"), "{\"busy\":0}"));
  EXPECT_EQ(host.exit_code(10s), 1);
  EXPECT_GE(Clock::now() - start, 2900ms) << "a message that is no answer ended the guard";
}

TEST_F(WebView2WindowTest, RunningJobsAskAndTheAnswerDecides) {
  Pages web;
  WindowHost host("https://member.example");
  const HWND w = open(host, web.url("/page"));
  ASSERT_TRUE(called("event NavigationCompleted"));

  PostMessageW(w, WM_CLOSE, 0, 0);
  ASSERT_TRUE(called(".ExecuteScript#", "rz-busy:1:"));
  ASSERT_TRUE(engine_.page_message_string(web.url("/page"), "rz-busy:1:2"));
  HWND question = dialog_of(host.pid());
  ASSERT_NE(question, nullptr) << "no question";
  EXPECT_EQ(window_text(question), L"RZ Quillmoth");
  // Yes and No, No the default button.
  ASSERT_NE(GetDlgItem(question, IDYES), nullptr);
  EXPECT_EQ(GetWindowLongW(GetDlgItem(question, IDNO), GWL_STYLE) & 0x0F, BS_DEFPUSHBUTTON);
  PostMessageW(w, WM_CLOSE, 0, 0);  // while the question is open: nothing more
  PostMessageW(question, WM_COMMAND, IDNO, 0);
  ASSERT_TRUE(eventually([&] { return dialogs_of(host.pid()).empty(); }, 5s));
  EXPECT_FALSE(host.exits_within(3500ms));  // also past the fallback of the answered round
  EXPECT_EQ(calls(".ExecuteScript#"), 1U);

  // The page's window.close() goes through the same guard; Yes closes.
  ASSERT_TRUE(engine_.page_closes());
  ASSERT_TRUE(called(".ExecuteScript#", "rz-busy:2:"));
  ASSERT_TRUE(engine_.page_message_string(web.url("/page"), "rz-busy:2:1"));
  question = dialog_of(host.pid());
  ASSERT_NE(question, nullptr);
  PostMessageW(question, WM_COMMAND, IDYES, 0);
  EXPECT_EQ(host.exit_code(10s), 1);
}

TEST_F(WebView2WindowTest, FailedPageProcessesReloadOnceAndThenEndTheWindow) {
  struct Case {
    const char* name;
    std::vector<const char*> failures;
    std::size_t loads;             // of the page, the first included
    std::optional<int> exit_code;  // empty: the window stays
  } cases[] = {
      {"the page's process, twice",
       {"RENDER_PROCESS_EXITED", "RENDER_PROCESS_EXITED"},
       2,
       kExitContentCrashed},
      {"unresponsive, then gone",
       {"RENDER_PROCESS_UNRESPONSIVE", "RENDER_PROCESS_EXITED"},
       2,
       kExitContentCrashed},
      {"the whole engine", {"BROWSER_PROCESS_EXITED"}, 1, kExitContentCrashed},
      {"a frame's or the GPU's process",
       {"FRAME_RENDER_PROCESS_EXITED", "GPU_PROCESS_EXITED"},
       1,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pages web;
    WindowHost host("https://member.example");
    open(host, web.url("/page"));
    ASSERT_TRUE(eventually([&] { return web.count("/page") == 1; }, 10s));
    for (const char* failure : c.failures) {
      ASSERT_TRUE(engine_.process_failed(failure));
      if (failure == c.failures.front() && c.loads > 1) {
        EXPECT_TRUE(eventually([&] { return web.count("/page") == 2; }, 10s)) << "no reload";
      }
    }
    if (c.exit_code) {
      EXPECT_EQ(host.exit_code(10s), *c.exit_code);
    } else {
      EXPECT_FALSE(host.exits_within(1s));
    }
    EXPECT_EQ(web.count("/page"), c.loads);
  }
}

// Development and test builds accept a development server's certificate when it chains to the extra
// CA, and only then; without the setting no handler is registered.
TEST_F(WebView2WindowTest, DevelopmentCertificateAcceptedOnlyWhenItChainsToTheExtraCa) {
  const test::TestPki other_ca("IP:127.0.0.1,DNS:localhost");  // another CA's certificate
  const test::TestPki wrong_name("DNS:elsewhere.example");     // the CA's, for another name
  struct Case {
    const char* name;
    const test::TestPki& pki;
    bool with_ca;
    const char* action;  // the fake's log of the answer: ALWAYS_ALLOW 0, CANCEL 1, DEFAULT 2
  } cases[] = {
      {"chains to the extra CA", test::TestPki::shared(), true, "-> action=0"},
      {"another CA", other_ca, true, "-> action=1"},
      {"the CA's certificate for another name", wrong_name, true, "-> action=1"},
      {"no extra CA: no handler", test::TestPki::shared(), false, "-> action=2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::RawHttpsServer server(
        [](const test::RawRequest&, test::RawConnection& connection) {
          connection.write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
        },
        c.pki);
    WindowHost host(server.origin(), {c.with_ca ? test::TestPki::shared().ca_file().string() : ""});
    open(host, server.origin() + "/status");
    EXPECT_TRUE(called("event ServerCertificateErrorDetected", c.action));
    EXPECT_EQ(calls(".add_ServerCertificateErrorDetected#"), c.with_ca ? 1U : 0U);
    // The request itself reaches the server only when the handler allowed it.
    const bool allowed = std::string(c.action) == "-> action=0";
    EXPECT_EQ(eventually([&] { return !server.requests().empty(); }, allowed ? 10s : 1s), allowed);
    show_calls_on_failure();
  }
}

TEST_F(WebView2WindowTest, EndOfTheLauncherClosesTheWindow) {
  Pages web;
  WindowHost launcher("https://member.example");  // a process that waits for its first request
  WindowHost host("https://member.example");
  host.send({web.url("/page"), std::nullopt, launcher.pid()});
  ASSERT_NE(host.ready(), nullptr);
  EXPECT_FALSE(host.exits_within(500ms));
  launcher.close_input();
  ASSERT_TRUE(launcher.exits_within(10s));
  EXPECT_EQ(host.exit_code(10s), 1);
}

}  // namespace
}  // namespace rz::ui
