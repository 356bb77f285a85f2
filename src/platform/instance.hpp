#pragma once
// The single-instance lock and the two auto-reset events a running launcher listens on.
//
// Windows: the named mutex "Local\RZQuillmothLauncher", taken by a wait without time-out: a mutex
// that another process owns means another launcher runs; one abandoned by an ended launcher, or kept
// in existence only by a handle that owns nothing (a waiter), is free. The lock file and the event
// directory are not used. Named auto-reset events "Local\RZQuillmoth<Name>" are opened with
// EVENT_MODIFY_STATE and set by other processes. A mutex belongs to a thread: the lock is released
// by the thread that took it.
//
// POSIX: the lock is flock(2) on a lock file in the data directory; the kernel drops it when the
// process dies, as Windows abandons a mutex. Each event is a Unix stream socket named after the event
// in a private 0700 directory ($XDG_RUNTIME_DIR/RZQuillmoth/, else "run" inside the data directory).
// Signalling connects and writes one byte; the listener counts one signal per connection that
// delivers a byte and accepts only peers of its own user id (SO_PEERCRED). Signals sent while nobody
// waits are kept until the next wait, several of them possibly as several wake-ups.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/scoped_fd.hpp"
#include "vocab/result.hpp"

namespace rz::platform {

// Failure codes of the events.
inline constexpr std::string_view kEventDir = "event-dir";        // the event directory is not private
inline constexpr std::string_view kEventCreate = "event-create";  // the event cannot be created

struct LockAttempt;

// POSIX: closes the locked file. Windows: releases the mutex and closes it.
struct InstanceLockTraits {
  static constexpr NativeHandle kInvalid = kInvalidHandle;
  static bool free(NativeHandle handle) noexcept;
};

// Owns the single-instance lock until destroyed (or until the process ends). Move-only.
class InstanceLock {
 public:
  InstanceLock() = default;

  bool held() const { return handle_.is_valid(); }

 private:
  friend LockAttempt acquire_instance_lock(const std::filesystem::path& lock_file);
  explicit InstanceLock(ScopedGeneric<InstanceLockTraits> handle) noexcept : handle_(std::move(handle)) {}

  // POSIX: the locked file; Windows: the owned mutex.
  ScopedGeneric<InstanceLockTraits> handle_;
};

enum class LockOutcome { kAcquired, kHeldElsewhere, kFailed };

struct LockAttempt {
  LockOutcome outcome = LockOutcome::kFailed;
  InstanceLock lock;  // held only when outcome is Acquired
};

// Takes the lock at `lock_file` (created if missing) without waiting.
LockAttempt acquire_instance_lock(const std::filesystem::path& lock_file);

// Waits until nobody holds the lock at `lock_file`, for at most `timeout`. True when the lock was
// seen free (or the file does not exist), false at the time-out or when the file cannot be opened.
bool wait_for_instance_lock_free(const std::filesystem::path& lock_file, std::chrono::milliseconds timeout);

// The private directory that holds the event sockets: $XDG_RUNTIME_DIR/RZQuillmoth when that
// variable names an absolute directory, else `data_root`/run. Windows: `data_root`/run, not used by
// the named events.
std::filesystem::path event_directory(const std::filesystem::path& data_root);

// The listening end of one named event. Move-only; closing it removes the socket.
class EventListener {
 public:
  EventListener() = default;
  ~EventListener();
  EventListener(EventListener&& other) noexcept;
  EventListener& operator=(EventListener&& other) noexcept;
  EventListener(const EventListener&) = delete;
  EventListener& operator=(const EventListener&) = delete;

  // Creates the event `name` in `directory` (made 0700 if missing; refused with kEventDir when it
  // is not a directory of ours with mode 0700). A stale socket of an ended launcher is replaced,
  // which is safe because only the holder of the instance lock creates events.
  // Fails with kEventDir or kEventCreate.
  [[nodiscard]] static Result<EventListener> create(const std::filesystem::path& directory,
                                                    std::string_view name);

  // Blocks until the event is signalled by a process of our own user: true. False when the listener
  // is closed or broken; a caller then stops waiting for good.
  bool wait();

  // Wakes a thread blocked in wait() (which then returns false) and releases the socket.
  void close();

  bool is_open() const { return handle_.is_valid(); }

 private:
  // close(), then every handle is closed too.
  void release() noexcept;

  // POSIX: the listening socket, and the two ends of a pipe whose byte wakes wait().
  // Windows: the named event, a manual-reset event (wake_read_) set by close(), and (wake_write_) the
  // named section that publishes this process's id to signallers (listener_process_id).
  ScopedFd handle_;
  ScopedFd wake_read_;
  ScopedFd wake_write_;
  // POSIX: the socket's path, removed by close().
  std::filesystem::path path_;
  // Windows: close() must not close the event under a thread blocked on it in wait(); it waits for
  // that thread to leave first.
  std::atomic<bool> closing_{false};
  std::atomic<bool> waiting_{false};
};

enum class SignalOutcome { kSignalled, kNoSuchEvent, kFailed };

// Opens the event `name` in `directory` and signals it once. NoSuchEvent when nobody listens (the
// socket is missing or refuses connections); Failed when a listener exists but the signal could not
// be delivered, or when the listener is not of our own user.
SignalOutcome signal_event(const std::filesystem::path& directory, std::string_view name);

// True when a listener for `name` exists in `directory` (used to tell "no launcher runs").
bool event_exists(const std::filesystem::path& directory, std::string_view name);

// The process id of the listener of `name`, as it published it when it was created. Windows: a
// named section "Local\RZQuillmoth<Name>.owner" that only the listener writes; signal_event() hands
// that process the right to take the foreground (AllowSetForegroundWindow) before it signals, so that
// a window raised on the signal comes to the front rather than flashing in the taskbar. POSIX: X11
// has no such right to hand on; always nullopt.
std::optional<std::uint32_t> listener_process_id(const std::filesystem::path& directory,
                                                 std::string_view name);

}  // namespace rz::platform
