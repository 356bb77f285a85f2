#pragma once
// The header names that the system's HTTP backend puts on a service POST, in the order sent: the
// client's own (Origin, Content-Type, Range when asked) and what the backend adds by itself. libcurl
// adds Host and Content-Length only; WinHTTP also adds Connection and orders them its own way
// (sent_headers_posix.cpp, sent_headers_win.cpp).
#include <string>
#include <vector>

namespace rz::test {

std::vector<std::string> sent_header_names(bool with_range);

}  // namespace rz::test
