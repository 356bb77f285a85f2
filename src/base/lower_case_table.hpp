#pragma once
// The full lower-case mapping computed from tables that the build generates from the Unicode
// character database (src/base/lower_case_table.py), for systems without a Unicode library that
// offers it. It follows the same rules as unicode::to_lower_full: the root locale, the one-to-many
// mappings and the final sigma.
#include <optional>
#include <string>
#include <string_view>

namespace rz::unicode {

// The lower-case form of UTF-8 `text`; empty when it is not well-formed UTF-8.
std::optional<std::string> to_lower_full_from_table(std::string_view text);

// The Unicode version of the database the tables were generated from ("15.0.0").
std::string_view lower_case_table_version();

}  // namespace rz::unicode
