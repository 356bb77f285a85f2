#include "package/ordered_steps.hpp"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "base/thread_body.hpp"
#include "package/archive.hpp"
#include "platform/cpu.hpp"

namespace rz::package {

unsigned unpack_worker_count(unsigned wanted, std::size_t jobs) {
  unsigned n = wanted;
  if (n == 0) n = std::clamp(platform::usable_cpu_count(), 1u, kMaxUnpackWorkers);
  return static_cast<unsigned>(std::clamp<std::size_t>(jobs, 1, n));
}

Status run_in_order(std::size_t count, unsigned workers, const OrderedStep& step) {
  std::vector<std::size_t> order(count);
  for (std::size_t i = 0; i < count; ++i) order[i] = i;
  return run_in_order(order, workers, step);
}

Status run_in_order(std::span<const std::size_t> order, unsigned workers, const OrderedStep& step) {
  const std::size_t count = order.size();
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_failed{kNone};
  // Slot k is written only by the worker that ran step k, and read after every worker has joined.
  std::vector<std::optional<Failure>> failures(count);

  const auto record = [&](std::size_t k, Failure failure) {
    failures[k] = std::move(failure);
    std::size_t seen = first_failed.load();
    while (k < seen && !first_failed.compare_exchange_weak(seen, k)) {
    }
  };
  const auto work = [&] {
    std::size_t k = kNone;
    run_thread_body(
        [&] {
          std::vector<std::uint8_t> buffer(kUnpackChunk);
          for (;;) {
            const std::size_t slot = next.fetch_add(1);
            if (slot >= count) return;
            k = order[slot];
            if (k > first_failed.load()) continue;
            if (auto done = step(k, buffer); !done) record(k, done.error());
          }
        },
        [&] {
          // Out of memory or a failing thread primitive: the step at hand fails like a write error.
          if (k < count) record(k, Failure{std::string(kUnpack), "unexpected error"});
        });
  };

  if (workers <= 1) {
    work();
  } else {
    std::vector<std::thread> threads;
    threads.reserve(workers - 1);
    try {
      for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
    } catch (...) {
      // Fewer threads than wanted still finish every step.
    }
    work();
    for (std::thread& t : threads) t.join();
  }
  const std::size_t k = first_failed.load();
  if (k != kNone) return fail(*failures[k]);
  return {};
}

}  // namespace rz::package
