#include "base/chunk_pipe.hpp"

#include <utility>

#include "base/thread_body.hpp"

namespace rz {

ChunkPipe::ChunkPipe(std::size_t chunk_bytes, std::size_t chunks, std::string_view stopped_code,
                     Consumer consumer)
    : stopped_code_(stopped_code), consumer_(std::move(consumer)) {
  buffers_.resize(std::max<std::size_t>(chunks, 1));
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    buffers_[i].resize(chunk_bytes);
    free_.push_back(i);
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {
    // No thread: submit() consumes on the caller's thread.
  }
}

ChunkPipe::~ChunkPipe() { (void)finish(); }

std::span<std::uint8_t> ChunkPipe::acquire() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return failure_.has_value() || !free_.empty(); });
  if (failure_) return {};
  filling_ = free_.front();
  free_.pop_front();
  return buffers_[*filling_];
}

void ChunkPipe::submit(std::size_t bytes) {
  std::unique_lock lock(mutex_);
  if (!filling_) return;
  const std::size_t index = *filling_;
  filling_.reset();
  if (!thread_.joinable()) {
    lock.unlock();
    Status consumed =
        failure_ ? Status(fail(*failure_)) : consumer_(std::span(buffers_[index].data(), bytes));
    lock.lock();
    if (!consumed && !failure_) failure_ = consumed.error();
    free_.push_back(index);
    return;
  }
  queued_.emplace_back(index, bytes);
  changed_.notify_all();
}

Status ChunkPipe::finish() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (failure_) return fail(*failure_);
  return {};
}

void ChunkPipe::run() {
  const bool completed = run_thread_body(
      [this] {
        std::unique_lock lock(mutex_);
        for (;;) {
          changed_.wait(lock, [this] { return closing_ || !queued_.empty(); });
          if (queued_.empty()) return;  // closing, and nothing left
          const auto [index, bytes] = queued_.front();
          queued_.pop_front();
          if (!failure_) {
            lock.unlock();
            Status consumed = consumer_(std::span<const std::uint8_t>(buffers_[index].data(), bytes));
            lock.lock();
            if (!consumed && !failure_) failure_ = consumed.error();
          }
          free_.push_back(index);
          changed_.notify_all();
        }
      },
      [] {});
  if (!completed) {
    // The consumer threw (no memory): what it had not consumed counts as a failure, never a pass.
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = Failure{stopped_code_, "the write thread stopped"};
    changed_.notify_all();
  }
}

}  // namespace rz
