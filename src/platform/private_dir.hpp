#pragma once
// The launcher's folders and files are for this user alone: folders 0700, files 0600, and a folder
// that belongs to someone else is not used at all (whoever owns it could swap anything inside).
// POSIX: mkdir/chmod/stat and umask(2). Windows: the folder gets a protected access list granting
// this user, SYSTEM and the Administrators (as Windows' own profile folders have), inherited by
// everything inside; the owner check compares the owner SID with the user's. The user's local
// application data folder itself is never changed.
#include <filesystem>
#include <string>

namespace rz::platform {

enum class PrivateDirOutcome {
  kReady,    // exists now, is a folder of ours, mode 0700
  kNotOurs,  // exists but belongs to another user: not touched
  kFailed,   // cannot be made, is not a folder, or cannot be tightened
};

// Makes `dir` with any missing parents (new ones 0700); an existing folder of ours is tightened to
// 0700. A symbolic link to a folder counts as the folder it names.
[[nodiscard]] PrivateDirOutcome make_private_directory(const std::filesystem::path& dir);

// The access the folders get, as text: POSIX "0700"; Windows the SDDL of the access list that
// make_private_directory() gives (written out from the descriptor it builds).
std::string private_folder_access_text();

// From now on, files and folders this process (and any child it starts) creates are for this user
// only, whatever mode the creating code asks for: the web engine's cookie store and cache included.
void make_new_files_private();

}  // namespace rz::platform
