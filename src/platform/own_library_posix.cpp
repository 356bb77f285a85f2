/*
 * Checks a library file's path, type, owner and write bits before the dynamic loader runs any of
 * its code, then looks up one symbol in it. Each failed step returns at once with its own detail.
 */
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/own_library.hpp"

namespace rz::platform {

Result<void*> load_own_library_entry(const std::filesystem::path& absolute_path, const char* entry) {
  if (!absolute_path.is_absolute()) return fail(kLibraryLoad, "not an absolute path");
  struct stat info {};
  // stat follows a symbolic link, so the checks below apply to the file it names.
  if (::stat(absolute_path.c_str(), &info) != 0)
    return fail(kLibraryLoad, "missing: " + absolute_path.string());
  const bool trusted_owner = info.st_uid == 0 || info.st_uid == ::geteuid();
  if (!S_ISREG(info.st_mode) || !trusted_owner || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(kLibraryLoad, "not a file only its owner can change: " + absolute_path.string());
  // A path with a slash is opened as it is; the library's own dependencies are found as the
  // executable's are.
  void* handle = ::dlopen(absolute_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror clears the message as it hands it over, so it is called once.
    const char* why = ::dlerror();
    return fail(kLibraryLoad, why != nullptr ? why : absolute_path.string());
  }
  void* address = ::dlsym(handle, entry);
  if (address == nullptr) return fail(kLibraryLoad, std::string("no entry point ") + entry);
  return address;
}

}  // namespace rz::platform
