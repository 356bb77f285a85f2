#pragma once
// The Windows toolkit: a Win32 window holding a WebView2 control. This header names no Windows type;
// only web_window_webview2.cpp includes <windows.h>.
//
// Built so far: the engine detection. The embedding itself needs the WebView2 SDK's header, which
// this build does not have; docs/windows-window.md maps each WebWindow method to the WebView2 call
// that serves it. Until it is built, create() fails with kWebviewCreate.
#include <filesystem>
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

// The backend: the engine counts as missing when the loader beside the executable is absent or finds
// no runtime.
WebWindowBackend webview2_backend();

}  // namespace rz::ui
