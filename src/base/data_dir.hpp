#pragma once
// The per-user data directory and the names inside it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vocab/result.hpp"

namespace rz {

// Failure codes: no place for the data directory, and a data folder that cannot be made.
inline constexpr std::string_view kNoDataRoot = "no_data_root";
inline constexpr std::string_view kDataDir = "data-dir";
// A folder of the data directory belongs to another user: nothing in it is used or changed.
inline constexpr std::string_view kDataDirNotOwned = "data-dir-owner";

// Reads one environment variable; empty when it is unset or not valid Unicode.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment; values that are not valid UTF-8 count as unset.
std::optional<std::string> process_env(const char* name);

// The system's record of the user's local application data folder (platform/known_folder.hpp);
// none on POSIX.
using KnownFolderLookup = std::function<std::optional<std::filesystem::path>()>;

// The system's local application data folder joined with "RZQuillmoth" when it names one (Windows:
// the known folder, whatever LOCALAPPDATA says); else LOCALAPPDATA joined with "RZQuillmoth" when it
// is set and not blank after trimming (the value is used untrimmed); else HOME/.local/share/RZQuillmoth
// under the same rule; else kNoDataRoot.
[[nodiscard]] Result<std::filesystem::path> resolve_data_directory(const EnvLookup& env = process_env,
                                                                   const KnownFolderLookup& known = {});

struct DataPaths {
  std::filesystem::path root;
  std::filesystem::path device_dat;
  std::filesystem::path versions;
  std::filesystem::path downloads;
  std::filesystem::path data;
  std::filesystem::path state_json;
  std::filesystem::path state_bad;
  std::filesystem::path launcher_log;
  std::filesystem::path webapp_log;  // the web app's standard output and error
  std::filesystem::path launcher_lock;
  std::filesystem::path first_start_backup;
};

DataPaths data_paths(const std::filesystem::path& root);

// Creates the data directory and its "versions", "downloads" and "data" folders with any missing
// parents, each private to this user (0700, tightened when looser). Fails with kDataDirNotOwned when
// one of them belongs to another user (nothing in it is touched), kDataDir when one cannot be made.
[[nodiscard]] Status create_data_folders(const DataPaths& paths);

}  // namespace rz
