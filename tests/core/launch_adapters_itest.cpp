// The data directory as the launch sequence changes it, on real files: the repair's backup and the
// clean-up after a version runs. Both remove or move the user's files, so what they leave alone
// matters as much as what they take.
#include "core/launch_adapters.hpp"

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::core {
namespace {

namespace fs = std::filesystem;

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(workspace.prepare()); }

  void file(const std::string& relative, const std::string& text = "x") { test::write_file(dir / relative, text); }
  bool has(const std::string& relative) const { return fs::exists(dir / relative); }

  test::TempDir dir;
  DataPaths paths = data_paths(dir.path());
  DiskWorkspace workspace{paths};
};

TEST_F(WorkspaceTest, RepairBackupTakesVersionsDownloadsAndStateAndNothingElse) {
  file("versions/workspace-1.0.0/app.py", "new");
  file("downloads/workspace-1.0.0.zip");
  file("state.json", "{}");
  file("data/workspace-state.json", "the user's");
  file("device.dat", "secret");
  file("launcher.log", "check-start\n");
  // An older backup is replaced by the new one.
  file("first-start-backup/versions/workspace-0.9.0/app.py", "old");

  ASSERT_TRUE(workspace.back_up_for_repair());
  EXPECT_EQ(test::read_file(dir / "first-start-backup/versions/workspace-1.0.0/app.py"), "new");
  EXPECT_TRUE(has("first-start-backup/downloads/workspace-1.0.0.zip"));
  EXPECT_TRUE(has("first-start-backup/state.json"));
  EXPECT_FALSE(has("first-start-backup/versions/workspace-0.9.0"));
  // Fresh, empty folders for the new install; the rest as it was.
  EXPECT_TRUE(fs::is_empty(dir / "versions"));
  EXPECT_TRUE(fs::is_empty(dir / "downloads"));
  EXPECT_FALSE(has("state.json"));
  EXPECT_EQ(test::read_file(dir / "data/workspace-state.json"), "the user's");
  EXPECT_EQ(test::read_file(dir / "device.dat"), "secret");
  EXPECT_EQ(test::read_file(dir / "launcher.log"), "check-start\n");
  // Nothing half-made is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 6);  // versions, downloads, data, the backup, device.dat, launcher.log
}

TEST_F(WorkspaceTest, RepairBackupWithoutAStateFileStillWorks) {
  file("versions/workspace-1.0.0/app.py");
  ASSERT_TRUE(workspace.back_up_for_repair());
  EXPECT_TRUE(has("first-start-backup/versions/workspace-1.0.0/app.py"));
  EXPECT_FALSE(has("first-start-backup/state.json"));
}

TEST_F(WorkspaceTest, CleanUpKeepsNamedVersionsTheirArchivesAndEverythingThatIsNotAVersion) {
  for (const char* name : {"workspace-1.0.0", "workspace-1.1.0", "workspace-0.9.0", ".new-0123456789ab"})
    file(std::string("versions/") + name + "/app.py");
  file("versions/notes.txt");  // a file, not a version folder
  for (const char* name : {"workspace-1.1.0.zip", "workspace-1.2.0.zip.part", "workspace-1.0.0.zip",
                           "workspace-0.9.0.zip", "workspace-0.9.0.zip.part"})
    file(std::string("downloads/") + name);
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "keep");
  fs::create_symlink(outside, dir / "versions/workspace-0.8.0");  // a link is never followed

  workspace.remove_unused({"workspace-1.1.0", "workspace-1.0.0"}, {"workspace-1.1.0", "workspace-1.2.0"});
  EXPECT_TRUE(has("versions/workspace-1.1.0/app.py"));
  EXPECT_TRUE(has("versions/workspace-1.0.0/app.py"));
  EXPECT_FALSE(has("versions/workspace-0.9.0"));
  EXPECT_TRUE(has("versions/.new-0123456789ab"));
  EXPECT_TRUE(has("versions/notes.txt"));
  EXPECT_TRUE(fs::exists(outside / "keep"));
  EXPECT_TRUE(has("downloads/workspace-1.1.0.zip"));
  EXPECT_TRUE(has("downloads/workspace-1.2.0.zip.part"));  // the offer's partial download, for a resume
  EXPECT_FALSE(has("downloads/workspace-1.0.0.zip"));
  EXPECT_FALSE(has("downloads/workspace-0.9.0.zip"));
  EXPECT_FALSE(has("downloads/workspace-0.9.0.zip.part"));
}

TEST_F(WorkspaceTest, InstalledMeansARealVersionFolder) {
  file("versions/workspace-1.0.0/app.py");
  file("versions/workspace-2.0.0");  // a file of that name
  fs::create_symlink(dir / "versions/workspace-1.0.0", dir / "versions/workspace-3.0.0");
  EXPECT_TRUE(workspace.installed("workspace-1.0.0"));
  EXPECT_FALSE(workspace.installed("workspace-2.0.0"));
  EXPECT_FALSE(workspace.installed("workspace-3.0.0"));
  EXPECT_FALSE(workspace.installed("workspace-4.0.0"));
}

}  // namespace
}  // namespace rz::core
