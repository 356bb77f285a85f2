#pragma once
// A bounded hand-over of byte chunks from one thread to a consumer on a thread of its own: the
// producing side fills a free buffer and queues it; the consumer (a file's writes and its hash, say)
// takes the chunks in order and gives the buffers back. With every buffer queued the producing side
// waits, so memory stays at chunks x chunk_bytes.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vocab/result.hpp"

namespace rz {

class ChunkPipe {
 public:
  // Called once per chunk, in the order queued, on the pipe's thread. Its first failure stops the
  // pipe: later chunks are dropped and finish() returns that failure.
  using Consumer = std::function<Status(std::span<const std::uint8_t>)>;

  // Without a thread (none could be started) each chunk is consumed in submit(), on the caller's.
  // A consumer that throws (no memory) fails the pipe with `stopped_code`.
  ChunkPipe(std::size_t chunk_bytes, std::size_t chunks, std::string_view stopped_code, Consumer consumer);
  ChunkPipe(const ChunkPipe&) = delete;
  ChunkPipe& operator=(const ChunkPipe&) = delete;
  // Waits for the queued chunks, as finish().
  ~ChunkPipe();

  // A free buffer to fill, waiting while every buffer is queued; empty once the consumer failed.
  std::span<std::uint8_t> acquire();
  // Queues the first `bytes` of the buffer that acquire() gave last.
  void submit(std::size_t bytes);
  // Waits until every queued chunk is consumed and stops the thread; the consumer's failure if any.
  Status finish();

 private:
  void run();

  std::string stopped_code_;
  Consumer consumer_;
  std::vector<std::vector<std::uint8_t>> buffers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;                            // indices into buffers_
  std::deque<std::pair<std::size_t, std::size_t>> queued_;  // index, bytes
  std::optional<std::size_t> filling_;
  std::optional<Failure> failure_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace rz
