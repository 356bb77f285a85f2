// The real launcher under an X server against the development member service, each test on a data
// directory and a service of its own: the first start to the app in the window, later starts,
// updates, a broken update, the service down, damaged files, a cut download, a bad signature, an app
// that dies while it runs, and the ways the launcher ends.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "base/read_file.hpp"
#include "platform/process.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "support/test_helpers.hpp"
#include "ui/window_display.hpp"
#include "ui/x11_windows.hpp"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>

namespace rz::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;
using test::ScopedEnv;

const fs::path kBinary = RZ_TEST_BINARY_DIR;
const fs::path kSource = RZ_TEST_SOURCE_DIR;
const fs::path kLauncher = kBinary / "src" / "rz-quillmoth";
const fs::path kPackages = kBinary / "e2e-packages";  // tests/e2e/make-packages, run as a fixture
const fs::path kArtifacts = kBinary / "test-artifacts" / "e2e";

std::string slurp(const fs::path& path) { return read_whole_file(path).value_or(""); }

// Every line of a JSON-lines file that parses.
std::vector<Json> json_lines(const fs::path& path) {
  std::vector<Json> out;
  std::istringstream in(slurp(path));
  for (std::string line; std::getline(in, line);) {
    if (auto value = parse_json(line)) out.push_back(std::move(*value));
  }
  return out;
}

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> out;
  std::istringstream in(slurp(path));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A loopback port that was free a moment ago.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// tools/dev-service on 127.0.0.1 with the fixture's certificates and a packages folder of its own.
class DevService {
 public:
  DevService(fs::path dir, std::uint16_t port) : dir_(std::move(dir)), port_(port) {
    fs::create_directories(packages());
  }
  ~DevService() { stop(); }

  fs::path packages() const { return dir_ / "packages"; }
  fs::path log_file() const { return dir_ / "requests.log"; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }

  // Offers `version` of the slot's packages (the newest version in the folder is the offer).
  void add(const fs::path& slot, const std::string& version_folder) {
    for (const auto& entry : fs::directory_iterator(slot / version_folder))
      fs::copy_file(entry.path(), packages() / entry.path().filename(), fs::copy_options::overwrite_existing);
  }

  void start(std::vector<std::string> extra = {}) {
    std::vector<std::string> args{(kSource / "tools/dev-service/dev_service.py").string(),
                                  "--port",
                                  std::to_string(port_),
                                  "--state-dir",
                                  (kPackages / "certs").string(),
                                  "--packages",
                                  packages().string(),
                                  "--log",
                                  log_file().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    auto child = platform::ChildProcess::spawn("/usr/bin/env", [&] {
      std::vector<std::string> a{"python3", "-B"};
      a.insert(a.end(), args.begin(), args.end());
      return a;
    }());
    ASSERT_TRUE(child);
    child_ = std::move(*child);
    child_.close_input();
    // Ready once it accepts connections.
    ASSERT_TRUE(eventually(
        [&] {
          httplib::SSLClient probe("127.0.0.1", port_);
          probe.enable_server_certificate_verification(false);
          probe.set_connection_timeout(1);
          return static_cast<bool>(probe.Get("/desktop-login"));
        },
        20s));
  }
  void stop() {
    if (child_.running()) child_.kill_and_wait();
  }

  std::vector<Json> requests(const std::string& endpoint) const {
    std::vector<Json> out;
    for (auto& r : json_lines(log_file()))
      if (r.value("endpoint", "") == endpoint) out.push_back(r);
    return out;
  }

 private:
  fs::path dir_;
  std::uint16_t port_;
  platform::ChildProcess child_;
};

struct Snapshot {
  std::string state;
  std::string reason;  // empty for null
  bool repair = false;
  std::uint64_t prompt = 0;  // the question shown (0: none)
};

// One test: a home (and so a data directory) of its own, a service, a health port slot.
class LaunchE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE(fs::exists(kPackages / "keys/package.pub")) << "the e2e package fixture has not run";
    service_.emplace(home_.path() / "service", free_port());
    env_.emplace_back("HOME", home_.path().c_str());
    env_.emplace_back("LOCALAPPDATA", nullptr);
    env_.emplace_back("XDG_RUNTIME_DIR", nullptr);
    env_.emplace_back("XDG_CONFIG_HOME", nullptr);
    env_.emplace_back("RZ_DEV_SERVICE_ORIGIN", service_->origin().c_str());
    env_.emplace_back("RZ_DEV_SERVICE_CA_FILE", (kPackages / "certs/ca.pem").c_str());
    key_ = slurp(kPackages / "keys/package.pub");
    while (!key_.empty() && (key_.back() == '\n' || key_.back() == ' ')) key_.pop_back();
    env_.emplace_back("RZ_DEV_PACKAGE_PUBLIC_KEY", key_.c_str());
    env_.emplace_back("RZ_DEV_STATUS_URL_FILE", status_url_file().c_str());
    // The web engine's own sandbox cannot start as root in a container; the product never sets this.
    if (::geteuid() == 0) env_.emplace_back("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1");
  }
  void TearDown() override {
    // What the launcher and the app said, so that a failure on a loaded machine can be read.
    if (HasFailure()) {
      std::cerr << "states seen: " << ::testing::PrintToString(seen_) << "\nlauncher.log:\n"
                << slurp(data_dir() / "launcher.log") << "\nwebapp.log:\n"
                << slurp(data_dir() / "webapp.log") << "\nstderr:\n"
                << slurp(home_.path() / "stderr.txt") << "\n";
    }
    if (launcher_ && launcher_->running()) launcher_->kill_and_wait();
    kill_app_processes();
    if (service_) service_->stop();
  }

  // The health port slot of this test (its packages carry that port).
  fs::path slot(int n) const { return kPackages / ("slot" + std::to_string(n)); }

  fs::path data_dir() const { return home_.path() / ".local/share/RZQuillmoth"; }
  fs::path status_url_file() const { return home_.path() / "status-url"; }
  std::vector<std::string> log() const { return lines_of(data_dir() / "launcher.log"); }
  bool logged(const std::string& word) const {
    const auto lines = log();
    return std::find(lines.begin(), lines.end(), word) != lines.end();
  }
  Json state_json() const { return parse_json(slurp(data_dir() / "state.json")).value_or(Json()); }
  // The state once the launcher has saved what the run reached: "running" is shown before it is
  // saved and logged, so wait for the log line of this start (the `n`th "running" in the log).
  Json state_after_running(long n) const {
    eventually(
        [&] {
          const auto lines = log();
          return std::count(lines.begin(), lines.end(), "running") >= n;
        },
        10s);
    return state_json();
  }

  void start_launcher(std::vector<std::string> args = {}) {
    fs::remove(status_url_file());
    status_port_ = 0;
    std::vector<std::string> sh{
        "-c", "exec \"$0\" \"$@\" 2>>'" + (home_.path() / "stderr.txt").string() + "'", kLauncher.string()};
    sh.insert(sh.end(), args.begin(), args.end());
    auto child = platform::ChildProcess::spawn("/bin/sh", sh);
    ASSERT_TRUE(child);
    launcher_ = std::move(*child);
    launcher_->close_input();
  }

  std::optional<int> run_to_end(std::vector<std::string> args, std::chrono::milliseconds limit = 15s) {
    auto child = platform::ChildProcess::spawn(kLauncher, args);
    if (!child) return std::nullopt;
    child->close_input();
    return child->wait_for_exit(limit);
  }

  // The launcher's status server, found through the address start-up wrote for us.
  bool connect_status() {
    if (status_port_ != 0) return true;
    const std::string url = slurp(status_url_file());
    const auto colon = url.find(':', 7);
    const auto slash = url.find('/', colon);
    const auto token = url.find("token=");
    if (colon == std::string::npos || slash == std::string::npos || token == std::string::npos) return false;
    status_port_ = static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1, slash - colon - 1)));
    token_ = url.substr(token + 6);
    while (!token_.empty() && token_.back() == '\n') token_.pop_back();
    return true;
  }

  // `record`: the state lands in seen_ (a press's own look at the page does not).
  std::optional<Snapshot> read_state(bool record = true) {
    if (!connect_status()) return std::nullopt;
    httplib::Client client("127.0.0.1", status_port_);
    client.set_connection_timeout(2);
    auto answer = client.Get("/state", {{"X-Launcher-Token", token_}});
    if (!answer || answer->status != 200) return std::nullopt;
    auto json = parse_json(answer->body);
    if (!json) return std::nullopt;
    Snapshot s;
    s.state = json->value("state", "");
    if ((*json)["reason"].is_string()) s.reason = (*json)["reason"].get<std::string>();
    s.repair = json->value("repair", false);
    s.prompt = json->value("prompt", std::uint64_t{0});
    if (record && (seen_.empty() || seen_.back() != s.state)) seen_.push_back(s.state);
    return s;
  }

  // Polls the snapshot until `want` holds; every state passed on the way lands in seen_.
  bool wait_for(const std::function<bool(const Snapshot&)>& want, std::chrono::milliseconds limit = 60s) {
    return eventually(
        [&] {
          auto s = read_state();
          return s && want(*s);
        },
        limit);
  }
  bool wait_for_state(const std::string& state, std::chrono::milliseconds limit = 60s) {
    return wait_for([&](const Snapshot& s) { return s.state == state; }, limit);
  }
  bool wait_for_error(const std::string& reason, std::chrono::milliseconds limit = 60s) {
    return wait_for([&](const Snapshot& s) { return s.state == "error" && s.reason == reason; }, limit);
  }

  // As the page does: the command names the prompt of the question shown.
  void press(const std::string& command) {
    ASSERT_TRUE(connect_status());
    const auto shown = read_state(false);
    ASSERT_TRUE(shown);
    httplib::Client client("127.0.0.1", status_port_);
    const std::string origin = "http://127.0.0.1:" + std::to_string(status_port_);
    auto answer = client.Post("/" + command,
                              {{"X-Launcher-Token", token_},
                               {"Origin", origin},
                               {"X-Launcher-Prompt", std::to_string(shown->prompt)}},
                              "", "text/plain");
    ASSERT_TRUE(answer);
    EXPECT_LT(answer->status, 300);
  }

  // The children of process `parent` that have ended and are not reaped.
  static std::vector<pid_t> zombie_children(std::uint32_t parent) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string stat = read_whole_file(it->path() / "stat").value_or("");
      const auto paren = stat.rfind(')');
      if (paren == std::string::npos) continue;
      char state = 0;
      long ppid = 0;
      if (std::sscanf(stat.c_str() + paren + 1, " %c %ld", &state, &ppid) != 2) continue;
      if (state == 'Z' && ppid == static_cast<long>(parent))
        out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
  }

  // The pids of processes whose command line names this test's data directory (the app).
  std::vector<pid_t> app_processes() const {
    std::vector<pid_t> out;
    const std::string needle = data_dir().string() + "/versions/";
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const auto& entry = *it;
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      // A process may end while it is looked at: its files then read as nothing.
      const std::string cmdline = read_whole_file(entry.path() / "cmdline").value_or("");
      if (cmdline.find(needle) != std::string::npos) out.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return out;
  }
  void kill_app_processes() const {
    for (pid_t pid : app_processes()) ::kill(pid, SIGKILL);
  }

  // The number of "page:" lines the app wrote: the window loaded its page.
  long pages_served() const {
    long n = 0;
    for (const auto& line : lines_of(data_dir() / "webapp.log"))
      if (line.rfind("page: ", 0) == 0) ++n;
    return n;
  }

  // The toolkit's libraries (GTK and the web engine) mapped into process `pid`, by file name up to
  // ".so" ("libgtk-3.so").
  static std::vector<std::string> toolkit_libraries_mapped(std::uint32_t pid) {
    std::vector<std::string> found;
    for (const auto& line : lines_of(fs::path("/proc") / std::to_string(pid) / "maps")) {
      const auto slash = line.rfind('/');
      if (slash == std::string::npos) continue;
      std::string name = line.substr(slash + 1);
      if (const auto so = name.find(".so"); so != std::string::npos) name.resize(so + 3);
      const bool toolkit = name.rfind("libgtk-", 0) == 0 || name.rfind("libgdk-", 0) == 0 ||
                           name.rfind("libwebkit2gtk", 0) == 0 || name.rfind("libjavascriptcoregtk", 0) == 0;
      if (toolkit && std::find(found.begin(), found.end(), name) == found.end()) found.push_back(name);
    }
    return found;
  }

  // Closes the app window as the user does (the window manager's close), which ends the launcher.
  void close_window() {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = window_of(display, launcher_->pid());
    EXPECT_NE(window, 0u);
    if (window != 0) test::request_close(display, window);
    XCloseDisplay(display);
  }

  Window window_of(Display* display, std::uint32_t launcher_pid) {
    Window found = 0;
    eventually(
        [&] {
          found = test::child_window(display, DefaultRootWindow(display), 2, launcher_pid);
          return found != 0;
        },
        10s);
    return found;
  }

  // The colour of the image's top-left pixel as ImageMagick names it ("white", "srgb(17,19,26)").
  static std::string corner_colour(const fs::path& image) {
    const fs::path out = image.string() + ".pixel";
    const std::string command = "convert '" + image.string() + "' -format '%[pixel:p{5,5}]' info: > '" +
                                out.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    std::string colour = slurp(out);
    fs::remove(out);
    return colour;
  }

  // Where the status page's accent colour (#2459bf: its filled buttons, the current step's dot) lies in
  // the picture: how many pixels, and the box around them.
  struct AccentArea {
    long pixels = 0;
    int x = 0, y = 0, width = 0, height = 0;
  };
  static AccentArea accent_area(const fs::path& image) {
    const fs::path out = image.string() + ".accent";
    const std::string command = "convert '" + image.string() +
                                "' -fuzz 3% -fill '#ff00ff' -opaque '#2459bf' -fuzz 0 -fill black +opaque "
                                "'#ff00ff' -format '%[fx:int(mean.r*w*h+0.5)] %@' info: > '" +
                                out.string() + "' 2>/dev/null";
    AccentArea area;
    if (std::system(command.c_str()) != 0) return area;
    std::istringstream in(slurp(out));
    fs::remove(out);
    char x = 0, plus1 = 0, plus2 = 0;
    in >> area.pixels >> area.width >> x >> area.height >> plus1 >> area.x >> plus2 >> area.y;
    if (!in) area = {};
    return area;
  }

  // Takes the window's picture until `painted` accepts it (the window may not have painted the
  // newest page yet); false when it never does.
  bool screenshot(const std::string& name, const std::function<bool(const fs::path&)>& painted) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const Window window = window_of(display, launcher_->pid());
    XCloseDisplay(display);
    if (window == 0) return false;
    fs::create_directories(kArtifacts);
    const fs::path shot = kArtifacts / (name + ".png");
    fs::remove(shot);
    const std::string import = "import -window " + std::to_string(window) + " '" + shot.string() + "'";
    return eventually([&] { return std::system(import.c_str()) == 0 && fs::exists(shot) && painted(shot); },
                      20s);
  }

  // Installs 1.0.0 of the slot by a first start, then ends that launcher.
  void install_first(int slot_number) {
    service_->add(slot(slot_number), "1.0.0");
    service_->start({"--auto-approve"});
    start_launcher();
    ASSERT_TRUE(wait_for_state("running")) << slurp(home_.path() / "stderr.txt");
    ASSERT_TRUE(eventually([&] { return pages_served() > 0; }, 20s));
    end_launcher();
  }

  // Ends the running launcher by the uninstall stop and waits for it and its app.
  void end_launcher() {
    EXPECT_EQ(run_to_end({"--stop-for-uninstall"}), 0);
    EXPECT_EQ(launcher_->wait_for_exit(15s), 0);
    EXPECT_TRUE(eventually([&] { return app_processes().empty(); }, 10s));
  }

  test::TempDir home_;
  std::optional<DevService> service_;
  std::deque<ScopedEnv> env_;
  std::string key_;
  std::optional<platform::ChildProcess> launcher_;
  std::uint16_t status_port_ = 0;
  std::string token_;
  std::vector<std::string> seen_;
};

std::string version_of(const Json& v) { return v.is_object() ? v.value("version", "") : "null"; }

TEST_F(LaunchE2E, FirstStartPairsInstallsAndRunsThenStartsAgainWithoutDownloadThenUpdates) {
  service_->add(slot(1), "1.0.0");
  // Slow answers, a large package and a slowed download make the short states visible to the poll.
  service_->start({"--auto-approve", "--delay", "pc-check=1", "--download-rate", "8000000"});
  start_launcher();
  // The entries are unpacked while the archive arrives: what is left to do once it has arrived
  // ("installing") takes a few milliseconds, too short for the poll to be sure of seeing it.
  std::vector<std::string> expected{"pending", "downloading", "opening", "running"};
  auto in_order = [&] {
    auto it = seen_.begin();
    for (const auto& state : expected) {
      it = std::find(it, seen_.end(), state);
      if (it == seen_.end()) return false;
    }
    return true;
  };
  ASSERT_TRUE(eventually(
      [&] {
        read_state();
        return !seen_.empty() && seen_.back() == "running";
      },
      90s))
      << slurp(home_.path() / "stderr.txt");
  EXPECT_TRUE(in_order()) << ::testing::PrintToString(seen_);
  ASSERT_TRUE(eventually([&] { return pages_served() == 1; }, 20s)) << slurp(data_dir() / "webapp.log");
  // The app's page is white; the status page is dark.
  EXPECT_TRUE(screenshot("app-running", [](const fs::path& shot) {
    const std::string colour = corner_colour(shot);
    return colour == "white" || colour == "srgb(255,255,255)";
  }));
  // GTK and the web engine are loaded by the window process alone: the launcher, which has run the
  // whole first start, never mapped one of their libraries.
  {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window = window_of(display, launcher_->pid());
    const auto window_pid = window != 0 ? test::viewable_window_pid(display, window) : std::nullopt;
    XCloseDisplay(display);
    ASSERT_TRUE(window_pid);
    EXPECT_EQ(toolkit_libraries_mapped(launcher_->pid()), std::vector<std::string>{});
    const auto in_window = toolkit_libraries_mapped(*window_pid);
    for (const char* library : {"libgtk-3.so", "libwebkit2gtk-4.1.so"})
      EXPECT_NE(std::find(in_window.begin(), in_window.end(), library), in_window.end())
          << library << " in " << ::testing::PrintToString(in_window);
  }
  const Json state = state_after_running(1);
  EXPECT_EQ(version_of(state["current"]), "1.0.0");
  EXPECT_EQ(version_of(state["highest_worked"]), "1.0.0");
  EXPECT_EQ(service_->requests("pc-package-file").size(), 1u);

  // The user closes the window: the app and the launcher end, with exit code 0.
  close_window();
  EXPECT_EQ(launcher_->wait_for_exit(20s), 0);
  EXPECT_TRUE(eventually([&] { return app_processes().empty(); }, 10s));
  EXPECT_TRUE(logged("window-closed"));
  EXPECT_TRUE(logged("exit-clean"));

  // A second start: signed in, same offer, no package file request.
  seen_.clear();
  start_launcher();
  ASSERT_TRUE(wait_for_state("running"));
  EXPECT_EQ(service_->requests("pc-package-file").size(), 1u);
  EXPECT_TRUE(eventually([&] { return pages_served() == 2; }, 20s));
  end_launcher();

  // An update: installed, and the version before it kept as the previous one.
  service_->add(slot(1), "1.1.0");
  start_launcher();
  ASSERT_TRUE(wait_for_state("running"));
  const Json updated = state_after_running(3);
  EXPECT_EQ(version_of(updated["current"]), "1.1.0");
  EXPECT_EQ(version_of(updated["previous"]), "1.0.0");
  EXPECT_EQ(version_of(updated["highest_worked"]), "1.1.0");
  EXPECT_TRUE(fs::is_directory(data_dir() / "versions/workspace-1.0.0"));
  // Built from the files 1.0.0 already had, not from a whole new archive.
  EXPECT_TRUE(logged("piecewise-installed"));
  EXPECT_TRUE(
      eventually([&] { return lines_of(data_dir() / "webapp.log").back() == "page: workspace 1.1.0"; }, 20s));
  end_launcher();
}

TEST_F(LaunchE2E, BrokenUpdateFallsBackToThePreviousVersionAndIsMarkedBad) {
  install_first(2);
  service_->add(slot(2), "1.2.0-broken");
  start_launcher();
  ASSERT_TRUE(wait_for_state("running"));
  const Json state = state_after_running(2);
  EXPECT_EQ(version_of(state["current"]), "1.0.0");
  EXPECT_EQ(state["bad_versions"], Json::array({"workspace-1.2.0"}));
  EXPECT_TRUE(logged("update-fallback"));
  EXPECT_TRUE(logged("health-failed"));
  EXPECT_TRUE(eventually([&] { return pages_served() == 2; }, 20s));

  // The uninstall stop ends the launcher and the app.
  end_launcher();
}

TEST_F(LaunchE2E, ServiceDownAtTheFirstStartShowsOfflineAndGoesOnWhenItIsBack) {
  service_->add(slot(3), "1.0.0");
  start_launcher();
  ASSERT_TRUE(wait_for_error("offline"));
  EXPECT_TRUE(logged("offline-wait"));
  service_->start({"--auto-approve"});
  // The launcher tries again by itself (15 s after the failure, without a retry hint).
  ASSERT_TRUE(wait_for_state("running", 40s));
  // "running" is published as the window is sent to the app; the app's page is served a moment later.
  EXPECT_TRUE(eventually([&] { return pages_served() == 1; }, 20s));
  end_launcher();

  // With a version installed, the service down does not keep the app from starting.
  service_->stop();
  start_launcher();
  ASSERT_TRUE(wait_for_state("running", 30s));
  EXPECT_TRUE(eventually([&] { return pages_served() == 2; }, 20s));
  end_launcher();
}

TEST_F(LaunchE2E, AChangedInstalledFileIsDamagedAndRetryRepairsIt) {
  install_first(4);
  const fs::path app = data_dir() / "versions/workspace-1.0.0/app.py";
  const auto size = fs::file_size(app);
  test::write_file(app, slurp(app) + "#");
  ASSERT_EQ(fs::file_size(app), size + 1);
  start_launcher();
  ASSERT_TRUE(wait_for_error("damaged"));
  EXPECT_EQ(service_->requests("pc-integrity").size(), 1u);
  press("retry");
  ASSERT_TRUE(wait_for_state("running"));
  EXPECT_EQ(fs::file_size(app), size);
  // The finished archive in "downloads" was reused: still one package file request.
  EXPECT_EQ(service_->requests("pc-package-file").size(), 1u);
  EXPECT_FALSE(logged("piecewise-installed"));
  end_launcher();

  // Without that archive the repair takes the damaged version's sound files from itself and fetches
  // only the damaged file's entry besides the archive's tail (which holds its central directory).
  const fs::path archive = data_dir() / "downloads/workspace-1.0.0.zip";
  const auto archive_size = fs::file_size(archive);
  ASSERT_TRUE(fs::remove(archive));
  test::write_file(app, slurp(app) + "#");
  start_launcher();
  ASSERT_TRUE(wait_for_error("damaged"));
  press("retry");
  ASSERT_TRUE(wait_for_state("running"));
  EXPECT_EQ(fs::file_size(app), size);
  EXPECT_TRUE(logged("piecewise-installed"));
  const auto files = service_->requests("pc-package-file");
  ASSERT_EQ(files.size(), 3u);
  const Json& tail = files[1];
  const Json& entry = files[2];
  const std::uint64_t tail_bytes = tail.value("sent", std::uint64_t{0});
  const std::uint64_t entry_bytes = entry.value("sent", std::uint64_t{0});
  EXPECT_EQ(tail.value("range", ""), "bytes=" + std::to_string(archive_size - tail_bytes) + "-");
  EXPECT_LT(tail_bytes, archive_size / 10);
  // One range: app.py's local header and data (never larger than the file itself here, plus its
  // header), nothing of the large files beside it.
  EXPECT_EQ(entry.value("status", 0), 206);
  EXPECT_GT(entry_bytes, 0u);
  EXPECT_LT(entry_bytes, size + 512);
  std::cout << "repair fetched " << tail_bytes << " + " << entry_bytes << " of " << archive_size
            << " archive bytes\n";
  end_launcher();
}

// The newer version on offer can never be installed here (it is marked bad), the installed one has a
// changed file and no archive of its own in "downloads": one press mends it from its own package,
// asked of the service by its own edition, version and archive hash, and it runs.
TEST_F(LaunchE2E, ADamagedVersionWhoseNewerOfferCannotBeInstalledIsMendedFromItsOwnPackageAtOnePress) {
  install_first(8);
  service_->add(slot(8), "1.1.0");
  Json state = state_json();
  state["bad_versions"] = Json::array({"workspace-1.1.0"});
  test::write_file(data_dir() / "state.json", state.dump(2));
  const fs::path app = data_dir() / "versions/workspace-1.0.0/app.py";
  const auto size = fs::file_size(app);
  test::write_file(app, slurp(app) + "#");
  ASSERT_TRUE(fs::remove(data_dir() / "downloads/workspace-1.0.0.zip"));
  const auto own = parse_json(slurp(slot(8) / "1.0.0/workspace-1.0.0.manifest.json"));
  ASSERT_TRUE(own);
  const std::string own_sha = (*own)["archive"].value("sha256", "");

  start_launcher();
  ASSERT_TRUE(wait_for_error("damaged"));
  EXPECT_TRUE(logged("bad-version"));
  const std::size_t files_before = service_->requests("pc-package-file").size();
  seen_.clear();
  press("retry");
  ASSERT_TRUE(wait_for_state("running")) << ::testing::PrintToString(seen_);
  // No error on the way: the one press was enough. The first looks after the press may still find
  // the "damaged" screen the press answered; only what follows the first new state counts.
  const auto moved =
      std::find_if(seen_.begin(), seen_.end(), [](const std::string& s) { return s != "error"; });
  EXPECT_EQ(std::count(moved, seen_.end(), "error"), 0) << ::testing::PrintToString(seen_);
  EXPECT_EQ(fs::file_size(app), size);
  EXPECT_EQ(version_of(state_after_running(2)["current"]), "1.0.0");
  EXPECT_TRUE(logged("repaired"));
  const auto files = service_->requests("pc-package-file");
  ASSERT_GT(files.size(), files_before);
  for (std::size_t i = files_before; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].dump());
    EXPECT_EQ(files[i]["body"].value("edition", ""), "workspace");
    EXPECT_EQ(files[i]["body"].value("version", ""), "1.0.0");
    EXPECT_EQ(files[i]["body"].value("sha256", ""), own_sha);
    EXPECT_LT(files[i].value("status", 0), 300);
  }
  EXPECT_TRUE(eventually([&] { return pages_served() == 2; }, 20s));
  end_launcher();
}

// The app dies while it runs: the window leaves the dead app's page for the status page, which shows
// the error with its Retry button, and that button starts the app again.
TEST_F(LaunchE2E, AnAppKilledWhileRunningBringsTheStatusPageWithItsRetryButtonBackIntoTheWindow) {
  service_->add(slot(9), "1.0.0");
  service_->start({"--auto-approve"});
  start_launcher();
  ASSERT_TRUE(wait_for_state("running"));
  ASSERT_TRUE(eventually([&] { return pages_served() == 1; }, 20s)) << slurp(data_dir() / "webapp.log");
  EXPECT_TRUE(screenshot("app-before-kill", [](const fs::path& shot) {
    const std::string colour = corner_colour(shot);
    return colour == "white" || colour == "srgb(255,255,255)";
  }));

  kill_app_processes();
  // The window's own picture: the dark status page with a filled button (a Retry button is about
  // 100 by 45 pixels; the step dot of the other views is 10 by 10).
  AccentArea button;
  EXPECT_TRUE(screenshot("app-killed-status-page",
                         [&](const fs::path& shot) {
                           button = accent_area(shot);
                           return corner_colour(shot) == "srgb(17,19,26)" && button.pixels > 2000 &&
                                  button.height >= 30;
                         }))
      << button.pixels << " accent pixels";
  // The same error as the snapshot has it.
  EXPECT_TRUE(
      wait_for([](const Snapshot& s) { return s.state == "error" && s.reason.starts_with("closed:run:"); }));

  // The Retry button is the first of the row: pressing it in the window starts the app again.
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  const Window window = window_of(display, launcher_->pid());
  XCloseDisplay(display);
  ASSERT_NE(window, 0u);
  const std::string click = "xdotool mousemove --window " + std::to_string(window) + " " +
                            std::to_string(button.x + 20) + " " +
                            std::to_string(button.y + button.height / 2) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
  EXPECT_TRUE(eventually([&] { return pages_served() == 2; }, 30s)) << slurp(data_dir() / "launcher.log");
  end_launcher();
}

TEST_F(LaunchE2E, ACutDownloadResumesWithRangeAndACrashedWindowIsStartedAgain) {
  service_->add(slot(5), "1.0.0");
  service_->start({"--auto-approve", "--cut-download", "20000:1"});
  start_launcher();
  ASSERT_TRUE(wait_for_state("running"));
  const auto files = service_->requests("pc-package-file");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].value("fault", ""), "cut");
  EXPECT_EQ(files[1].value("status", 0), 206);
  EXPECT_EQ(files[1].value("range", ""), "bytes=20000-");

  // A window process that dies is started again on the app's page, twice (a third crash in a row
  // would end the run). The web engine's helpers that the killed windows leave are not the
  // launcher's to reap: none of them stays behind as its zombie.
  ASSERT_TRUE(eventually([&] { return pages_served() == 1; }, 20s));
  for (long kill = 1; kill <= 2; ++kill) {
    SCOPED_TRACE(kill);
    std::optional<std::uint32_t> window_pid;
    // A window that goes away while it is looked at is no error of the test's.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ASSERT_TRUE(eventually(
        [&] {
          Display* display = XOpenDisplay(nullptr);
          if (display == nullptr) return false;
          const Window window = window_of(display, launcher_->pid());
          window_pid = window != 0 ? test::viewable_window_pid(display, window) : std::nullopt;
          XCloseDisplay(display);
          return window_pid.has_value();
        },
        20s));
    ::kill(static_cast<pid_t>(*window_pid), SIGKILL);
    EXPECT_TRUE(eventually(
        [&] {
          const auto lines = log();
          return std::count(lines.begin(), lines.end(), "window-crashed") == kill;
        },
        10s));
    EXPECT_TRUE(eventually([&] { return pages_served() == kill + 1; }, 30s));
  }
  EXPECT_TRUE(launcher_->running());
  EXPECT_TRUE(eventually([&] { return zombie_children(launcher_->pid()).empty(); }, 10s))
      << ::testing::PrintToString(zombie_children(launcher_->pid()));
  end_launcher();
}

// A helper the app starts in a session of its own, which ignores SIGTERM, does not outlive the app:
// neither when the user closes the window nor when the launcher is killed.
TEST_F(LaunchE2E, AHelperThatLeavesTheAppsSessionEndsWithTheWindowAndWithAKilledLauncher) {
  service_->add(slot(7), "1.0.0-detached");
  service_->start({"--auto-approve"});
  const fs::path pid_file = data_dir() / "data/detached-helper.pid";
  // The stop's grace, and a second.
  constexpr auto kWithin = 6s;
  for (const bool kill_launcher : {false, true}) {
    SCOPED_TRACE(kill_launcher ? "the launcher killed" : "the window closed");
    fs::remove(pid_file);
    start_launcher();
    ASSERT_TRUE(wait_for_state("running")) << slurp(home_.path() / "stderr.txt");
    ASSERT_TRUE(eventually([&] { return fs::exists(pid_file); }, 20s));
    const auto helper = static_cast<std::uint32_t>(std::stoul(slurp(pid_file)));
    auto watch = platform::ProcessWatch::open(helper);
    ASSERT_TRUE(watch);
    ASSERT_NE(::getsid(static_cast<pid_t>(helper)), ::getsid(static_cast<pid_t>(launcher_->pid())));
    if (kill_launcher) {
      launcher_->kill_and_wait();
    } else {
      close_window();
      EXPECT_EQ(launcher_->wait_for_exit(20s), 0);
    }
    EXPECT_TRUE(watch->wait_for(kWithin)) << "the helper outlived the app";
    if (!watch->wait_for(0ms)) ::kill(static_cast<pid_t>(helper), SIGKILL);
  }
}

TEST_F(LaunchE2E, APackageWithABadSignatureIsRefusedReportedOnceAndTheInstalledVersionRuns) {
  install_first(6);
  service_->add(slot(6), "1.1.0");
  // One character of the signature changed: still Base64 of the right length, no longer valid.
  const fs::path sig = service_->packages() / "workspace-1.1.0.manifest.sig";
  std::string text = slurp(sig);
  text[10] = text[10] == 'A' ? 'B' : 'A';
  test::write_file(sig, text);
  start_launcher();
  ASSERT_TRUE(wait_for_state("running"));
  EXPECT_EQ(version_of(state_after_running(2)["current"]), "1.0.0");
  EXPECT_FALSE(fs::exists(data_dir() / "versions/workspace-1.1.0"));
  const auto reports = service_->requests("pc-integrity");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(logged("integrity-report-sent"));
  EXPECT_TRUE(logged("bad-signature"));
  end_launcher();
}

}  // namespace
}  // namespace rz::e2e
