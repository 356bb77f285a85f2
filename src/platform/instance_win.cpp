#include <windows.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/instance.hpp"

namespace rz::platform {
namespace {

constexpr wchar_t kMutexName[] = L"Local\\RZQuillmothLauncher";
constexpr wchar_t kEventPrefix[] = L"Local\\RZQuillmoth";

// A mutex is recursive for its owning thread, so a second acquire on the thread that holds it would
// succeed; this flag makes every acquire in the process after the first see the lock as held.
std::atomic<bool> g_held_here{false};

HANDLE handle_of(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The functions that create or open kernel objects return NULL on failure.
std::wstring event_name(std::string_view name) {
  std::wstring wide(kEventPrefix);
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
  if (length > 0) {
    const std::size_t at = wide.size();
    wide.resize(at + static_cast<std::size_t>(length));
    ::MultiByteToWideChar(CP_UTF8, 0, name.data(), static_cast<int>(name.size()), wide.data() + at, length);
  }
  return wide;
}

std::string error_text() { return "system error " + std::to_string(::GetLastError()); }

std::wstring owner_name(std::string_view name) { return event_name(name) + L".owner"; }

// A section of one process id, named after the event, written once by its creator.
NativeHandle publish_own_process_id(std::string_view name) {
  const HANDLE section = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD),
                                              owner_name(name).c_str());
  if (section == nullptr) return kInvalidHandle;
  void* view = ::MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, sizeof(DWORD));
  if (view == nullptr) {
    ::CloseHandle(section);
    return kInvalidHandle;
  }
  const DWORD pid = ::GetCurrentProcessId();
  std::memcpy(view, &pid, sizeof pid);
  ::UnmapViewOfFile(view);
  return reinterpret_cast<NativeHandle>(section);
}

}  // namespace

// ---- lock -----------------------------------------------------------------------------------------

bool InstanceLockTraits::free(NativeHandle handle) noexcept {
  const HANDLE mutex = handle_of(handle);
  const bool released = ::ReleaseMutex(mutex) != 0;
  g_held_here.store(false);
  return ::CloseHandle(mutex) != 0 && released;
}

LockAttempt acquire_instance_lock(const std::filesystem::path&) {
  LockAttempt attempt;
  ScopedFd mutex(::CreateMutexW(nullptr, FALSE, kMutexName));
  if (!mutex.is_valid()) return attempt;
  switch (::WaitForSingleObject(handle_of(mutex.get()), 0)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:  // its launcher ended without releasing it
      break;
    case WAIT_TIMEOUT:
      attempt.outcome = LockOutcome::kHeldElsewhere;
      return attempt;
    default:
      return attempt;
  }
  if (g_held_here.exchange(true)) {
    ::ReleaseMutex(handle_of(mutex.get()));  // the recursive count taken just now
    attempt.outcome = LockOutcome::kHeldElsewhere;
    return attempt;
  }
  attempt.lock = InstanceLock(ScopedGeneric<InstanceLockTraits>(mutex.release()));
  attempt.outcome = LockOutcome::kAcquired;
  return attempt;
}

bool wait_for_instance_lock_free(const std::filesystem::path&, std::chrono::milliseconds timeout) {
  const ScopedFd mutex(::OpenMutexW(SYNCHRONIZE, FALSE, kMutexName));
  if (!mutex.is_valid()) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  const auto wait_ms = timeout.count() <= 0          ? DWORD{0}
                       : timeout.count() >= INFINITE ? INFINITE - 1
                                                     : static_cast<DWORD>(timeout.count());
  switch (::WaitForSingleObject(handle_of(mutex.get()), wait_ms)) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      ::ReleaseMutex(handle_of(mutex.get()));  // only seen free, not kept
      return true;
    default:
      return false;
  }
}

std::filesystem::path event_directory(const std::filesystem::path& data_root) { return data_root / "run"; }

// ---- events ---------------------------------------------------------------------------------------

EventListener::~EventListener() { release(); }

void EventListener::release() noexcept {
  close();
  wake_read_.reset();
  wake_write_.reset();
}

EventListener::EventListener(EventListener&& other) noexcept
    : handle_(std::move(other.handle_)),
      wake_read_(std::move(other.wake_read_)),
      wake_write_(std::move(other.wake_write_)),
      path_(std::exchange(other.path_, {})) {}

EventListener& EventListener::operator=(EventListener&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::move(other.handle_);
    wake_read_ = std::move(other.wake_read_);
    wake_write_ = std::move(other.wake_write_);
    path_ = std::exchange(other.path_, {});
    closing_.store(false);
  }
  return *this;
}

// An existing event of that name is opened: it is one a signaller holds open, as only the holder of
// the instance lock creates events.
Result<EventListener> EventListener::create(const std::filesystem::path&, std::string_view name) {
  EventListener listener;
  listener.handle_.reset(::CreateEventW(nullptr, FALSE, FALSE, event_name(name).c_str()));
  if (!listener.handle_.is_valid()) return fail(kEventCreate, error_text());
  listener.wake_read_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!listener.wake_read_.is_valid()) return fail(kEventCreate, error_text());
  // Without it the raised window only flashes; the events work all the same.
  listener.wake_write_.reset(publish_own_process_id(name));
  return listener;
}

bool EventListener::wait() {
  waiting_.store(true);
  if (closing_.load() || !handle_.is_valid()) {
    waiting_.store(false);
    return false;
  }
  const HANDLE handles[2] = {handle_of(handle_.get()), handle_of(wake_read_.get())};
  const DWORD result = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
  waiting_.store(false);
  return result == WAIT_OBJECT_0;
}

void EventListener::close() {
  if (!handle_.is_valid()) return;
  closing_.store(true);
  if (wake_read_.is_valid()) ::SetEvent(handle_of(wake_read_.get()));
  // The event is closed only once no thread waits on it; a waiter leaves as soon as it sees the
  // wake-up event set.
  while (waiting_.load()) std::this_thread::yield();
  handle_.reset();
}

SignalOutcome signal_event(const std::filesystem::path& directory, std::string_view name) {
  const ScopedFd event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, event_name(name).c_str()));
  if (!event.is_valid()) {
    return ::GetLastError() == ERROR_FILE_NOT_FOUND ? SignalOutcome::kNoSuchEvent : SignalOutcome::kFailed;
  }
  // The user started this process, so it may take the foreground; the listener gets that right
  // before it hears the signal. Refused (this process is not in the foreground itself): it flashes.
  if (const auto pid = listener_process_id(directory, name); pid && *pid != ::GetCurrentProcessId())
    ::AllowSetForegroundWindow(*pid);
  return ::SetEvent(handle_of(event.get())) ? SignalOutcome::kSignalled : SignalOutcome::kFailed;
}

bool event_exists(const std::filesystem::path&, std::string_view name) {
  const ScopedFd event(::OpenEventW(SYNCHRONIZE, FALSE, event_name(name).c_str()));
  return event.is_valid() || ::GetLastError() != ERROR_FILE_NOT_FOUND;
}

std::optional<std::uint32_t> listener_process_id(const std::filesystem::path&, std::string_view name) {
  const ScopedFd section(::OpenFileMappingW(FILE_MAP_READ, FALSE, owner_name(name).c_str()));
  if (!section.is_valid()) return std::nullopt;
  const void* view = ::MapViewOfFile(handle_of(section.get()), FILE_MAP_READ, 0, 0, sizeof(DWORD));
  if (view == nullptr) return std::nullopt;
  DWORD pid = 0;
  std::memcpy(&pid, view, sizeof pid);
  ::UnmapViewOfFile(view);
  if (pid == 0) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

}  // namespace rz::platform
