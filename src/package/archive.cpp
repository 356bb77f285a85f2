#include "package/archive.hpp"

#include <algorithm>
#include <functional>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/chunk_pipe.hpp"
#include "base/digest.hpp"
#include "base/saturating.hpp"
#include "base/thread_body.hpp"
#include "base/utf8.hpp"
#include "fs_ops/install_dir.hpp"
#include "package/ordered_steps.hpp"
#include "package/path_rules.hpp"
#include "package/sync_pool.hpp"
#include "package/zip_reader.hpp"
#include "platform/file_io.hpp"
#include "platform/file_writer.hpp"
#include "platform/files.hpp"
#include "platform/long_path.hpp"

namespace fs = std::filesystem;

namespace rz::package {
namespace {

// File-type bits of a Unix mode, and the one kind the unpack accepts. Zero means the writer left the
// type out, which archivers do for plain files.
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixRegular = 0100000;
// The MS-DOS attribute byte (low bits of the external attributes) marking a directory.
constexpr std::uint32_t kDosDirectory = 0x10;

bool is_directory_name(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

bool is_regular_kind(const ZipEntryInfo& info) {
  if ((info.external_attributes & kDosDirectory) != 0) return false;
  if (!info.unix_mode) return true;
  const std::uint32_t type = *info.unix_mode & kUnixTypeMask;
  return type == 0 || type == kUnixRegular;
}

// One entry to extract, after its directory-only checks passed.
struct Job {
  std::uint64_t index = 0;
  const FileSpec* spec = nullptr;
  fs::path target;
};

// The checks that need only the central directory, in central-directory order, up to the first
// entry that fails one: that entry's failure, with its index, is `verdict`. Parent folders of the
// entries before it are created here, before any thread writes into them.
struct Plan {
  std::vector<Job> jobs;
  std::optional<Failure> verdict;
  std::vector<fs::path> folders;  // created, parents before children
};

Plan plan_entries(const ZipReader& reader, const Manifest& manifest, const fs::path& staging_dir,
                  std::unordered_map<std::string_view, const FileSpec*>& expected) {
  Plan plan;
  std::unordered_set<std::string_view> file_names;
  std::unordered_set<std::string> folder_names;
  const auto stop = [&plan](std::string_view code, std::string detail) {
    plan.verdict = Failure{std::string(code), std::move(detail)};
    return std::move(plan);
  };
  plan.jobs.reserve(manifest.files.size());
  for (const ZipEntryInfo& info : reader.directory().entries) {
    const std::string& name = info.name;
    if (auto record = check_entry_record(info); !record)
      return stop(record.error().code, record.error().detail);
    const auto found = expected.find(name);
    if (found == expected.end()) return stop(kZipUnexpectedFile, name);
    const FileSpec* spec = found->second;
    expected.erase(found);

    // Parent folders, outermost first. A folder that an earlier entry's file already holds the name
    // of cannot be made, as it could not one entry at a time.
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      const std::string folder = name.substr(0, slash);
      if (file_names.contains(folder)) return stop(kUnpack, name + ": a file holds the folder's name");
      if (folder_names.contains(folder)) continue;
      const fs::path path = staging_dir / path_from_utf8(folder);
      std::error_code ec;
      fs::create_directory(platform::system_path(path), ec);  // a package's folders: long paths
      if (ec) return stop(kUnpack, name + ": " + ec.message());
      folder_names.insert(folder);
      plan.folders.push_back(path);
    }
    file_names.insert(spec->path);
    plan.jobs.push_back({static_cast<std::uint64_t>(&info - reader.directory().entries.data()), spec,
                         staging_dir / path_from_utf8(name)});
  }
  return plan;
}

// Copies one entry into its file, hashing on the same pass, and starts the file's way to the disk
// when `durable`. The caller removes the staging directory on failure.
Status extract_entry(const ZipReader& reader, const Job& job, bool durable,
                     std::vector<std::uint8_t>& buffer) {
  auto stream = reader.open_entry(job.index);
  if (!stream) return fail(kUnpack, job.spec->path + ": " + stream.error().detail);
  return write_entry_file(*stream, *job.spec, job.target, durable, buffer);
}

// Removes everything in the staging folder, keeping the folder itself.
Status empty_folder(const fs::path& dir) {
  fs_ops::remove_tree(dir);
  std::error_code ec;
  if (!fs::create_directory(dir, ec) || ec)
    return fail(fs_ops::kInstallFailed, "cannot empty the staging directory: " + ec.message());
  return {};
}

// Marks the jobs whose files the streamed pass wrote; false when a streamed file is not one of
// them (an entry the central directory places elsewhere, names otherwise, or judges after a
// failing entry).
bool claim_streamed(const ZipReader& reader, const Plan& plan, const StreamedFiles& streamed,
                    std::vector<char>& reused) {
  std::unordered_map<std::uint64_t, std::size_t> job_at;
  job_at.reserve(plan.jobs.size());
  const auto& entries = reader.directory().entries;
  for (std::size_t k = 0; k < plan.jobs.size(); ++k)
    job_at.emplace(entries[static_cast<std::size_t>(plan.jobs[k].index)].local_header_offset, k);
  for (const StreamedEntry& entry : streamed.entries) {
    const auto found = job_at.find(entry.local_header_offset);
    if (found == job_at.end() || plan.jobs[found->second].spec->path != entry.name ||
        reused[found->second] != 0)
      return false;
    reused[found->second] = 1;
  }
  return true;
}

Status check_reused(const ZipReader& reader, const Job& job) {
  auto stream = reader.open_entry(job.index);
  if (!stream) return fail(kUnpack, job.spec->path + ": " + stream.error().detail);
  return {};
}

// The manifest and its signature, written without a sync of their own (a sync of the first file
// would make the file system's journal commit everything written so far, and wait for it): they
// are synced with the entries.
Status write_manifest_files_unsynced(const fs::path& dir, std::string_view manifest_bytes,
                                     std::string_view signature_text) {
  const std::pair<std::string_view, std::string_view> files[] = {{fs_ops::kManifestFile, manifest_bytes},
                                                                 {fs_ops::kSignatureFile, signature_text}};
  for (const auto& [name, bytes] : files) {
    auto out = platform::FileWriter::open(dir / path_from_utf8(name), platform::WriteMode::kTruncate);
    if (!out) return platform::fail_file(fs_ops::kInstallFailed, std::string(name), out.error());
    if (auto written = out->write(bytes); !written)
      return platform::fail_file(fs_ops::kInstallFailed, std::string(name), written.error());
    if (auto closed = out->close(); !closed)
      return platform::fail_file(fs_ops::kInstallFailed, std::string(name), closed.error());
  }
  return {};
}

Status unpack_into(const fs::path& archive, const fs::path& staging_dir, const Manifest& manifest,
                   std::string_view manifest_bytes, std::string_view signature_text,
                   const UnpackOptions& options) {
  auto reader = ZipReader::open(archive);
  if (!reader) return fail(kUnpack, reader.error().detail);

  auto expected = files_by_path(manifest);

  const std::uint64_t entries = reader->entry_count();
  if (entries != manifest.files.size()) {
    return fail(kZipExtraOrMissing,
                std::to_string(entries) + " entries for " + std::to_string(manifest.files.size()) + " files");
  }

  // What was extracted while the archive arrived is kept only when every such file is one the
  // central directory places at the same local header under the same name; anything else (a
  // failure on the way included) is thrown away, so the answer and the files are those of an
  // unpack of the whole archive.
  const StreamedFiles* streamed = options.streamed;
  if (streamed != nullptr && !streamed->usable) {
    if (auto emptied = empty_folder(staging_dir); !emptied) return emptied;
    streamed = nullptr;
  }
  Plan plan = plan_entries(*reader, manifest, staging_dir, expected);
  std::vector<char> reused(plan.jobs.size(), 0);
  if (streamed != nullptr && !streamed->entries.empty()) {
    if (!claim_streamed(*reader, plan, *streamed, reused)) {
      if (auto emptied = empty_folder(staging_dir); !emptied) return emptied;
      std::fill(reused.begin(), reused.end(), 0);
      expected = files_by_path(manifest);
      plan = plan_entries(*reader, manifest, staging_dir, expected);
    }
  }
  const unsigned workers = unpack_worker_count(options.workers, plan.jobs.size());
  // Largest entries first, so that the last one to finish is a small one.
  std::vector<std::size_t> order(plan.jobs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return plan.jobs[a].spec->bytes > plan.jobs[b].spec->bytes;
  });
  // Files 0 ... n-1 are the entries, n and n+1 the manifest and its signature; the folders follow,
  // deepest first.
  const std::size_t entry_count = plan.jobs.size();
  SyncPool syncs(entry_count + 2 + plan.folders.size(), options.durable ? kSyncsInFlight : 0);
  if (auto extracted = run_in_order(order, workers,
                                    [&](std::size_t k, std::vector<std::uint8_t>& buffer) {
                                      // A file already written (and synced) needs only its local
                                      // header held against the central directory.
                                      if (reused[k] != 0) return check_reused(*reader, plan.jobs[k]);
                                      auto done =
                                          extract_entry(*reader, plan.jobs[k], options.durable, buffer);
                                      if (done && options.durable)
                                        syncs.push(k, plan.jobs[k].target, plan.jobs[k].spec->path);
                                      return done;
                                    });
      !extracted) {
    syncs.stop();
    return extracted;
  }
  if (plan.verdict) return fail(*plan.verdict);
  if (!expected.empty()) return fail(kZipMissingFile, std::string(expected.begin()->first));

  if (auto written = write_manifest_files_unsynced(staging_dir, manifest_bytes, signature_text); !written) {
    return written;
  }
  if (options.durable) {
    syncs.push(entry_count, staging_dir / path_from_utf8(fs_ops::kManifestFile),
               std::string(fs_ops::kManifestFile));
    syncs.push(entry_count + 1, staging_dir / path_from_utf8(fs_ops::kSignatureFile),
               std::string(fs_ops::kSignatureFile));
    // The files must be on the disk before the swap, and so must their names, in every folder.
    // Each folder's sync waits for the disk, so they go several at a time too.
    std::size_t k = entry_count + 2;
    for (auto it = plan.folders.rbegin(); it != plan.folders.rend(); ++it)
      syncs.push_folder(k++, *it, "folder sync");
    if (auto synced = syncs.finish(); !synced) return synced;
    if (auto synced = platform::sync_directory(staging_dir); !synced)
      return platform::fail_file(fs_ops::kInstallFailed, "staging sync", synced.error());
  }
  return {};
}

}  // namespace

Status check_entry_record(const ZipEntryInfo& info) {
  const std::string& name = info.name;
  if (info.encrypted) return fail(kUnpack, name + ": encrypted");
  if (is_directory_name(name) || !is_regular_kind(info)) return fail(kZipBadEntry, name);
  if (info.method != kZipMethodStored && info.method != kZipMethodDeflate)
    return fail(kZipBadCompression, name);
  if (auto rule = check_package_path(name); !rule) return fail(rule.error().code, name);
  return {};
}

namespace {

// The hand-over between a large entry's inflate and its writes: a few chunks, so that memory stays
// flat however many workers have one.
constexpr std::size_t kSplitChunk = std::size_t{128} * 1024;
constexpr std::size_t kSplitChunks = 4;

// A large file's write-back is started again after each run of this many bytes, so that its sync at
// the end finds little left to write.
constexpr std::uint64_t kWritebackRun = std::uint64_t{8} << 20;

using ChunkSink = std::function<Status(std::span<const std::uint8_t>)>;

// One read of the entry, added to `count`: "unpack" when it failed, "zip-entry-overflow" when the
// entry now runs past spec.bytes (before the bytes are handed on).
Status count_read(const Result<std::size_t>& n, const FileSpec& spec, std::uint64_t& count) {
  if (!n) return fail(kUnpack, spec.path + ": " + n.error().detail);
  count = saturating_add(count, *n);
  if (count > spec.bytes) return fail(kZipEntryOverflow, spec.path);
  return {};
}

// Reads the entry to its end on this thread, handing each chunk to `sink` and counting the bytes in
// `count`.
Status read_entry(ZipEntryStream& stream, const FileSpec& spec, std::span<std::uint8_t> buffer,
                  const ChunkSink& sink, std::uint64_t& count) {
  for (;;) {
    const auto n = stream.read(buffer);
    if (auto counted = count_read(n, spec, count); !counted) return counted;
    if (*n == 0) return {};
    if (auto taken = sink(buffer.first(*n)); !taken) return taken;
  }
}

// As read_entry, with `sink` on a thread of its own. The failure is the one the single-thread form
// meets first: a chunk handed over failed before the read that came after it.
Status read_entry_beside(ZipEntryStream& stream, const FileSpec& spec, const ChunkSink& sink,
                         std::uint64_t& count) {
  ChunkPipe pipe(kSplitChunk, kSplitChunks, kUnpack, sink);
  Status read;
  for (;;) {
    const std::span<std::uint8_t> buffer = pipe.acquire();
    if (buffer.empty()) break;  // the sink failed; finish() says how
    const auto n = stream.read(buffer);
    read = count_read(n, spec, count);
    if (!read || *n == 0) break;
    pipe.submit(*n);
  }
  if (auto drained = pipe.finish(); !drained) return drained;
  return read;
}

}  // namespace

Status write_entry_file(ZipEntryStream& stream, const FileSpec& spec, const fs::path& target, bool durable,
                        std::span<std::uint8_t> buffer) {
  const std::string& name = spec.path;
  auto out = platform::NewFile::create(target);
  if (!out) return platform::fail_file(kUnpack, name + ": cannot create the file", out.error());

  Sha256 sha;
  std::uint64_t unsent = 0;  // written since the write-back was last started
  const ChunkSink sink = [&](std::span<const std::uint8_t> chunk) -> Status {
    if (auto written = out->write(std::as_bytes(chunk)); !written)
      return platform::fail_file(kUnpack, name + ": write error", written.error());
    sha.update(chunk.data(), chunk.size());
    unsent += chunk.size();
    if (durable && unsent >= kWritebackRun) {
      out->start_writeback();
      unsent = 0;
    }
    return {};
  };
  std::uint64_t count = 0;
  Status read = spec.bytes >= kSplitEntryBytes ? read_entry_beside(stream, spec, sink, count)
                                               : read_entry(stream, spec, buffer, sink, count);
  if (!read) return read;
  if (count != spec.bytes) return fail(kZipEntrySize, name);
  if (sha.finish() != spec.sha256) return fail(kZipEntryHash, name);
  // The disk writes this file while the workers go on; the sync at the end then waits less.
  if (durable) out->start_writeback();
  if (auto closed = out->close(); !closed) return platform::fail_file(kUnpack, name, closed.error());
  return {};
}

Status unpack_archive(const fs::path& archive, const fs::path& staging_dir, const Manifest& manifest,
                      std::string_view manifest_bytes, std::string_view signature_text,
                      const UnpackOptions& options) {
  Status result = unpack_into(archive, staging_dir, manifest, manifest_bytes, signature_text, options);
  if (!result) fs_ops::remove_tree(staging_dir);
  return result;
}

}  // namespace rz::package
