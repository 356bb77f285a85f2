#include "ui/web_window_webview2.hpp"

#include <windows.h>

#include <objbase.h>

#include <string>

#include "ui/toolkit.hpp"

namespace rz::ui {
namespace {

// The loader's export; the version string is freed with CoTaskMemFree.
using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

class Library {
 public:
  explicit Library(const std::filesystem::path& path)
      // Only the file named: its dependencies come from the system folder, never the current one.
      : module_(LoadLibraryExW(path.c_str(), nullptr,
                               LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32)) {}
  ~Library() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  HMODULE get() const { return module_; }

 private:
  HMODULE module_;
};

std::filesystem::path executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return std::filesystem::path(path).parent_path();
    }
    path.resize(path.size() * 2);
  }
}

bool engine_beside_executable() {
  const std::filesystem::path folder = executable_folder();
  return !folder.empty() && probe_webview2(folder / kWebView2LoaderName) == WebView2Probe::kRuntime;
}

}  // namespace

WebView2Probe probe_webview2(const std::filesystem::path& loader) {
  // A bare name would be searched for; only the file meant is loaded.
  if (!loader.is_absolute()) return WebView2Probe::kNoLoader;
  const Library library(loader);
  if (library.get() == nullptr) return WebView2Probe::kNoLoader;
  const auto get_version = reinterpret_cast<GetVersionFn>(
      reinterpret_cast<void*>(GetProcAddress(library.get(), "GetAvailableCoreWebView2BrowserVersionString")));
  if (get_version == nullptr) return WebView2Probe::kNoExport;
  LPWSTR version = nullptr;
  // No folder: the runtime installed for the machine or the user, as the embedding would use.
  const HRESULT result = get_version(nullptr, &version);
  const bool found = SUCCEEDED(result) && version != nullptr && version[0] != L'\0';
  if (version != nullptr) CoTaskMemFree(version);
  return found ? WebView2Probe::kRuntime : WebView2Probe::kNoRuntime;
}

WebWindowBackend webview2_backend() {
  WebWindowBackend backend;
  backend.engine_available = &engine_beside_executable;
  backend.create = [](const WebWindowOptions&, WebWindowEvents&) -> Result<std::unique_ptr<WebWindow>> {
    return fail(kWebviewCreate, "the WebView2 embedding is not part of this build");
  };
  return backend;
}

WebWindowBackend toolkit_backend() { return webview2_backend(); }

void install_toolkit_dialogs() {}

std::optional<std::string> toolkit_display_problem() { return std::nullopt; }

}  // namespace rz::ui
