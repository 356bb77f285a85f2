#pragma once
// The per-user data directory and the names inside it.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace rz {

// Reads one environment variable; empty when it is unset or not valid Unicode.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment; values that are not valid UTF-8 count as unset.
std::optional<std::string> process_env(const char* name);

// LOCALAPPDATA joined with "RZQuillmoth" when it is set and not blank after trimming (the value is
// used untrimmed); else HOME/.local/share/RZQuillmoth under the same rule; else "no_data_root".
[[nodiscard]] Result<std::filesystem::path> resolve_data_directory(const EnvLookup& env = process_env);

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

inline constexpr std::string_view kDataDirFailed = "data-dir";
inline constexpr std::string_view kDataDirNotOwned = "data-dir-owner";

// Creates the data directory and its "versions", "downloads" and "data" folders with any missing
// parents, each private to this user (0700, tightened when looser). Fails with "data-dir-owner" when
// one of them belongs to another user (nothing in it is touched), "data-dir" when one cannot be made.
[[nodiscard]] Status create_data_folders(const DataPaths& paths);

}  // namespace rz
