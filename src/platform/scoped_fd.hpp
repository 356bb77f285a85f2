#pragma once
// One owner for a native handle of the system: a POSIX file descriptor, or a Windows HANDLE or SOCKET.
// The owner is move-only and gives the handle back to the system (through its traits) when it dies or
// is reset, so no handle leaks on an early return and none is closed twice.
//
// Windows: a HANDLE is stored as its integer value. Functions fail with NULL (CreateMutexW,
// OpenProcess, ...) or with INVALID_HANDLE_VALUE (CreateFileW); the traits know both, and either
// makes an empty owner.
#include <cstdint>
#include <utility>

namespace rz::platform {

// A native handle as one integer type, wide enough for a POSIX descriptor, a HANDLE and a SOCKET.
using NativeHandle = std::intptr_t;

// No handle: no descriptor is negative, and INVALID_HANDLE_VALUE and INVALID_SOCKET are all ones.
inline constexpr NativeHandle kInvalidHandle = -1;

// Traits give `static constexpr NativeHandle kInvalid`, the value of an empty owner, and
// `static bool free(NativeHandle) noexcept`, true when the system reported no error. Where the system
// has more than one value for "no handle", they also give `static bool is_valid(NativeHandle)
// noexcept`, and every value it refuses is taken as kInvalid.
template <class Traits>
class ScopedGeneric {
 public:
  ScopedGeneric() noexcept = default;
  explicit ScopedGeneric(NativeHandle handle) noexcept : handle_(checked(handle)) {}
  // A handle that the system hands out as a pointer (a Windows HANDLE).
  template <class Pointee>
  explicit ScopedGeneric(Pointee* handle) noexcept : ScopedGeneric(reinterpret_cast<NativeHandle>(handle)) {}
  ~ScopedGeneric() { reset(); }
  ScopedGeneric(ScopedGeneric&& other) noexcept : handle_(other.release()) {}
  ScopedGeneric& operator=(ScopedGeneric&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedGeneric(const ScopedGeneric&) = delete;
  ScopedGeneric& operator=(const ScopedGeneric&) = delete;

  NativeHandle get() const noexcept { return handle_; }
  bool is_valid() const noexcept { return handle_ != Traits::kInvalid; }

  // Gives up ownership without closing; the caller now owns the returned handle.
  [[nodiscard]] NativeHandle release() noexcept { return std::exchange(handle_, Traits::kInvalid); }

  // Closes the handle held (if any) and owns `handle` from now on.
  void reset(NativeHandle handle = Traits::kInvalid) noexcept {
    const NativeHandle old = std::exchange(handle_, checked(handle));
    if (old != Traits::kInvalid) static_cast<void>(Traits::free(old));
  }
  template <class Pointee>
  void reset(Pointee* handle) noexcept {
    reset(reinterpret_cast<NativeHandle>(handle));
  }

  // Closes now and tells whether the system reported an error (a deferred write error on close(2),
  // say). The owner is empty afterwards either way; an empty owner closes successfully.
  [[nodiscard]] bool close() noexcept {
    const NativeHandle old = release();
    return old == Traits::kInvalid || Traits::free(old);
  }

 private:
  static NativeHandle checked(NativeHandle handle) noexcept {
    if constexpr (requires { Traits::is_valid(handle); }) {
      return Traits::is_valid(handle) ? handle : Traits::kInvalid;
    } else {
      return handle;
    }
  }

  NativeHandle handle_ = Traits::kInvalid;
};

// Files, pipes, kernel objects and process handles. POSIX: close(2) (an EINTR counts as closed, as
// Linux closes the descriptor either way); a descriptor is valid when not negative. Windows:
// CloseHandle; NULL and INVALID_HANDLE_VALUE are no handle.
struct FdTraits {
  static constexpr NativeHandle kInvalid = kInvalidHandle;
  static bool is_valid(NativeHandle handle) noexcept;
  static bool free(NativeHandle handle) noexcept;
};

using ScopedFd = ScopedGeneric<FdTraits>;

#ifndef _WIN32
// The descriptor as the POSIX calls take it.
inline int fd_of(const ScopedFd& fd) noexcept { return static_cast<int>(fd.get()); }
#endif

}  // namespace rz::platform
