#pragma once
// Text for the wide Windows calls, shared by the platform's own Windows files only: UTF-8 made into
// the UTF-16 the API takes and back, and a command line that the child's C runtime splits back into the
// arguments given.
#include <string>
#include <string_view>

namespace rz::platform {

// UTF-8 as UTF-16.
std::wstring widen(std::string_view text);

// UTF-16 as UTF-8.
std::string narrow(std::wstring_view text);

// Appends one argument so that the child's C runtime (CommandLineToArgvW rules) reads it back
// unchanged: quoted when it is empty or holds a space, tab or quote; backslashes doubled only where
// they precede a quote.
void append_argument(std::wstring& line, const std::wstring& arg);

}  // namespace rz::platform
