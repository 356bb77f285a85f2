#include "package/streamed_unpack.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/thread_body.hpp"
#include "base/utf8.hpp"
#include "package/ordered_steps.hpp"
#include "package/sync_pool.hpp"
#include "package/zip_reader.hpp"
#include "platform/file_io.hpp"
#include "platform/long_path.hpp"

namespace fs = std::filesystem;

namespace rz::package {
namespace {

// The archive file while the download writes it: a read waits until the bytes it asks for are
// written, or fails once the download has been given up.
class GrowingArchive final : public ZipByteSource {
 public:
  GrowingArchive(platform::ReadOnlyFile file, std::uint64_t total) : file_(std::move(file)), total_(total) {}

  std::uint64_t size() const override { return total_; }

  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) const override {
    const std::uint64_t end =
        offset >= total_ ? offset : offset + std::min<std::uint64_t>(out.size(), total_ - offset);
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return given_up_ || available_ >= end; });
      if (available_ < end) return fail(kZipRead, "the download was given up");
    }
    const auto n =
        file_->read_at(offset, std::as_writable_bytes(out.first(static_cast<std::size_t>(end - offset))));
    if (!n) return platform::fail_file(kZipRead, "read", n.error());
    return *n;
  }

  void advance(std::uint64_t length) {
    std::lock_guard lock(mutex_);
    if (length <= available_) return;
    available_ = std::min(length, total_);
    changed_.notify_all();
  }

  void give_up() {
    std::lock_guard lock(mutex_);
    given_up_ = true;
    changed_.notify_all();
  }

  bool complete() const {
    std::lock_guard lock(mutex_);
    return available_ == total_;
  }

  // Only once no thread reads any more.
  void close() { file_.reset(); }

 private:
  std::optional<platform::ReadOnlyFile> file_;
  const std::uint64_t total_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t available_ = 0;
  bool given_up_ = false;
};

// One entry handed to the workers. The worker that runs it drops `info` when it is done with it
// (a large package has tens of thousands) and sets `done`, read after the workers have joined.
struct Job {
  std::uint64_t local_header_offset = 0;
  const FileSpec* spec = nullptr;
  std::unique_ptr<ZipEntryInfo> info;
  bool done = false;
};

// Creating a file holds its folder's lock, and an archive lists a folder's files one after
// another: workers taking jobs strictly in archive order would all wait on the same folder. So the
// jobs wait in one queue a folder, and a worker takes the oldest job of a folder that no other
// worker is writing into, looking at this many folders at most.
constexpr std::size_t kFoldersLookedAt = 16;

std::size_t folder_hash(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::hash<std::string_view>{}(slash == std::string_view::npos ? std::string_view()
                                                                       : path.substr(0, slash));
}

// The jobs of one folder not yet taken, oldest first.
struct FolderJobs {
  std::size_t folder = 0;
  std::deque<std::size_t> jobs;
};

}  // namespace

struct StreamedUnpack::State {
  State(platform::ReadOnlyFile file, const fs::path& staging_dir, const Manifest& manifest,
        const UnpackOptions& options)
      : source(std::move(file), manifest.archive.bytes),
        staging(staging_dir),
        durable(options.durable),
        expected(files_by_path(manifest)),
        syncs(manifest.files.size(), options.durable ? kSyncsInFlight : 0) {}

  void parse();
  bool make_parents(const std::string& name);
  void work(std::size_t slot);
  // The job worker `slot` runs next (under `mutex`, with one waiting).
  std::size_t take_job(std::size_t slot);
  void record_failure();
  void stop_and_join();

  GrowingArchive source;
  const fs::path staging;
  const bool durable;
  std::unordered_map<std::string_view, const FileSpec*> expected;  // the parser's only
  std::unordered_set<std::string> folder_names;                    // the parser's only

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;            // appended by the parser; an element's address stays put
  std::deque<FolderJobs> waiting;  // none empty, in the order their folders' first jobs came
  std::deque<std::size_t> large;   // jobs of kSplitEntryBytes or more, taken before any other
  std::vector<std::optional<std::size_t>> writing_into;  // each worker's folder (its hash)
  bool parsing_done = false;
  bool failed = false;
  bool given_up = false;
  std::atomic<bool> stopping{false};

  SyncPool syncs;
  std::thread parser;
  std::vector<std::thread> workers;
  bool joined = false;
};

// Parent folders, outermost first, as the full unpack makes them; false when one cannot be made
// here (a file has its name, say), which leaves the entry to the full unpack. A file that is to
// take the name of a folder made here fails when it is created, and nothing is handed over.
bool StreamedUnpack::State::make_parents(const std::string& name) {
  for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    std::string folder = name.substr(0, slash);
    if (folder_names.contains(folder)) continue;
    std::error_code ec;
    fs::create_directory(platform::system_path(staging / path_from_utf8(folder)), ec);
    if (ec) return false;
    folder_names.insert(std::move(folder));
  }
  return true;
}

void StreamedUnpack::State::parse() {
  std::uint64_t offset = 0;
  while (!stopping.load()) {
    auto local = read_local_entry(source, offset);
    if (!local || !*local) return;  // given up, or no further entry says where its data ends
    ZipEntryInfo info = std::move(**local);
    offset = info.span_end;
    // What these checks turn away is judged by the full unpack, in the central directory's order.
    if (!check_entry_record(info)) continue;
    const auto found = expected.find(info.name);
    if (found == expected.end()) continue;
    const FileSpec* spec = found->second;
    expected.erase(found);  // a second entry of the name is the full unpack's to judge
    if (folder_names.contains(info.name) || !make_parents(info.name)) continue;
    const std::uint64_t at = info.local_header_offset;
    auto owned = std::make_unique<ZipEntryInfo>(std::move(info));
    std::lock_guard lock(mutex);
    if (spec->bytes >= kSplitEntryBytes) {
      large.push_back(jobs.size());
    } else {
      const std::size_t folder = folder_hash(spec->path);
      if (waiting.empty() || waiting.back().folder != folder) waiting.push_back(FolderJobs{folder, {}});
      waiting.back().jobs.push_back(jobs.size());
    }
    jobs.push_back(Job{at, spec, std::move(owned)});
    changed.notify_one();
  }
}

void StreamedUnpack::State::record_failure() {
  stopping.store(true);
  std::lock_guard lock(mutex);
  failed = true;
}

std::size_t StreamedUnpack::State::take_job(std::size_t slot) {
  // A large entry is started as soon as its header is in: it then streams in step with the download
  // instead of being what the install waits for after it.
  if (!large.empty()) {
    const std::size_t k = large.front();
    large.pop_front();
    return k;
  }
  auto written_by_other = [&](std::size_t folder) {
    for (std::size_t other = 0; other < writing_into.size(); ++other) {
      if (other != slot && writing_into[other] == folder) return true;
    }
    return false;
  };
  const std::size_t looked_at = std::min(waiting.size(), kFoldersLookedAt);
  auto chosen = waiting.begin();
  for (auto it = waiting.begin(); it != waiting.begin() + static_cast<std::ptrdiff_t>(looked_at); ++it) {
    if (!written_by_other(it->folder)) {
      chosen = it;
      break;
    }
  }
  const std::size_t k = chosen->jobs.front();
  writing_into[slot] = chosen->folder;
  chosen->jobs.pop_front();
  if (chosen->jobs.empty()) waiting.erase(chosen);
  return k;
}

void StreamedUnpack::State::work(std::size_t slot) {
  std::vector<std::uint8_t> buffer(kUnpackChunk);
  for (;;) {
    Job* job = nullptr;
    std::size_t k = 0;
    {
      std::unique_lock lock(mutex);
      writing_into[slot].reset();
      changed.wait(lock, [this] { return !waiting.empty() || !large.empty() || parsing_done; });
      if (waiting.empty() && large.empty()) return;
      k = take_job(slot);
      job = &jobs[k];
    }
    if (stopping.load()) continue;  // the rest is the full unpack's
    fs::path target = staging / path_from_utf8(job->spec->path);
    Status written;
    {
      auto stream = open_zip_entry(source, *job->info);
      written = stream ? write_entry_file(*stream, *job->spec, target, durable, buffer)
                       : Status(fail(stream.error()));
    }
    job->info.reset();
    if (!written) {
      std::error_code ec;
      fs::remove(platform::system_path(target), ec);
      record_failure();
      continue;
    }
    job->done = true;
    if (durable) syncs.push(k, std::move(target), job->spec->path);
  }
}

void StreamedUnpack::State::stop_and_join() {
  if (joined) return;
  joined = true;
  if (parser.joinable()) parser.join();
  {
    std::lock_guard lock(mutex);
    parsing_done = true;
    changed.notify_all();
  }
  for (std::thread& t : workers) t.join();
  workers.clear();
}

StreamedUnpack::StreamedUnpack(std::unique_ptr<State> state) : state_(std::move(state)) {}

StreamedUnpack::~StreamedUnpack() {
  if (!state_) return;
  give_up();
  state_->stop_and_join();
  state_->syncs.stop();
}

Result<std::unique_ptr<StreamedUnpack>> StreamedUnpack::start(const fs::path& archive,
                                                              const fs::path& staging_dir,
                                                              const Manifest& manifest,
                                                              const UnpackOptions& options) {
  auto file = platform::ReadOnlyFile::open(archive);
  if (!file) return platform::fail_file(kUnpack, "open the archive", file.error());
  auto state = std::make_unique<State>(std::move(*file), staging_dir, manifest, options);
  State& s = *state;
  std::unique_ptr<StreamedUnpack> unpack(new StreamedUnpack(std::move(state)));
  try {
    s.parser = std::thread([&s] {
      run_thread_body([&s] { s.parse(); }, [&s] { s.record_failure(); });
      std::lock_guard lock(s.mutex);
      s.parsing_done = true;
      s.changed.notify_all();
    });
    const unsigned count = unpack_worker_count(options.workers, manifest.files.size());
    s.writing_into.resize(count);
    for (unsigned i = 0; i < count; ++i) {
      s.workers.emplace_back(
          [&s, i] { run_thread_body([&s, i] { s.work(i); }, [&s] { s.record_failure(); }); });
    }
  } catch (const std::system_error& e) {
    // The destructor gives up and joins what did start.
    if (s.workers.empty()) return fail(kUnpack, std::string("no thread: ") + e.what());
  }
  return unpack;
}

void StreamedUnpack::advance(std::uint64_t length) { state_->source.advance(length); }

void StreamedUnpack::give_up() {
  state_->stopping.store(true);
  {
    std::lock_guard lock(state_->mutex);
    state_->given_up = true;
  }
  state_->source.give_up();
}

StreamedFiles StreamedUnpack::finish() {
  State& s = *state_;
  if (!s.source.complete()) give_up();
  s.stop_and_join();
  const Status synced = s.syncs.finish();
  s.source.close();
  StreamedFiles out;
  out.usable = !s.failed && !s.given_up && synced.has_value();
  for (const Job& job : s.jobs) {
    if (job.done) out.entries.push_back({job.local_header_offset, job.spec->path});
  }
  return out;
}

}  // namespace rz::package
