#pragma once
// Opening a file by name, shared by the platform's own POSIX files only.

namespace rz::platform {

// open(2) with close-on-exec added, tried again while it is interrupted (EINTR); `flags` and `mode`
// are open(2)'s, so O_NOFOLLOW is the caller's choice. A descriptor, or -1 with errno set.
int open_retrying(const char* path, int flags, unsigned mode = 0);

}  // namespace rz::platform
