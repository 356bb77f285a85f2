#pragma once
// The one place that names the JSON library. Include this only from .cpp files: it is a heavy header.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace rz {

using Json = nlohmann::json;
// Objects that keep their members in insertion order, for documents whose key order is fixed.
using OrderedJson = nlohmann::ordered_json;

// Parses a whole JSON text; empty on any syntax error (nothing throws).
std::optional<Json> parse_json(std::string_view text);

// Compact UTF-8 text; invalid UTF-8 inside strings is replaced rather than thrown on.
std::string to_compact(const Json& value);
std::string to_compact(const OrderedJson& value);

}  // namespace rz
