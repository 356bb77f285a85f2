#include "platform/protect.hpp"

namespace rz::platform {

std::filesystem::path protect_key_path(const ProtectScope& scope) {
  if (scope.config_home.empty()) return {};
  return scope.config_home / "RZQuillmoth" / "protect.key";
}

Result<std::vector<std::uint8_t>> protect(std::string_view data, const ProtectScope& scope) {
  return protect(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()), scope);
}

}  // namespace rz::platform
