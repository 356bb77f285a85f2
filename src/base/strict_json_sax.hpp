#pragma once
// parse_strict over nlohmann's SAX parser, for the simdjson back end where it cannot give an answer
// of its own (an integer beyond 64 bits, which simdjson refuses outright but the grammar allows).
#include <string_view>

#include "base/strict_json.hpp"

namespace rz::json {

// Exactly as parse_strict.
[[nodiscard]] Status parse_strict_sax(std::string_view text, StrictEvents& events);

}  // namespace rz::json
