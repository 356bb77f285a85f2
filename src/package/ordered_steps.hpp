#pragma once
// Running the per-entry steps of an unpack on several threads while reporting the failure a single
// thread going through them in order would meet first.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "vocab/result.hpp"

namespace rz::package {

// Threads for `jobs` steps: `wanted`, or with 0 one per processor the process may use, at most
// kMaxUnpackWorkers; never more than the steps and never fewer than one.
[[nodiscard]] unsigned unpack_worker_count(unsigned wanted, std::size_t jobs);

// One step: its index and the worker's copy buffer (kUnpackChunk bytes).
using OrderedStep = std::function<Status(std::size_t, std::vector<std::uint8_t>&)>;

// Runs step(0) ... step(count - 1) on `workers` threads. Indices are handed out in order and a
// worker stops taking new ones once a lower index has failed, so every step before the first failing
// one has run: the failure returned is the one a single thread going through them in order would
// meet first. A step that throws fails with "unpack".
[[nodiscard]] Status run_in_order(std::size_t count, unsigned workers, const OrderedStep& step);

// As run_in_order, but the steps are started in the order `order` gives (a permutation of 0 ...
// count - 1; largest first, say, so that a big step does not start last). The answer is still the
// one a single thread going through the indices in order would meet first: a step is skipped only
// when a lower index has failed, so every step below the lowest failing index runs.
[[nodiscard]] Status run_in_order(std::span<const std::size_t> order, unsigned workers,
                                  const OrderedStep& step);

}  // namespace rz::package
