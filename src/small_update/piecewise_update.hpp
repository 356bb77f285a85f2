#pragma once
// The piecewise update: a new version assembled from the files already installed plus the entries
// of the remote archive that no installed file supplies, fetched by byte ranges.
//
// The remote archive is read strictly by the same reader and judged by the same entry checks as a
// full unpack: its end records from the tail (one request), its central directory (one range when
// the tail does not hold it), which must list exactly the manifest's files with their sizes; then
// each needed entry's local header and data, neighbouring entries joined into one range when the
// bytes between them are few. Fetched entries are inflated, counted and hashed into a staging
// directory with unpack_archive's codes; reused files are copied from their donor (sharing blocks
// where the file system can), hashed on the way, and fetched instead when their bytes no longer
// match. The manifest files and the swap into versions/ are those of a full install.
//
// A damaged version repairs itself this way: it is its own donor, so only its damaged files are
// fetched.
#include <cstdint>
#include <string_view>

#include "download/install_package.hpp"
#include "download/piecewise_install.hpp"

namespace rz::small_update {

// Failure codes of the piecewise path (the reader's and the unpack's codes too). They only reach
// the log: install_package answers every failure here with the full download.
inline constexpr std::string_view kRangeLength = "range-length";  // a range's body was not its length

// Bytes between two needed entries up to which one range is asked for rather than two. Measured by
// bench/piecewise_bench at 20 ms latency: from 16 KiB up the request count stops falling and the
// time with it; 64 KiB sits on that plateau with room for slower links (a round trip there is worth
// more bytes), while the budget below keeps the bytes in check.
inline constexpr std::uint64_t kDefaultMergeGap = 65536;

// Bytes between needed entries that the joined ranges may carry, as a share of the bytes needed
// (the entries, the central directory and the tail), in percent.
inline constexpr std::uint64_t kMergeBudgetPercent = 4;

// The largest central directory read into memory (50000 entries with long names fit well below).
inline constexpr std::uint64_t kMaxCentralDirectory = 64ull * 1024 * 1024;

struct PiecewiseSettings {
  std::uint64_t merge_gap = kDefaultMergeGap;
  // Threads that copy donor files and unpack fetched entries; 0 picks from the processor count.
  unsigned workers = 0;
  // As UnpackOptions::durable: everything is on the disk before the swap.
  bool durable = true;
  // Try to share the donor's blocks before copying bytes.
  bool reflink = true;
};

// What the last install() did, for the log, the tests and the benchmark.
struct PiecewiseStats {
  std::uint64_t fetched_bytes = 0;    // body bytes received, tail and directory included
  std::uint64_t planned_bytes = 0;    // what the plan needed (the progress total)
  std::size_t range_requests = 0;     // requests after the tail
  std::size_t reused_files = 0;       // copied from donors and verified
  std::size_t cloned_files = 0;       // of those, by shared blocks
  std::size_t fetched_files = 0;      // unpacked from fetched entries
  std::size_t donor_mismatches = 0;   // donors whose bytes no longer matched (fetched instead)
};

class PiecewiseUpdate final : public download::PiecewiseInstall {
 public:
  explicit PiecewiseUpdate(PiecewiseSettings settings = {}) : settings_(settings) {}

  // Not tried (kNotTried) when no installed version lends a file to the manifest, or the free space
  // is below archive.unpacked plus the download's free-space margin. Otherwise the version is
  // installed, or a failure says why and nothing of the attempt remains.
  [[nodiscard]] Result<download::PiecewiseOutcome> install(const download::InstallContext& context,
                                                           const package::Manifest& manifest,
                                                           const store::PackageOffer& offer) override;

  const PiecewiseStats& last_stats() const { return stats_; }

 private:
  PiecewiseSettings settings_;
  PiecewiseStats stats_;
};

}  // namespace rz::small_update
