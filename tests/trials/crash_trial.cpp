// Crash trials: a child process does work that writes files which must survive a crash, and is killed
// with SIGKILL at a random moment; the files it leaves are checked, then the next run must succeed.
//
//   rz-crash-trial SCENARIO [--kills N] [--seed S]
//     install  install_package from a loopback HTTPS service into a data directory; afterwards no
//              version directory under its final name may fail the deep installed-files check, and
//              the next install must finish. Every other trial starts
//              from an installed version (the reinstall path) instead of an empty directory.
//     state    state.json saved over and over; afterwards it must read as the last save the child
//              confirmed or the one after it, never as a bad file, and a new save must work.
//     secret   device.dat created over and over (every other time with the protection key too);
//              afterwards a device.dat that exists must unprotect to a well-formed secret that the
//              next run keeps, and the next run must get a secret.
// Prints the count of each outcome (where the kill landed, as seen from the files) and every broken
// promise; exits 1 when there was any. The kill moment is uniform over the length of one undisturbed
// run, measured first.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/data_dir.hpp"
#include "base/digest.hpp"
#include "base/read_file.hpp"
#include "core/state_store.hpp"
#include "download/install_package.hpp"
#include "download/package_fixture.hpp"
#include "fs_ops/install_dir.hpp"
#include "package/installed_files.hpp"
#include "platform/protect.hpp"
#include "store/device_credential.hpp"
#include "support/files.hpp"
#include "support/install_context.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace rz::trial {
namespace {

constexpr std::string_view kVersion = "1.2.3";

const package::SigningKey& signing_key() {
  static const package::SigningKey key =
      package::SigningKey::from_seed(std::array<std::uint8_t, 32>{9, 9, 9});
  return key;
}

// About 8 MB in 26 files, so that a kill can land in the download, the unpack or the swap.
const test::Package& package() {
  static const test::Package p = [] {
    std::vector<test::ZipItem> items = {{.name = "app/main.py", .data = "print('hello')\n", .method = 8}};
    for (int i = 0; i < 24; ++i) {
      items.push_back(
          {.name = "app/data/part" + std::to_string(10 + i) + ".bin",
           .data = test::pattern(320 * 1024 + static_cast<std::size_t>(i), 31u + static_cast<unsigned>(i)),
           .method = static_cast<std::uint16_t>(i % 2 == 0 ? 0 : 8)});
    }
    items.push_back({.name = "readme.txt", .data = "read me"});
    return test::make_package(signing_key(), std::string(kVersion), std::move(items));
  }();
  return p;
}

// ---- the children ----------------------------------------------------------------------------------

void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

int child_install(const fs::path& root) {
  const DataPaths paths = data_paths(root);
  if (!create_data_folders(paths)) return 3;
  const std::string& zip = package().zip;
  test::PackageService service(
      [&zip](std::size_t, std::size_t offset) { return test::honour_range(zip, offset); });
  store::ServiceClient client(service.origin(), service.ca_file());
  download::NullProgress progress;
  const build::PublicKey key = signing_key().public_key();
  download::InstallSettings settings = test::install_settings(paths, client, key, progress, system_clock());
  settings.free_space = [](const fs::path&) -> platform::FileResult<std::uint64_t> {
    return std::uint64_t{1} << 40;
  };
  const download::InstallContext context{settings, {.device_secret = test::kInstallSecret}};
  say("ready");
  const auto installed = download::install_package(context, package().offer);
  if (!installed) {
    say("failed " + installed.error().code + " " + installed.error().detail);
    return 1;
  }
  say("done");
  return 0;
}

core::LauncherState state_with(std::uint32_t n) {
  core::LauncherState state;
  state.failed_starts["count"] = n;
  state.bad_versions = {"workspace-0.0." + std::to_string(n)};
  return state;
}

int child_state(const fs::path& root, int saves) {
  const fs::path file = root / "state.json";
  fs::create_directories(root);
  const core::LauncherState loaded = core::state_store::load(file);
  std::uint32_t n = loaded.failed_starts.count("count") ? loaded.failed_starts.at("count") : 0;
  say("ready");
  for (int i = 0; saves < 0 || i < saves; ++i) {
    if (!core::state_store::save(state_with(++n), file)) return 1;
    say("saved " + std::to_string(n));
  }
  return 0;
}

platform::ProtectScope scope_of(const fs::path& root) { return {root / "config"}; }

// What the child leaves in device.dat before some creations: a file that is not ours, which the
// creation must replace whole.
constexpr std::string_view kForeignDeviceFile = "not a protected secret";

int child_secret(const fs::path& root, int creations) {
  const platform::ProtectScope scope = scope_of(root);
  fs::create_directories(root);
  say("ready");
  for (int i = 0; creations < 0 || i < creations; ++i) {
    std::error_code ec;
    // In turn: a first start (no file, no key), a lost file, and a file that is not ours.
    // The file goes before the key, so that a kill in between never leaves a file without its key.
    if (i % 3 == 2) {
      // Placed whole (written aside, then renamed), so that a kill here cannot tear it.
      test::write_file(root / "foreign.tmp", kForeignDeviceFile);
      fs::rename(root / "foreign.tmp", root / "device.dat", ec);
    } else {
      fs::remove(root / "device.dat", ec);
    }
    if (i % 3 == 0) fs::remove_all(scope.config_home, ec);
    const auto secret = store::load_or_create_device_secret(root, scope);
    if (!secret) return 1;
    say("created");
  }
  return 0;
}

// ---- the parent ------------------------------------------------------------------------------------

// The children's temporary folder (their TMPDIR), inside the run's own: a killed child never removes
// what it made there (the test servers' certificates, say), so the parent empties it after each child.
fs::path g_child_temp;

void clear_child_temp() {
  if (g_child_temp.empty()) return;
  std::error_code error;
  fs::remove_all(g_child_temp, error);
  fs::create_directories(g_child_temp, error);
}

struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of the child's standard output
  std::string seen;
};

Child spawn(const std::string& scenario, const fs::path& root, int count) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    const std::string count_text = std::to_string(count);
    ::execl("/proc/self/exe", "rz-crash-trial", "--child", scenario.c_str(), root.c_str(), count_text.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0], {}};
}

// Reads what the child wrote until `line` appears or the child ends; false when it ended first.
bool read_until(Child& child, std::string_view line) {
  char buffer[4096];
  for (;;) {
    if (child.seen.find(std::string(line) + "\n") != std::string::npos) return true;
    const ssize_t n = ::read(child.out, buffer, sizeof buffer);
    if (n <= 0) return false;
    child.seen.append(buffer, static_cast<std::size_t>(n));
  }
}

// Kills the child (unless it has ended), reaps it and collects the rest of its output. True when the
// kill landed before the child ended by itself.
bool kill_and_reap(Child& child) {
  const bool killed = ::kill(child.pid, SIGKILL) == 0;
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(child.out, buffer, sizeof buffer)) > 0)
    child.seen.append(buffer, static_cast<std::size_t>(n));
  ::close(child.out);
  clear_child_temp();
  return killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Runs the child to its end; its exit status.
int run_to_end(const std::string& scenario, const fs::path& root, int count, std::string* output = nullptr) {
  Child child = spawn(scenario, root, count);
  read_until(child, "\x01never");
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.out);
  clear_child_temp();
  if (output) *output = child.seen;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Tally {
  std::map<std::string, int> outcomes;
  std::vector<std::string> broken;
  void fault(int trial, const std::string& what) {
    broken.push_back("trial " + std::to_string(trial) + ": " + what);
  }
};

// The promise about versions/: a directory under the version's final name passes the deep
// installed-files check (every manifest file there, of its size and digest, under a signed manifest).
std::optional<std::string> version_dir_fault(const fs::path& dir) {
  const auto checked = package::check_installed_files(dir, signing_key().public_key(),
                                                      {.depth = package::FileCheckDepth::kDeep});
  if (!checked) return checked.error().detail;
  return std::nullopt;
}

// Where the kill landed, as the files tell it, and any broken promise.
std::string inspect_install(const fs::path& root, int trial, Tally& tally) {
  const DataPaths paths = data_paths(root);
  const std::string name = package().name;
  bool staging = false;
  bool retired = false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(paths.versions, ec)) {
    const std::string entry_name = entry.path().filename().string();
    if (entry_name == name) {
      if (auto fault = version_dir_fault(entry.path()))
        tally.fault(trial, "versions/" + name + ": " + *fault);
    } else if (entry_name.starts_with(fs_ops::kStagingPrefix)) {
      staging = true;
    } else if (entry_name.starts_with(fs_ops::kRetiredPrefix)) {
      retired = true;
    } else {
      tally.fault(trial, "unexpected entry versions/" + entry_name);
    }
  }
  const bool installed = fs::exists(paths.versions / name);
  const bool partial = fs::exists(paths.downloads / (name + ".zip.part"));
  const bool archive = fs::exists(paths.downloads / (name + ".zip"));
  if (archive) {
    const auto bytes = read_whole_file(paths.downloads / (name + ".zip"));
    if (!bytes || *bytes != package().zip)
      tally.fault(trial, "downloads/" + name + ".zip differs from the archive");
  }
  std::string where = installed ? "version in place" : "no version";
  if (partial) where += ", partial download";
  if (archive) where += ", archive kept";
  if (staging) where += ", staging left";
  if (retired) where += ", retired left";
  return where;
}

// How long one undisturbed run takes from the child's "ready" to its end.
std::chrono::microseconds measure(const std::string& scenario, const fs::path& root, int count) {
  Child child = spawn(scenario, root, count);
  read_until(child, "ready");
  const auto start = std::chrono::steady_clock::now();
  read_until(child, "\x01never");
  const auto length = std::chrono::steady_clock::now() - start;
  int status = 0;
  ::waitpid(child.pid, &status, 0);
  ::close(child.out);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "the undisturbed %s run failed: %s\n", scenario.c_str(), child.seen.c_str());
    std::exit(2);
  }
  return std::chrono::duration_cast<std::chrono::microseconds>(length);
}

void trial_install(int trial, const fs::path& base, std::chrono::microseconds length, std::mt19937_64& random,
                   Tally& tally) {
  const fs::path root = base / ("install-" + std::to_string(trial));
  // Odd trials reinstall over a version already in place; the kept archive goes, so that the
  // download runs too.
  if (trial % 2 == 1) {
    if (run_to_end("install", root, 0) != 0) tally.fault(trial, "the first install failed");
    fs::remove(data_paths(root).downloads / (package().name + ".zip"));
  }
  Child child = spawn("install", root, 0);
  if (!read_until(child, "ready")) tally.fault(trial, "the child did not start");
  std::this_thread::sleep_for(std::uniform_int_distribution<std::int64_t>(0, length.count())(random) * 1us);
  const bool killed = kill_and_reap(child);
  std::string where = killed ? inspect_install(root, trial, tally) : "ended before the kill";
  if (trial % 2 == 1) where = "reinstall: " + where;
  ++tally.outcomes[where];

  std::string output;
  if (run_to_end("install", root, 0, &output) != 0) {
    tally.fault(trial, "the next install failed: " + output);
  } else if (auto fault = version_dir_fault(data_paths(root).versions / package().name)) {
    tally.fault(trial, "after the next install: " + *fault);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

void trial_state(int trial, const fs::path& root, std::chrono::microseconds length, std::mt19937_64& random,
                 Tally& tally) {
  const fs::path file = root / "state.json";
  Child child = spawn("state", root, -1);
  if (!read_until(child, "ready")) tally.fault(trial, "the child did not start");
  std::this_thread::sleep_for(std::uniform_int_distribution<std::int64_t>(0, length.count())(random) * 1us);
  kill_and_reap(child);

  // The last save the child confirmed, or what the file held before this trial.
  std::optional<std::uint32_t> confirmed;
  for (std::size_t at = child.seen.find("saved "); at != std::string::npos;
       at = child.seen.find("saved ", at + 1)) {
    const std::size_t end = child.seen.find('\n', at);
    if (end == std::string::npos) break;
    confirmed = static_cast<std::uint32_t>(std::stoul(child.seen.substr(at + 6, end - at - 6)));
  }
  const auto text = read_whole_file(file);
  const core::LauncherState state = core::state_store::load(file);
  if (fs::exists(root / "state.bad")) {
    tally.fault(trial, "state.json was not a state: " + text.value_or("(unreadable)"));
    fs::remove(root / "state.bad");
  }
  const std::uint32_t n = state.failed_starts.count("count") ? state.failed_starts.at("count") : 0;
  static std::uint32_t before = 0;
  const std::uint32_t floor = confirmed.value_or(before);
  if (state != (n == 0 ? core::LauncherState{} : state_with(n)))
    tally.fault(trial, "state.json holds another state");
  if (n == floor) {
    ++tally.outcomes[confirmed ? "the last confirmed save" : "no save yet: the state before"];
  } else if (n == floor + 1) {
    ++tally.outcomes["the save after the last confirmed one"];
  } else {
    tally.fault(trial, "state.json holds save " + std::to_string(n) + ", the last confirmed is " +
                           std::to_string(floor));
  }
  before = n;
  if (!core::state_store::save(state_with(n), file)) tally.fault(trial, "the next save failed");
}

void trial_secret(int trial, const fs::path& root, std::chrono::microseconds length, std::mt19937_64& random,
                  Tally& tally) {
  Child child = spawn("secret", root, -1);
  if (!read_until(child, "ready")) tally.fault(trial, "the child did not start");
  std::this_thread::sleep_for(std::uniform_int_distribution<std::int64_t>(0, length.count())(random) * 1us);
  kill_and_reap(child);

  const platform::ProtectScope scope = scope_of(root);
  std::optional<std::string> kept;
  if (const auto blob = read_whole_file(root / "device.dat"); blob && *blob == kForeignDeviceFile) {
    ++tally.outcomes["device.dat not ours yet (before a replacement)"];
  } else if (blob) {
    const auto plain = platform::unprotect(
        std::span(reinterpret_cast<const std::uint8_t*>(blob->data()), blob->size()), scope);
    if (!plain) {
      std::error_code ec;
      const auto key_size = fs::file_size(platform::protect_key_path(scope), ec);
      tally.fault(trial, "device.dat (" + std::to_string(blob->size()) +
                             " bytes) does not unprotect: " + plain.error().code +
                             (ec ? ", no key file" : ", key file of " + std::to_string(key_size) + " bytes") +
                             "; the child's last words: " +
                             child.seen.substr(child.seen.size() > 40 ? child.seen.size() - 40 : 0));
    } else if (!store::is_device_secret(
                   std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()))) {
      tally.fault(trial, "device.dat holds no well-formed secret");
    } else {
      kept.emplace(reinterpret_cast<const char*>(plain->data()), plain->size());
    }
    ++tally.outcomes["device.dat with a secret"];
  } else {
    ++tally.outcomes[fs::exists(platform::protect_key_path(scope)) ? "no device.dat, key in place"
                                                                   : "no device.dat, no key"];
  }
  const auto next = store::load_or_create_device_secret(root, scope);
  if (!next) {
    tally.fault(trial, "the next run could not get a secret: " + next.error().code);
  } else if (kept && *next != *kept) {
    tally.fault(trial, "the next run replaced a good secret");
  }
}

int run(const std::string& scenario, int kills, std::uint64_t seed) {
  test::TempDir base;
  // Every child, and what this process makes from here on, puts its temporary files inside `base`,
  // which goes when the run ends.
  g_child_temp = base / "tmp";
  clear_child_temp();
  ::setenv("TMPDIR", g_child_temp.c_str(), 1);
  std::mt19937_64 random(seed);
  const fs::path root = base / "data";
  fs::create_directories(root);
  std::chrono::microseconds length{};
  if (scenario == "install") {
    length = measure("install", base / "measure", 0);
  } else if (scenario == "state") {
    length = measure("state", base / "measure", 50);
  } else {
    length = measure("secret", base / "measure", 20);
  }
  std::printf("%s: %d kills, seed %llu, kill moments up to %lld us into a run\n", scenario.c_str(), kills,
              static_cast<unsigned long long>(seed), static_cast<long long>(length.count()));

  Tally tally;
  for (int trial = 0; trial < kills; ++trial) {
    if (scenario == "install") {
      trial_install(trial, base.path(), length, random, tally);
    } else if (scenario == "state") {
      trial_state(trial, root, length, random, tally);
    } else {
      trial_secret(trial, root, length, random, tally);
    }
  }
  for (const auto& [outcome, count] : tally.outcomes) std::printf("  %4d  %s\n", count, outcome.c_str());
  for (const auto& fault : tally.broken) std::printf("  BROKEN %s\n", fault.c_str());
  std::printf("%s: %zu broken promises\n", scenario.c_str(), tally.broken.size());
  return tally.broken.empty() ? 0 : 1;
}

}  // namespace
}  // namespace rz::trial

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 4 && args[0] == "--child") {
    const fs::path root = args[2];
    const int count = std::stoi(args[3]);
    if (args[1] == "install") return rz::trial::child_install(root);
    if (args[1] == "state") return rz::trial::child_state(root, count);
    if (args[1] == "secret") return rz::trial::child_secret(root, count);
    return 2;
  }
  if (args.empty() || (args[0] != "install" && args[0] != "state" && args[0] != "secret")) {
    std::fprintf(stderr, "usage: rz-crash-trial install|state|secret [--kills N] [--seed S]\n");
    return 2;
  }
  int kills = 20;
  std::uint64_t seed = std::random_device{}();
  for (std::size_t i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == "--kills") kills = std::stoi(args[i + 1]);
    if (args[i] == "--seed") seed = std::stoull(args[i + 1]);
  }
  return rz::trial::run(args[0], kills, seed);
}
