// The app window process driven through its real standard input and output under an X server:
// frames, dropped requests, the pairing header on a local HTTPS sign-in page, the close guard against
// a loopback busy endpoint, and the end of the launcher.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"
#include "ui/window_control.hpp"
#include "ui/window_display.hpp"
#include "ui/window_process.hpp"
#include "ui/window_request.hpp"
#include "ui/window_start_cases.hpp"
#include "ui/x11_windows.hpp"

// Xlib last: its macros (Status, Bool, None, ...) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace rz::ui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program under test. It takes the service origin, then optionally a CA file and the word
// "missing-engine", by position.
const std::string kHost = std::string(RZ_TEST_BINARY_DIR) + "/tests/rz-window-test-host";
const std::string kPair = "0123456789AB.0123456789abcdef0123456789abcdef";

using test::eventually;

// The X server the window lives on.
class XDisplay {
 public:
  // A null name makes Xlib use DISPLAY. The result is null when no server answers, which the
  // fixture checks before a test uses it.
  XDisplay() : d_(XOpenDisplay(nullptr)) {
    // Xlib's default handler ends the whole process on a protocol error. The host's windows can
    // vanish between being listed and being asked about, so such errors are ignored and the calls
    // just report failure. The handler holds for the whole process, not for this connection alone.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XDisplay() {
    if (d_ != nullptr) XCloseDisplay(d_);
  }
  Display* get() const { return d_; }

  // Gives the size inside the border. When the window is gone it returns false and leaves both
  // outputs as they were.
  bool geometry(Window w, int& width, int& height) {
    XWindowAttributes a{};
    if (XGetWindowAttributes(d_, w, &a) == 0) return false;
    width = a.width;
    height = a.height;
    return true;
  }

  // Viewable top-level windows whose _NET_WM_PID is `pid`.
  std::vector<Window> windows_of(std::uint32_t pid) {
    // Looks at direct children of the root only. That is enough without a window manager; one that
    // wraps windows in frames would hide them from this search.
    std::vector<Window> out;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(d_, DefaultRootWindow(d_), &root, &parent, &children, &count) == 0) return out;
    for (unsigned i = 0; i < count; ++i) {
      if (test::viewable_window_pid(d_, children[i]) == pid) out.push_back(children[i]);
    }
    // Xlib allocated the list, and the pointer is null when the root has no children.
    if (children != nullptr) XFree(children);
    return out;
  }

  // What a window manager does when the user clicks the close button.
  void request_close(Window w) { test::request_close(d_, w); }

 private:
  Display* d_;
};

// One window process with its pipes and a thread collecting its frames.
class WindowHost {
 public:
  // Arguments are positional, so an empty CA file is still passed when the engine is to be
  // missing: origin, "", "missing-engine".
  explicit WindowHost(const std::string& origin, const std::string& ca_file = {},
                      bool missing_engine = false) {
    std::vector<std::string> args{origin};
    if (!ca_file.empty() || missing_engine) args.push_back(ca_file);
    if (missing_engine) args.push_back("missing-engine");
    auto child = platform::ChildProcess::spawn(kHost, args);
    // A constructor cannot use the ASSERT macros, as they return a value-less result from the
    // function. The failure is recorded here, and the object stays without a child or a reader
    // thread.
    EXPECT_TRUE(child) << (child ? "" : child.error().detail);
    if (!child) return;
    child_ = std::move(*child);
    // The thread owns the output pipe and writes to frames_ through this object, so the object
    // must stay where it is while the thread runs.
    reader_ = std::thread([this, out = child_.take_output()]() mutable {
      Frame frame{};
      while (out.read_exact(frame)) frames_.push(frame);
      // Reached when the output ends or stops in the middle of a frame. It tells next_frame that
      // nothing more will come, so the caller need not sit out its timeout.
      frames_.close();
    });
  }
  // The order matters: killing the process ends its output, which ends the reader's loop. Joining
  // first would wait for as long as the window stays open.
  ~WindowHost() {
    child_.kill_and_wait();
    // There is no thread to join when the process could not be started.
    if (reader_.joinable()) reader_.join();
  }

  void send(const WindowRequest& request) {
    auto line = encode_request_line(request);
    ASSERT_TRUE(line);
    ASSERT_TRUE(child_.write_input(*line));
  }
  // Sends bytes as they are, for input that is not an encoded request.
  void send_raw(std::string_view bytes) { ASSERT_TRUE(child_.write_input(bytes)); }
  void close_input() { child_.close_input(); }

  // The next frame, or empty when the output closed or nothing came in time.
  std::optional<Frame> next_frame(std::chrono::milliseconds timeout = 25s) { return frames_.next(timeout); }

  // Waits for frame "R" and returns the window id.
  Window ready() {
    // Takes one frame off the channel, so this is meant to be called once per host; a second call
    // would wait for a second frame. The result is 0 when no frame came, and callers check for
    // that.
    auto frame = next_frame();
    EXPECT_TRUE(frame.has_value()) << "no frame";
    if (!frame) return 0;
    auto [tag, value] = read_frame(*frame);
    EXPECT_EQ(tag, 'R');
    return static_cast<Window>(value);
  }

  // False means the process was still running when the time was up; the wait itself does not end
  // it.
  bool exits_within(std::chrono::milliseconds timeout) { return child_.wait_for_exit(timeout).has_value(); }
  std::optional<int> exit_code(std::chrono::milliseconds timeout) { return child_.wait_for_exit(timeout); }
  std::uint32_t pid() const { return child_.pid(); }

 private:
  platform::ChildProcess child_;
  FrameChannel frames_;
  std::thread reader_;
};

// Plain HTTP on 127.0.0.1 for the loopback pages; records each path with its query.
class LoopbackServer {
 public:
  LoopbackServer() {
    // Runs before the routes and so sees requests that no route serves too. Returning Unhandled
    // passes the request on to its route.
    server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mutex_);
      // Builds the text that count() compares, such as "/page?n=1". Several parameters are joined
      // without a separator. A pairing header is added at the end, so a request that wrongly
      // carries one no longer equals the plain path.
      std::string target = req.path;
      if (!req.params.empty()) target += "?";
      for (const auto& [k, v] : req.params) target += k + "=" + v;
      if (req.has_header("x-rz-desktop-pair")) target += " pair=" + req.get_header_value("x-rz-desktop-pair");
      seen_.push_back(target);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    // Pages a test writes itself, and a file served as a download.
    server_.Get("/custom", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      // A name that was never set yields an empty page, but the request has been recorded by then.
      // The foreign page's image relies on that.
      res.set_content(pages_[req.get_param_value("n")], "text/html");
    });
    server_.Get("/file.bin", [](const httplib::Request&, httplib::Response& res) {
      // Marks the response as an attachment, so the engine treats it as a download even inside a
      // frame.
      res.set_header("Content-Disposition", "attachment; filename=\"file.bin\"");
      res.set_content("downloaded bytes", "application/octet-stream");
    });
    // The page calls back once it has loaded, its scripts and the window's own in place.
    server_.Get("/page", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body onload=\"fetch('/page-loaded')\">page</body></html>", "text/html");
    });
    // The mode is either one of two words, "hang" and "404", or the number to put in the reply:
    // "2" gives {"busy":2}.
    server_.Get("/api/rz/jobs/busy", [this](const httplib::Request&, httplib::Response& res) {
      const std::string mode = busy_mode_;
      if (mode == "hang") {
        // Longer than the guard's fallback of about three seconds, so the window has to decide
        // before this answer arrives.
        std::this_thread::sleep_for(6s);
        res.set_content("{\"busy\":0}", "application/json");
      } else if (mode == "404") {
        res.status = 404;
      } else {
        res.set_content("{\"busy\":" + mode + "}", "application/json");
      }
    });
    // Binding comes first and on this thread, so the port is known before url() can be called; the
    // serving loop then runs on its own thread.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits for the loop to run, so that a very short test cannot reach stop() in the destructor
    // before serving has begun.
    EXPECT_TRUE(eventually([this] { return server_.is_running(); }, 10s));
  }
  // stop() makes the serving loop return, and only then can the thread be joined. The routes use
  // the members, so the thread must be over before those are destroyed.
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Serves `html` at url("/custom?n=" + name).
  std::string set_page(const std::string& name, const std::string& html) {
    std::lock_guard lock(mutex_);
    pages_[name] = html;
    return url("/custom?n=" + name);
  }
  void set_busy(const std::string& mode) {
    std::lock_guard lock(mutex_);
    busy_mode_ = mode;
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Compares the whole recorded target: "/page" does not count "/page?n=1". It works on the copy
  // from seen(), which takes the lock itself, so this method must not hold it.
  std::size_t count(const std::string& target) {
    std::size_t n = 0;
    for (const auto& s : seen()) n += s == target;
    return n;
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::map<std::string, std::string> pages_;
  std::string busy_mode_ = "0";
};

// The member service on HTTPS with the test CA: serves every GET with a small page and records each
// path with its pairing header.
class ServicePages {
 public:
  struct Hit {
    std::string path;
    std::string pair;  // "-" when the header is absent
    std::string cookie;
  };

  // The server reads its certificate and key from files, so both are written out first. That is
  // also why server_ is a pointer filled in here and not a plain member.
  ServicePages() {
    const auto& pki = test::TestPki::shared();
    test::write_file(dir_ / "cert.pem", pki.server_cert_pem());
    test::write_file(dir_ / "key.pem", pki.server_key_pem());
    server_ = std::make_unique<httplib::SSLServer>((dir_ / "cert.pem").c_str(), (dir_ / "key.pem").c_str());
    // One route answers every path. A redirect set for the path wins over a page set for it; with
    // neither, the page just shows the path.
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      hits_.push_back({req.path,
                       req.has_header("x-rz-desktop-pair") ? req.get_header_value("x-rz-desktop-pair") : "-",
                       req.get_header_value("Cookie")});
      if (const auto to = redirects_.find(req.path); to != redirects_.end()) {
        res.set_redirect(to->second, 302);
      } else if (const auto page = pages_.find(req.path); page != pages_.end()) {
        res.set_content(page->second, "text/html");
      } else {
        res.set_content("<html><body>" + req.path + "</body></html>", "text/html");
      }
    });
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    EXPECT_TRUE(eventually([this] { return server_->is_running(); }, 10s));
  }
  // The same order as for the loopback server: stop the loop, then join, while the members the
  // route uses still exist.
  ~ServicePages() {
    server_->stop();
    thread_.join();
  }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca_file() const { return test::TestPki::shared().ca_file().string(); }
  // Takes effect from the next request on, so a test can change the target between two sign-ins.
  void set_redirect(const std::string& path, const std::string& to) {
    std::lock_guard lock(mutex_);
    redirects_[path] = to;
  }
  void set_page(const std::string& path, const std::string& html) {
    std::lock_guard lock(mutex_);
    pages_[path] = html;
  }
  // Every page request so far (the engine's favicon requests left out).
  std::vector<Hit> hits() {
    std::lock_guard lock(mutex_);
    std::vector<Hit> out;
    for (const auto& h : hits_) {
      // The engine asks for the icon at times of its own, which would upset the tests that compare
      // the full list of requests in order.
      if (h.path != "/favicon.ico") out.push_back(h);
    }
    return out;
  }
  // Counts by path alone, without the query, unlike the loopback server's count().
  std::size_t count(const std::string& path) {
    std::size_t n = 0;
    for (const auto& h : hits()) n += h.path == path;
    return n;
  }

 private:
  // Declared before the server, so the directory with the certificate files is removed only after
  // the server is gone.
  test::TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Hit> hits_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, std::string> pages_;
};

// Gives each test a home directory of its own and a connection to the X server. Hosts started by a
// test inherit the environment set here, so engine data, desktop settings and downloads land in
// that directory.
class WindowProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also skips the test body.
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ::setenv("HOME", home_.path().c_str(), 1);
    ::unsetenv("LOCALAPPDATA");
    // The web engine's own sandbox cannot start as root in a container; the product never sets this.
    if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    // DISPLAY is set but nothing answers there. That is a failure and not a reason to skip.
    ASSERT_NE(x_.get(), nullptr);
  }

  test::TempDir home_;
  // Opened when the fixture is built, which is after the global test environment has pointed
  // DISPLAY at the private server.
  XDisplay x_;
};

// Checks the window from outside, through the X server, to prove that the id in the frame belongs
// to a real window with the right size, limits and title.
TEST_F(WindowProcessTest, ReadyFrameNamesARealWindowOfTheInnerSize) {
  LoopbackServer web;
  WindowHost host("https://member.example");
  // The last field is the pid of the launcher to watch; 0 names none.
  host.send({web.url("/page"), std::nullopt, 0});
  const Window w = host.ready();
  ASSERT_NE(w, 0U);
  int width = 0, height = 0;
  ASSERT_TRUE(x_.geometry(w, width, height));
  EXPECT_EQ(width, 1320);
  EXPECT_EQ(height, 880);
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(x_.get(), w, &hints, &supplied), 0);
  // The minimum sizes mean something only when this flag is set.
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_EQ(hints.min_width, 360);
  EXPECT_EQ(hints.min_height, 420);
  char* name = nullptr;
  ASSERT_NE(XFetchName(x_.get(), w, &name), 0);
  EXPECT_STREQ(name, "RZ Quillmoth");
  // XFetchName allocates the text, and the caller has to free it.
  XFree(name);
  EXPECT_TRUE(eventually([&] { return web.count("/page") == 1; }, 10s));
  // The engine's data folder appears below the test's own HOME, which shows that the window did
  // not write to the real one.
  EXPECT_TRUE(std::filesystem::is_directory(home_.path() / ".local/share/RZQuillmoth/embedded-webapp"));
}

// Runs each failing start to its end. All must exit with 1 and show no window; some announce
// themselves with an "M" frame first, the others must write nothing at all.
TEST_F(WindowProcessTest, EndsWithoutAReadyFrameWhenItCannotStart) {
  std::uint32_t gone_pid = 0;
  {
    // Starts and reaps a process that ends at once, to get the pid of a process that no longer
    // runs.
    auto gone = platform::ChildProcess::spawn("/bin/true", {});
    ASSERT_TRUE(gone);
    gone_pid = gone->pid();
    gone->wait_for_exit(5s);
  }
  const auto cases = test::window_start_cases(gone_pid);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowHost host("https://member.example", "", c.missing_engine);
    host.send_raw(c.input);
    host.close_input();
    // Waiting for the exit comes first. The output has ended by then, so a frame is either already
    // there or will not come, and one second is ample.
    EXPECT_EQ(host.exit_code(10s), 1);
    auto frame = host.next_frame(1s);
    if (c.frame_m) {
      ASSERT_TRUE(frame);
      EXPECT_EQ(read_frame(*frame), std::make_pair('M', std::uint64_t{0}));
    } else {
      EXPECT_FALSE(frame);
    }
    EXPECT_TRUE(x_.windows_of(host.pid()).empty());
  }
}

// A launcher started with its standard error closed (some session starters do that) passes no
// standard error on; the window still opens.
TEST_F(WindowProcessTest, OpensWhenStartedWithoutStandardError) {
  LoopbackServer web;
  // The shell closes descriptor 2 and then replaces itself with the host, "$0" being its path and
  // "$1" the origin. With exec the pid stays the same, so the kill at the end hits the host and
  // not a shell. With descriptor 2 free, the next file the host opens gets that number.
  auto child = platform::ChildProcess::spawn(
      "/bin/sh", {"-c", "exec \"$0\" \"$1\" 2>&-", kHost, "https://member.example"});
  ASSERT_TRUE(child);
  auto line = encode_request_line({web.url("/page"), std::nullopt, 0});
  ASSERT_TRUE(line);
  ASSERT_TRUE(child->write_input(*line));
  auto out = child->take_output();
  Frame frame{};
  const bool got = out.read_exact(frame);  // false when the process gives up without a frame
  EXPECT_TRUE(got);
  if (got) {
    EXPECT_EQ(read_frame(frame).first, 'R');
    EXPECT_TRUE(eventually([&] { return web.count("/page") == 1; }, 10s));
  }
  // The host runs without the WindowHost wrapper here, so the test ends it itself.
  child->kill_and_wait();
}

// Shows that bad requests are skipped without stopping the window: a good one before them and a
// good one after them both load.
TEST_F(WindowProcessTest, RequestWithADisallowedUrlIsDropped) {
  LoopbackServer web;
  WindowHost host("https://member.example");
  host.send({web.url("/page?n=1"), std::nullopt, 0});
  ASSERT_NE(host.ready(), 0U);
  ASSERT_TRUE(eventually([&] { return web.count("/page?n=1") == 1; }, 10s));
  // Both would reach this server if loaded: no "/" after the port, and over 4096 bytes.
  host.send({"http://127.0.0.1:" + std::to_string(web.port()) + "?n=2", std::nullopt, 0});
  host.send({web.url("/page?n=3" + std::string(4097, 'x')), std::nullopt, 0});
  // Requests are read in order, so once this page has loaded the two before it have been dealt
  // with.
  host.send({web.url("/page?n=4"), std::nullopt, 0});
  ASSERT_TRUE(eventually([&] { return web.count("/page?n=4") == 1; }, 10s));
  // Leaves time for a wrongly started load to reach the server before the list is read.
  std::this_thread::sleep_for(300ms);
  for (const auto& target : web.seen()) {
    // Searches for the number anywhere in the target, because the first bad address has no path of
    // its own to compare.
    EXPECT_EQ(target.find("n=2"), std::string::npos) << target;
    EXPECT_EQ(target.find("n=3"), std::string::npos) << target;
  }
}

// Compares the complete list of page requests, so a header on the wrong page, a missing one and an
// extra load all show up.
TEST_F(WindowProcessTest, PairingHeaderOnlyForTheSignInPageWithAValidValue) {
  ServicePages service;
  const std::string origin = service.origin();
  WindowHost host(origin, service.ca_file());
  // Sends one request and waits until the path has been asked for n times in total. Waiting after
  // each step matters: a newer request replaces one still under way, and its hit would be missing
  // from the list.
  auto show = [&](const std::string& url, std::optional<std::string> pairing, const std::string& path,
                  std::size_t n) {
    host.send({url, std::move(pairing), 0});
    return eventually([&] { return service.count(path) >= n; }, 15s);
  };
  host.send({origin + "/start", std::nullopt, 0});
  ASSERT_NE(host.ready(), 0U);
  ASSERT_TRUE(eventually([&] { return service.count("/start") == 1; }, 15s));
  ASSERT_TRUE(show(origin + "/desktop-login", kPair, "/desktop-login", 1));
  ASSERT_TRUE(
      show(origin + "/desktop-login", "0123456789AG.0123456789abcdef0123456789abcdef", "/desktop-login", 2));
  ASSERT_TRUE(show(origin + "/desktop-login?next=1", kPair, "/desktop-login", 3));  // not exactly the page
  ASSERT_TRUE(show(origin + "/account", kPair, "/account", 1));
  ASSERT_TRUE(show(origin + "/desktop-login", kPair, "/desktop-login", 4));

  // Reduced to path and header. The fourth sign-in carries the header again, so the refusals in
  // between did not switch it off for good.
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& h : service.hits()) headers.emplace_back(h.path, h.pair);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/start", "-"},         {"/desktop-login", kPair}, {"/desktop-login", "-"},
      {"/desktop-login", "-"}, {"/account", "-"},         {"/desktop-login", kPair}};
  EXPECT_EQ(headers, expected);
}

// The sign-in request drops the old member session cookie first. Plain HTTP stands in for the service
// here: the web engine keeps no cookies from a connection it accepted through the test CA exception.
TEST_F(WindowProcessTest, SignInWithPairingRemovesTheOldMemberCookieOnly) {
  httplib::Server web;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> seen;  // path, Cookie header
  web.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    {
      // The lock covers just the list; the response is put together outside it.
      std::lock_guard lock(mutex);
      if (req.path != "/favicon.ico") seen.emplace_back(req.path, req.get_header_value("Cookie"));
    }
    if (req.path == "/api/session/set") {
      // Both cookies share path and host and differ only in name, so the later check can tell a
      // targeted removal from one that clears everything.
      res.headers.emplace("Set-Cookie", "rz_member=old; Path=/api/session");
      res.headers.emplace("Set-Cookie", "keep=1; Path=/api/session");
    }
    res.set_content("<html><body>page</body></html>", "text/html");
  });
  const int port = web.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { web.listen_after_bind(); });
  ASSERT_TRUE(eventually([&] { return web.is_running(); }, 10s));
  const std::string origin = "http://127.0.0.1:" + std::to_string(port);
  auto count = [&](const std::string& path) {
    std::lock_guard lock(mutex);
    std::size_t n = 0;
    for (const auto& s : seen) n += s.first == path;
    return n;
  };
  {
    // The host lives in this inner block so that it has ended, with its connections, before the
    // server is stopped.
    WindowHost host(origin);
    host.send({origin + "/api/session/set", std::nullopt, 0});
    ASSERT_NE(host.ready(), 0U);
    ASSERT_TRUE(eventually([&] { return count("/api/session/set") == 1; }, 15s));
    host.send({origin + "/api/session/check", std::nullopt, 0});
    ASSERT_TRUE(eventually([&] { return count("/api/session/check") == 1; }, 15s));
    host.send({origin + "/desktop-login", kPair, 0});
    // The sign-in load starts after the cookie removal is done, so once it arrives the next check
    // sees the result.
    ASSERT_TRUE(eventually([&] { return count("/desktop-login") == 1; }, 15s));
    host.send({origin + "/api/session/check", std::nullopt, 0});
    ASSERT_TRUE(eventually([&] { return count("/api/session/check") == 2; }, 15s));
  }
  web.stop();
  thread.join();
  std::vector<std::string> checks;
  // No lock is needed any more: the server thread has been joined.
  for (const auto& s : seen) {
    if (s.first == "/api/session/check") checks.push_back(s.second);
  }
  ASSERT_EQ(checks.size(), 2U);
  // Proves that the cookie was really stored and sent. Without this, its absence in the second
  // check would mean nothing.
  EXPECT_NE(checks[0].find("rz_member=old"), std::string::npos) << checks[0];
  EXPECT_EQ(checks[1].find("rz_member"), std::string::npos) << checks[1];
  EXPECT_NE(checks[1].find("keep=1"), std::string::npos) << checks[1];
}

class CloseGuardTest : public WindowProcessTest {
 protected:
  // Starts a window on the loopback page and waits until it shows it.
  Window open_on_page(WindowHost& host, LoopbackServer& web) {
    // Counted before the request goes out, so the wait below is for this load and not satisfied by
    // an earlier one.
    const std::size_t loaded = web.count("/page-loaded");
    host.send({web.url("/page"), std::nullopt, 0});
    const Window w = host.ready();
    EXPECT_TRUE(eventually([&] { return web.count("/page") >= 1; }, 10s));
    // The page's scripts are in place once it has loaded.
    EXPECT_TRUE(eventually([&] { return web.count("/page-loaded") > loaded; }, 10s));
    return w;
  }
  // The question dialog: the second viewable window of the process.
  Window question_of(WindowHost& host, Window main) {
    // Takes any viewable window of the process other than the main one, and returns 0 when none
    // appears in ten seconds. It therefore needs an earlier dialog to be gone before it is called
    // again.
    Window found = 0;
    eventually(
        [&] {
          for (Window w : x_.windows_of(host.pid())) {
            if (w != main) found = w;
          }
          return found != 0;
        },
        10s);
    return found;
  }
  void press_in(Window w, const char* keys) {
    // No window manager is there to hand out the focus, so it is set directly. XSync waits until
    // the server has handled the request.
    XSetInputFocus(x_.get(), w, RevertToParent, CurrentTime);
    XSync(x_.get(), False);
    // The keys go to the window that has the focus; the toolkit hears of the focus before the keys.
    ASSERT_TRUE(eventually([&] { return test::input_focus(x_.get()) == w; }, 5s));
    const std::string command = std::string("xdotool key ") + keys;
    // A missing xdotool also gives a non-zero status. A failed ASSERT leaves only this helper; the
    // calling test goes on.
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
};

// An endpoint that answers with an error counts the same as one that reports no jobs.
TEST_F(CloseGuardTest, NoRunningJobsClosesAtOnce) {
  for (const char* mode : {"404", "0"}) {
    SCOPED_TRACE(mode);
    LoopbackServer web;
    web.set_busy(mode);
    WindowHost host("https://member.example");
    const Window w = open_on_page(host, web);
    const auto start = Clock::now();
    x_.request_close(w);
    // 1 is the exit code of an ordinary close; ended page content has a code of its own.
    EXPECT_EQ(host.exit_code(10s), 1);
    // Below the fallback of about three seconds, so the reply must have closed the window and not
    // the timer.
    EXPECT_LT(Clock::now() - start, 2500ms);
    // The endpoint was really asked, so the window did not close by skipping the guard.
    EXPECT_EQ(web.count("/api/rz/jobs/busy"), 1U);
  }
}

TEST_F(CloseGuardTest, PageThatNeverAnswersClosesAfterAboutThreeSeconds) {
  LoopbackServer web;
  web.set_busy("hang");
  WindowHost host("https://member.example");
  const Window w = open_on_page(host, web);
  const auto start = Clock::now();
  x_.request_close(w);
  EXPECT_EQ(host.exit_code(10s), 1);
  const auto took = Clock::now() - start;
  // The lower bound leaves 100 ms for timer slack. The upper one lies below the server's
  // six-second delay, so the late answer cannot be what closed the window.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 5000ms);
}

// Goes through two rounds with the real dialog: No by the Return key keeps the window, Yes by its
// shortcut closes it.
TEST_F(CloseGuardTest, RunningJobsAskAndASecondCloseDuringTheQuestionDoesNothing) {
  LoopbackServer web;
  web.set_busy("2");
  WindowHost host("https://member.example");
  const Window w = open_on_page(host, web);
  x_.request_close(w);
  Window question = question_of(host, w);
  ASSERT_NE(question, 0U);
  char* title = nullptr;
  ASSERT_NE(XFetchName(x_.get(), question, &title), 0);
  EXPECT_STREQ(title, "RZ Quillmoth");
  XFree(title);

  x_.request_close(w);  // while the question is open
  std::this_thread::sleep_for(1s);
  // After a full second there is still one busy request and one dialog, so the second close
  // started nothing.
  EXPECT_EQ(web.count("/api/rz/jobs/busy"), 1U);
  EXPECT_EQ(x_.windows_of(host.pid()).size(), 2U);

  press_in(question, "Return");  // the default answer is No: the window stays
  // One window left means the dialog is gone and the main window is not.
  ASSERT_TRUE(eventually([&] { return x_.windows_of(host.pid()).size() == 1; }, 5s));
  EXPECT_FALSE(host.exits_within(3500ms));  // also past the fallback of the answered round

  x_.request_close(w);  // asks again, and Yes closes
  question = question_of(host, w);
  ASSERT_NE(question, 0U);
  // A second request to the endpoint: the new round asks for the count again and does not reuse
  // the old one.
  EXPECT_EQ(web.count("/api/rz/jobs/busy"), 2U);
  press_in(question, "alt+y");
  EXPECT_EQ(host.exit_code(10s), 1);
}

// The short time limit rules out the fallback, and the zero requests rule out the question to the
// page.
TEST_F(CloseGuardTest, NonLoopbackPageClosesAtOnceWithoutAsking) {
  ServicePages service;
  WindowHost host(service.origin(), service.ca_file());
  host.send({service.origin() + "/desktop-login", std::nullopt, 0});
  const Window w = host.ready();
  ASSERT_TRUE(eventually([&] { return service.count("/desktop-login") == 1; }, 15s));
  const auto start = Clock::now();
  x_.request_close(w);
  EXPECT_EQ(host.exit_code(10s), 1);
  EXPECT_LT(Clock::now() - start, 1500ms);
  EXPECT_EQ(service.count("/api/rz/jobs/busy"), 0U);
}

// The parent of `pid` and its command name, from /proc.
std::pair<std::uint32_t, std::string> parent_and_name(const std::string& pid) {
  // The line reads "pid (name) state parent ...". The name may itself contain spaces and brackets,
  // so it runs from the first "(" to the last ")". The parent starts four characters after that:
  // "812 (a) b) S 7" gives the name "a) b" and parent 7.
  const std::string text = test::read_file("/proc/" + pid + "/stat");
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  // Text that lacks a bracket or is cut short gives parent 0, which ends the caller's climb.
  if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) return {0, ""};
  const std::uint32_t ppid = static_cast<std::uint32_t>(std::strtoul(text.c_str() + close + 4, nullptr, 10));
  return {ppid, text.substr(open + 1, close - open - 1)};
}

// The processes below `ancestor` that run web page content for it.
std::vector<pid_t> web_content_processes(std::uint32_t ancestor) {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    // Only the entries made of digits are processes.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto [parent, name] = parent_and_name(pid);
    // The kernel keeps just 15 characters of a command name, so the last "s" of WebKitWebProcess
    // is cut off.
    if (name.rfind("WebKitWebProces", 0) != 0) continue;
    // Climbs from parent to parent, since the engine may start its content processes through
    // helpers and not as direct children. It stops at pid 1, or at 0 when a process on the way has
    // ended.
    for (std::uint32_t up = parent; up > 1; up = parent_and_name(std::to_string(up)).first) {
      if (up == ancestor) {
        out.push_back(static_cast<pid_t>(std::stoi(pid)));
        break;
      }
    }
  }
  return out;
}

// The engine would normally repeat a request's headers after a redirect. The full list of hits
// shows the pairing value at the sign-in page and nowhere else.
TEST_F(WindowProcessTest, SignInRedirectsNeverCarryThePairingHeader) {
  ServicePages service;
  // Addressed as "localhost" below, which does not count as a loopback page of the window. The
  // requests would still land here, so a redirect that was followed would be recorded.
  LoopbackServer elsewhere;
  const std::string origin = service.origin();
  WindowHost host(origin, service.ca_file());
  host.send({origin + "/start", std::nullopt, 0});
  ASSERT_NE(host.ready(), 0U);
  ASSERT_TRUE(eventually([&] { return service.count("/start") == 1; }, 15s));

  // To another origin (plain HTTP, not a page the window may show): not followed at all.
  service.set_redirect("/desktop-login", "http://localhost:" + std::to_string(elsewhere.port()) + "/landing");
  host.send({origin + "/desktop-login", kPair, 0});
  ASSERT_TRUE(eventually([&] { return service.count("/desktop-login") == 1; }, 15s));
  // A further page shows that the refused redirect left the window working, and gives a stray
  // request time to arrive.
  host.send({origin + "/next", std::nullopt, 0});
  ASSERT_TRUE(eventually([&] { return service.count("/next") == 1; }, 15s)) << "the next page loads";

  // To another page of the service: loaded afresh, without the header.
  service.set_redirect("/desktop-login", origin + "/welcome");
  host.send({origin + "/desktop-login", kPair, 0});
  ASSERT_TRUE(eventually([&] { return service.count("/welcome") == 1; }, 15s));
  // Marks the end of the sign-in in the same way, so a second load of the welcome page would show
  // in the list.
  host.send({origin + "/after", std::nullopt, 0});
  ASSERT_TRUE(eventually([&] { return service.count("/after") == 1; }, 15s));

  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& h : service.hits()) headers.emplace_back(h.path, h.pair);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"/start", "-"},           {"/desktop-login", kPair}, {"/next", "-"},
      {"/desktop-login", kPair}, {"/welcome", "-"},         {"/after", "-"}};
  EXPECT_EQ(headers, expected);
  // The message is evaluated only when the check fails, and then the list has a first element.
  EXPECT_TRUE(elsewhere.seen().empty()) << elsewhere.seen().front();
}

TEST_F(WindowProcessTest, ALostSignInPageIsAskedForAgainWithItsHeaderThenTheStatusPageComesBack) {
  LoopbackServer status;  // plays the launcher's status page
  // A service that cuts every connection before it answers.
  test::RawHttpsServer service([](const test::RawRequest&, test::RawConnection&) {});
  // From here on each connection is cut, so the window sees failed loads and never an error page
  // from the service.
  service.set_abort_connections(true);
  WindowHost host(service.origin(), service.pki().ca_file().string());
  // Has the form of a real status page address, with a token in lower-case hex, as the window
  // returns only to a page it knows as the status page.
  const std::string page = "/?token=0a1b";
  host.send({status.url(page), std::nullopt, 0});
  ASSERT_NE(host.ready(), 0U);
  ASSERT_TRUE(eventually([&] { return status.count(page) == 1; }, 10s));
  host.send({service.origin() + "/desktop-login", kPair, 0});
  // The window comes back with a fragment added, but fragments are not sent to servers, so the
  // same target is simply counted twice.
  ASSERT_TRUE(eventually([&] { return status.count(page) == 2; }, 30s))
      << "the status page did not come back";
  const auto requests = service.requests();
  // The first attempt and one for each retry delay. More are accepted, as the test is about the
  // window not giving up early.
  ASSERT_GE(requests.size(), 1 + kSignInRetryDelays.size());
  for (const auto& r : requests) {
    EXPECT_EQ(r.path, "/desktop-login");
    // Each attempt must carry the header, the retries included.
    EXPECT_EQ(r.header("x-rz-desktop-pair"), kPair);
  }
  // Giving up on the sign-in shows the status page but does not end the window.
  EXPECT_FALSE(host.exits_within(200ms));
}

// Two ways off the allowed pages are tried: a script that moves the window to a foreign http page,
// and a real click on a foreign https link. The first must show nothing, the second must reach the
// system browser once.
TEST_F(WindowProcessTest, ForeignLinksAndScriptsDoNotTurnTheWindowIntoABrowser) {
  // The system's browser, as the desktop finds it: a handler for https links that notes each url.
  const auto opened = home_.path() / "browser-opened.txt";
  const auto script = home_.path() / "browser.sh";
  // Appends, so that a second opening would show up as a second line.
  test::write_file(script, "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  // The desktop looks for applications and their defaults below HOME, which is the test's own
  // directory. Both files have to be in place before the host starts; "%u" is replaced by the
  // link's address.
  test::write_file(home_.path() / ".local/share/applications/rz-test-browser.desktop",
                   "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script.string() +
                       " %u\nMimeType=x-scheme-handler/https;\n");
  test::write_file(home_.path() / ".config/mimeapps.list",
                   "[Default Applications]\nx-scheme-handler/https=rz-test-browser.desktop\n");

  LoopbackServer web;
  // The same server under another name: foreign to the window, yet its requests can be observed.
  const std::string foreign = "http://localhost:" + std::to_string(web.port());
  // A foreign page that, were it ever shown, would call back.
  web.set_page("foreign", "<html><body><img src='/custom?n=shown'></body></html>");
  // Navigates from a timer, so no click is involved.
  const std::string script_page =
      web.set_page("script", "<html><body><script>setTimeout(() => { location = '" + foreign +
                                 "/custom?n=foreign'; }, 100);</script>script</body></html>");
  // The link covers the whole page, so the click need not aim, and the onload call reports when it
  // is there to be hit.
  const std::string link_page =
      web.set_page("link",
                   "<html><body style='margin:0' onload=\"fetch('/link-loaded')\"><a "
                   "href='https://news.example/story' style='display:block;"
                   "position:fixed;left:0;top:0;width:100%;height:100%'>link</a></body></html>");

  WindowHost host("https://member.example");
  host.send({script_page, std::nullopt, 0});
  const Window w = host.ready();
  ASSERT_NE(w, 0U);
  ASSERT_TRUE(eventually([&] { return web.count("/custom?n=foreign") == 1; }, 15s)) << "the script ran";
  // The request for the foreign page may go out; what counts is that its document is refused. This
  // leaves time for its image to be asked for if the page were shown after all.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(web.count("/custom?n=shown"), 0U) << "the foreign page was shown in the window";

  host.send({link_page, std::nullopt, 0});
  ASSERT_TRUE(eventually([&] { return web.count("/custom?n=link") == 1; }, 15s));
  ASSERT_TRUE(eventually([&] { return web.count("/link-loaded") == 1; }, 15s)) << "the link is laid out";
  // The position is relative to the window, well inside its area.
  const std::string click = "xdotool mousemove --window " + std::to_string(w) + " 200 200 click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
  // Comparing the whole file also proves that the browser was opened once and with nothing but
  // this address.
  EXPECT_TRUE(eventually([&] { return test::read_file(opened) == "https://news.example/story\n"; }, 10s))
      << "opened: " << test::read_file(opened);
  // The window stays on its page and keeps working.
  host.send({web.url("/page"), std::nullopt, 0});
  EXPECT_TRUE(eventually([&] { return web.count("/page") == 1; }, 10s));
  EXPECT_EQ(test::read_file(opened), "https://news.example/story\n") << "a script never opens the browser";
}

// Puts the same file in a frame twice, once by the foreign name and once by the page's own origin.
// Only the second may lead to a dialog, and neither may write a file unasked.
TEST_F(WindowProcessTest, DownloadsFromElsewhereAreRefusedAndFromTheAppAskWhereToSave) {
  LoopbackServer web;
  const std::string foreign = "http://localhost:" + std::to_string(web.port());
  const std::string from_foreign = web.set_page(
      "foreign-frame", "<html><body><iframe src='" + foreign + "/file.bin'></iframe></body></html>");
  const std::string from_app =
      web.set_page("app-frame", "<html><body><iframe src='/file.bin'></iframe></body></html>");
  WindowHost host("https://member.example");
  host.send({from_foreign, std::nullopt, 0});
  const Window w = host.ready();
  ASSERT_NE(w, 0U);
  // The request does reach the server, because only the response shows that it is a download; the
  // refusal comes after that.
  ASSERT_TRUE(eventually([&] { return web.count("/file.bin") == 1; }, 15s));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(x_.windows_of(host.pid()).size(), 1U) << "no dialog for a foreign download";
  // Searches the whole home directory, so it does not matter which folder the engine would have
  // chosen.
  for (const auto& file : test::files_below(home_.path())) {
    EXPECT_EQ(file.find("file.bin"), std::string::npos) << file;
  }

  host.send({from_app, std::nullopt, 0});
  // The target is recorded without its host, so this is the second request in total.
  ASSERT_TRUE(eventually([&] { return web.count("/file.bin") == 2; }, 15s));
  // The second viewable window of the process is the save dialog.
  EXPECT_TRUE(eventually([&] { return x_.windows_of(host.pid()).size() == 2; }, 10s)) << "no save dialog";
  for (const auto& file : test::files_below(home_.path())) {
    EXPECT_EQ(file.find("file.bin"), std::string::npos) << "written before the user chose: " << file;
  }
}

// The service page sends a well-formed reply with the right serial, so nothing but its origin can
// give it away. If it were accepted, the window would close almost at once.
TEST_F(CloseGuardTest, BridgeMessagesFromAForeignPageAreDropped) {
  LoopbackServer web;
  // The real page stays silent, which leaves the fallback as the only proper way to close.
  web.set_busy("hang");
  ServicePages service;
  // A service page that keeps answering the guard with "no jobs" as the app page would.
  service.set_page("/chatty",
                   "<html><body><script>setInterval(() => window.ipc.postMessage('rz-busy:1:0'), 50);"
                   "</script>chatty</body></html>");
  WindowHost host(service.origin(), service.ca_file());
  const Window w = open_on_page(host, web);
  const auto start = Clock::now();
  x_.request_close(w);  // the guard waits for serial 1
  // Seeing the request proves that the guard's script has run, so the window is waiting when the
  // other page takes over.
  ASSERT_TRUE(eventually([&] { return web.count("/api/rz/jobs/busy") == 1; }, 5s));
  host.send({service.origin() + "/chatty", std::nullopt, 0});
  ASSERT_TRUE(eventually([&] { return service.count("/chatty") == 1; }, 10s));
  EXPECT_EQ(host.exit_code(10s), 1);
  // A close this late can only come from the fallback.
  EXPECT_GE(Clock::now() - start, 2900ms) << "a foreign page's message ended the guard";
}

TEST_F(WindowProcessTest, DeadPageContentIsReloadedOnceAndTwiceEndsTheWindow) {
  LoopbackServer web;
  WindowHost host("https://member.example");
  host.send({web.url("/page"), std::nullopt, 0});
  ASSERT_NE(host.ready(), 0U);
  ASSERT_TRUE(eventually([&] { return web.count("/page") == 1; }, 10s));
  // Content killed while the engine is still starting a process makes the engine end the whole
  // window process; the page has loaded first.
  ASSERT_TRUE(eventually([&] { return web.count("/page-loaded") == 1; }, 10s));
  std::vector<pid_t> content;
  // The condition stores the list it tests, so the pids found are the ones killed below. It keeps
  // asking because the process may appear a little later.
  ASSERT_TRUE(eventually([&] { return !(content = web_content_processes(host.pid())).empty(); }, 10s));
  for (pid_t pid : content) ::kill(pid, SIGKILL);
  EXPECT_TRUE(eventually([&] { return web.count("/page") == 2; }, 15s)) << "the page did not come back";
  // The first death costs a reload and nothing more.
  EXPECT_FALSE(host.exits_within(1s));

  // The reload runs in a new process, so the list has to be read again.
  ASSERT_TRUE(eventually(
      [&] {
        const auto now = web_content_processes(host.pid());
        content = now;
        return !now.empty();
      },
      10s));
  for (pid_t pid : content) ::kill(pid, SIGKILL);
  // This second death falls within kContentCrashWindow of the first. The separate exit code tells
  // the launcher that the content crashed and the user did not close the window.
  EXPECT_EQ(host.exit_code(10s), kExitContentCrashed);
}

TEST_F(WindowProcessTest, EndOfTheLauncherClosesTheWindow) {
  LoopbackServer web;
  // A sleeping process plays the launcher, since the window only watches its pid.
  auto launcher = platform::ChildProcess::spawn("/bin/sleep", {"60"});
  ASSERT_TRUE(launcher);
  WindowHost host("https://member.example");
  host.send({web.url("/page"), std::nullopt, launcher->pid()});
  ASSERT_NE(host.ready(), 0U);
  // The window must stay open while the launcher lives, otherwise the exit below would prove
  // nothing.
  EXPECT_FALSE(host.exits_within(500ms));
  // The process is also reaped, so its pid is really gone and does not linger as a zombie.
  launcher->kill_and_wait();
  EXPECT_EQ(host.exit_code(5s), 1);
}

}  // namespace
}  // namespace rz::ui
