#include "base/data_dir.hpp"

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace rz {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_blank(std::string_view text) {
  for (char c : text) {
    if (!is_space(c)) return false;
  }
  return true;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra = 0;
    char32_t cp = 0;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xe0) == 0xc0) { extra = 1; cp = c & 0x1f; }
    else if ((c & 0xf0) == 0xe0) { extra = 2; cp = c & 0x0f; }
    else if ((c & 0xf8) == 0xf0) { extra = 3; cp = c & 0x07; }
    else return false;
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3f);
    }
    static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

Result<std::filesystem::path> resolve_data_directory(const EnvLookup& env) {
  if (auto local = env("LOCALAPPDATA"); local && !is_blank(*local)) {
    return std::filesystem::path(*local) / "RZQuillmoth";
  }
  if (auto home = env("HOME"); home && !is_blank(*home)) {
    return std::filesystem::path(*home) / ".local" / "share" / "RZQuillmoth";
  }
  return fail("no_data_root");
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
      .launcher_lock = root / "launcher.lock",
      .first_start_backup = root / "first-start-backup",
  };
}

Status create_data_folders(const DataPaths& paths) {
  for (const auto* dir : {&paths.root, &paths.versions, &paths.downloads, &paths.data}) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec || !std::filesystem::is_directory(*dir, ec)) return fail("data-dir", dir->string());
  }
  return {};
}

}  // namespace rz
