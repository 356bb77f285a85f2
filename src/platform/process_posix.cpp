#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/process.hpp"

extern char** environ;

namespace rz::platform {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// ---- PipeReader -----------------------------------------------------------------------------------

PipeReader::~PipeReader() { close_fd(fd_); }
PipeReader::PipeReader(PipeReader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

long PipeReader::read(std::span<std::byte> buffer) {
  if (fd_ < 0) return -1;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

bool PipeReader::read_exact(std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const long n = read(buffer.subspan(done));
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// ---- ChildProcess ---------------------------------------------------------------------------------

ChildProcess::~ChildProcess() {
  close_fd(input_fd_);
  close_fd(output_fd_);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_fd_(std::exchange(other.input_fd_, -1)),
      output_fd_(std::exchange(other.output_fd_, -1)),
      reaped_(other.reaped_),
      exit_code_(other.exit_code_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    close_fd(input_fd_);
    close_fd(output_fd_);
    pid_ = std::exchange(other.pid_, -1);
    input_fd_ = std::exchange(other.input_fd_, -1);
    output_fd_ = std::exchange(other.output_fd_, -1);
    reaped_ = other.reaped_;
    exit_code_ = other.exit_code_;
  }
  return *this;
}

Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                         const std::vector<std::string>& args) {
  int in_pipe[2] = {-1, -1};
  int out_pipe[2] = {-1, -1};
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(kSpawn, std::strerror(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    const std::string why = std::strerror(errno);
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return fail(kSpawn, why);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 clears close-on-exec on the child's copies; the originals close at exec.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  const std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return fail(kSpawn, std::strerror(rc));
  }
  ChildProcess child;
  child.pid_ = pid;
  child.input_fd_ = in_pipe[1];
  child.output_fd_ = out_pipe[0];
  return child;
}

Status ChildProcess::write_input(std::string_view bytes) {
  if (input_fd_ < 0) return fail(kPipeWrite, "input closed");
  if (!write_all(input_fd_, std::as_bytes(std::span(bytes.data(), bytes.size())))) {
    return fail(kPipeWrite, std::strerror(errno));
  }
  return {};
}

void ChildProcess::close_input() { close_fd(input_fd_); }

PipeReader ChildProcess::take_output() { return PipeReader(std::exchange(output_fd_, -1)); }

bool ChildProcess::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  const pid_t rc = ::waitpid(pid_, &status, WNOHANG);
  if (rc == 0) return true;
  if (rc == pid_) {
    reaped_ = true;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else if (rc < 0 && errno == ECHILD) {
    reaped_ = true;
  }
  return false;
}

void ChildProcess::kill_and_wait() {
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  exit_code_ = 128 + SIGKILL;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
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

int reserve_standard_output() {
  const int kept = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (kept < 0) return -1;
  // A process started with standard error closed: give descriptor 2 a harmless target first, so
  // that it can stand in for standard output and no later open() lands on it.
  if (::fcntl(2, F_GETFD) < 0 && errno == EBADF) {
    const int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0 && null != 2) {
      ::dup2(null, 2);
      ::close(null);
    }
  }
  if (::dup2(2, 1) < 0) {
    ::close(kept);
    return -1;
  }
  return kept;
}

bool write_all(int fd, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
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

ProcessWatch::~ProcessWatch() { close_fd(pidfd_); }
ProcessWatch::ProcessWatch(ProcessWatch&& other) noexcept
    : pidfd_(std::exchange(other.pidfd_, -1)), pid_(std::exchange(other.pid_, -1)) {}
ProcessWatch& ProcessWatch::operator=(ProcessWatch&& other) noexcept {
  if (this != &other) {
    close_fd(pidfd_);
    pidfd_ = std::exchange(other.pidfd_, -1);
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

Result<ProcessWatch> ProcessWatch::open(std::uint32_t pid) {
  if (pid == 0 || pid > 0x7fffffffU) return fail(kNoProcess);
  ProcessWatch watch;
  watch.pid_ = static_cast<int>(pid);
  const long fd = ::syscall(SYS_pidfd_open, watch.pid_, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    watch.pidfd_ = static_cast<int>(fd);
    return watch;
  }
  if (errno == ESRCH) return fail(kNoProcess);
  // Kernels without pidfd_open: fall back to polling for the process's existence.
  if (::kill(watch.pid_, 0) != 0 && errno == ESRCH) return fail(kNoProcess);
  return watch;
}

void ProcessWatch::wait() {
  if (pidfd_ >= 0) {
    pollfd pfd{pidfd_, POLLIN, 0};
    while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  while (pid_ > 0 && !(::kill(pid_, 0) != 0 && errno == ESRCH)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

}  // namespace rz::platform
