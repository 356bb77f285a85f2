#pragma once
// parse_strict over nlohmann's SAX parser, for the strict_json back ends: the whole reader of the
// Windows build (which has no simdjson), and where the simdjson reader cannot give an answer of its
// own (an integer beyond 64 bits, which it refuses outright but the grammar allows).
#include <string_view>

#include "base/strict_json.hpp"

namespace rz::json {

// Exactly as parse_strict.
[[nodiscard]] Status parse_strict_sax(std::string_view text, StrictEvents& events);

}  // namespace rz::json
