/*
 * Answers the same questions through std::filesystem, using symlink_status so that links are not
 * followed.
 */
#include "support/planted_link.hpp"

namespace rz::test {

const std::vector<Plant> kPlants = {Plant::kHardLink};

bool is_private_plain_file(const std::filesystem::path& path) {
  std::error_code error;
  // A failed status query yields a non-regular type, so error matters only for the link count.
  return std::filesystem::symlink_status(path, error).type() == std::filesystem::file_type::regular &&
         std::filesystem::hard_link_count(path, error) == 1 && !error;
}

unsigned mode_of(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::symlink_status(path, error);
  return error ? 0u : static_cast<unsigned>(status.permissions() & std::filesystem::perms::mask);
}

}  // namespace rz::test
