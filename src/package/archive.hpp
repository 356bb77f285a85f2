#pragma once
// Unpacking a package archive into a staging directory while proving, file by file, that it holds
// exactly the files of the verified manifest with exactly their sizes and SHA-256 digests.
#include <filesystem>
#include <string_view>

#include "package/manifest.hpp"
#include "package/streamed_files.hpp"
#include "package/zip_reader.hpp"
#include "vocab/result.hpp"

namespace rz::package {

// Failure codes of the unpack.
inline constexpr std::string_view kUnpack = "unpack";
inline constexpr std::string_view kZipExtraOrMissing = "zip-extra-or-missing";
inline constexpr std::string_view kZipBadEntry = "zip-bad-entry";
inline constexpr std::string_view kZipBadCompression = "zip-bad-compression";
inline constexpr std::string_view kZipUnexpectedFile = "zip-unexpected-file";
inline constexpr std::string_view kZipEntryOverflow = "zip-entry-overflow";
inline constexpr std::string_view kZipEntrySize = "zip-entry-size";
inline constexpr std::string_view kZipEntryHash = "zip-entry-hash";
inline constexpr std::string_view kZipMissingFile = "zip-missing-file";

// Failure codes of the whole-archive check against the manifest, made before the unpack (by the
// download and by the package tool): its size and its SHA-256.
inline constexpr std::string_view kZipSize = "zip-size";
inline constexpr std::string_view kZipHash = "zip-hash";

// Copy buffer of the unpack: the only per-entry memory, whatever the entry's size.
inline constexpr std::size_t kUnpackChunk = 65536;

// An entry at least this large is inflated on its worker while a thread of its own writes and hashes
// the output, and an unpack starts such entries before smaller ones: the largest files of a package
// are then not what an install waits for after the rest.
inline constexpr std::uint64_t kSplitEntryBytes = std::uint64_t{4} << 20;

// Most threads an unpack uses, however many cores the machine has.
inline constexpr unsigned kMaxUnpackWorkers = 8;

struct UnpackOptions {
  // Threads that extract entries: 0 picks one per processor the process may use, at most
  // kMaxUnpackWorkers.
  unsigned workers = 0;
  // Forces every unpacked file and folder to the disk before returning, so that a version directory
  // made from the staging directory survives a power cut whole. Each file's write-back starts as
  // soon as it is written; the syncs follow, on the workers, after the last file. (Measured against
  // one volume-wide sync, this was as fast or faster, and it waits only for the unpacked files.)
  // Off only where the unpacked copy is thrown away (the package tool's check).
  bool durable = true;
  // Files a StreamedUnpack already wrote into the staging directory while the archive arrived
  // (see streamed_unpack.hpp); null for none. The outcome is the same as without them.
  const StreamedFiles* streamed = nullptr;
};

// Extracts `archive` into `staging_dir` (created and empty) and writes the offer's manifest bytes and
// signature text beside the files as .rz-manifest.json and .rz-manifest.sig.
//
// Entries are checked as if taken one by one in central-directory order, and the result is the first
// failing check of the first failing entry, however the work is spread over threads:
//   "unpack"               the entry cannot be read (an encrypted entry included)
//   "zip-bad-entry"        not a regular file: a directory entry (name ends in "/" or "\", a Unix
//                          directory mode or the MS-DOS directory attribute), or by its Unix mode a
//                          symbolic link, FIFO, device or socket
//   "zip-bad-compression"  neither stored nor Deflate
//   path-rule codes        the name breaks check_package_path
//   "zip-unexpected-file"  the name is not a manifest path, or that path was supplied already
//   "unpack"               the local header disagrees with the central directory, the file cannot be
//                          created or written, or the data cannot be read or decompressed, or its
//                          CRC-32 or declared size is wrong
//   "zip-entry-overflow"   more bytes than the manifest says (checked before each write)
//   "zip-entry-size"       fewer bytes than the manifest says
//   "zip-entry-hash"       the SHA-256 differs from the manifest
// Before the entries: "unpack" when the archive cannot be opened or parsed (the reader's structure
// rules included: see zip_reader.hpp), "zip-extra-or-missing"
// when its entry count differs from the manifest's file count. After them: "zip-missing-file",
// then "install" when the manifest files cannot be written.
//
// On any failure the staging directory is removed with everything in it; the archive never is.
// The failure's detail names the entry where there is one.
[[nodiscard]] Status unpack_archive(const std::filesystem::path& archive,
                                    const std::filesystem::path& staging_dir, const Manifest& manifest,
                                    std::string_view manifest_bytes, std::string_view signature_text,
                                    const UnpackOptions& options = {});

// The two halves of unpack_archive's work on one entry, for callers that hold only some of an
// archive's bytes (the piecewise update reads entries out of ranges of a remote archive) and must
// judge them exactly as the full unpack does.

// The checks an entry's central record alone decides, in unpack_archive's order: "unpack"
// (encrypted), "zip-bad-entry", "zip-bad-compression", then the path-rule codes of its name.
[[nodiscard]] Status check_entry_record(const ZipEntryInfo& info);

// Writes the entry's decompressed data from `stream` to the new file `target`, counting it against
// spec.bytes before each write and hashing it on the same pass: "unpack" (read, inflate, CRC-32 or
// write error, or `target` exists), "zip-entry-overflow", "zip-entry-size", "zip-entry-hash". With
// `durable` the file's write-back is started as it is written and before it is closed. `buffer` (not
// empty) is the copy buffer; an entry of kSplitEntryBytes or more uses buffers of its own instead.
// On failure the caller removes what is left.
[[nodiscard]] Status write_entry_file(ZipEntryStream& stream, const FileSpec& spec,
                                      const std::filesystem::path& target, bool durable,
                                      std::span<std::uint8_t> buffer);

}  // namespace rz::package
