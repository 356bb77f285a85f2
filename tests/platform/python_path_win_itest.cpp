// Finding Python the Windows way, against folders with planted files: the Python launcher in the
// Windows folder first, then python.exe on PATH but never the Store's alias under WindowsApps.
#include "platform/python_path.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

TEST(PythonPath, TheLauncherFirstThenPythonOnPathButNotTheStoreAlias) {
  test::TempDir root;
  const fs::path windows = root / "Windows";
  const fs::path store = root / "Users/user/AppData/Local/Microsoft/WindowsApps";
  const fs::path installed = root / "Python312";
  for (const fs::path& file : {store / "python.exe", installed / "python.exe"}) {
    fs::create_directories(file.parent_path());
    test::write_file(file, "MZ");
  }
  fs::create_directories(windows);
  const std::string store_then_installed = utf8(store) + ";" + utf8(installed);

  const struct {
    const char* name;
    bool launcher;     // py.exe planted in the Windows folder
    std::string path;  // PATH
    std::optional<fs::path> program;
    std::vector<std::string> args;
  } cases[] = {
      {"the launcher", true, store_then_installed, windows / "py.exe", {"-3"}},
      {"python.exe after the Store's alias", false, store_then_installed, installed / "python.exe", {}},
      {"the Store's alias in another case",
       false,
       utf8(root / "x/windowsapps") + ";" + utf8(installed),
       installed / "python.exe",
       {}},
      {"only the Store's alias", false, utf8(store), std::nullopt, {}},
      {"a relative entry", false, "Python312", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.launcher) {
      test::write_file(windows / "py.exe", "MZ");
    } else {
      fs::remove(windows / "py.exe");
    }
    const PythonLookup lookup = find_python_in(windows, c.path);
    EXPECT_THAT(lookup.looked_for, HasSubstr("py.exe"));
    EXPECT_THAT(lookup.looked_for, HasSubstr("WindowsApps"));
    if (!c.program) {
      EXPECT_FALSE(lookup.found);
      continue;
    }
    ASSERT_TRUE(lookup.found);
    EXPECT_TRUE(fs::equivalent(lookup.found->program, *c.program)) << utf8(lookup.found->program);
    EXPECT_EQ(lookup.found->args, c.args);
    EXPECT_EQ(lookup.found->environment,
              (std::vector<std::pair<std::string, std::string>>{{"PYTHONUTF8", "1"}}));
  }
}

}  // namespace
}  // namespace rz::platform
