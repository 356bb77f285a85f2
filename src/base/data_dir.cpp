#include "base/data_dir.hpp"

#include <string_view>
#include <system_error>

#include "base/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/known_folder.hpp"
#include "platform/private_dir.hpp"

namespace rz {
namespace {

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

}  // namespace

std::optional<std::string> process_env(const char* name) {
  std::optional<std::string> text = platform::environment_variable(name);
  if (!text || !valid_utf8(*text)) return std::nullopt;
  return text;
}

Result<std::filesystem::path> resolve_data_directory(const EnvLookup& env, const KnownFolderLookup& known) {
  if (auto system = known ? known() : platform::local_app_data_folder(); system && !system->empty()) {
    return *system / "RZQuillmoth";
  }
  if (auto local = env("LOCALAPPDATA"); local && !is_blank(*local)) {
    return path_from_utf8(*local) / "RZQuillmoth";
  }
  if (auto home = env("HOME"); home && !is_blank(*home)) {
    return path_from_utf8(*home) / ".local" / "share" / "RZQuillmoth";
  }
  return fail(kNoDataRoot);
}

DataPaths data_paths(const std::filesystem::path& root) {
  return DataPaths{
      .root = root,
      .device_dat = root / "device.dat",
      .versions = root / "versions",
      .downloads = root / "downloads",
      .data = root / "data",
      .state_json = root / "state.json",
      .state_bad = root / "state.bad",
      .launcher_log = root / "launcher.log",
      .webapp_log = root / "webapp.log",
      .launcher_lock = root / "launcher.lock",
      .first_start_backup = root / "first-start-backup",
  };
}

Status create_data_folders(const DataPaths& paths) {
  for (const auto* dir : {&paths.root, &paths.versions, &paths.downloads, &paths.data}) {
    switch (platform::make_private_directory(*dir)) {
      case platform::PrivateDirOutcome::kReady:
        break;
      case platform::PrivateDirOutcome::kNotOurs:
        return fail(kDataDirNotOwned, dir->string());
      case platform::PrivateDirOutcome::kFailed:
        return fail(kDataDir, dir->string());
    }
  }
  return {};
}

}  // namespace rz
