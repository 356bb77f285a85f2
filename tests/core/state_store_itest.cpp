/*
 * Saves and loads launcher state through files in temporary directories, pinning the exact JSON
 * text, what the reader tolerates and what is left on disk after a failure. A save goes through
 * state.json.tmp and a rename, so the old file stays whole until the new one replaces it. A load
 * gives the default state both when the file is missing and when its content is refused, but only
 * the refused file is moved to state.bad. Tests that compare against sample_state() rely on it
 * returning the same value at each call.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include "core/state_store.hpp"
#include "platform/file_io.hpp"
#include "platform/file_writer.hpp"
#include "support/fake_clock.hpp"
#include "support/files.hpp"
#include "support/planted_link.hpp"
#include "support/temp_dir.hpp"

namespace rz::core {
namespace {

// Leaves previous unset, which the layout shows as null. The bad versions stand in an order that
// sorting would change, so the round trip also proves that their order is kept. 4294967295 is the
// largest count that fits in 32 bits.
LauncherState sample_state() {
  LauncherState state;
  state.current = package::VersionId{"workspace", "1.2.3"};
  state.highest_worked = package::VersionId{"workspace", "1.2.0"};
  state.bad_versions = {"workspace-1.1.0", "workspace-0.9.9"};
  state.failed_starts = {{"workspace-1.1.0", 4294967295u}};
  return state;
}

TEST(StateStore, WritesTheFixedLayoutAndReadsItBack) {
  test::TempDir dir;
  ASSERT_TRUE(state_store::save(sample_state(), dir / "state.json"));
  // Compared byte for byte: field order, two-space indent and no newline after the last brace. The
  // empty health_timeouts map leaves no field behind.
  EXPECT_EQ(test::read_file(dir / "state.json"),
            "{\n"
            "  \"current\": {\n"
            "    \"edition\": \"workspace\",\n"
            "    \"version\": \"1.2.3\"\n"
            "  },\n"
            "  \"previous\": null,\n"
            "  \"highest_worked\": {\n"
            "    \"edition\": \"workspace\",\n"
            "    \"version\": \"1.2.0\"\n"
            "  },\n"
            "  \"bad_versions\": [\n"
            "    \"workspace-1.1.0\",\n"
            "    \"workspace-0.9.9\"\n"
            "  ],\n"
            "  \"failed_starts\": {\n"
            "    \"workspace-1.1.0\": 4294967295\n"
            "  }\n"
            "}");
  EXPECT_EQ(state_store::load(dir / "state.json"), sample_state());
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json.tmp"));

  // Unset versions are written as null but empty collections as [] and {}. The difference matters
  // on the way back in, because the reader refuses null for bad_versions.
  EXPECT_EQ(state_store::to_json_text(LauncherState{}),
            "{\n  \"current\": null,\n  \"previous\": null,\n  \"highest_worked\": null,\n"
            "  \"bad_versions\": [],\n  \"failed_starts\": {}\n}");
}

TEST(StateStore, HealthTimeOutsAreWrittenAfterTheFailedStartsOnlyWhenThereAreAny) {
  test::TempDir dir;
  LauncherState state = sample_state();
  state.health_timeouts = {{"workspace-1.2.3", 1}};
  ASSERT_TRUE(state_store::save(state, dir / "state.json"));
  const std::string text = test::read_file(dir / "state.json");
  // The searched text runs from failed_starts to the brace that closes the whole object, so it
  // also pins health_timeouts as the last field.
  EXPECT_NE(text.find("  \"failed_starts\": {\n"
                      "    \"workspace-1.1.0\": 4294967295\n"
                      "  },\n"
                      "  \"health_timeouts\": {\n"
                      "    \"workspace-1.2.3\": 1\n"
                      "  }\n"
                      "}"),
            std::string::npos)
      << text;
  EXPECT_EQ(state_store::load(dir / "state.json"), state);
  // The file of an older launcher, without the field, reads as no time-outs at all.
  test::write_file(dir / "state.json", state_store::to_json_text(sample_state()));
  EXPECT_TRUE(state_store::load(dir / "state.json").health_timeouts.empty());
}

TEST(StateStore, FailedStartsAreWrittenInByteOrder) {
  LauncherState state;
  // Inserted out of order; byte order puts upper case before lower case and UTF-8 after ASCII.
  for (const char* name : {"\xc3\xa9"
                           "dition-1.0.0",
                           "workspace-1.0.10", "Workspace-1.0.0", "workspace-1.0.9"}) {
    state.failed_starts[name] = 1;
  }
  const std::string text = state_store::to_json_text(state);
  // Looks for the quoted name together with its count, so a hit is the full entry and its position
  // can stand for its place in the order.
  const auto at = [&text](std::string_view name) { return text.find("\"" + std::string(name) + "\": 1"); };
  ASSERT_NE(at("Workspace-1.0.0"), std::string::npos);
  EXPECT_LT(at("Workspace-1.0.0"), at("workspace-1.0.10"));
  // Bytes are compared, not version numbers: at the first difference '1' is below '9', so 1.0.10
  // comes before 1.0.9.
  EXPECT_LT(at("workspace-1.0.10"), at("workspace-1.0.9"));
  EXPECT_LT(at("workspace-1.0.9"), at("\xc3\xa9"
                                      "dition-1.0.0"));
}

TEST(StateStore, MissingFileGivesTheDefaultAndUnknownFieldsAreIgnored) {
  test::TempDir dir;
  EXPECT_EQ(state_store::load(dir / "state.json"), LauncherState{});
  // A missing file is a normal first start, not damage, so nothing is set aside.
  EXPECT_FALSE(std::filesystem::exists(dir / "state.bad"));

  // Unknown fields are skipped at both levels, "note" inside a version and "window" at the top,
  // and fields that are absent keep their defaults.
  test::write_file(dir / "state.json",
                   R"({"current": {"edition": "workspace", "version": "2.0.0", "note": 1},
                       "window": {"x": 5}, "failed_starts": {"workspace-2.0.0": 2}})");
  LauncherState expected;
  expected.current = package::VersionId{"workspace", "2.0.0"};
  expected.failed_starts = {{"workspace-2.0.0", 2}};
  EXPECT_EQ(state_store::load(dir / "state.json"), expected);
  EXPECT_FALSE(std::filesystem::exists(dir / "state.bad"));
}

TEST(StateStore, UnparsableFileMovesToStateBadAndTheDefaultIsUsed) {
  // Well-formed JSON of the wrong shape is refused just like broken text: a wrong root type, a
  // version lacking a part, a null list, a fraction, invalid UTF-8. Counts must lie within 0 to
  // 4294967295, so -1 and 4294967296 both fail. One bad field discards the whole file instead of
  // being dropped alone.
  const char* cases[] = {
      "{",
      "",
      "[]",
      R"({"current": 5})",
      R"({"current": {"edition": "workspace"}})",
      R"({"previous": {"edition": "workspace", "version": 1}})",
      R"({"bad_versions": "workspace-1.0.0"})",
      R"({"bad_versions": [1]})",
      R"({"bad_versions": null})",
      R"({"failed_starts": {"a": -1}})",
      R"({"failed_starts": {"a": 4294967296}})",
      R"({"failed_starts": {"a": 1.5}})",
      R"({"health_timeouts": {"a": -1}})",
      R"({"health_timeouts": []})",
      "{\"current\": {\"edition\": \"\xff\", \"version\": \"1.0.0\"}}",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    test::TempDir dir;
    // A state.bad from an earlier failure must not block the move; the newer bad file replaces it.
    test::write_file(dir / "state.bad", "an older bad file");
    test::write_file(dir / "state.json", text);
    EXPECT_EQ(state_store::load(dir / "state.json"), LauncherState{});
    EXPECT_FALSE(std::filesystem::exists(dir / "state.json"));
    // The refused text is kept byte for byte, so it can still be examined after the launcher has
    // gone on with the default.
    EXPECT_EQ(test::read_file(dir / "state.bad"), text);
  }
}

TEST(StateStore, SaveThatFailsAtTheRenameLeavesTheOldFile) {
  test::TempDir dir;
  ASSERT_TRUE(state_store::save(sample_state(), dir / "state.json"));
  const std::string old_text = test::read_file(dir / "state.json");

  LauncherState changed = sample_state();
  changed.bad_versions.push_back("workspace-1.2.3");
  // Copy to compare with afterwards: a failed save must leave the caller's state as it was.
  const LauncherState before = changed;
  test::FakeClock clock;
  const Instant start = clock.now();
  // Stands in for the rename and fails on each attempt with EACCES, so the save can end only by
  // using up its retry window.
  const fs_ops::RenameOp locked = [](const std::filesystem::path&, const std::filesystem::path&) {
    return platform::FileResult<void>(tl::unexpected(platform::FileError{EACCES, true}));
  };
  const auto saved = state_store::save(changed, dir / "state.json", clock, locked);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().code, fs_ops::kInstallFailed);
  // Measured on the fake clock that was handed to save, which must have moved exactly 10,000 ms by
  // the time it gives up.
  EXPECT_EQ(elapsed_ms(start, clock), 10'000u) << "retried for the whole window";
  EXPECT_EQ(test::read_file(dir / "state.json"), old_text);
  EXPECT_EQ(changed, before);
  // The temporary file is removed on the failure path too, not just consumed by a successful
  // rename.
  EXPECT_FALSE(std::filesystem::exists(dir / "state.json.tmp"));
  EXPECT_EQ(state_store::load(dir / "state.json"), sample_state());

  // A folder that is gone fails at the temporary file, also with kInstallFailed.
  EXPECT_EQ(state_store::save(changed, dir / "absent" / "state.json").error().code, fs_ops::kInstallFailed);
}

// At namespace scope because the observer lambda captures nothing; it has to be cleared for each
// kind of plant.
std::vector<std::filesystem::path> g_synced;

TEST(StateStore, SaveNeverWritesThroughAPlantedTemporaryAndSyncsTheFolder) {
  for (const test::Plant kind : test::kPlants) {
    SCOPED_TRACE(test::plant_name(kind));
    test::TempDir dir;
    // Something already sits at the temporary path before the save. Writing through it would
    // change the file outside, whose text is checked below.
    test::plant(kind, dir / "state.json.tmp", dir / "outside");
    g_synced.clear();
    platform::set_directory_sync_observer(
        [](const std::filesystem::path& synced) { g_synced.push_back(synced); });
    const auto saved = state_store::save(sample_state(), dir / "state.json");
    // Removed before the assertion, since a failing ASSERT_TRUE returns from the test at once and
    // would leave the observer installed for later tests.
    platform::set_directory_sync_observer(nullptr);
    ASSERT_TRUE(saved);
    EXPECT_EQ(test::read_file(dir / "outside"), "outside file, must stay as it is");
    EXPECT_EQ(state_store::load(dir / "state.json"), sample_state());
    EXPECT_TRUE(test::is_private_plain_file(dir / "state.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "state.json.tmp"));
    // On POSIX systems a rename is only sure to survive a power loss once the containing directory
    // has been synced, so exactly one sync of that folder is expected.
    EXPECT_EQ(g_synced, std::vector<std::filesystem::path>{dir.path()}) << "once, after the rename";
  }
}

}  // namespace
}  // namespace rz::core
