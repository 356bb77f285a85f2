/*
 * Syncs files and folders to the disk on worker threads that share one queue under a mutex. Each
 * failure is stored at its item's own index, so the one reported does not depend on which thread
 * ended first. finish() lets the queue drain, joins the threads and returns the first stored
 * failure, while stop() drops the queue before joining. Pushes belong before either call, since
 * nothing reopens the pool.
 */
#include "package/sync_pool.hpp"

#include <utility>

#include "base/thread_body.hpp"
#include "package/archive.hpp"
#include "platform/file_io.hpp"

namespace rz::package {

SyncPool::SyncPool(std::size_t count, unsigned threads) : failures_(count) {
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
  } catch (...) {
    // Fewer threads; with none, finish() syncs what is queued on the caller's thread.
  }
}

SyncPool::~SyncPool() { stop(); }

void SyncPool::push(std::size_t k, std::filesystem::path path, std::string name) {
  enqueue(Item{k, std::move(path), std::move(name), false});
}

void SyncPool::push_folder(std::size_t k, std::filesystem::path path, std::string name) {
  enqueue(Item{k, std::move(path), std::move(name), true});
}

void SyncPool::enqueue(Item item) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(item));
  changed_.notify_one();
}

// The lock is given up before the joins because the workers need it to see closing_. A second call
// finds threads_ empty, so the destructor may follow finish().
void SyncPool::close_and_join(bool drop_queue) {
  {
    std::lock_guard lock(mutex_);
    if (drop_queue) queue_.clear();
    closing_ = true;
    changed_.notify_all();
  }
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

Status SyncPool::finish() {
  close_and_join(false);
  while (!queue_.empty()) {  // no thread could be started
    const Item item = std::move(queue_.front());
    queue_.pop_front();
    sync(item);
  }
  for (auto& failure : failures_) {
    if (failure) return fail(std::move(*failure));
  }
  return {};
}

void SyncPool::stop() { close_and_join(true); }

void SyncPool::sync(const Item& item) {
  if (auto done = item.folder ? platform::sync_directory(item.path) : platform::sync_file(item.path); !done) {
    std::lock_guard lock(mutex_);
    failures_[item.k] = platform::fail_file(kUnpack, item.name, done.error()).value();
  }
}

void SyncPool::run() {
  std::optional<Item> item;
  run_thread_body(
      [&] {
        for (;;) {
          {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
            // Closing does not end a worker while items are queued; it leaves only on an empty
            // queue.
            if (queue_.empty()) return;
            item = std::move(queue_.front());
            queue_.pop_front();
          }
          sync(*item);
          // Emptied so that a later exception is not charged to an item already synced.
          item.reset();
        }
      },
      [&] {
        // A sync that could not be made or recorded fails the unpack, never passes it.
        std::lock_guard lock(mutex_);
        if (item) failures_[item->k] = Failure{std::string(kUnpack), "unexpected error"};
      });
}

}  // namespace rz::package
