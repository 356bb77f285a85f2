#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app_process.hpp"
#include "platform/error_text.hpp"
#include "platform/scoped_fd.hpp"
#include "platform/thread_body.hpp"

extern char** environ;

namespace rz::platform {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// What the watcher tells this process, one record at a time (a pipe write of this size is atomic).
struct WatcherRecord {
  std::int32_t kind;
  std::int32_t value;
};
enum : std::int32_t {
  kStarted = 1,          // value: the program's pid
  kSpawnFailed = 2,      // value: the errno of posix_spawn
  kExited = 3,           // value: the program's exit status (-N after signal N)
  kTreeEmpty = 4,        // nothing of the tree is left; the watcher ends
  kExitedTreeEmpty = 5,  // both at once; value: the exit status
};
// The one command this process sends the watcher; the end of the command pipe means the same.
constexpr char kKillCommand = 'K';

// The watcher's descriptors, placed there before anything else of ours is closed.
constexpr int kCommandFd = 3;
constexpr int kStatusFd = 4;
constexpr int kAppInputFd = 5;
constexpr int kAppOutputFd = 6;
constexpr int kFirstUnusedFd = 7;

// Closes every descriptor from `first` on. Runs in a forked child: system calls only.
void close_from(int first) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, 0U) == 0) return;
#endif
  rlimit limit{};
  const long top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                       ? static_cast<long>(limit.rlim_cur)
                       : 65536;
  for (long fd = first; fd < top; ++fd) ::close(static_cast<int>(fd));
}

int status_of(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return -WTERMSIG(raw);
  return -SIGKILL;
}

// ---- The watcher: only async-signal-safe calls from here to run_watcher()'s end (the launcher may
// have other threads, whose locks the fork copied in whatever state they were).

void tell(std::int32_t kind, std::int32_t value) {
  const WatcherRecord record{kind, value};
  while (::write(kStatusFd, &record, sizeof record) < 0 && errno == EINTR) {
  }
}

long parse_long(const char*& at, const char* end) {
  while (at < end && *at == ' ') ++at;
  bool negative = false;
  if (at < end && *at == '-') {
    negative = true;
    ++at;
  }
  long value = 0;
  while (at < end && *at >= '0' && *at <= '9') value = value * 10 + (*at++ - '0');
  return negative ? -value : value;
}

// Reads state, parent and group of process `pid` from /proc/<pid>/stat ("pid (comm) S ppid pgrp");
// false when it has gone.
bool read_stat(const char* pid, char& state, long& ppid, long& pgrp) {
  char path[64] = "/proc/";
  std::size_t length = 6;
  for (const char* c = pid; *c != '\0' && length < sizeof path - 6; ++c) path[length++] = *c;
  for (const char* c = "/stat"; *c != '\0'; ++c) path[length++] = *c;
  path[length] = '\0';
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  const ssize_t n = ::read(fd, text, sizeof text);
  ::close(fd);
  if (n <= 0) return false;
  // The command may hold spaces and parentheses: the fields start after the last ')'.
  const char* end = text + n;
  const char* at = end;
  while (at > text && *(at - 1) != ')') --at;
  if (at == text) return false;
  while (at < end && *at == ' ') ++at;
  if (at >= end) return false;
  state = *at++;
  ppid = parse_long(at, end);
  pgrp = parse_long(at, end);
  return true;
}

// SIGKILL to every live process of group `group` and every child of ours, except ourselves; false
// when /proc cannot be read.
bool kill_group_and_children(pid_t group) {
  const pid_t self = ::getpid();
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return false;
  alignas(8) char buffer[8192];
  while (true) {
    const long n = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
    if (n <= 0) break;
    for (long offset = 0; offset < n;) {
      // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name.
      unsigned short record_length = 0;
      std::memcpy(&record_length, buffer + offset + 16, sizeof record_length);
      const char* name = buffer + offset + 19;
      offset += record_length;
      if (name[0] < '1' || name[0] > '9') continue;
      char state = 0;
      long ppid = 0;
      long pgrp = 0;
      if (!read_stat(name, state, ppid, pgrp) || state == 'Z' || state == 'X') continue;
      const char* at = name;
      const long pid = parse_long(at, name + 20);
      if (pid != self && (ppid == self || pgrp == group)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  ::close(proc);
  return true;
}

extern "C" void on_child(int) {}

// The watcher's whole life, in the forked child. It leads the group, is a child subreaper, ignores
// every signal that can be ignored, starts the program, and reaps whatever of the tree ends, until
// the program has ended and no child is left, or until it is told (or this process's end tells it)
// to kill the tree.
[[noreturn]] void run_watcher(const int (&moved)[4], const char* program, posix_spawn_file_actions_t* actions,
                              posix_spawnattr_t* attr, char* const* argv, char* const* envp) {
  ::setpgid(0, 0);
  const pid_t group = ::getpid();
  ::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP && sig != SIGCHLD) ::sigaction(sig, &ignore, nullptr);
  }
  // SIGCHLD only interrupts the wait below; it is blocked everywhere else.
  struct sigaction child {};
  child.sa_handler = &on_child;
  ::sigaction(SIGCHLD, &child, nullptr);
  sigset_t only_child;
  sigemptyset(&only_child);
  sigaddset(&only_child, SIGCHLD);
  ::pthread_sigmask(SIG_SETMASK, &only_child, nullptr);
  sigset_t none;
  sigemptyset(&none);

  // Every descriptor moves to its place: first above them all, so that none lands on another.
  int high[4];
  for (int i = 0; i < 4; ++i) high[i] = ::fcntl(moved[i], F_DUPFD_CLOEXEC, 16);
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int target = 0; target < 3; ++target) ::dup2(null_fd, target);
  for (int i = 0; i < 4; ++i) ::dup2(high[i], kCommandFd + i);
  close_from(kFirstUnusedFd);

  pid_t app = -1;
  const int rc = ::posix_spawn(&app, program, actions, attr, argv, envp);
  ::close(kAppInputFd);
  ::close(kAppOutputFd);
  if (rc != 0) {
    tell(kSpawnFailed, rc);
    ::_exit(0);
  }
  tell(kStarted, app);

  bool app_ended = false;
  bool killing = false;
  while (true) {
    // Without /proc only the group can be reached: all of it, the watcher too.
    if (killing && !kill_group_and_children(group)) ::kill(0, SIGKILL);
    int raw = 0;
    pid_t reaped = 0;
    bool exited_now = false;
    int exit_status = 0;
    while ((reaped = ::waitpid(-1, &raw, WNOHANG)) > 0) {
      if (reaped == app) {
        app_ended = exited_now = true;
        exit_status = status_of(raw);
      }
    }
    const bool empty = reaped < 0 && errno == ECHILD && (app_ended || killing);
    // One record when the program's end also empties the tree: nobody sees the one without the other.
    if (exited_now) tell(empty ? kExitedTreeEmpty : kExited, exit_status);
    if (empty) {
      if (!exited_now) tell(kTreeEmpty, 0);
      ::_exit(0);
    }
    pollfd command{kCommandFd, POLLIN, 0};
    // While killing, a short wait lets the killed end and their orphans come to us.
    constexpr long kPauseNanoseconds = 5000000;
    const timespec pause{0, kPauseNanoseconds};
    const int ready =
        ::ppoll(killing ? nullptr : &command, killing ? 0 : 1, killing ? &pause : nullptr, &none);
    if (ready > 0 && (command.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char byte = 0;
      const ssize_t n = ::read(kCommandFd, &byte, 1);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN) || byte == kKillCommand) killing = true;
    }
  }
}

// ---- This process's side.

bool read_record(int fd, WatcherRecord& record) {
  auto* bytes = reinterpret_cast<char*>(&record);
  std::size_t got = 0;
  while (got < sizeof record) {
    const ssize_t n = ::read(fd, bytes + got, sizeof record - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// The numeric entries of /proc with their parent and group.
struct ProcEntry {
  long pid;
  long ppid;
  long pgrp;
};
std::vector<ProcEntry> proc_entries() {
  std::vector<ProcEntry> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    char state = 0;
    ProcEntry e{std::strtol(name, nullptr, 10), 0, 0};
    if (read_stat(name, state, e.ppid, e.pgrp) && state != 'Z' && state != 'X') out.push_back(e);
  }
  ::closedir(proc);
  return out;
}

// The live processes of the tree: the descendants of the watcher, and the members of its group.
std::vector<long> tree_members(pid_t watcher) {
  const std::vector<ProcEntry> all = proc_entries();
  std::vector<long> tree{watcher};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& e : all) {
      if ((e.ppid == tree[i] || e.pgrp == watcher) &&
          std::find(tree.begin(), tree.end(), e.pid) == tree.end())
        tree.push_back(e.pid);
    }
  }
  return tree;
}

// The bytes of one address field of /proc/net/tcp{,6}: 32-bit words printed in hexadecimal as the
// machine holds them, so that their bytes in memory are the address in network order.
std::optional<std::vector<unsigned char>> address_bytes(std::string_view hex) {
  if (hex.size() % 8 != 0) return std::nullopt;
  std::vector<unsigned char> out;
  for (std::size_t at = 0; at < hex.size(); at += 8) {
    std::uint32_t word = 0;
    for (const char c : hex.substr(at, 8)) {
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      word = word * 16 + static_cast<std::uint32_t>(digit);
    }
    unsigned char bytes[4];
    std::memcpy(bytes, &word, sizeof bytes);
    out.insert(out.end(), bytes, bytes + 4);
  }
  return out;
}

// How directly a listener at `address` takes a connection to 127.0.0.1: 0 for 127.0.0.1 itself, 1
// for the IPv4 wildcard, 2 and 3 for their IPv4-mapped IPv6 forms, 4 for "::" (a dual-stack socket);
// empty when it takes none. The system gives a connection to the most direct listener, so only
// that rank decides (a "::" socket beside an IPv4 one can only be IPv6-only).
std::optional<int> loopback_v4_rank(const std::vector<unsigned char>& address) {
  static const std::vector<unsigned char> loopback{127, 0, 0, 1};
  static const std::vector<unsigned char> any{0, 0, 0, 0};
  if (address.size() == 4) {
    if (address == loopback) return 0;
    if (address == any) return 1;
    return std::nullopt;
  }
  if (address.size() != 16) return std::nullopt;
  if (std::all_of(address.begin(), address.end(), [](unsigned char b) { return b == 0; })) return 4;
  const bool mapped =
      std::all_of(address.begin(), address.begin() + 10, [](unsigned char b) { return b == 0; }) &&
      address[10] == 0xff && address[11] == 0xff;
  if (!mapped) return std::nullopt;
  const std::vector<unsigned char> v4(address.begin() + 12, address.end());
  if (v4 == loopback) return 2;
  if (v4 == any) return 3;
  return std::nullopt;
}

// The socket inodes of the most direct listeners for 127.0.0.1:`port`, from /proc/net/tcp and
// tcp6; empty when neither table could be read.
std::optional<std::vector<unsigned long>> listening_inodes(std::uint16_t port) {
  std::vector<unsigned long> inodes;
  int best = 5;
  bool any_table = false;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::FILE* file = std::fopen(table, "re");
    if (file == nullptr) continue;
    any_table = true;
    char line[512];
    bool header = true;
    while (std::fgets(line, sizeof line, file) != nullptr) {
      if (std::exchange(header, false)) continue;
      // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ..."
      char local[64] = {};
      char state[8] = {};
      unsigned long inode = 0;
      if (std::sscanf(line, " %*s %63s %*s %7s %*s %*s %*s %*s %*s %lu", local, state, &inode) != 3) continue;
      const std::string_view field(local);
      const auto colon = field.find(':');
      if (colon == std::string_view::npos || std::string_view(state) != "0A") continue;
      if (std::strtoul(std::string(field.substr(colon + 1)).c_str(), nullptr, 16) != port) continue;
      const auto address = address_bytes(field.substr(0, colon));
      const auto rank = address ? loopback_v4_rank(*address) : std::nullopt;
      if (!rank || *rank > best) continue;
      if (*rank < best) inodes.clear();
      best = *rank;
      inodes.push_back(inode);
    }
    std::fclose(file);
  }
  if (!any_table) return std::nullopt;
  return inodes;
}

// The socket inodes among the open descriptors of process `pid`.
void add_socket_inodes(long pid, std::vector<unsigned long>& out) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* fds = ::opendir(dir.c_str());
  if (fds == nullptr) return;
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    char target[64];
    const std::string link = dir + "/" + entry->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    unsigned long inode = 0;
    if (std::sscanf(target, "socket:[%lu]", &inode) == 1) out.push_back(inode);
  }
  ::closedir(fds);
}

}  // namespace

struct AppProcess::Impl {
  pid_t group = -1;        // the watcher's pid
  ScopedFd command_write;  // closing it makes the watcher kill the tree
  ScopedFd input_write;    // the program's standard input
  ScopedFd output_read;
  ScopedFd status_read;

  mutable std::mutex mutex;
  std::condition_variable changed;
  pid_t app = -1;
  std::optional<int> spawn_result;  // 0 once started, else the errno of the start
  std::optional<int> status;
  bool tree_empty = false;
  bool group_reaped = false;  // the watcher is reaped: the group's id may be reused
  std::thread reaper;

  ~Impl() {
    input_write.reset();
    command_write.reset();
    if (reaper.joinable()) reaper.join();
  }

  void kill_group(int sig) {
    // Under the lock the reaper cannot reap the watcher, so the group id is still ours.
    std::lock_guard lock(mutex);
    if (!group_reaped && group > 0) ::kill(-group, sig);
  }

  // Takes the watcher's records until it ends, then reaps it.
  void reap() {
    // Nothing here throws; a failure to lock ends the records, and the reaping below stands.
    run_thread_body(
        [&] {
          WatcherRecord record{};
          while (read_record(static_cast<int>(status_read.get()), record)) {
            std::lock_guard lock(mutex);
            if (record.kind == kStarted) {
              app = record.value;
              spawn_result = 0;
            } else if (record.kind == kSpawnFailed) {
              spawn_result = record.value != 0 ? record.value : ECHILD;
            } else if (record.kind == kExited) {
              status = record.value;
            } else if (record.kind == kTreeEmpty) {
              tree_empty = true;
            } else if (record.kind == kExitedTreeEmpty) {
              status = record.value;
              tree_empty = true;
            }
            changed.notify_all();
          }
        },
        [] {});
    std::lock_guard lock(mutex);
    // A watcher that did not end by itself (killed from outside) leaves its group behind: the
    // group's id is still ours while the watcher is unreaped.
    ::kill(-group, SIGKILL);
    int raw = 0;
    while (::waitpid(group, &raw, 0) < 0 && errno == EINTR) {
    }
    group_reaped = true;
    tree_empty = true;
    if (!spawn_result) spawn_result = ECHILD;
    if (!status) status = -SIGKILL;
    changed.notify_all();
  }
};

AppProcess::AppProcess() = default;
AppProcess::~AppProcess() = default;
AppProcess::AppProcess(AppProcess&& other) noexcept = default;
AppProcess& AppProcess::operator=(AppProcess&& other) noexcept = default;

Result<AppProcess> AppProcess::start(const AppCommand& command) {
  // Everything the forked watcher uses is made here: it may not allocate.
  std::vector<std::string> env_strings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : command.environment) replaced = replaced || key == name;
    if (!replaced) env_strings.emplace_back(entry);
  }
  for (const auto& [key, value] : command.environment)
    env_strings.push_back(std::string(key).append("=").append(value));
  std::vector<char*> envp;
  envp.reserve(env_strings.size() + 1);
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string program = command.program.string();
  std::vector<std::string> arg_strings = command.args;
  std::vector<char*> argv;
  argv.push_back(program.data());
  for (auto& a : arg_strings) argv.push_back(a.data());
  argv.push_back(nullptr);

  int command_pipe[2] = {-1, -1};
  int status_pipe[2] = {-1, -1};
  int input[2] = {-1, -1};
  int output[2] = {-1, -1};
  const auto close_all = [&] {
    for (int* pair : {command_pipe, status_pipe, input, output}) {
      close_fd(pair[0]);
      close_fd(pair[1]);
    }
  };
  if (::pipe2(command_pipe, O_CLOEXEC) != 0 || ::pipe2(status_pipe, O_CLOEXEC) != 0 ||
      ::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    const std::string why = error_text(errno);
    close_all();
    return fail(kAppSpawn, "pipe: " + why);
  }

  // In the watcher, as the program starts: its input and output in place, the rest closed.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, kAppInputFd, 0);
  posix_spawn_file_actions_adddup2(&actions, kAppOutputFd, 1);
  posix_spawn_file_actions_adddup2(&actions, kAppOutputFd, 2);
  posix_spawn_file_actions_addchdir_np(&actions, command.working_directory.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The app starts with default signal handling and nothing blocked, whatever this process or the
  // watcher set (this process ignores SIGPIPE, for one). It stays in the watcher's group.
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  const int moved[4] = {command_pipe[0], status_pipe[1], input[0], output[1]};
  const pid_t watcher = ::fork();
  if (watcher == 0) run_watcher(moved, program.c_str(), &actions, &attr, argv.data(), envp.data());
  const int fork_error = errno;
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(command_pipe[0]);
  close_fd(status_pipe[1]);
  close_fd(input[0]);
  close_fd(output[1]);
  if (watcher < 0) {
    close_all();
    return fail(kAppSpawn, "fork: " + error_text(fork_error));
  }
  // Both sides set the group, so that it exists whichever runs first.
  ::setpgid(watcher, watcher);

  auto impl = std::make_unique<Impl>();
  impl->group = watcher;
  impl->command_write.reset(std::exchange(command_pipe[1], -1));
  impl->status_read.reset(std::exchange(status_pipe[0], -1));
  impl->input_write.reset(std::exchange(input[1], -1));
  impl->output_read.reset(std::exchange(output[0], -1));
  impl->reaper = std::thread([raw = impl.get()] { raw->reap(); });
  int started = 0;
  {
    std::unique_lock lock(impl->mutex);
    impl->changed.wait(lock, [&] { return impl->spawn_result.has_value(); });
    started = *impl->spawn_result;
  }
  if (started != 0) return fail(kAppSpawn, program + ": " + error_text(started));  // ~Impl reaps
  AppProcess process;
  process.impl_ = std::move(impl);
  return process;
}

std::uint32_t AppProcess::pid() const {
  if (!impl_) return 0;
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::uint32_t>(impl_->app);
}

std::optional<int> AppProcess::exit_status() const {
  if (!impl_) return std::nullopt;
  std::lock_guard lock(impl_->mutex);
  return impl_->status;
}

std::optional<int> AppProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  if (!impl_) return std::nullopt;
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [&] { return impl_->status.has_value(); });
  return impl_->status;
}

bool AppProcess::tree_alive() const {
  if (!impl_) return false;
  std::lock_guard lock(impl_->mutex);
  return !impl_->tree_empty;
}

void AppProcess::request_end() {
  if (!impl_) return;
  impl_->input_write.reset();
  impl_->kill_group(SIGTERM);
}

void AppProcess::kill_tree() {
  if (impl_) impl_->command_write.reset();
}

ListenerOwner AppProcess::listener_owner(std::uint16_t port) const {
  const auto listening = listening_inodes(port);
  if (!listening) return ListenerOwner::kUnknown;
  if (listening->empty()) return ListenerOwner::kNone;
  if (!impl_) return ListenerOwner::kOther;
  std::vector<unsigned long> ours;
  for (const long pid : tree_members(impl_->group)) add_socket_inodes(pid, ours);
  const bool all_ours = std::all_of(listening->begin(), listening->end(), [&](unsigned long inode) {
    return std::find(ours.begin(), ours.end(), inode) != ours.end();
  });
  return all_ours ? ListenerOwner::kTree : ListenerOwner::kOther;
}

bool AppProcess::job_unavailable() const { return false; }

OutputChunk AppProcess::read_output(std::span<std::byte> buffer, std::chrono::milliseconds wait) {
  if (!impl_ || !impl_->output_read.is_valid()) return {0, true};
  const int fd = static_cast<int>(impl_->output_read.get());
  pollfd pfd{fd, POLLIN, 0};
  const int ready = ::poll(&pfd, 1, static_cast<int>(wait.count()));
  if (ready <= 0) return {0, ready < 0 && errno != EINTR};
  const ssize_t n = ::read(fd, buffer.data(), buffer.size());
  if (n > 0) return {static_cast<std::size_t>(n), false};
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return {0, false};
  return {0, true};
}

}  // namespace rz::platform
