// Windows only: the system's error texts reach logs and failure details as UTF-8 whatever the user's
// language. CTest runs this file with a Russian locale (windows_tests.cmake), which Wine takes for the
// user's language; its messages are then not ASCII, and the ANSI code page's form of them is not UTF-8.
#include <windows.h>
#include <winsock2.h>

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.hpp"
#include "fs_ops/rename_with_retry.hpp"
#include "platform/error_text.hpp"
#include "platform/files.hpp"
#include "support/fake_clock.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

// The system's own wide message for `code`, without its line break.
std::wstring system_message(DWORD code) {
  wchar_t buffer[1024];
  DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                             buffer, 1024, nullptr);
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n' || buffer[n - 1] == L' ')) --n;
  return std::wstring(buffer, n);
}

std::wstring wide_of(const std::string& utf8) {
  std::wstring out(utf8.size(), L'\0');
  const int n =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                            out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

bool has_non_ascii(const std::wstring& text) {
  for (const wchar_t c : text) {
    if (c > 0x7f) return true;
  }
  return false;
}

TEST(ErrorTextWin, SystemMessagesAreUtf8InTheUsersLanguage) {
  if (!has_non_ascii(system_message(ERROR_FILE_NOT_FOUND))) {
    GTEST_SKIP() << "the system's messages are ASCII in this language; nothing to convert";
  }
  for (const DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED}, DWORD{WSAECONNREFUSED}}) {
    SCOPED_TRACE(code);
    const std::string text = error_text(static_cast<int>(code));
    EXPECT_TRUE(valid_utf8(text));
    EXPECT_EQ(wide_of(text), system_message(code)) << "the whole message, without its line break";
    EXPECT_EQ((FileError{static_cast<int>(code), false}.message()), text);
  }
  // A number the system has no message for still gets a text.
  EXPECT_EQ(error_text(0x2fffffff), "error 805306367");
}

TEST(ErrorTextWin, AFailedRenameNamesAThaiFileInUtf8) {
  test::TempDir dir;
  const std::filesystem::path thai = dir.path() / L"\u0E44\u0E1F\u0E25\u0E4C.txt";  // "file" in Thai
  test::FakeClock clock;
  const Status renamed = fs_ops::rename_with_retry(thai, dir / "to", clock);
  ASSERT_FALSE(renamed);
  const std::string& detail = renamed.error().detail;
  EXPECT_TRUE(valid_utf8(detail)) << detail;
  EXPECT_NE(detail.find("\xE0\xB9\x84\xE0\xB8\x9F\xE0\xB8\xA5\xE0\xB9\x8C.txt"), std::string::npos) << detail;
  EXPECT_NE(detail.find(error_text(ERROR_FILE_NOT_FOUND)), std::string::npos) << detail;
}

}  // namespace
}  // namespace rz::platform
