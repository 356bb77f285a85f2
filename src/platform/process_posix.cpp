/*
 * Starts a child with pipes on its standard input and output, carries bytes through them and
 * collects its exit status with waitpid. A caller spawns, writes, then closes the input so that
 * the child sees its end, while the output goes to a separate reader. pid_ and reaped_ guard the
 * wait calls, so a collected pid is neither waited for nor signalled again. The rest watches
 * processes that need not be children, through a pidfd or by polling, and handles this process's
 * own streams.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/error_text.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace rz::platform {
namespace {

// Both ends of a new pipe, close-on-exec.
bool make_pipe(ScopedFd& read_end, ScopedFd& write_end) {
  int ends[2] = {-1, -1};
  // pipe2 sets the flag as it creates the pipe, so a child started by another thread at that
  // moment cannot inherit the ends.
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return true;
}

}  // namespace

// ---- PipeReader -----------------------------------------------------------------------------------

long PipeReader::read(std::span<std::byte> buffer) {
  if (!pipe_.is_valid()) return -1;
  for (;;) {
    const ssize_t n = ::read(fd_of(pipe_), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

// ---- ChildProcess ---------------------------------------------------------------------------------

Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                         const std::vector<std::string>& args) {
  // All four ends close by themselves on every return. Our copies of the child's two ends must go,
  // or reading its output would not reach the end when the child exits.
  ScopedFd child_input;
  ScopedFd input;
  ScopedFd output;
  ScopedFd child_output;
  if (!make_pipe(child_input, input) || !make_pipe(output, child_output))
    return fail(kSpawn, error_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the child's copies; the originals close at exec.
  posix_spawn_file_actions_adddup2(&actions, fd_of(child_input), 0);
  posix_spawn_file_actions_adddup2(&actions, fd_of(child_output), 1);
  // Whatever a library opened without close-on-exec stays behind too.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is reset explicitly for the child.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  const std::string path = program.string();
  // The pointers refer to the strings in path and args, which must stay unchanged until
  // posix_spawn returns; the list ends with a null.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so rc is reported and not errno.
  if (rc != 0) return fail(kSpawn, error_text(rc));
  ChildProcess child;
  child.pid_ = static_cast<std::uint32_t>(pid);
  child.input_ = std::move(input);
  child.output_ = std::move(output);
  return child;
}

Status ChildProcess::write_input(std::string_view bytes) {
  if (!input_.is_valid()) return fail(kPipeWrite, "input closed");
  if (!write_all(input_.get(), std::as_bytes(std::span(bytes.data(), bytes.size())))) {
    return fail(kPipeWrite, error_text(errno));
  }
  return {};
}

Status ChildProcess::write_input(std::string_view bytes, std::chrono::milliseconds limit) {
  if (!input_.is_valid()) return fail(kPipeWrite, "input closed");
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!bytes.empty()) {
    // Rounded up: with 0.4 ms left poll waits 1 ms, where cutting to 0 would report the time-out
    // early.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(kPipeTimeout, "the child stopped reading its input");
    pollfd ready{fd_of(input_), POLLOUT, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled < 0) return fail(kPipeWrite, error_text(errno));
    if (polled == 0) continue;  // the deadline check above ends it
    // A pipe that polls writable takes PIPE_BUF bytes without blocking.
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), PIPE_BUF);
    // If the child has closed its input, poll still returns a ready descriptor, and this write
    // reports the error.
    const ssize_t n = ::write(fd_of(input_), bytes.data(), chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(kPipeWrite, error_text(errno));
    // With Linux's PIPE_BUF of 4096, 10000 bytes go out as 4096, 4096 and 1808, the deadline being
    // checked before each write.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void ChildProcess::close_input() { input_.reset(); }

PipeReader ChildProcess::take_output() { return PipeReader(std::move(output_)); }

bool ChildProcess::running() {
  // Once reaped, the pid may be given to another process, so it must not be used again.
  if (pid_ == 0 || reaped_) return false;
  int status = 0;
  const pid_t rc = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
  if (rc == 0) return true;
  if (rc == static_cast<pid_t>(pid_)) {
    reaped_ = true;
    // An exit with 3 gives 3; a death by SIGKILL (9) gives 128 + 9 = 137, as shells report it.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else if (rc < 0 && errno == ECHILD) {
    // The status was collected elsewhere and is lost, so exit_code_ keeps the value it had, -1 by
    // default.
    reaped_ = true;
  }
  return false;
}

void ChildProcess::kill_and_wait() {
  if (pid_ == 0 || reaped_) return;
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid_), &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  // The result here is 137 whatever status waitpid delivered.
  exit_code_ = 128 + SIGKILL;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // running() reaps the child and sets exit_code_ as a side effect. It is asked before the clock,
  // so even a zero timeout notices a child that has already ended.
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return exit_code_;
}

// ---- this process ---------------------------------------------------------------------------------

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return fail(kSelfExe, ec.message());
  return path;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

ScopedFd reserve_standard_output() {
  // The copy gets the lowest free number from 3 up, clear of the standard streams, and children do
  // not inherit it.
  ScopedFd kept(::fcntl(1, F_DUPFD_CLOEXEC, 3));
  if (!kept.is_valid()) return kept;
  // A process started with standard error closed: give descriptor 2 a harmless target first, so
  // that it can stand in for standard output and no later open() lands on it.
  if (::fcntl(2, F_GETFD) < 0 && errno == EBADF) {
    // open takes the lowest free number, which can be 2 itself; then it is already in place and
    // must not be closed.
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0 && null != 2) {
      ::dup2(null, 2);
      ::close(null);
    }
  }
  // On failure kept goes out of scope and closes the copy.
  if (::dup2(2, 1) < 0) return ScopedFd();
  return kept;
}

NativeHandle standard_error() { return STDERR_FILENO; }

bool write_all(NativeHandle handle, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(static_cast<int>(handle), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A pipe may take only part of the bytes; the next round continues after them.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

long read_standard_input(std::span<std::byte> buffer) {
  for (;;) {
    const ssize_t n = ::read(0, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void exit_process_now(int code) { std::_Exit(code); }

// ---- ProcessWatch ---------------------------------------------------------------------------------

Result<ProcessWatch> ProcessWatch::open(std::uint32_t pid) {
  // pid_t is signed, so a larger value would turn negative, and kill() treats zero and negative
  // ids as groups of processes.
  if (pid == 0 || pid > 0x7fffffffU) return fail(kNoProcess);
  ProcessWatch watch;
  watch.pid_ = pid;
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd >= 0) {
    watch.handle_.reset(fd);
    ::fcntl(fd_of(watch.handle_), F_SETFD, FD_CLOEXEC);
    return watch;
  }
  // Other errors do not prove that the process is gone, so they go on to the existence check.
  if (errno == ESRCH) return fail(kNoProcess);
  // Kernels without pidfd_open: fall back to polling for the process's existence.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return fail(kNoProcess);
  // handle_ stays empty here, which is what makes the wait methods poll pid_.
  return watch;
}

void ProcessWatch::wait() {
  if (handle_.is_valid()) {
    // A pidfd becomes readable when its process ends; nothing is read from it.
    pollfd pfd{fd_of(handle_), POLLIN, 0};
    while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  // Only ESRCH means the process is gone: EPERM comes from a live process of another user.
  while (pid_ != 0 && !(::kill(static_cast<pid_t>(pid_), 0) != 0 && errno == ESRCH)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

bool ProcessWatch::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  if (handle_.is_valid()) {
    pollfd pfd{fd_of(handle_), POLLIN, 0};
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // The clamp keeps a passed deadline at 0, one immediate look, since a negative value would
      // make poll wait without end; huge timeouts are cut to INT_MAX.
      const int ready = ::poll(&pfd, 1, static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX)));
      if (ready > 0) return true;
      // Only an interrupted poll goes round again, with the time left worked out anew.
      if (ready == 0 || errno != EINTR) return false;
    }
  }
  constexpr auto kPoll = std::chrono::milliseconds(25);
  while (true) {
    if (pid_ == 0 || (::kill(static_cast<pid_t>(pid_), 0) != 0 && errno == ESRCH)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // The last sleep is shortened to fit: with 10 ms left it lasts 10, not 25.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPoll, deadline - now));
  }
}

}  // namespace rz::platform
