#include "package/tree_listing.hpp"

#include <algorithm>

#include "base/thread_body.hpp"

namespace rz::package {
namespace {

// Entries a task examines one by one: enough that the threads meet on the queue seldom, few enough
// that one large folder's files spread over all of them.
constexpr std::size_t kEntriesPerTask = 256;

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + '/' + name;
}

}  // namespace

TreeListing::TreeListing(const platform::FolderStatus& folder, unsigned threads, std::size_t max_entries)
    : folder_(folder), max_entries_(max_entries), pending_(1) {
  tasks_.push_back(Task{});  // the folder itself
  try {
    for (unsigned i = 0; i < std::max(threads, 1U); ++i) threads_.emplace_back(&TreeListing::work, this);
  } catch (...) {
    // Fewer threads: those that started share the walk; with none, nothing is seen.
  }
}

TreeListing::~TreeListing() {
  {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  wait();
}

void TreeListing::wait() {
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

std::optional<platform::LinkStatus> TreeListing::find(std::string_view relative) const {
  if (!complete_) return std::nullopt;
  const std::size_t slash = relative.rfind('/');
  const std::string_view folder_path =
      slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  const auto folder = by_path_.find(folder_path);
  if (folder == by_path_.end()) return std::nullopt;
  const auto& entries = folder->second->entries;
  const auto it = std::lower_bound(entries.begin(), entries.end(), name,
                                   [](const platform::FolderEntry& entry, std::string_view key) {
                                     return std::string_view(entry.name) < key;
                                   });
  if (it == entries.end() || it->name != name) return std::nullopt;
  return it->status;
}

void TreeListing::work() {
  run_thread_body(
      [&] {
        std::vector<Task> more;
        for (;;) {
          Task task;
          {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stopped_ || !tasks_.empty() || pending_ == 0; });
            if (stopped_ || tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
          }
          run(task, more);
          const std::lock_guard lock(mutex_);
          for (Task& next : more) tasks_.push_back(std::move(next));
          pending_ += more.size();
          more.clear();
          if (entries_ > max_entries_) stopped_ = true;
          if (--pending_ == 0 && !stopped_) {
            // The walk has ended: index the folders for find().
            by_path_.reserve(folders_.size());
            for (const Folder& folder : folders_) by_path_.emplace(folder.path, &folder);
            complete_ = true;
          }
          changed_.notify_all();
        }
      },
      [&]() noexcept {
        // A thread that cannot go on (no memory) leaves the listing empty.
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        changed_.notify_all();
      });
}

void TreeListing::run(const Task& task, std::vector<Task>& more) {
  if (task.listed != nullptr) {
    // Entries of one listed folder, each examined by its path; no other task touches them.
    for (std::size_t i = task.begin; i < task.end; ++i) {
      platform::FolderEntry& entry = task.listed->entries[i];
      if (entry.status) continue;
      std::string path = joined(task.listed->path, entry.name);
      entry.status = folder_.link_status(path);
      if (entry.status && entry.status->kind == platform::LinkKind::kDirectory)
        more.push_back(Task{std::move(path)});
    }
    return;
  }
  auto entries = folder_.list(task.folder);
  if (!entries) return;  // its paths stay unseen
  std::sort(entries->begin(), entries->end(),
            [](const platform::FolderEntry& a, const platform::FolderEntry& b) { return a.name < b.name; });
  Folder* listed = nullptr;
  {
    const std::lock_guard lock(mutex_);
    entries_ += entries->size();
    folders_.push_back(Folder{task.folder, std::move(*entries)});
    listed = &folders_.back();
  }
  bool unknown = false;
  for (const platform::FolderEntry& entry : listed->entries) {
    if (!entry.status) {
      unknown = true;
    } else if (entry.status->kind == platform::LinkKind::kDirectory) {
      more.push_back(Task{joined(task.folder, entry.name)});
    }
  }
  // The entries still to be examined, in runs; runs of known entries are skipped quickly.
  if (!unknown) return;
  for (std::size_t begin = 0; begin < listed->entries.size(); begin += kEntriesPerTask) {
    more.push_back(Task{{}, listed, begin, std::min(listed->entries.size(), begin + kEntriesPerTask)});
  }
}

}  // namespace rz::package
