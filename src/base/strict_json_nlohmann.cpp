// The Windows build's parse_strict: nlohmann's SAX parser alone.
#include "base/strict_json.hpp"
#include "base/strict_json_sax.hpp"

namespace rz::json {

Status parse_strict(std::string_view text, StrictEvents& events) { return parse_strict_sax(text, events); }

Status parse_strict(const PaddedText& text, StrictEvents& events) {
  return parse_strict_sax(text.view(), events);
}

}  // namespace rz::json
