// The launcher log of a first start that cannot install: the real package pipeline (its free-space
// check answered by a query that finds too little room) and the real log file, with the rest of the
// launcher faked. Whoever reads the log of a stuck user sees what the page showed.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/data_dir.hpp"
#include "core/launch_adapters.hpp"
#include "core/launch_sequence.hpp"
#include "core/launcher_log.hpp"
#include "download/install_package.hpp"
#include "download/package_fixture.hpp"
#include "download/progress.hpp"
#include "launch_fakes.hpp"
#include "store/service_client.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::core {
namespace {

constexpr std::string_view kEditions[] = {"workspace"};

TEST(FirstStartLog, NoRoomForThePackageLogsSpaceAsThePageShowsIt) {
  rz::test::TempDir dir;
  const DataPaths paths = data_paths(dir / "RZQuillmoth");
  ASSERT_TRUE(create_data_folders(paths));
  const package::SigningKey key = package::SigningKey::from_seed(std::array<std::uint8_t, 32>{7, 7});
  const rz::test::Package package =
      rz::test::make_package(key, "1.0.0", {{.name = "app.py", .data = "print(1)\n"}});
  const build::PublicKey public_key = key.public_key();

  test::World w;  // signed in; nothing installed; the user gives up on the first error
  w.service.offers = {store::PcPackageAnswer{package.offer}};
  w.answer_retries(0);
  // Never reached: the room is checked before anything is fetched.
  store::ServiceClient client("https://127.0.0.1:9", {});
  download::NullProgress progress;
  PipelineInstaller installer(download::InstallSettings{
      .paths = paths,
      .client = client,
      .package_key = public_key,
      .launcher_version = "1.0.10",
      .expected_edition = "workspace",
      .progress = progress,
      .clock = w.clock,
      .free_space = [](const std::filesystem::path&) -> platform::FileResult<std::uint64_t> {
        return std::uint64_t{1} << 20;  // 1 MiB: less than the package and its margin
      },
      .known_editions = kEditions});
  LauncherLog log(paths.launcher_log);

  const LaunchPieces pieces{w.service,  w.clock, installer, w.check,     w.runner, w.window,
                            w.snapshot, w.user,  w.state,   w.workspace, log};
  run_launch_sequence(pieces, w.settings);

  EXPECT_EQ(w.snapshot.words(), (std::vector<std::string>{"error space"}));
  const std::string written = rz::test::read_file(paths.launcher_log);
  std::cout << "launcher.log:\n" << written;
  EXPECT_EQ(written, "check-start\nspace\nwindow-closed\nexit-clean\n");
}

}  // namespace
}  // namespace rz::core
