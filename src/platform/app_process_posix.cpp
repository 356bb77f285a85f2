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

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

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

// Orphaned descendants of the app are re-parented to us instead of to init, so that they stay in
// reach of the reaper below (which takes only members of the app's group).
void become_subreaper_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L); });
}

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

// The watcher's whole life, in the forked child (only async-signal-safe calls: this process may
// have other threads). It leads the group, ignores every signal that can be ignored, keeps no
// descriptor of ours but the pipe's reading end, and when that pipe reports end of file, because
// the launcher has closed it or has ended in any way, kills its whole group, itself included.
[[noreturn]] void run_watcher(int death_read, int null_fd) {
  ::setpgid(0, 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP && sig != SIGCHLD) ::sigaction(sig, &ignore, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::pthread_sigmask(SIG_SETMASK, &none, nullptr);
  ::dup2(null_fd, 0);
  ::dup2(null_fd, 1);
  ::dup2(null_fd, 2);
  ::dup2(death_read, 3);
  close_from(4);
  char byte = 0;
  while (true) {
    const ssize_t n = ::read(3, &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) continue;
    break;
  }
  ::kill(0, SIGKILL);
  ::_exit(0);
}

int status_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  return -info.si_status;
}

// True when a live (not zombie) process other than `except` belongs to process group `group`.
bool group_has_live_member(pid_t group, pid_t except) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return ::kill(-group, 0) == 0;
  bool found = false;
  while (const dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (name[0] < '1' || name[0] > '9') continue;
    const std::string path = std::string("/proc/") + name + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[512];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    // "pid (comm) state ppid pgrp ...": the command may hold spaces and parentheses.
    const char* close_paren = std::strrchr(text, ')');
    if (close_paren == nullptr) continue;
    char state = 0;
    long ppid = 0;
    long pgrp = 0;
    if (std::sscanf(close_paren + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
    if (pgrp != group || state == 'Z' || state == 'X') continue;
    if (std::strtol(name, nullptr, 10) == except) continue;
    found = true;
    break;
  }
  ::closedir(proc);
  return found;
}

}  // namespace

struct AppProcess::Impl {
  pid_t group = -1;  // the watcher's pid
  pid_t app = -1;
  ScopedFd death_write;  // closing it makes the watcher kill the group
  ScopedFd output_read;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::optional<int> status;
  bool group_reaped = false;  // no child of ours is left in the group: its id may be reused
  std::thread reaper;

  ~Impl() {
    kill_group(SIGKILL);
    death_write.reset();
    if (reaper.joinable()) reaper.join();
  }

  void kill_group(int sig) {
    // Under the lock the reaper cannot reap the last member, so the group id is still ours.
    std::lock_guard lock(mutex);
    if (!group_reaped && group > 0) ::kill(-group, sig);
  }

  // Reaps every child of ours in the group (the watcher, the app and adopted orphans) until none is
  // left. Each one is first looked at without reaping, then reaped under the lock.
  void reap() {
    // Nothing here throws; a failure to lock ends the reaping, and the destructor's kill stands.
    run_thread_body(
        [&] {
          while (true) {
            siginfo_t info{};
            const int rc = ::waitid(P_PGID, static_cast<id_t>(group), &info, WEXITED | WNOWAIT);
            if (rc != 0) {
              if (errno == EINTR) continue;
              break;  // ECHILD: nothing of ours is left in the group
            }
            std::lock_guard lock(mutex);
            int raw = 0;
            while (::waitpid(info.si_pid, &raw, 0) < 0 && errno == EINTR) {
            }
            if (info.si_pid == app) {
              status = status_of(info);
              changed.notify_all();
            }
          }
        },
        [] {});
    std::lock_guard lock(mutex);
    group_reaped = true;
    if (!status) status = -SIGKILL;
    changed.notify_all();
  }
};

AppProcess::AppProcess() = default;
AppProcess::~AppProcess() = default;
AppProcess::AppProcess(AppProcess&& other) noexcept = default;
AppProcess& AppProcess::operator=(AppProcess&& other) noexcept = default;

Result<AppProcess> AppProcess::start(const AppCommand& command) {
  become_subreaper_once();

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

  auto impl = std::make_unique<Impl>();
  int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return fail(kAppSpawn, std::string("/dev/null: ") + error_text(errno));
  int death[2] = {-1, -1};
  int output[2] = {-1, -1};
  if (::pipe2(death, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
    const std::string why = error_text(errno);
    for (int* fd : {&null_fd, &death[0], &death[1], &output[0], &output[1]}) close_fd(*fd);
    return fail(kAppSpawn, "pipe: " + why);
  }
  impl->death_write.reset(death[1]);
  impl->output_read.reset(output[0]);

  const pid_t watcher = ::fork();
  if (watcher == 0) run_watcher(death[0], null_fd);
  close_fd(death[0]);
  if (watcher < 0) {
    const std::string why = error_text(errno);
    close_fd(null_fd);
    close_fd(output[1]);
    return fail(kAppSpawn, "fork: " + why);
  }
  // Both sides set the group, so that it exists whichever runs first.
  ::setpgid(watcher, watcher);
  impl->group = watcher;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, null_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, output[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, command.working_directory.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The app starts with default signal handling and nothing blocked, whatever this process set
  // (it ignores SIGPIPE, for one).
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, watcher);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
  pid_t app = -1;
  const int rc = ::posix_spawn(&app, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close_fd(null_fd);
  close_fd(output[1]);
  if (rc != 0) {
    impl->app = -1;
    impl->reaper = std::thread([raw = impl.get()] { raw->reap(); });
    return fail(kAppSpawn, program + ": " + error_text(rc));  // ~Impl ends the watcher
  }
  impl->app = app;
  impl->reaper = std::thread([raw = impl.get()] { raw->reap(); });
  AppProcess process;
  process.impl_ = std::move(impl);
  return process;
}

std::uint32_t AppProcess::pid() const { return impl_ ? static_cast<std::uint32_t>(impl_->app) : 0; }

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
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->group_reaped) return false;
    if (!impl_->status) return true;
  }
  return group_has_live_member(impl_->group, impl_->group);
}

void AppProcess::request_end() {
  if (impl_) impl_->kill_group(SIGTERM);
}

void AppProcess::kill_tree() {
  if (impl_) impl_->kill_group(SIGKILL);
}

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
