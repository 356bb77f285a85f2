/*
 * Checks the rule of one launcher at a time and the named events by which a second launcher
 * reaches the first. The lock tests take the lock in this process or in a helper child, then look
 * at it from another thread, as a wait must see it free only after release or death. The event
 * tests create a listener, run its blocking wait on a second thread and signal by directory and
 * name. Timeouts on the futures show that no wake came, and a wait still running must be ended by
 * a signal or close before its future is collected.
 */
#include "platform/instance.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "helper.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

using namespace std::chrono_literals;
using test::helper_program;
using test::read_line;

// Run on another thread: on Windows a mutex counts as free for the thread that owns it.
bool lock_free_seen_elsewhere(const std::filesystem::path& file, std::chrono::milliseconds timeout) {
  // get() blocks until the thread is done, so the captured references outlive their use.
  return std::async(std::launch::async, [&] { return wait_for_instance_lock_free(file, timeout); }).get();
}

TEST(InstanceLock, SecondHolderIsToldAndTheLockFreesOnRelease) {
  test::TempDir dir;
  const auto file = dir / "launcher.lock";
  EXPECT_TRUE(lock_free_seen_elsewhere(file, 10ms)) << "nobody holds it yet";
  auto first = acquire_instance_lock(file);
  ASSERT_EQ(first.outcome, LockOutcome::kAcquired);
  EXPECT_TRUE(first.lock.held());
  // A second acquire in the same process stands in for a second launcher.
  EXPECT_EQ(acquire_instance_lock(file).outcome, LockOutcome::kHeldElsewhere);
  EXPECT_FALSE(lock_free_seen_elsewhere(file, 100ms));

  // Started while the lock is held; the pause gives the thread time to be waiting when the release
  // comes.
  auto waiter = std::async(std::launch::async, [&] { return wait_for_instance_lock_free(file, 5000ms); });
  std::this_thread::sleep_for(100ms);
  // Assigning an empty lock gives up the held one while `first` is still in scope.
  first.lock = InstanceLock();  // released
  EXPECT_TRUE(waiter.get());
  // The waiter only saw the lock free and did not take it, or this acquire would get
  // kHeldElsewhere.
  auto again = acquire_instance_lock(file);
  EXPECT_EQ(again.outcome, LockOutcome::kAcquired);
}

// The lock of a launcher that ended without releasing it (killed) is free at once.
TEST(InstanceLock, HeldByAnotherProcessAndFreeAfterItDies) {
  test::TempDir dir;
  const auto file = dir / "launcher.lock";
  auto holder = ChildProcess::spawn(helper_program(), {"hold-lock", file.string()});
  ASSERT_TRUE(holder) << holder.error().detail;
  auto out = holder->take_output();
  // The helper writes this line after its attempt, so reading it first rules out a race in which
  // this process takes the lock before the child does.
  ASSERT_EQ(read_line(out), "held");

  EXPECT_EQ(acquire_instance_lock(file).outcome, LockOutcome::kHeldElsewhere);
  EXPECT_FALSE(lock_free_seen_elsewhere(file, 100ms));
  // The helper is blocked reading its input, so it dies without reaching its own release.
  holder->kill_and_wait();
  EXPECT_TRUE(lock_free_seen_elsewhere(file, 5000ms));
  EXPECT_EQ(acquire_instance_lock(file).outcome, LockOutcome::kAcquired);
}

TEST(InstanceEvent, SignalWakesTheWaiterOncePerSignal) {
  test::TempDir dir;
  const auto events = dir / "run";
  // The directory does not exist yet either, and that counts as no such event rather than as a
  // failure.
  EXPECT_EQ(signal_event(events, "Activate"), SignalOutcome::kNoSuchEvent);
  EXPECT_FALSE(event_exists(events, "Activate"));

  auto listener = EventListener::create(events, "Activate");
  ASSERT_TRUE(listener) << listener.error().code;
  EXPECT_TRUE(event_exists(events, "Activate"));
  EXPECT_EQ(signal_event(events, "Uninstall"), SignalOutcome::kNoSuchEvent);

  // A signal sent before anyone waits is kept (the event stays set until a wait takes it).
  EXPECT_EQ(signal_event(events, "Activate"), SignalOutcome::kSignalled);
  EXPECT_TRUE(listener->wait());

  // The wait above used up the kept signal, so this one has to block until the next.
  auto woke = std::async(std::launch::async, [&] { return listener->wait(); });
  EXPECT_EQ(woke.wait_for(200ms), std::future_status::timeout);  // the exists-probe is no signal
  EXPECT_EQ(signal_event(events, "Activate"), SignalOutcome::kSignalled);
  EXPECT_EQ(woke.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(woke.get());
}

TEST(InstanceEvent, SignalFromAnotherProcessWakesTheWaiterOnce) {
  test::TempDir dir;
  const auto events = dir / "run";
  auto listener = EventListener::create(events, "Activate");
  ASSERT_TRUE(listener);
  auto woke = std::async(std::launch::async, [&] { return listener->wait(); });

  auto signaller = ChildProcess::spawn(helper_program(), {"signal", events.string(), "Activate"});
  ASSERT_TRUE(signaller);
  // The helper's exit code carries the outcome: 0 for signalled, 1 for no such event, 2 for a
  // failure.
  EXPECT_EQ(signaller->wait_for_exit(10s), 0);
  ASSERT_EQ(woke.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(woke.get());

  auto again = std::async(std::launch::async, [&] { return listener->wait(); });
  EXPECT_EQ(again.wait_for(300ms), std::future_status::timeout) << "one signal woke the waiter twice";
  // Needed before get(), which would otherwise block for good on a wait that no signal will end. A
  // wait ended by close returns false, one ended by a signal true.
  listener->close();
  EXPECT_FALSE(again.get());

  auto nobody = ChildProcess::spawn(helper_program(), {"signal", events.string(), "Uninstall"});
  ASSERT_TRUE(nobody);
  EXPECT_EQ(nobody->wait_for_exit(10s), 1) << "an event nobody listens on does not exist";
}

TEST(InstanceEvent, CloseEndsTheWaitAndRemovesTheEvent) {
  test::TempDir dir;
  auto listener = EventListener::create(dir / "run", "Uninstall");
  ASSERT_TRUE(listener);
  auto woke = std::async(std::launch::async, [&] { return listener->wait(); });
  // Lets the thread reach the wait first. If it is late the result is the same, since a closed
  // listener's wait returns false as well.
  std::this_thread::sleep_for(50ms);
  listener->close();
  EXPECT_FALSE(woke.get());
  EXPECT_FALSE(listener->wait()) << "a closed listener does not wait";
  EXPECT_EQ(signal_event(dir / "run", "Uninstall"), SignalOutcome::kNoSuchEvent);
}

TEST(InstanceEvent, AMovedListenerKeepsWorking) {
  test::TempDir dir;
  auto created = EventListener::create(dir / "run", "Activate");
  ASSERT_TRUE(created);
  // The source is left closed, so one object owns the event, and a signal sent by name reaches the
  // new owner.
  EventListener moved = std::move(*created);
  EXPECT_TRUE(moved.is_open());
  EXPECT_FALSE(created->is_open());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(signal_event(dir / "run", "Activate"), SignalOutcome::kSignalled);
  EXPECT_TRUE(moved.wait());
}

}  // namespace
}  // namespace rz::platform
