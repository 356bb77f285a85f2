/*
 * Reads a variable from the wide environment in two calls, one for the size and one for the value,
 * then converts it to UTF-8 in the same two steps.
 */
#include <windows.h>

#include "platform/environment.hpp"
#include "platform/win_text.hpp"

namespace rz::platform {

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = widen(name);
  ::SetLastError(ERROR_SUCCESS);
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // size counts the terminating null and length does not: for "abc" they are 4 and 3.
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  if (length >= size) return std::nullopt;  // changed by another thread meanwhile
  value.resize(length);
  // Strictly: a lone surrogate, which the wide environment may hold, is no text.
  const int bytes = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(),
                                          static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  // The conversion also returns 0 for an empty input, so length tells an empty value from a lone
  // surrogate.
  if (bytes <= 0) return length == 0 ? std::optional<std::string>(std::string()) : std::nullopt;
  std::string text(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(), static_cast<int>(length), text.data(),
                        bytes, nullptr, nullptr);
  return text;
}

}  // namespace rz::platform
