#pragma once
// Small file helpers for tests.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace rz::test {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Every regular file below `dir`, as paths relative to it; empty when `dir` is missing.
inline std::vector<std::string> files_below(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) out.push_back(std::filesystem::relative(it->path(), dir).string());
  }
  return out;
}

// The whole file; empty when it cannot be opened, or when reading it fails (the C++ library throws
// then, as for a /proc file of a process that ends between the open and the read).
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

// Makes a symbolic link to `target`; false only where the system's C++ library cannot make links
// at all (MinGW's libstdc++ answers "function not implemented"), so that a test can leave out the
// cases that need one there. Any other failure throws, as the plain call would.
inline bool try_create_symlink(const std::filesystem::path& target, const std::filesystem::path& link,
                               bool directory) {
  std::error_code ec;
  if (directory) {
    std::filesystem::create_directory_symlink(target, link, ec);
  } else {
    std::filesystem::create_symlink(target, link, ec);
  }
  if (ec == std::errc::function_not_supported) return false;
  if (ec) throw std::filesystem::filesystem_error("cannot create symlink", target, link, ec);
  return true;
}

}  // namespace rz::test
