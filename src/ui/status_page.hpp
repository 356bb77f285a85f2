#pragma once
// The status page and its font, embedded in the executable when it is built.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rz::ui {

// The page template as embedded (it holds the placeholder "__KANIT__").
std::string_view status_page_template();
// The embedded Kanit Regular TrueType font.
std::span<const std::uint8_t> kanit_font_ttf();
// The page as served: the template with every "__KANIT__" replaced by the font's standard Base64.
// Built once and kept.
const std::string& status_page_html();

}  // namespace rz::ui
