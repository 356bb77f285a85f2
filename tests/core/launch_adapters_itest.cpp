// The data directory as the launch sequence changes it, on real files: the repair's backup and the
// clean-up after a version runs. Both remove or move the user's files, so what they leave alone
// matters as much as what they take. And the installer's repair of a damaged version from its own
// package, against a real HTTPS package service.
#include "core/launch_adapters.hpp"

#include <gtest/gtest.h>

#include "base/json.hpp"
#include "download/package_fixture.hpp"
#include "support/fake_clock.hpp"
#include "support/files.hpp"
#include "support/install_context.hpp"
#include "support/temp_dir.hpp"

namespace rz::core {
namespace {

namespace fs = std::filesystem;

class WorkspaceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(workspace.prepare()); }

  void file(const std::string& relative, const std::string& text = "x") {
    test::write_file(dir / relative, text);
  }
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

class NoProgress final : public download::ProgressSink {
 public:
  void report(download::Phase, std::uint64_t, std::uint64_t) override {}
};

// The damaged version is fetched by its own edition, version and archive hash, from the signed
// manifest its folder holds; the offer stands in only for a folder whose own record no longer
// verifies, and only when it is the same version.
TEST(PipelineInstallerRepair, TakesTheVersionsOwnPackage) {
  const package::SigningKey key = package::SigningKey::generate();
  const test::Package installed =
      test::make_package(key, "1.0.0", {{.name = "app.py", .data = "print(1)\n"}});
  const test::Package newer = test::make_package(key, "1.1.0", {{.name = "app.py", .data = "print(2)\n"}});
  struct Case {
    const char* name;
    bool own_record_broken;
    const store::PackageOffer* offer;
    std::string failure;  // empty: repaired
  } cases[] = {
      {.name = "its own record", .own_record_broken = false, .offer = nullptr, .failure = ""},
      {.name = "its own record, whatever the offer",
       .own_record_broken = false,
       .offer = &newer.offer,
       .failure = ""},
      {.name = "a broken record and the same version on offer",
       .own_record_broken = true,
       .offer = &installed.offer,
       .failure = ""},
      {.name = "a broken record and another version on offer",
       .own_record_broken = true,
       .offer = &newer.offer,
       .failure = "installed-files"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const DataPaths paths = data_paths(dir.path());
    ASSERT_TRUE(create_data_folders(paths));
    test::PackageService service(
        [&](std::size_t, std::size_t offset) { return test::honour_range(installed.zip, offset); });
    store::ServiceClient client(service.origin(), service.ca_file());
    NoProgress progress;
    test::FakeClock clock;
    PipelineInstaller installer(test::install_settings(paths, client, key.public_key(), progress, clock));
    ASSERT_TRUE(installer.install(test::kInstallSecret, installed.offer, LauncherState{}));
    const std::size_t requests_before = service.request_count();
    // The file changed, no archive to take it from, and (in some cases) its record spoilt.
    const fs::path version_dir = paths.versions / installed.name;
    test::write_file(version_dir / "app.py", "print(666)\n");
    fs::remove(paths.downloads / (installed.name + ".zip"));
    if (c.own_record_broken) test::write_file(version_dir / ".rz-manifest.sig", "not a signature");

    auto repaired = installer.repair(test::kInstallSecret, package::VersionId{"workspace", "1.0.0"}, c.offer);
    if (!c.failure.empty()) {
      ASSERT_FALSE(repaired);
      EXPECT_EQ(repaired.error().code, c.failure);
      EXPECT_EQ(service.request_count(), requests_before);  // nothing is asked for without a manifest
      continue;
    }
    ASSERT_TRUE(repaired) << repaired.error().code;
    EXPECT_EQ(repaired->version, "1.0.0");
    EXPECT_EQ(test::read_file(version_dir / "app.py"), "print(1)\n");
    EXPECT_EQ(test::read_file(version_dir / ".rz-manifest.sig"), installed.signature);
    const auto requests = service.requests();
    ASSERT_GT(requests.size(), requests_before);
    const auto body = parse_json(requests.back().body);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->value("version", ""), "1.0.0");
    EXPECT_EQ(body->value("sha256", ""), sha256_hex(installed.zip));
  }
}

}  // namespace
}  // namespace rz::core
