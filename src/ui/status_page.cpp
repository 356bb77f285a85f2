#include "ui/status_page.hpp"

#include <cstddef>

#include "base/base64.hpp"

namespace rz::ui {
namespace assets {
// Defined in the source generated at build time (src/ui/embed_assets.cmake).
extern const unsigned char kStatusPageBytes[];
extern const std::size_t kStatusPageBytes_size;
extern const unsigned char kKanitFontBytes[];
extern const std::size_t kKanitFontBytes_size;
}  // namespace assets

namespace {
constexpr std::string_view kFontPlaceholder = "__KANIT__";
}  // namespace

std::string_view status_page_template() {
  return {reinterpret_cast<const char*>(assets::kStatusPageBytes), assets::kStatusPageBytes_size};
}

std::span<const std::uint8_t> kanit_font_ttf() {
  return {assets::kKanitFontBytes, assets::kKanitFontBytes_size};
}

const std::string& status_page_html() {
  // Built once on first use (thread-safe static initialisation) and served as is afterwards. Never
  // destroyed, so a detached server thread may read it until the process is gone.
  static const std::string* const page = new std::string([] {
    const std::string font = base64_encode(kanit_font_ttf());
    const std::string_view source = status_page_template();
    std::string out;
    out.reserve(source.size() + font.size());
    std::size_t from = 0;
    for (;;) {
      const std::size_t at = source.find(kFontPlaceholder, from);
      if (at == std::string_view::npos) break;
      out.append(source.substr(from, at - from));
      out.append(font);
      from = at + kFontPlaceholder.size();
    }
    out.append(source.substr(from));
    return out;
  }());
  return *page;
}

}  // namespace rz::ui
