/*
 * Drives a LauncherLog against real files in temporary directories and compares the resulting
 * bytes with what is expected. Each test picks the starting state of the path (absent, planted,
 * near the size limit, folder missing), calls write, then reads the file back through the test
 * helpers. The last test shares one log between threads, so there the order of lines is open but
 * each line must be whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/launcher_log.hpp"
#include "support/files.hpp"
#include "support/planted_link.hpp"
#include "support/temp_dir.hpp"

namespace rz::core {
namespace {

TEST(LauncherLog, AppendsExactlyTheMessageAndALineFeed) {
  test::TempDir dir;
  LauncherLog log(dir / "launcher.log");
  log.write("check-start");
  log.write("running");
  EXPECT_EQ(test::read_file(dir / "launcher.log"), "check-start\nrunning\n");
}

TEST(LauncherLog, PlantedLinkIsReplacedAndTheFileIsPrivate) {
  for (const test::Plant kind : test::kPlants) {
    SCOPED_TRACE(test::plant_name(kind));
    test::TempDir dir;
    test::plant(kind, dir / "launcher.log", dir / "outside");
    LauncherLog log(dir / "launcher.log");
    log.write("check-start");
    EXPECT_EQ(test::read_file(dir / "outside"), "outside file, must stay as it is");
    EXPECT_EQ(test::read_file(dir / "launcher.log"), "check-start\n");
    EXPECT_TRUE(test::is_private_plain_file(dir / "launcher.log"));
  }
}

// The size that counts is the one found before the append. With 1,048,575 bytes present,
// "exit-clean" and its line feed add 11 and carry the file past 1 MiB, yet it still grows;
// rotation comes with the next write.
TEST(LauncherLog, RotatesAtOneMebibyteAndNotBefore) {
  struct Case {
    const char* name;
    std::size_t size;
    bool rotates;
  } cases[] = {
      {"one byte short grows", 1'048'575, false},
      {"exactly 1 MiB rotates", 1'048'576, true},
      {"beyond 1 MiB rotates", 1'048'576 + 300, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string before(c.size, 'x');
    test::write_file(dir / "launcher.log", before);
    LauncherLog log(dir / "launcher.log");
    log.write("exit-clean");
    EXPECT_EQ(test::read_file(dir / "launcher.log"),
              c.rotates ? "log-rotated\nexit-clean\n" : before + "exit-clean\n");
  }
}

TEST(LauncherLog, MissingDataDirectoryLosesTheLinesQuietly) {
  test::TempDir dir;
  LauncherLog log(dir / "absent" / "launcher.log");
  log.write("ui-start-failed");
  log.write("exit-clean");
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
  // The same handle works once the folder is there: nothing is kept open or remembered.
  std::filesystem::create_directories(dir / "absent");
  log.write("running");
  EXPECT_EQ(test::read_file(dir / "absent" / "launcher.log"), "running\n");
}

TEST(LauncherLog, ConcurrentWritersNeverMixLines) {
  test::TempDir dir;
  LauncherLog log(dir / "launcher.log");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&log, t] {
      // Each line is 7 + 1 + 200 = 208 characters, and the filler letter belongs to one writer, so
      // a foreign fragment shows up in the length or the letters.
      const std::string line = "writer-" + std::to_string(t) + std::string(200, static_cast<char>('a' + t));
      for (int i = 0; i < 200; ++i) log.write(line);
    });
  }
  for (auto& t : threads) t.join();
  const std::string text = test::read_file(dir / "launcher.log");
  std::size_t lines = 0;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    ASSERT_EQ(line.size(), 208u) << line;
    // From index 8 on, past "writer-" and the digit, the whole line must repeat its last
    // character.
    EXPECT_EQ(line.find_first_not_of(line[208 - 1], 8), std::string::npos) << line;
    ++lines;
    start = end + 1;
  }
  // 4 writers times 200 lines: none may be lost either.
  EXPECT_EQ(lines, 800u);
}

}  // namespace
}  // namespace rz::core
