#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/instance.hpp"

namespace rz::platform {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The directory must be ours, a real directory (not a link) and reachable by nobody else.
bool ensure_private_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 0777) == 0700;
}

bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::geteuid();
}

}  // namespace

// ---- lock -----------------------------------------------------------------------------------------

InstanceLock::~InstanceLock() { close_fd(fd_); }
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

struct InstanceAccess {
  static void adopt(InstanceLock& lock, int fd) { lock.fd_ = fd; }
};

LockAttempt acquire_instance_lock(const std::filesystem::path& lock_file) {
  LockAttempt attempt;
  // O_CLOEXEC keeps the lock out of child processes, which would otherwise hold it after we end.
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return attempt;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    attempt.outcome = busy ? LockOutcome::kHeldElsewhere : LockOutcome::kFailed;
    return attempt;
  }
  InstanceAccess::adopt(attempt.lock, fd);
  attempt.outcome = LockOutcome::kAcquired;
  return attempt;
}

bool wait_for_instance_lock_free(const std::filesystem::path& lock_file, std::chrono::milliseconds timeout) {
  const int fd = ::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return errno == ENOENT;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool free = false;
  for (;;) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
      free = true;
      break;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(fd);  // also drops our shared lock at once
  return free;
}

std::filesystem::path event_directory(const std::filesystem::path& data_root) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::error_code ec;
    if (std::filesystem::is_directory(runtime, ec)) return std::filesystem::path(runtime) / "RZQuillmoth";
  }
  return data_root / "run";
}

// ---- events ---------------------------------------------------------------------------------------

EventListener::~EventListener() { release(); }

void EventListener::release() noexcept {
  close();
  close_fd(fd_);
  close_fd(wake_[0]);
  close_fd(wake_[1]);
}

EventListener::EventListener(EventListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  wake_[0] = std::exchange(other.wake_[0], -1);
  wake_[1] = std::exchange(other.wake_[1], -1);
  other.path_.clear();
}

EventListener& EventListener::operator=(EventListener&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    wake_[0] = std::exchange(other.wake_[0], -1);
    wake_[1] = std::exchange(other.wake_[1], -1);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

Result<EventListener> EventListener::create(const std::filesystem::path& directory, std::string_view name) {
  if (!ensure_private_directory(directory)) return fail(kEventDir, directory.string());
  EventListener listener;
  listener.path_ = directory / std::string(name);
  sockaddr_un addr{};
  if (!fill_address(listener.path_, addr)) return fail(kEventCreate, "socket path too long");
  listener.fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener.fd_ < 0) return fail(kEventCreate, std::strerror(errno));
  ::unlink(listener.path_.c_str());  // a socket left behind by an ended launcher
  if (::bind(listener.fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.fd_, 16) != 0 || ::pipe2(listener.wake_, O_CLOEXEC) != 0) {
    const std::string why = std::strerror(errno);
    listener.path_.clear();
    return fail(kEventCreate, why);
  }
  ::chmod(listener.path_.c_str(), 0600);
  return listener;
}

bool EventListener::wait() {
  while (fd_ >= 0) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return false;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return false;
    }
    bool signalled = false;
    if (peer_is_own_user(conn)) {
      // A signaller writes its byte right after connecting; one that stalls is dropped.
      pollfd in{conn, POLLIN, 0};
      char byte = 0;
      if (::poll(&in, 1, 1000) == 1 && ::read(conn, &byte, 1) == 1) signalled = true;
    }
    ::close(conn);
    if (signalled) return true;
  }
  return false;
}

void EventListener::close() {
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(wake_[1], &byte, 1);
  }
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
}

namespace {

int connect_event(const std::filesystem::path& directory, std::string_view name, bool& missing) {
  missing = false;
  sockaddr_un addr{};
  if (!fill_address(directory / std::string(name), addr)) {
    missing = true;
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  while (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    missing = errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SignalOutcome signal_event(const std::filesystem::path& directory, std::string_view name) {
  bool missing = false;
  const int fd = connect_event(directory, name, missing);
  if (fd < 0) return missing ? SignalOutcome::kNoSuchEvent : SignalOutcome::kFailed;
  SignalOutcome outcome = SignalOutcome::kFailed;
  const char byte = 1;
  if (peer_is_own_user(fd) && ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1) outcome = SignalOutcome::kSignalled;
  ::close(fd);
  return outcome;
}

bool event_exists(const std::filesystem::path& directory, std::string_view name) {
  bool missing = false;
  const int fd = connect_event(directory, name, missing);
  if (fd < 0) return !missing;
  ::close(fd);  // the listener sees a connection without a byte and does not count it
  return true;
}

}  // namespace rz::platform
