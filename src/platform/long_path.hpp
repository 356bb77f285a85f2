#pragma once
// The forms of a path that the system's file calls take whatever the path's length.
//
// Windows refuses a plain path of 260 characters and more (a folder's at 248) unless the machine has
// long paths switched on; the \\?\ form has no such limit, but it is taken literally: no "/" as a
// separator, no "." or ".." components. Every absolute path the file seam (this layer) hands to a
// Win32 call goes through system_path(); code above it that calls std::filesystem on paths inside a
// package does the same. POSIX: both functions return the path as it is.
#include <filesystem>

namespace rz::platform {

// Windows: an absolute path in the \\?\ form: "C:\a\b" becomes "\\?\C:\a\b" and "\\server\share\a"
// becomes "\\?\UNC\server\share\a", with "/" turned into "\", repeated separators joined and "." and
// ".." resolved by the names alone (never through a link). A path already in a \\?\ or \\.\ form and
// a relative one (the system resolves it against the working folder) are returned as they are.
std::filesystem::path system_path(const std::filesystem::path& path);

// Windows: the working folder to give CreateProcessW: the plain form (without \\?\) when it is short
// enough for a working folder (below 258 characters), since programs that read their working folder
// expect that form; the \\?\ form past that, which only a machine with long paths switched on accepts.
std::filesystem::path working_folder_path(const std::filesystem::path& path);

}  // namespace rz::platform
