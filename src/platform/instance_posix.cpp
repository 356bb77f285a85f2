/*
 * Keeps one launcher running at a time with a file lock, and lets other processes wake it through
 * Unix sockets. The holder of the lock calls EventListener::create() and blocks in wait(); a
 * signaller connects to the socket, checks whose it is and sends one byte. close() may come from
 * another thread and ends wait() through a pipe. Both ends of a connection check that the other
 * runs as the same user.
 */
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

#include "platform/error_text.hpp"
#include "platform/instance.hpp"

namespace rz::platform {
namespace {

// The path must fit with its terminating null, so one exactly as long as sun_path is already
// refused. Cutting it short would name a different socket.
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
  // The error is ignored because a missing parent makes the mkdir below fail anyway.
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  // An existing entry is accepted here only to be examined below, so a directory from an earlier
  // run can be used again.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  // lstat describes a link itself, so a link to a directory fails the S_ISDIR test.
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // The permission bits must match exactly: 0755 is refused, and so is the narrower 0500.
  return (st.st_mode & 0777) == 0700;
}

// The kernel supplies these credentials, not the peer, and they can be read from either end of the
// connection.
bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == ::geteuid();
}

}  // namespace

// ---- lock -----------------------------------------------------------------------------------------

bool InstanceLockTraits::free(NativeHandle handle) noexcept { return FdTraits::free(handle); }

LockAttempt acquire_instance_lock(const std::filesystem::path& lock_file) {
  LockAttempt attempt;
  // O_CLOEXEC keeps the lock out of child processes, which would otherwise hold it after we end.
  ScopedGeneric<InstanceLockTraits> fd(
      ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.is_valid()) return attempt;
  // flock belongs to the open file, not to the process, so a second acquire in this same process
  // also finds the lock held elsewhere. On each early return fd closes the file.
  while (::flock(static_cast<int>(fd.get()), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    attempt.outcome = errno == EWOULDBLOCK ? LockOutcome::kHeldElsewhere : LockOutcome::kFailed;
    return attempt;
  }
  attempt.lock = InstanceLock(std::move(fd));
  attempt.outcome = LockOutcome::kAcquired;
  return attempt;
}

bool wait_for_instance_lock_free(const std::filesystem::path& lock_file, std::chrono::milliseconds timeout) {
  // Closing the descriptor on return also drops our shared lock at once.
  const ScopedFd fd(::open(lock_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  // Without a lock file no launcher has taken the lock, so that counts as free.
  if (!fd.is_valid()) return errno == ENOENT;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The lock is tried before the clock is checked, so a zero timeout still gets one attempt. With
  // 50 ms the tries fall at about 0, 20, 40 and 60 ms, so the wait can overrun by roughly one
  // sleep.
  for (;;) {
    // A shared lock conflicts only with the launcher's exclusive one, so several waiters do not
    // mistake each other for a holder.
    if (::flock(static_cast<int>(fd.get()), LOCK_SH | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::filesystem::path event_directory(const std::filesystem::path& data_root) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // An unset, empty or relative value falls through to the data directory.
  if (runtime != nullptr && runtime[0] == '/') {
    std::error_code ec;
    if (std::filesystem::is_directory(runtime, ec)) return std::filesystem::path(runtime) / "RZQuillmoth";
  }
  return data_root / "run";
}

// ---- events ---------------------------------------------------------------------------------------

EventListener::~EventListener() { release(); }

// close() must come first, since it writes its wake-up byte through wake_write_.
void EventListener::release() noexcept {
  close();
  handle_.reset();
  wake_read_.reset();
  wake_write_.reset();
}

// path_ is emptied in the source so that its destructor does not unlink the socket that now
// belongs here. The atomics cannot be moved and keep their defaults; this platform does not use
// them.
EventListener::EventListener(EventListener&& other) noexcept
    : handle_(std::move(other.handle_)),
      wake_read_(std::move(other.wake_read_)),
      wake_write_(std::move(other.wake_write_)),
      path_(std::exchange(other.path_, {})) {}

EventListener& EventListener::operator=(EventListener&& other) noexcept {
  if (this != &other) {
    // Wakes any waiter on the old event and removes its socket before the members are overwritten.
    release();
    handle_ = std::move(other.handle_);
    wake_read_ = std::move(other.wake_read_);
    wake_write_ = std::move(other.wake_write_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

Result<EventListener> EventListener::create(const std::filesystem::path& directory, std::string_view name) {
  if (!ensure_private_directory(directory)) return fail(kEventDir, directory.string());
  EventListener listener;
  const std::filesystem::path path = directory / std::string(name);
  sockaddr_un addr{};
  if (!fill_address(path, addr)) return fail(kEventCreate, "socket path too long");
  listener.handle_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.handle_.is_valid()) return fail(kEventCreate, error_text(errno));
  ::unlink(path.c_str());  // a socket left behind by an ended launcher
  int wake[2] = {-1, -1};
  // The steps stop at the first failure, so errno still describes that one when the message is
  // built.
  if (::bind(fd_of(listener.handle_), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_of(listener.handle_), 16) != 0 || ::pipe2(wake, O_CLOEXEC) != 0) {
    return fail(kEventCreate, error_text(errno));
  }
  listener.wake_read_.reset(wake[0]);
  listener.wake_write_.reset(wake[1]);
  // From here on close() unlinks the socket file; an earlier return leaves path_ empty and so
  // removes nothing.
  listener.path_ = path;
  ::chmod(path.c_str(), 0600);
  return listener;
}

bool EventListener::wait() {
  while (handle_.is_valid()) {
    pollfd fds[2] = {{fd_of(handle_), POLLIN, 0}, {fd_of(wake_read_), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // The wake-up byte is never read, so the pipe stays readable and each later wait() returns
    // false too. Testing it before the socket lets a close() win over a signal that is already
    // pending.
    if (fds[1].revents != 0) return false;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return false;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const ScopedFd conn(::accept4(fd_of(handle_), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.is_valid()) {
      // The client may have gone between poll and accept; that says nothing about the listener, so
      // waiting goes on.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      return false;
    }
    if (peer_is_own_user(fd_of(conn))) {
      // A signaller writes its byte right after connecting; one that stalls is dropped.
      pollfd in{fd_of(conn), POLLIN, 0};
      char byte = 0;
      // poll also reports a peer that hung up without writing; read then returns 0 and the
      // connection is not counted. This is how the probes of event_exists() pass unnoticed.
      if (::poll(&in, 1, 1000) == 1 && ::read(fd_of(conn), &byte, 1) == 1) return true;
    }
  }
  return false;
}

// The descriptors stay open, because a thread in wait() may still be polling them; release()
// closes them afterwards. A repeated call finds path_ empty and unlinks nothing.
void EventListener::close() {
  if (wake_write_.is_valid()) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(fd_of(wake_write_), &byte, 1);
  }
  if (!path_.empty()) {
    ::unlink(path_.c_str());
    path_.clear();
  }
}

namespace {

ScopedFd connect_event(const std::filesystem::path& directory, std::string_view name, bool& missing) {
  missing = false;
  sockaddr_un addr{};
  // create() refuses a path of this length as well, so no listener can exist there.
  if (!fill_address(directory / std::string(name), addr)) {
    missing = true;
    return ScopedFd();
  }
  ScopedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_valid()) return fd;
  while (::connect(fd_of(fd), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EINTR) continue;
    // No socket file, a socket nobody listens on, or a parent that is not a directory all mean
    // there is no listener. Other errors leave missing false, which signal_event() reports as
    // kFailed.
    missing = errno == ENOENT || errno == ECONNREFUSED || errno == ENOTDIR;
    return ScopedFd();
  }
  return fd;
}

}  // namespace

SignalOutcome signal_event(const std::filesystem::path& directory, std::string_view name) {
  bool missing = false;
  const ScopedFd fd = connect_event(directory, name, missing);
  if (!fd.is_valid()) return missing ? SignalOutcome::kNoSuchEvent : SignalOutcome::kFailed;
  const char byte = 1;
  // MSG_NOSIGNAL turns a listener that has just gone into an error return instead of a SIGPIPE,
  // which would by default end this process. Success means the byte was queued, not that wait()
  // has returned.
  if (peer_is_own_user(fd_of(fd)) && ::send(fd_of(fd), &byte, 1, MSG_NOSIGNAL) == 1)
    return SignalOutcome::kSignalled;
  return SignalOutcome::kFailed;
}

bool event_exists(const std::filesystem::path& directory, std::string_view name) {
  bool missing = false;
  // The listener sees a connection without a byte and does not count it.
  const ScopedFd fd = connect_event(directory, name, missing);
  // When in doubt the answer is yes: a connect refused for lack of permission still counts as a
  // listener.
  return fd.is_valid() || !missing;
}

std::optional<std::uint32_t> listener_process_id(const std::filesystem::path&, std::string_view) {
  return std::nullopt;
}

}  // namespace rz::platform
