#pragma once
// Forcing finished files to the disk several at a time, on threads of their own, while other
// threads go on writing: the disk is kept busy from the first file on, and no sync waits for the
// whole set. The disk and the file system take several syncs together far faster than one after
// another.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vocab/result.hpp"

namespace rz::package {

// Syncs in flight at once by default.
inline constexpr unsigned kSyncsInFlight = 8;

// Files and folders are numbered 0 ... count-1 by the caller; the failure kept is the
// lowest-numbered one, with the code "unpack" and the name given as its detail.
class SyncPool {
 public:
  // With threads == 0 (or none could be started), finish() syncs what is queued on its caller's
  // thread.
  SyncPool(std::size_t count, unsigned threads);
  SyncPool(const SyncPool&) = delete;
  SyncPool& operator=(const SyncPool&) = delete;
  ~SyncPool();

  // Queues file `k` at `path`, named `name` in a failure.
  void push(std::size_t k, std::filesystem::path path, std::string name);
  // Queues folder `k`: its entries (the names made in it) are forced to the disk.
  void push_folder(std::size_t k, std::filesystem::path path, std::string name);

  // Waits for every queued sync; the failure of the lowest-numbered file that failed.
  [[nodiscard]] Status finish();

  // Drops what is still queued and waits for the syncs under way (the files are being given up).
  void stop();

 private:
  struct Item {
    std::size_t k = 0;
    std::filesystem::path path;
    std::string name;
    bool folder = false;
  };

  void enqueue(Item item);
  void sync(const Item& item);
  void run();
  void close_and_join(bool drop_queue);

  std::vector<std::optional<Failure>> failures_;
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Item> queue_;
  bool closing_ = false;
};

}  // namespace rz::package
