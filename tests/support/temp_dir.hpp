#pragma once
// A fresh directory under the system temp folder, removed with everything in it when the object dies.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/random_hex.hpp"

namespace rz::test {

class TempDir {
 public:
  TempDir() : path_(std::filesystem::temp_directory_path() / ("rz-test-" + random_hex(6))) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace rz::test
