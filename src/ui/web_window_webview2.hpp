#pragma once
// The Windows toolkit: a Win32 top-level window holding a WebView2 controller. This header names no
// Windows type; only web_window_webview2.cpp includes <windows.h> and the WebView2 declarations
// (web_window_webview2_com.hpp). docs/windows-window.md maps each WebWindow member to the WebView2
// calls that serve it.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "ui/web_window.hpp"

namespace rz::ui {

// The loader library that the installer puts beside the executable.
inline constexpr std::wstring_view kWebView2LoaderName = L"WebView2Loader.dll";

// What the WebView2 loader at an absolute path says about the runtime.
enum class WebView2Probe {
  kNoLoader,   // the file cannot be loaded as a library
  kNoExport,   // it has no GetAvailableCoreWebView2BrowserVersionString
  kNoRuntime,  // it answers that no runtime is installed
  kRuntime,    // it answers with the installed runtime's version
};

WebView2Probe probe_webview2(const std::filesystem::path& loader);

// How the backend's window is set up beyond WebWindowOptions.
struct WebView2Setup {
  // Dev tools and the engine's default context menu off, as in release builds (the status bar and
  // host objects are always off).
  bool locked_down = false;
  // Hands an https url to the system's browser; empty: the shell's default handler for it.
  std::function<void(const std::string& url)> open_in_browser;
};

// The setup of this build: locked down in release builds.
WebView2Setup default_webview2_setup();

// The backend: the engine counts as missing when the loader beside the executable is absent or finds
// no runtime.
WebWindowBackend webview2_backend(WebView2Setup setup = default_webview2_setup());

}  // namespace rz::ui
