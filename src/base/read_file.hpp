#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "base/padded_text.hpp"

namespace rz {

// The whole content of a regular file; empty when it is missing, not a regular file (a directory, a
// device) or cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// The same, read straight into a PaddedText (for a parser that reads it in place) with `front`
// before it (see PaddedText).
std::optional<PaddedText> read_padded_file(const std::filesystem::path& path, std::string_view front = {});

}  // namespace rz
