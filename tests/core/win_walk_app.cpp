// The packaged app of the Windows walk under Wine (there is no Windows Python there): serves
// "/health", "/" and "/api/rz/jobs/busy" on RZ_APP_PORT until it is stopped, and ends when its
// standard input, if that is a pipe, reaches its end. The launcher gives its apps no input (the
// null device), so under the launcher it serves until the launcher stops it.
//   win-walk-app.exe --close-window   posts WM_CLOSE to the launcher's window (the walk's last step)
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/plain_http_server.hpp"

namespace {

// The class of the launcher's web window (src/ui/web_window_webview2.cpp).
constexpr wchar_t kWindowClass[] = L"RzQuillmothWebWindow";

rz::test::HttpReply serve(const std::string& head) {
  const std::size_t space = head.find(' ');
  const std::string path = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
  rz::test::HttpReply reply;
  if (path == "/health") {
    reply.body = "ok";
  } else if (path == "/api/rz/jobs/busy") {
    reply.extra_headers = "Content-Type: application/json\r\n";
    reply.body = "{\"busy\":0}";
  } else if (path == "/") {
    reply.extra_headers = "Content-Type: text/html; charset=utf-8\r\n";
    reply.body = "<!doctype html><title>walk app</title><h1>walk app</h1>";
  } else {
    reply.status = 404;
    reply.body = "";
  }
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--close-window") == 0) {
    HWND window = FindWindowW(kWindowClass, nullptr);
    if (window == nullptr) return 2;
    return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 3;
  }
  const char* port_text = std::getenv("RZ_APP_PORT");
  const long port = port_text != nullptr ? std::strtol(port_text, nullptr, 10) : 0;
  if (port <= 0 || port > 65535) return 4;
  rz::test::PlainHttpServer server(serve, static_cast<std::uint16_t>(port));
  if (!server.valid()) return 5;
  std::printf("serving on %ld\n", port);
  std::fflush(stdout);
  if (GetFileType(GetStdHandle(STD_INPUT_HANDLE)) == FILE_TYPE_PIPE) {
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
  }
  while (true) Sleep(INFINITE);
}
