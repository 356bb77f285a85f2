/*
 * Always answers nullopt, so a caller needs its own fallback.
 */
#include "platform/known_folder.hpp"

namespace rz::platform {

std::optional<std::filesystem::path> local_app_data_folder() { return std::nullopt; }

}  // namespace rz::platform
