/*
 * Records the names already taken as bits of a mask, bit i for names_[i], so a repeated key is
 * refused like an unknown one.
 */
#include "base/strict_json.hpp"

namespace rz::json {

// Shifting 1u by 32 is undefined, hence the separate full mask; three names give 0b111.
FieldSet::FieldSet(std::initializer_list<std::string_view> names)
    : names_(names), all_(names.size() >= 32 ? 0xFFFFFFFFu : ((1u << names.size()) - 1u)) {}

int FieldSet::take(std::string_view key) {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == key) {
      const std::uint32_t bit = 1u << i;
      if ((taken_ & bit) != 0) return -1;
      taken_ |= bit;
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace rz::json
