#include <windows.h>

#include <atomic>
#include <string>

#include "platform/dialog.hpp"
#include "platform/win_text.hpp"

namespace rz::platform {
namespace {

// Kept for the same calls as on POSIX; Windows always has its own message box, so it is not used.
std::atomic<DialogPresenter> g_presenter{nullptr};

}  // namespace

void set_dialog_presenter(DialogPresenter presenter) { g_presenter.store(presenter); }

void show_warning(std::string_view caption, std::string_view text) {
  ::MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace rz::platform
