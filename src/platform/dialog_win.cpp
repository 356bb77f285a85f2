#include <windows.h>

#include <atomic>
#include <string>

#include "platform/dialog.hpp"

namespace rz::platform {
namespace {

// Kept for the same calls as on POSIX; Windows always has its own message box, so it is not used.
std::atomic<DialogPresenter> g_presenter{nullptr};

std::wstring widen(std::string_view text) {
  std::wstring wide;
  const int length =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length > 0) {
    wide.resize(static_cast<std::size_t>(length));
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  }
  return wide;
}

}  // namespace

void set_dialog_presenter(DialogPresenter presenter) { g_presenter.store(presenter); }

void show_warning(std::string_view caption, std::string_view text) {
  ::MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(), MB_OK | MB_ICONWARNING);
}

}  // namespace rz::platform
