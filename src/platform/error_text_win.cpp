#include <windows.h>

#include <string>

#include "platform/error_text.hpp"
#include "platform/win_text.hpp"

namespace rz::platform {

// The wide message converted here, not the C++ library's text: that one comes from the narrow call,
// in the ANSI code page, so a message in Russian or Thai would not be UTF-8.
std::string error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide(buffer != nullptr ? buffer : L"", length);
  if (buffer != nullptr) ::LocalFree(buffer);
  // The system's messages end with a line break.
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' '))
    wide.pop_back();
  std::string text = narrow(wide);
  return text.empty() ? "error " + std::to_string(code) : text;
}

}  // namespace rz::platform
