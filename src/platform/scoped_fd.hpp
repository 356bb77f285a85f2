#pragma once
// One owner for a native handle of the system: a POSIX file descriptor, or a Windows HANDLE or SOCKET.
// The owner is move-only and gives the handle back to the system (through its traits) when it dies or
// is reset, so no handle leaks on an early return and none is closed twice.
//
// Windows: a HANDLE is stored as its integer value. The functions that fail with NULL (CreateMutexW,
// OpenProcess, ...) are mapped to kInvalidHandle by the *_win.cpp files before a handle is owned.
#include <cstdint>
#include <utility>

namespace rz::platform {

// A native handle as one integer type, wide enough for a POSIX descriptor, a HANDLE and a SOCKET.
using NativeHandle = std::intptr_t;

// No handle: no descriptor is negative, and INVALID_HANDLE_VALUE and INVALID_SOCKET are all ones.
inline constexpr NativeHandle kInvalidHandle = -1;

// Traits give `static bool free(NativeHandle) noexcept`, true when the system reported no error.
template <class Traits>
class ScopedGeneric {
 public:
  ScopedGeneric() noexcept = default;
  explicit ScopedGeneric(NativeHandle handle) noexcept : handle_(handle) {}
  ~ScopedGeneric() { reset(); }
  ScopedGeneric(ScopedGeneric&& other) noexcept : handle_(other.release()) {}
  ScopedGeneric& operator=(ScopedGeneric&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedGeneric(const ScopedGeneric&) = delete;
  ScopedGeneric& operator=(const ScopedGeneric&) = delete;

  NativeHandle get() const noexcept { return handle_; }
  bool is_valid() const noexcept { return handle_ != kInvalidHandle; }

  // Gives up ownership without closing; the caller now owns the returned handle.
  [[nodiscard]] NativeHandle release() noexcept { return std::exchange(handle_, kInvalidHandle); }

  // Closes the handle held (if any) and owns `handle` from now on.
  void reset(NativeHandle handle = kInvalidHandle) noexcept {
    const NativeHandle old = std::exchange(handle_, handle);
    if (old != kInvalidHandle) static_cast<void>(Traits::free(old));
  }

  // Closes now and tells whether the system reported an error (a deferred write error on close(2),
  // say). The owner is empty afterwards either way; an empty owner closes successfully.
  [[nodiscard]] bool close() noexcept {
    const NativeHandle old = release();
    return old == kInvalidHandle || Traits::free(old);
  }

 private:
  NativeHandle handle_ = kInvalidHandle;
};

// Files, pipes, kernel objects and process handles. POSIX: close(2) (an EINTR counts as closed, as
// Linux closes the descriptor either way). Windows: CloseHandle.
struct FdTraits {
  static bool free(NativeHandle handle) noexcept;
};

using ScopedFd = ScopedGeneric<FdTraits>;

}  // namespace rz::platform
