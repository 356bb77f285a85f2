// The other process of the Windows raise tests: one plain top-level window with the caption given,
// shown and kept until the process is ended. (A message box would not do: Wine restores a minimized
// message box by itself, so a test could not see who restored it.)
//   raise_target_win CAPTION
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  const HWND window = ::CreateWindowExW(0, L"STATIC", argv[1], WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 320,
                                        200, nullptr, nullptr, nullptr, nullptr);
  if (window == nullptr) return 1;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  return 0;
}
