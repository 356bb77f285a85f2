#pragma once
// The window process's start-ups that end without a window, one table for the window tests of both
// toolkits (window_process_wtest.cpp on GTK, app_window_webview2_itest.cpp on the Windows window):
// what the launcher writes on the window's standard input, and whether frame "M" comes back.
#include <cstdint>
#include <string>
#include <vector>

namespace rz::test {

struct WindowStartCase {
  const char* name;
  std::string input;
  bool missing_engine;  // the host is told that the web engine is missing
  bool frame_m;
};

// `gone_pid` is a process id that has just ended.
inline std::vector<WindowStartCase> window_start_cases(std::uint32_t gone_pid) {
  const std::string ok_line = R"({"url":"http://127.0.0.1:80/","pairing":null,"launcher_pid":0})";
  return {
      {"no input", "", false, false},
      {"first url not allowed",
       R"({"url":"http://127.0.0.1:0/","pairing":null,"launcher_pid":0})"
       "\n",
       false, false},
      {"invalid JSON", "{\"url\":\n", false, false},
      {"line without LF", ok_line, false, false},
      {"launcher already gone",
       R"({"url":"http://127.0.0.1:80/","pairing":null,"launcher_pid":)" + std::to_string(gone_pid) + "}\n",
       false, false},
      {"web engine missing", ok_line + "\n", true, true},
  };
}

}  // namespace rz::test
