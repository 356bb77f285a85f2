/*
 * Checks how the data directory is chosen, how a variable is read from the process environment and
 * which paths are derived from the directory. The choice is tested from a table: each row supplies
 * its own variables through env_of and its own system folder through a lambda, so the machine's
 * real settings play no part. The name test only compares paths and needs no folder on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/data_dir.hpp"
#include "support/test_helpers.hpp"

namespace rz {
namespace {

// The map is captured by copy, so the lookup stays valid after the argument is gone.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The order is system folder, LOCALAPPDATA, then HOME with ".local/share" added. Blankness only
// decides whether a value is skipped; a value that is used keeps its spaces, so " /l" gives "
// /l/RZQuillmoth".
TEST(DataDirectory, ResolvesFromTheSystemsFolderThenLocalAppDataThenHome) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> vars;
    const char* expected;                 // nullptr: kNoDataRoot
    const char* system_folder = nullptr;  // the system's local application data folder, if it names one
  } cases[] = {
      {"the system's folder wins", {{"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}, "/k/RZQuillmoth", "/k"},
      {"the system's folder without any variable", {}, "/k/RZQuillmoth", "/k"},
      {"an empty system folder counts as none", {{"LOCALAPPDATA", "/l"}}, "/l/RZQuillmoth", ""},
      {"local app data wins", {{"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}, "/l/RZQuillmoth"},
      {"value used untrimmed", {{"LOCALAPPDATA", " /l"}}, " /l/RZQuillmoth"},
      {"spaces fall through to HOME",
       {{"LOCALAPPDATA", "   "}, {"HOME", "/h"}},
       "/h/.local/share/RZQuillmoth"},
      {"empty falls through to HOME", {{"LOCALAPPDATA", ""}, {"HOME", "/h"}}, "/h/.local/share/RZQuillmoth"},
      {"blank local and no HOME", {{"LOCALAPPDATA", " \t"}}, nullptr},
      {"blank HOME", {{"HOME", "  "}}, nullptr},
      {"Unicode spaces are blank too",
       {{"LOCALAPPDATA", "\u00a0\u3000"}, {"HOME", "/h"}},
       "/h/.local/share/RZQuillmoth"},
      {"neither set", {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Null and "" are different cases: null gives no folder at all, "" gives an empty path, which
    // the resolver has to pass over as well.
    const KnownFolderLookup system = [&c]() -> std::optional<std::filesystem::path> {
      if (c.system_folder == nullptr) return std::nullopt;
      return std::filesystem::path(c.system_folder);
    };
    auto dir = resolve_data_directory(env_of(c.vars), system);
    if (c.expected == nullptr) {
      // ASSERT rather than EXPECT, because error() may only be read when the result holds no
      // value.
      ASSERT_FALSE(dir);
      EXPECT_EQ(dir.error().code, kNoDataRoot);
    } else {
      ASSERT_TRUE(dir);
      // Compared as paths: the folder separator is the system's.
      EXPECT_EQ(*dir, std::filesystem::path(c.expected));
    }
  }
}

// What is not UTF-8 counts as unset: data_dir_posix_test.cpp (bytes), data_dir_win_test.cpp (a lone
// surrogate).
TEST(DataDirectory, Utf8ValuesAreReadAsTheyAre) {
  // The last two bytes are one well-formed two-byte character, so the value has to come back byte
  // for byte.
  const test::ScopedEnv good("RZ_TEST_UTF8", "caf\xc3\xa9");
  EXPECT_EQ(process_env("RZ_TEST_UTF8"), "caf\xc3\xa9");
}

TEST(DataDirectory, NamesTheFilesOfTheDataDirectory) {
  const DataPaths p = data_paths("/d");
  EXPECT_EQ(p.device_dat, "/d/device.dat");
  EXPECT_EQ(p.versions, "/d/versions");
  EXPECT_EQ(p.downloads, "/d/downloads");
  EXPECT_EQ(p.data, "/d/data");
  EXPECT_EQ(p.state_json, "/d/state.json");
  EXPECT_EQ(p.state_bad, "/d/state.bad");
  EXPECT_EQ(p.launcher_log, "/d/launcher.log");
  EXPECT_EQ(p.webapp_log, "/d/webapp.log");
  EXPECT_EQ(p.launcher_lock, "/d/launcher.lock");
}

}  // namespace
}  // namespace rz
