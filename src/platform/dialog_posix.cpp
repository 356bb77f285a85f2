#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/dialog.hpp"

namespace rz::platform {
namespace {

std::atomic<DialogPresenter> g_presenter{nullptr};

void to_stderr(std::string_view caption, std::string_view text) {
  std::string line;
  line.reserve(caption.size() + text.size() + 3);
  line.append(caption).append(": ").append(text).push_back('\n');
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(2, line.data() + done, line.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void set_dialog_presenter(DialogPresenter presenter) { g_presenter.store(presenter); }

void show_warning(std::string_view caption, std::string_view text) {
  if (auto* show = g_presenter.load(); show != nullptr && show(caption, text)) return;
  to_stderr(caption, text);
}

}  // namespace rz::platform
