/*
 * Offers a warning to the installed presenter first, and writes it to standard error as one
 * "caption: text" line when there is none or it returns false.
 */
#include <atomic>
#include <string>

#include "platform/dialog.hpp"
#include "platform/process.hpp"

namespace rz::platform {
namespace {

std::atomic<DialogPresenter> g_presenter{nullptr};

void to_stderr(std::string_view caption, std::string_view text) {
  std::string line;
  line.reserve(caption.size() + text.size() + 3);
  line.append(caption).append(": ").append(text).push_back('\n');
  // Nothing to fall back on when standard error cannot be written either.
  (void)write_all(standard_error(), std::as_bytes(std::span(line.data(), line.size())));
}

}  // namespace

void set_dialog_presenter(DialogPresenter presenter) { g_presenter.store(presenter); }

void show_warning(std::string_view caption, std::string_view text) {
  // Loaded once, so that a removal on another thread cannot null the pointer between test and
  // call.
  if (auto* show = g_presenter.load(); show != nullptr && show(caption, text)) return;
  to_stderr(caption, text);
}

}  // namespace rz::platform
