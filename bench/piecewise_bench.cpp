// The piecewise update against the full download of the same new version, with the old version
// installed: a package of about 300 MB in 2,000 files of which 1% changed (four clusters of five,
// each changed entry one unchanged entry away from the next, as a module's files change together).
// The steps run as separate processes so that each install can be timed as a whole process:
//
//   piecewise_bench prepare WORK [--mb 300] [--files 2000]   old and new packages; the old one
//                                installed in WORK/data; WORK/bound holds the compressed bytes of the
//                                changed entries plus the central directory and end record
//   piecewise_bench serve WORK [--latency-ms 0] [--mbit 0]   serves WORK/new.zip with byte ranges
//                                over loopback HTTPS, each answer after the latency and paced to the
//                                bandwidth (0: unpaced); appends its running total of
//                                body bytes written to WORK/served; stops when WORK/stop appears (or after an
//                                hour)
//   piecewise_bench piecewise WORK [--gap N]   install_package of the new version with the piecewise
//                                update (its reset first: the last run's new version and downloads are
//                                moved into WORK/trash)
//                                (--durable 0: without the syncs before the swap, to see their share)
//   piecewise_bench full WORK    the same install with the full download only
//   piecewise_bench sweep WORK   one piecewise install per merge gap, in this process, printing time,
//                                bytes and requests for each
//   piecewise_bench clean WORK   removes WORK/trash
//   piecewise_bench moved WORK   one piecewise install, then the bytes the server wrote for it against
//                                1.05 x the bound
//
// One run on a shared 15-core machine (ext4, so donors are copied, not block-shared), 2,000 files,
// 300 MB unpacked, 93 MB archive, 20 files changed (548,446 bytes of entries), central directory
// 183,240 bytes; the bound (entries + directory + end record) 731,708 bytes:
//   bytes moved, merge gap 64 KiB: 759,494 = 1.038 x the bound (6 requests after the tail).
//   sweep at 20 ms latency (ms, bytes, requests): gap 0: 1705, 731,708, 22; 4 KiB: 1127, 742,206, 8;
//     16 KiB to 4 MiB: 940-1150, 759,494, 6 (the 4% budget stops the 4 MiB gap taking 4.6 MB).
//   whole-process wall time, median of 5, piecewise / full: 0.69 unpaced loopback; 0.76 at 20 ms
//     latency; 0.21 at 20 ms and 100 Mbit/s (2.08 s against 9.32 s). Both write and sync 300 MB,
//     which bounds the ratio where the network is fast.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/data_dir.hpp"
#include "base/hex.hpp"
#include "base/read_file.hpp"
#include "bench_install.hpp"
#include "bench_package.hpp"
#include "download/install_package.hpp"
#include "fs_ops/install_dir.hpp"
#include "package/signature.hpp"
#include "package/zip_reader.hpp"
#include "platform/file_io.hpp"
#include "small_update/piecewise_update.hpp"
#include "support/ranged_file_service.hpp"

namespace fs = std::filesystem;
using namespace rz;

namespace {

constexpr const char* kOldVersion = "1.2.3";
constexpr const char* kNewVersion = "1.2.4";

std::string arg(int argc, char** argv, const std::string& name, const std::string& fallback) {
  for (int i = 3; i + 1 < argc; ++i)
    if (argv[i] == name) return argv[i + 1];
  return fallback;
}

int prepare(const fs::path& work, std::uint64_t mb, std::size_t files) {
  fs::create_directories(work);
  const auto key = package::SigningKey::generate();
  std::ofstream(work / "key.hex") << hex(std::span<const std::uint8_t>(key.public_key()));
  const fs::path tree = work / "tree";
  fs::remove_all(tree);
  bench::make_tree(tree, files, mb * 1000000, static_cast<unsigned>(files + mb));
  const bench::Built old_pkg = bench::pack_tree(tree, work, "old", key, kOldVersion, 6);

  // The old version installed as an install leaves it.
  const DataPaths paths = data_paths(work / "data");
  fs::remove_all(paths.root);
  if (!create_data_folders(paths)) return 2;
  const fs::path installed = paths.versions / (std::string("workspace-") + kOldVersion);
  fs::copy(tree, installed, fs::copy_options::recursive);
  fs::copy_file(old_pkg.manifest, installed / fs_ops::kManifestFile);
  fs::copy_file(old_pkg.signature, installed / fs_ops::kSignatureFile);

  // Changed files, picked in archive order: four clusters of five, every other entry.
  auto old_zip = package::ZipReader::open(old_pkg.zip);
  if (!old_zip) return 2;
  std::vector<const package::ZipEntryInfo*> order;
  for (const auto& e : old_zip->directory().entries) order.push_back(&e);
  std::sort(order.begin(), order.end(),
            [](auto* a, auto* b) { return a->local_header_offset < b->local_header_offset; });
  const std::size_t changed_count = std::max<std::size_t>(1, files / 100);
  std::vector<std::string> changed;
  for (std::size_t cluster = 0; cluster < 4 && changed.size() < changed_count; ++cluster) {
    const std::size_t start = order.size() * (2 * cluster + 1) / 8;
    for (std::size_t k = 0; k < changed_count / 4 && start + 2 * k < order.size(); ++k)
      changed.push_back(order[start + 2 * k]->name);
  }
  std::mt19937_64 rng(7);
  for (const std::string& name : changed) {
    const fs::path file = tree / name;
    std::string bytes = read_whole_file(file).value_or("");
    for (char& c : bytes) c = static_cast<char>(rng());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }
  const bench::Built new_pkg = bench::pack_tree(tree, work, "new", key, kNewVersion, 6);
  fs::remove_all(tree);

  auto new_zip = package::ZipReader::open(new_pkg.zip);
  if (!new_zip) return 2;
  const auto& dir = new_zip->directory();
  std::uint64_t bound = dir.central_size + (dir.archive_size - dir.central_offset - dir.central_size);
  std::uint64_t changed_compressed = 0;
  for (const auto& e : dir.entries) {
    if (std::find(changed.begin(), changed.end(), e.name) == changed.end()) continue;
    changed_compressed += e.span_end - e.local_header_offset;
  }
  bound += changed_compressed;
  std::ofstream(work / "bound") << bound;
  std::cout << "old archive " << old_pkg.zip_bytes << " bytes; new archive " << new_pkg.zip_bytes
            << " bytes, " << new_pkg.files << " files, " << new_pkg.unpacked << " bytes unpacked; "
            << changed.size() << " files changed, their entries " << changed_compressed
            << " bytes; central directory " << dir.central_size
            << " bytes; bound (entries + directory + end records) " << bound << " bytes\n";
  return 0;
}

int serve(const fs::path& work, long latency_ms, std::uint64_t bytes_per_second) {
  auto file = platform::ReadOnlyFile::open(work / "new.zip");
  if (!file) return 2;
  const std::uint64_t size = file->size();
  test::RangedFileService service(size, [&](std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    auto n = file->read_at(offset, std::as_writable_bytes(std::span(out.data(), out.size())));
    out.resize(n ? *n : 0);
    return out;
  });
  service.set_latency(std::chrono::milliseconds(latency_ms));
  service.set_rate(bytes_per_second);
  // The running total of body bytes written, appended whenever it has grown.
  std::uint64_t logged = 0;
  std::ofstream(work / "served", std::ios::trunc) << 0 << "\n";
  fs::copy_file(test::TestPki::shared().ca_file(), work / "ca.pem", fs::copy_options::overwrite_existing);
  std::ofstream(work / "origin") << service.origin();
  const auto until = std::chrono::steady_clock::now() + std::chrono::hours(1);
  while (!fs::exists(work / "stop") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t now = service.served_bytes();
    if (now != logged) {
      std::ofstream(work / "served", std::ios::app) << now << "\n";
      logged = now;
    }
  }
  return 0;
}

// The total the server has written so far (its last line), waiting until it stops moving.
std::uint64_t served_total(const fs::path& work) {
  std::uint64_t last = 0;
  for (int settle = 0; settle < 3;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    std::ifstream in(work / "served");
    std::uint64_t value = 0, latest = 0;
    while (in >> value) latest = value;
    if (latest == last) {
      ++settle;
    } else {
      settle = 0;
      last = latest;
    }
  }
  return last;
}

// Moves what the last install left (every version but the old one, and the downloads) into
// WORK/trash with one rename each, so that no timed run pays for deleting the last one's files;
// the clean step removes the trash afterwards.
void reset(const fs::path& work, const DataPaths& paths) {
  const fs::path trash = work / "trash";
  fs::create_directories(trash);
  const auto discard = [&](const fs::path& p) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    fs::rename(p, trash / (p.filename().string() + "-" + std::to_string(stamp)));
  };
  for (const auto& e : fs::directory_iterator(paths.versions)) {
    const std::string name = e.path().filename().string();
    if (name != std::string("workspace-") + kOldVersion) discard(e.path());
  }
  for (const auto& e : fs::directory_iterator(paths.downloads)) discard(e.path());
}

struct Run {
  bool ok = false;
  double ms = 0;
  small_update::PiecewiseStats stats;
};

Run install(const fs::path& work, small_update::PiecewiseUpdate* piecewise) {
  Run run;
  const auto origin = read_whole_file(work / "origin");
  const auto key_hex = read_whole_file(work / "key.hex");
  auto key = build::decode_public_key(key_hex.value_or(""));
  if (!origin || !key) return run;
  const DataPaths paths = data_paths(work / "data");
  reset(work, paths);
  store::ServiceClient client(*origin, work / "ca.pem");
  download::NullProgress progress;
  const store::PackageOffer offer{"workspace", kNewVersion,
                                  read_whole_file(work / "new.manifest.json").value_or(""),
                                  read_whole_file(work / "new.manifest.sig").value_or("")};
  const download::InstallSettings settings =
      bench::install_settings(paths, client, *key, progress, piecewise);
  const download::InstallContext context{settings, {.device_secret = bench::kBenchSecret}};
  const auto start = std::chrono::steady_clock::now();
  auto result = download::install_package(context, offer);
  run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::printf("error=%s detail=%s\n", result.error().code.c_str(), result.error().detail.c_str());
    return run;
  }
  if (piecewise != nullptr) {
    run.stats = piecewise->last_stats();
    // A piecewise install that fell back would have fetched nothing of its own.
    if (run.stats.fetched_files + run.stats.reused_files == 0) {
      std::printf("error=piecewise path not taken\n");
      return run;
    }
  }
  run.ok = true;
  return run;
}

void print(const char* label, const Run& run) {
  std::printf("%s ms=%.1f fetched_bytes=%llu requests=%zu fetched_files=%zu reused_files=%zu cloned=%zu\n",
              label, run.ms, static_cast<unsigned long long>(run.stats.fetched_bytes),
              run.stats.range_requests, run.stats.fetched_files, run.stats.reused_files,
              run.stats.cloned_files);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: piecewise_bench prepare|serve|piecewise|full|sweep|moved WORK [options]\n";
    return 2;
  }
  const std::string step = argv[1];
  const fs::path work = argv[2];
  try {
    if (step == "prepare")
      return prepare(work, std::stoull(arg(argc, argv, "--mb", "300")),
                     std::stoul(arg(argc, argv, "--files", "2000")));
    if (step == "serve")
      return serve(work, std::stol(arg(argc, argv, "--latency-ms", "0")),
                   std::stoull(arg(argc, argv, "--mbit", "0")) * 1000000 / 8);
    if (step == "clean") {
      fs::remove_all(work / "trash");
      return 0;
    }
    if (step == "full") {
      const Run run = install(work, nullptr);
      print("full", run);
      return run.ok ? 0 : 1;
    }
    if (step == "piecewise") {
      small_update::PiecewiseUpdate piecewise(
          {.merge_gap = std::stoull(arg(argc, argv, "--gap", std::to_string(small_update::kDefaultMergeGap))),
           .durable = arg(argc, argv, "--durable", "1") == "1"});
      const Run run = install(work, &piecewise);
      print("piecewise", run);
      return run.ok ? 0 : 1;
    }
    if (step == "sweep") {
      for (const std::uint64_t gap : {0ull, 4096ull, 16384ull, 65536ull, 262144ull, 1048576ull, 4194304ull}) {
        std::vector<double> times;
        Run last;
        for (int r = 0; r < 3; ++r) {
          small_update::PiecewiseUpdate piecewise({.merge_gap = gap});
          last = install(work, &piecewise);
          if (!last.ok) return 1;
          times.push_back(last.ms);
        }
        std::sort(times.begin(), times.end());
        last.ms = times[1];
        print(("gap=" + std::to_string(gap)).c_str(), last);
      }
      return 0;
    }
    if (step == "moved") {
      const std::uint64_t before = served_total(work);
      small_update::PiecewiseUpdate piecewise(
          {.merge_gap =
               std::stoull(arg(argc, argv, "--gap", std::to_string(small_update::kDefaultMergeGap)))});
      const Run run = install(work, &piecewise);
      if (!run.ok) return 1;
      const std::uint64_t moved = served_total(work) - before;
      const std::uint64_t bound = std::stoull(read_whole_file(work / "bound").value_or("0"));
      print("piecewise", run);
      std::printf("bytes moved %llu, bound %llu, moved/bound %.4f (target <= 1.05)\n",
                  static_cast<unsigned long long>(moved), static_cast<unsigned long long>(bound),
                  static_cast<double>(moved) / static_cast<double>(bound));
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << "piecewise_bench: " << e.what() << "\n";
    return 1;
  }
  std::cerr << "unknown step " << step << "\n";
  return 2;
}
