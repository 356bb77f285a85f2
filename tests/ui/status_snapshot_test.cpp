// Snapshot JSON, the preview tool's snapshot reader, and the command slot.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ui/status_snapshot.hpp"

namespace rz::ui {
namespace {

// The expected texts are compared character by character, so the key order counts. The first eight
// keys are written in every record, with null for a text that is not set, while "sign_in" and
// "prompt" appear only when they are set.
TEST(StatusSnapshotJson, WritesTheKeysInOrderWithNullsIntegersAndBoolean) {
  StatusSnapshot everything = error_snapshot("closed:run:-1", true);
  everything.code = "AB-12";
  everything.seconds_left = 59;
  everything.notice = "space";
  // The largest 64-bit value must come out digit for digit, which it would not if it passed
  // through a double on the way.
  everything.done_bytes = 18446744073709551615ULL;
  StatusSnapshot sign_in = error_snapshot("health-timeout");
  sign_in.sign_in = true;
  // Copied after sign_in was set, so this record has both optional keys and shows their order.
  StatusSnapshot asking = sign_in;
  asking.prompt = 18446744073709551615ULL;
  struct Case {
    const char* name;
    StatusSnapshot snapshot;
    const char* json;
  };
  const Case cases[] = {
      {"starting", starting_snapshot(),
       R"({"state":"starting","code":null,"seconds_left":0,"done_bytes":0,"total_bytes":0,"reason":null,"notice":null,"repair":false})"},
      {"downloading of unknown size", downloading_snapshot(1234, 0),
       R"({"state":"downloading","code":null,"seconds_left":0,"done_bytes":1234,"total_bytes":0,"reason":null,"notice":null,"repair":false})"},
      {"checking", checking_snapshot(),
       R"({"state":"checking","code":null,"seconds_left":0,"done_bytes":0,"total_bytes":0,"reason":null,"notice":null,"repair":false})"},
      {"installing", installing_snapshot(),
       R"({"state":"installing","code":null,"seconds_left":0,"done_bytes":0,"total_bytes":0,"reason":null,"notice":null,"repair":false})"},
      {"every field set", everything,
       R"({"state":"error","code":"AB-12","seconds_left":59,"done_bytes":18446744073709551615,"total_bytes":0,"reason":"closed:run:-1","notice":"space","repair":true})"},
      {"strings are escaped", error_snapshot("a\"b\\c\n\x01 \xe0\xb8\x81"),
       "{\"state\":\"error\",\"code\":null,\"seconds_left\":0,\"done_bytes\":0,\"total_bytes\":0,"
       "\"reason\":\"a\\\"b\\\\c\\n\\u0001 \xe0\xb8\x81\",\"notice\":null,\"repair\":false}"},
      {"sign-in offered", sign_in,
       R"({"state":"error","code":null,"seconds_left":0,"done_bytes":0,"total_bytes":0,"reason":"health-timeout","notice":null,"repair":false,"sign_in":true})"},
      {"a question with its prompt id", asking,
       R"({"state":"error","code":null,"seconds_left":0,"done_bytes":0,"total_bytes":0,"reason":"health-timeout","notice":null,"repair":false,"sign_in":true,"prompt":18446744073709551615})"},
      {"invalid UTF-8 gives the empty object", error_snapshot("\xc0\xaf"), "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(snapshot_json(c.snapshot), c.json);
  }
}

// Covers the reader in three steps: a full round trip, a partial object, and input that must be
// refused.
TEST(StatusSnapshotJson, ReadsWhatItWritesAndRefusesWrongTypes) {
  StatusSnapshot full = error_snapshot("damaged", true);
  full.notice = "downgrade";
  full.done_bytes = 7;
  full.total_bytes = 9;
  // The code of this record is unset and is written as null, so the round trip also shows that the
  // reader takes null there. For "state" null is refused, as the list below shows.
  const Result<StatusSnapshot> back = parse_snapshot_json(snapshot_json(full));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);

  const Result<StatusSnapshot> partial =
      parse_snapshot_json(R"({"state":"running","notice":"space","extra":1})");
  ASSERT_TRUE(partial);
  // Keys missing from the input keep the values of a plain state record, and the unknown key
  // "extra" is ignored.
  StatusSnapshot expected = state_snapshot("running");
  expected.notice = "space";
  EXPECT_EQ(*partial, expected);

  StatusSnapshot offered = error_snapshot("closed:run:1");
  offered.sign_in = true;
  offered.prompt = 42;
  const Result<StatusSnapshot> offered_back = parse_snapshot_json(snapshot_json(offered));
  ASSERT_TRUE(offered_back);
  EXPECT_EQ(*offered_back, offered);

  // Counts must be whole numbers of zero or more, and a number in quotes does not pass as one.
  // Broken JSON and wrong types all end in the same error code.
  for (const char* bad : {"", "[]", "{", R"({"state":null})", R"({"done_bytes":-1})", R"({"done_bytes":1.5})",
                          R"({"repair":1})", R"({"reason":5})", R"({"sign_in":"yes"})", R"({"prompt":-3})",
                          R"({"prompt":"7"})"}) {
    SCOPED_TRACE(bad);
    const Result<StatusSnapshot> parsed = parse_snapshot_json(bad);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().code, kBadSnapshot);
  }
}

TEST(SharedSnapshot, StartsAsStartingAndIsReplacedWhole) {
  SharedSnapshot shared;
  EXPECT_EQ(shared.read(), starting_snapshot());
  // Sets a reason and the repair flag first, so the next read can show that publishing replaces
  // the record instead of merging into it.
  shared.publish(error_snapshot("offline", true));
  publish_downloading(shared, 5, 10);
  EXPECT_EQ(shared.read(), downloading_snapshot(5, 10));  // reason and repair are gone
  publish_checking(shared);
  EXPECT_EQ(shared.read(), checking_snapshot());
  publish_installing(shared);
  std::string json;
  ASSERT_TRUE(shared.append_json(json));
  EXPECT_EQ(json, snapshot_json(installing_snapshot()));
}

// The writer gives both counts the same number in each record, so a read that mixed two records
// would show them unequal. A read before the first publish passes as well, because the starting
// record has 0 in both.
TEST(SharedSnapshot, ReadersSeeOnlyWholeRecordsWhileWritersPublish) {
  SharedSnapshot shared;
  std::thread writer([&] {
    for (std::uint64_t i = 1; i <= 20000; ++i) shared.publish(downloading_snapshot(i, i));
  });
  for (int i = 0; i < 20000; ++i) {
    // The record is held by value, so both counts compared below come from a single read.
    const StatusSnapshot seen = shared.read();
    ASSERT_EQ(seen.done_bytes, seen.total_bytes);
  }
  writer.join();
}

// Storing overwrites and taking empties: after retry, retry, cancel a single take gives cancel and
// the next one gives nothing.
TEST(CommandSlot, KeepsOnlyTheLatestCommandUntilTaken) {
  CommandSlot slot;
  EXPECT_EQ(slot.take_command(), std::nullopt);
  slot.store(UiCommand::kRetry);
  slot.store(UiCommand::kRetry);
  slot.store(UiCommand::kCancel);
  EXPECT_EQ(slot.take_command(), UiCommand::kCancel);
  EXPECT_EQ(slot.take_command(), std::nullopt);
  EXPECT_EQ(command_word(UiCommand::kRetry), "retry");
  EXPECT_EQ(command_word(UiCommand::kSignIn), "sign-in");
  EXPECT_EQ(command_word(UiCommand::kCancel), "cancel");
}

TEST(CommandSlot, WaitReturnsAsSoonAsACommandArrivesAndTakesIt) {
  using namespace std::chrono_literals;
  CommandSlot slot;
  slot.store(UiCommand::kSignIn);
  EXPECT_EQ(slot.wait_command(0ms), UiCommand::kSignIn);  // one already waiting: no wait at all
  // The wait before this one took the command, so nothing is left and this wait runs out.
  EXPECT_EQ(slot.wait_command(20ms), std::nullopt);

  const auto t0 = std::chrono::steady_clock::now();
  std::thread poster([&] {
    std::this_thread::sleep_for(50ms);
    slot.store(UiCommand::kRetry);
  });
  // The limit of 10 s is far longer than the 50 ms until the store. Finishing below 5 s therefore
  // shows that the store woke the waiter and that it did not sleep through its limit.
  EXPECT_EQ(slot.wait_command(10s), UiCommand::kRetry);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  // The thread uses the slot by reference and has to be finished before the slot goes out of
  // scope.
  poster.join();
  EXPECT_EQ(slot.take_command(), std::nullopt);
}

}  // namespace
}  // namespace rz::ui
