// The WebView2 engine detection against real loader files: the loader that the npm package "webview"
// ships (whose runtime is not installed here), a system library without the loader's export, and a
// missing file.
#include "ui/web_window_webview2.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace rz::ui {
namespace {

TEST(WebView2Detection, LoaderFilesAreProbedForTheirRuntime) {
  namespace fs = std::filesystem;
  const fs::path source = fs::absolute(RZ_TEST_SOURCE_DIR);
  const fs::path npm_loader = source / "node_modules/webview/bin/windows-amd64/WebView2Loader.dll";
  ASSERT_TRUE(fs::exists(npm_loader)) << "run scripts/setup: " << npm_loader.string();
  const char* system_root = std::getenv("SystemRoot");
  ASSERT_NE(system_root, nullptr);
  struct Case {
    const char* name;
    fs::path loader;
    WebView2Probe expected;
  } cases[] = {
      {"the loader, no runtime installed", npm_loader, WebView2Probe::kNoRuntime},
      {"a library without the export", fs::path(system_root) / "system32" / "version.dll", WebView2Probe::kNoExport},
      {"no file", source / "no-such-loader.dll", WebView2Probe::kNoLoader},
      {"a bare name, never searched for", fs::path(kWebView2LoaderName), WebView2Probe::kNoLoader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(probe_webview2(c.loader), c.expected);
  }
}

TEST(WebView2Detection, BackendReportsTheEngineMissingWithoutALoaderBesideTheTest) {
  // The test executable has no WebView2Loader.dll beside it.
  const WebWindowBackend backend = webview2_backend();
  ASSERT_TRUE(backend.engine_available);
  EXPECT_FALSE(backend.engine_available());
}

}  // namespace
}  // namespace rz::ui
