// POSIX only: the launcher's file writer on real files. Planted links at the name are taken away,
// never written through; new files are private; descriptors do not reach child processes.
#include "platform/file_io.hpp"
#include "platform/file_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "support/files.hpp"
#include "support/planted_link.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

using test::Plant;

// The umask belongs to the whole process. umask() returns the mask it replaces, so the constructor
// keeps that value and the destructor puts it back for whatever runs next in this process.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(FileWriter, PlantedEntriesAreReplacedAndTheOutsideFileIsUntouched) {
  test::TempDir dir;
  const std::string outside_text = "outside file, must stay as it is";
  // Each mode would harm a linked file in its own way: truncating would empty it, appending would
  // add "mine" to its end.
  for (const WriteMode mode : {WriteMode::kTruncate, WriteMode::kAppend}) {
    for (const Plant kind : test::kPlants) {
      SCOPED_TRACE(std::string(test::plant_name(kind)) +
                   (mode == WriteMode::kAppend ? ", append" : ", truncate"));
      // From the second round on, the name is already taken by the file the round before wrote.
      test::plant(kind, dir / "name", dir / "outside", outside_text);
      auto writer = FileWriter::open(dir / "name", mode);
      ASSERT_TRUE(writer) << writer.error().message();
      ASSERT_TRUE(writer->write("mine"));
      ASSERT_TRUE(writer->close());
      EXPECT_EQ(test::read_file(dir / "outside"), outside_text);
      EXPECT_EQ(test::read_file(dir / "name"), "mine") << "started afresh, nothing of the outside file kept";
      EXPECT_TRUE(test::is_private_plain_file(dir / "name"));
    }
  }
  // A dangling link and a FIFO nobody reads (opening it for writing would wait for ever).
  std::filesystem::remove(dir / "name");
  std::filesystem::create_symlink(dir / "nowhere", dir / "name");
  // Opening with creation through the dangling link would make "nowhere". The writer is a
  // temporary that ends with this statement, as only the open matters here.
  ASSERT_TRUE(FileWriter::open(dir / "name", WriteMode::kAppend));
  EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
  // mkfifo fails on a name that exists, so the plain file left by the open above has to go first.
  std::filesystem::remove(dir / "name");
  ASSERT_EQ(::mkfifo((dir / "name").c_str(), 0600), 0);
  ASSERT_TRUE(FileWriter::open(dir / "name", WriteMode::kTruncate));
  EXPECT_TRUE(test::is_private_plain_file(dir / "name"));
}

TEST(FileWriter, OwnFilesAreKeptOrCutAndMadePrivate) {
  test::TempDir dir;
  // Under 022 a file created with 0666 ends up 0644, so the 0600 seen below cannot come from the
  // mask.
  const ScopedUmask loose(022);
  test::write_file(dir / "log", "line one\n");
  ::chmod((dir / "log").c_str(), 0644);
  {
    auto writer = FileWriter::open(dir / "log", WriteMode::kAppend);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->size().value(), 9u);
    ASSERT_TRUE(writer->write("line two\n"));
  }
  EXPECT_EQ(test::read_file(dir / "log"), "line one\nline two\n");
  // The file began as 0644, so appending to an existing file tightens its mode too.
  EXPECT_EQ(test::mode_of(dir / "log"), 0600u);

  ASSERT_TRUE(write_file_private(dir / "log", "short"));
  // Overwriting without cutting would leave "shortone\nline two\n".
  EXPECT_EQ(test::read_file(dir / "log"), "short");
  ASSERT_TRUE(write_file_private(dir / "new", "x"));
  EXPECT_EQ(test::mode_of(dir / "new"), 0600u) << "0600 whatever the umask";

  // This mode refuses even a plain file of our own and leaves its text alone.
  const auto taken = FileWriter::open(dir / "log", WriteMode::kCreateNew);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().os_code, EEXIST);
  EXPECT_EQ(test::read_file(dir / "log"), "short");
  EXPECT_FALSE(FileWriter::open(dir / "absent" / "f", WriteMode::kTruncate));
  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(FileWriter::open(dir / "folder", WriteMode::kTruncate)) << "a folder is not removed";
}

TEST(FileWriter, TemporaryNamesAreCreatedAfresh) {
  test::TempDir dir;
  for (const Plant kind : test::kPlants) {
    SCOPED_TRACE(test::plant_name(kind));
    test::plant(kind, dir / "state.tmp", dir / "outside");
    // Unlike kCreateNew, this call succeeds on a taken name, by replacing the entry.
    ASSERT_TRUE(write_new_file_synced(dir / "state.tmp", "{}"));
    EXPECT_EQ(test::read_file(dir / "outside"), "outside file, must stay as it is");
    EXPECT_EQ(test::read_file(dir / "state.tmp"), "{}");
    EXPECT_TRUE(test::is_private_plain_file(dir / "state.tmp"));
  }
}

TEST(FileWriter, ChildProcessesInheritNoDescriptor) {
  test::TempDir dir;
  // The three writers are named variables so that their descriptors are still open when the shell
  // starts.
  auto truncating = FileWriter::open(dir / "one", WriteMode::kTruncate);
  auto appending = FileWriter::open(dir / "two", WriteMode::kAppend);
  auto fresh = FileWriter::open(dir / "three", WriteMode::kCreateNew);
  ASSERT_TRUE(truncating && appending && fresh);
  // popen starts a shell the plain way (no descriptor is closed for it), as any library might.
  FILE* shell = ::popen("for f in /proc/$$/fd/*; do readlink \"$f\"; done", "r");
  ASSERT_NE(shell, nullptr);
  std::string listing;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) listing.append(buffer, n);
  ::pclose(shell);
  // An empty listing, as where /proc is absent, would pass the next check without proving
  // anything.
  EXPECT_NE(listing.find("/"), std::string::npos) << "the listing itself works: " << listing;
  // All three files lie under this folder, so one search covers them.
  EXPECT_EQ(listing.find(dir.path().string()), std::string::npos) << listing;
}

// At namespace scope, so the observer lambda reaches it without a capture.
std::vector<std::filesystem::path> g_synced;

TEST(FileWriter, DirectorySyncIsReported) {
  test::TempDir dir;
  g_synced.clear();
  set_directory_sync_observer([](const std::filesystem::path& synced) { g_synced.push_back(synced); });
  ASSERT_TRUE(sync_directory(dir.path()));
  EXPECT_FALSE(sync_directory(dir / "absent"));
  set_directory_sync_observer(nullptr);
  ASSERT_TRUE(sync_directory(dir.path()));
  // Of three calls only the first is recorded: the second failed, and the third came after the
  // observer was removed.
  EXPECT_EQ(g_synced, std::vector<std::filesystem::path>{dir.path()});
}

}  // namespace
}  // namespace rz::platform
