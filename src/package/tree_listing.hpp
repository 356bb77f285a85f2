#pragma once
// What everything below a folder is, gathered by a few threads in the background while the caller
// does other work, then looked up by relative path.
//
// Folders are listed whole (FolderStatus::list); the entries a listing leaves unknown (on POSIX a
// regular file's size) are examined in runs by the same threads, and a folder is entered only when
// its parent's listing says it is a real directory. What the walk gathers is a hint to be confirmed:
// a path it lacks is not known to be missing (the walk may have given up, a listing may have failed,
// a name may differ from the one asked for in case only), so a caller asks the folder itself then,
// and before it reports anything the walk told it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/folder_status.hpp"

namespace rz::package {

class TreeListing {
 public:
  // Starts walking the tree below `folder` (which must outlive the listing) with up to `threads`
  // threads. Past `max_entries` entries the walk gives up and the listing stays empty.
  TreeListing(const platform::FolderStatus& folder, unsigned threads, std::size_t max_entries);
  TreeListing(const TreeListing&) = delete;
  TreeListing& operator=(const TreeListing&) = delete;
  ~TreeListing();  // stops the walk where it is and waits for its threads

  // Waits until the walk has ended.
  void wait();

  // After wait(): what the walk saw at `relative` ('/' between components), or empty when it did
  // not see it. Safe from several threads at once.
  [[nodiscard]] std::optional<platform::LinkStatus> find(std::string_view relative) const;

 private:
  // One folder's entries, sorted by name.
  struct Folder {
    std::string path;
    std::vector<platform::FolderEntry> entries;
  };
  // A folder to list, or a run of its entries whose status the listing did not tell.
  struct Task {
    std::string folder;        // to list
    Folder* listed = nullptr;  // else the entries [begin, end) of this one
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  void work();
  // Runs one task; new tasks go to `more`.
  void run(const Task& task, std::vector<Task>& more);

  const platform::FolderStatus& folder_;
  const std::size_t max_entries_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Task> tasks_;
  std::size_t pending_ = 0;  // tasks queued or running
  std::size_t entries_ = 0;
  bool stopped_ = false;        // given up, or asked to stop
  std::deque<Folder> folders_;  // never moved once listed
  std::unordered_map<std::string_view, const Folder*> by_path_;
  bool complete_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace rz::package
