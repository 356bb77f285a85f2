#include <windows.h>

#include <cstdlib>
#include <string>

#include "support/test_helpers.hpp"

namespace rz::test {
namespace {

std::wstring wide_of(const char* utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<std::size_t>(n) : 1, L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8, -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

}  // namespace

// The value is UTF-8, as the launcher reads the environment; an empty value removes the variable.
// getenv and the wide calls see the change at once.
void set_env(const char* name, const char* value) {
  _wputenv_s(wide_of(name).c_str(), wide_of(value != nullptr ? value : "").c_str());
}

}  // namespace rz::test
