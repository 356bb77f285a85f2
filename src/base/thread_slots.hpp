#pragma once
// Work split into a fixed number of slots, each run on a thread of its own.
#include <atomic>
#include <thread>
#include <vector>

#include "base/thread_body.hpp"

namespace rz {

// Runs work(slot) for every slot from 0 to count - 1, each on a thread of its own: slot 0 on the
// calling thread, and the slots that could get no thread after it, here. Returns when all have
// ended. False when a slot's work let an exception out (it ended there; see run_thread_body), so
// that the caller can do that work again another way.
template <class Work>
bool run_in_slots(unsigned count, Work&& work) {
  std::atomic<bool> interrupted{false};
  auto run = [&](unsigned slot) {
    run_thread_body([&] { work(slot); }, [&]() noexcept { interrupted = true; });
  };
  std::vector<std::thread> helpers;
  unsigned started = 1;
  try {
    for (; started < count; ++started) helpers.emplace_back(run, started);
  } catch (...) {
    // Fewer threads than slots: the slots left run here.
  }
  run(0);
  for (unsigned slot = started; slot < count; ++slot) run(slot);
  for (std::thread& helper : helpers) helper.join();
  return !interrupted;
}

}  // namespace rz
