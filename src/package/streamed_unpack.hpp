#pragma once
// Unpacking an archive while it is being downloaded: the file is read as it grows, each entry whose
// local header tells where its data ends is extracted into the staging folder with every check the
// full unpack makes of its data (path rules, the manifest's size and SHA-256, CRC-32), and the work
// is handed to unpack_archive() once the archive is complete (UnpackOptions::streamed). Nothing here
// decides whether the archive is good: the archive's SHA-256 and every check of the central
// directory against the local headers and the manifest are still made by unpack_archive() before
// the staging folder can be swapped in.
//
// What is not extracted here is left for unpack_archive(): entries followed by a data descriptor
// (and everything after the first one), entries the central directory alone can judge, names the
// manifest does not list or that appear twice, and anything after a failure.
#include <cstdint>
#include <filesystem>
#include <memory>

#include "package/archive.hpp"
#include "package/manifest.hpp"
#include "package/streamed_files.hpp"
#include "vocab/result.hpp"

namespace rz::package {

class StreamedUnpack {
 public:
  // Starts reading `archive` (the file the download is writing; complete at manifest.archive.bytes
  // bytes) on threads of its own and extracting into `staging_dir` (which exists and is empty).
  // options.workers and options.durable as for unpack_archive(). Nothing is read before advance().
  // Failure "unpack" when the file cannot be opened or no thread can be started.
  [[nodiscard]] static Result<std::unique_ptr<StreamedUnpack>> start(const std::filesystem::path& archive,
                                                                     const std::filesystem::path& staging_dir,
                                                                     const Manifest& manifest,
                                                                     const UnpackOptions& options = {});

  StreamedUnpack(const StreamedUnpack&) = delete;
  StreamedUnpack& operator=(const StreamedUnpack&) = delete;
  // Gives up and waits for the threads.
  ~StreamedUnpack();

  // Bytes [0, length) of the file are written and will not change. Called from any thread.
  void advance(std::uint64_t length);

  // The file will not be completed as it stands (the download failed, or starts over from byte 0):
  // reading stops, and finish() reports nothing usable.
  void give_up();

  // Waits for the threads, once the whole archive is written (or after give_up(); called before
  // then it gives up first), and says what the staging folder holds. Called once; the file is
  // closed when it returns.
  [[nodiscard]] StreamedFiles finish();

 private:
  struct State;
  explicit StreamedUnpack(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace rz::package
