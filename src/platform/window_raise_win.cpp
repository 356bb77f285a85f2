#include <windows.h>

#include "platform/window_raise.hpp"

namespace rz::platform {

RaiseOutcome raise_window(NativeWindow window, std::uint32_t owner_pid) {
  if (window == 0 || owner_pid == 0) return RaiseOutcome::kNotOwned;
  const auto hwnd = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
  DWORD pid = 0;
  if (!::IsWindow(hwnd) || ::GetWindowThreadProcessId(hwnd, &pid) == 0 || pid != owner_pid) {
    return RaiseOutcome::kNotOwned;
  }
  if (::IsIconic(hwnd)) ::ShowWindowAsync(hwnd, SW_RESTORE);
  if (::SetForegroundWindow(hwnd)) return RaiseOutcome::kRaised;
  // The system refuses the foreground to a process the user is not working with; the taskbar button
  // flashes instead.
  constexpr UINT kFlashes = 3;
  FLASHWINFO flash{sizeof flash, hwnd, FLASHW_TRAY, kFlashes, 0};
  ::FlashWindowEx(&flash);
  return RaiseOutcome::kFlashed;
}

}  // namespace rz::platform
