#pragma once
// Loading a shared library of this program's own, one that ships beside its executable, and finding
// one of its entry points.
//
// Only an absolute path is accepted, so the dynamic loader never searches for it (not
// LD_LIBRARY_PATH, not the current folder, not the run path): whoever can plant a library there can
// already replace the executable. The library must be a regular file that nobody but its owner (us or
// root) may change. It stays loaded until the process ends.
//
// POSIX only (dlopen with RTLD_NOW | RTLD_LOCAL); the Windows build links its toolkit statically.
#include <filesystem>
#include <string_view>

#include "vocab/result.hpp"

namespace rz::platform {

// The library could not be loaded, or it lacks the entry point asked for.
inline constexpr std::string_view kLibraryLoad = "library-load";

// Loads the library at `absolute_path` (once; later calls reuse it) and returns the address of its
// symbol `entry`; fails with kLibraryLoad (the loader's message as detail).
[[nodiscard]] Result<void*> load_own_library_entry(const std::filesystem::path& absolute_path,
                                                   const char* entry);

}  // namespace rz::platform
