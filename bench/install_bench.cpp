// install_package against the plain command-line pipeline that verifies far less: curl -o of the same
// archive from the same loopback HTTPS server, then sha256sum, then unzip -q. Also the peak resident
// memory of install_package for a small and a large package, measured in a child process of its own.
//
//   install_bench [--mb 300] [--files 2000] [--runs 5] [--rss-small-mb 10] [--rss-large-mb 1024]
//                 [--skip-compare] [--skip-rss]
//   install_bench prepare|serve|install|pipeline WORK ...   the same comparison as separate processes
//                                                            (see the steps below)
//
// Everything lives in a fresh folder under the system temp folder, removed at the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/build_config.hpp"
#include "base/clock.hpp"
#include "base/data_dir.hpp"
#include "base/digest.hpp"
#include "base/hex.hpp"
#include "base/random_hex.hpp"
#include "base/read_file.hpp"
#include "bench_install.hpp"
#include "bench_package.hpp"
#include "download/install_package.hpp"
#include "package/archive.hpp"
#include "package/manifest.hpp"
#include "package/ordered_steps.hpp"
#include "package/signature.hpp"
#include "package/sync_pool.hpp"
#include "platform/file_io.hpp"
#include "support/https_server.hpp"

namespace fs = std::filesystem;
using namespace rz;
using bench::build_package;
using bench::Built;
using bench::quote;

namespace {

// "VmHWM" (peak) or "VmRSS" (now) of this process in KiB.
long proc_status_kib(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------------
// The child: one install_package, timing and memory printed on stdout.

// When each phase first reported, in ms from `start`, to print where the wall time goes.
class PhaseTimes final : public download::ProgressSink {
 public:
  explicit PhaseTimes(std::chrono::steady_clock::time_point start) : start_(start) {}
  void report(download::Phase phase, std::uint64_t, std::uint64_t) override {
    double& at = at_[static_cast<int>(phase)];
    if (at < 0)
      at = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
  }
  void set_start(std::chrono::steady_clock::time_point start) { start_ = start; }
  // "first download byte, hash check, unpack and flush" start times.
  std::string text() const {
    char line[160];
    std::snprintf(line, sizeof line, "download_from_ms=%.1f check_from_ms=%.1f install_from_ms=%.1f",
                  at_[static_cast<int>(download::Phase::kDownloading)],
                  at_[static_cast<int>(download::Phase::kChecking)],
                  at_[static_cast<int>(download::Phase::kInstalling)]);
    return line;
  }

 private:
  std::chrono::steady_clock::time_point start_;
  double at_[3] = {-1, -1, -1};
};

int install_once(const std::string& origin, const fs::path& ca, const fs::path& root,
                 const std::string& key_hex, const fs::path& manifest, const fs::path& signature,
                 const std::string& version) {
  store::PackageOffer offer{"workspace", version, read_whole_file(manifest).value_or(""),
                            read_whole_file(signature).value_or("")};

  const DataPaths paths = data_paths(root);
  if (!create_data_folders(paths)) return 2;
  auto key = build::decode_public_key(key_hex);
  if (!key) return 2;
  store::ServiceClient client(origin, ca);
  PhaseTimes progress(std::chrono::steady_clock::now());
  const long rss_before = proc_status_kib("VmRSS");
  const download::InstallSettings settings = bench::install_settings(paths, client, *key, progress);
  const download::InstallContext context{settings, {.device_secret = bench::kBenchSecret}};
  const auto start = std::chrono::steady_clock::now();
  progress.set_start(start);
  auto result = download::install_package(context, offer);
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::printf("error=%s detail=%s\n", result.error().code.c_str(), result.error().detail.c_str());
    return 1;
  }
  std::printf("ms=%.1f rss_before_kib=%ld peak_kib=%ld %s\n", ms, rss_before, proc_status_kib("VmHWM"),
              progress.text().c_str());
  return 0;
}

int run_child(char** argv) {
  return install_once(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], argv[8]);
}

// ---------------------------------------------------------------------------------------------------
// Separate steps, for timing each install as a whole process beside the command-line pipeline:
//   install_bench prepare WORK [--mb 300] [--files 2000]   the package in WORK (pkg.zip, manifest, key)
//   install_bench serve WORK     serves WORK/pkg.zip over loopback HTTPS; writes WORK/origin and
//                                WORK/ca.pem, and stops when WORK/stop appears (or after an hour)
//   install_bench install WORK   one install_package into a fresh WORK/data-XXXXXXXXXXXX
//   install_bench pipeline WORK  prints the curl + sha256sum + unzip command for the same archive,
//                                into a fresh WORK/cmp.XXXXXX
//   install_bench floor WORK     prints the durable floor: dd with conv=fsync of as many bytes as the
//                                package unpacks to (the archive's own, repeated) into a fresh
//                                WORK/cmp.XXXXXX: the disk's time for the bytes an install must make
//                                durable
//   install_bench files-floor WORK   the durable floor of the files themselves: every file of the
//                                package at its path and size, written into a fresh WORK/cmp.XXXXXX
//                                and made durable as an install makes it (created new, written, its
//                                writeback started, synced on the install's sync threads, then every
//                                folder), with nothing downloaded, inflated, hashed or checked; prints
//                                its time from the first file on (the manifest is read before)
// None of them removes what an earlier run left (deleting 30,000 files costs more than some installs);
// `rm -rf WORK/data-* WORK/cmp.*` between measurements.

int prepare(const fs::path& work, std::uint64_t mb, std::size_t files) {
  fs::create_directories(work);
  const auto key = package::SigningKey::generate();
  const Built b = build_package(work, "pkg", files, mb * 1000000, key, "1.2.3", 6);
  std::ofstream(work / "key.hex") << hex(std::span<const std::uint8_t>(key.public_key()));
  std::cout << "archive " << b.zip_bytes << " bytes, " << b.files << " files, " << b.unpacked
            << " bytes unpacked\n";
  return 0;
}

int serve(const fs::path& work) {
  const fs::path archive = work / "pkg.zip";
  test::RawHttpsServer server([&](const test::RawRequest&, test::RawConnection& conn) {
    std::ifstream in(archive, std::ios::binary);
    conn.write(test::raw_head(200, {{"Content-Type", "application/octet-stream"}},
                              static_cast<long long>(fs::file_size(archive))));
    std::vector<char> buf(1 << 18);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      if (in.gcount() > 0 && !conn.write(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount()))))
        break;
    }
  });
  fs::copy_file(test::TestPki::shared().ca_file(), work / "ca.pem", fs::copy_options::overwrite_existing);
  std::ofstream(work / "origin") << server.origin();
  const auto until = std::chrono::steady_clock::now() + std::chrono::hours(1);
  while (!fs::exists(work / "stop") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return 0;
}

int install_step(const fs::path& work) {
  const auto origin = read_whole_file(work / "origin");
  const auto key_hex = read_whole_file(work / "key.hex");
  if (!origin || !key_hex) return 2;
  return install_once(*origin, work / "ca.pem", work / ("data-" + random_hex(6)), *key_hex,
                      work / "pkg.manifest.json", work / "pkg.manifest.sig", "1.2.3");
}

int pipeline(const fs::path& work) {
  const auto origin = read_whole_file(work / "origin");
  if (!origin) return 2;
  std::cout << "d=$(mktemp -d -p " << quote(work) << " cmp.XXXXXX) && curl -sS --fail --cacert "
            << quote(work / "ca.pem") << " -X POST -H 'Content-Type: application/json' --data '{}' -o "
            << "$d/pkg.zip " << *origin << "/api/pc-package-file && sha256sum $d/pkg.zip >/dev/null && "
            << "unzip -q $d/pkg.zip -d $d/x\n";
  return 0;
}

int floor_command(const fs::path& work) {
  // As many bytes as the package unpacks to, taken from the archive itself (repeated as needed).
  const std::string manifest = read_whole_file(work / "pkg.manifest.json").value_or("");
  const auto at = manifest.find("\"unpacked\":");
  if (at == std::string::npos) return 2;
  const std::uint64_t unpacked = std::stoull(manifest.substr(at + 11));
  const std::string zip = quote(work / "pkg.zip");
  std::cout << "d=$(mktemp -d -p " << quote(work) << " cmp.XXXXXX) && cat " << zip << " " << zip << " " << zip
            << " | head -c " << unpacked
            << " | dd of=$d/floor bs=1M iflag=fullblock conv=fsync status=none\n";
  return 0;
}

int files_floor(const fs::path& work) {
  const auto bytes = read_whole_file(work / "pkg.manifest.json");
  const auto signature = read_whole_file(work / "pkg.manifest.sig");
  const auto key_hex = read_whole_file(work / "key.hex");
  const auto key = build::decode_public_key(key_hex.value_or(""));
  if (!bytes || !signature || !key) return 2;
  const auto manifest = package::verify_manifest(*key, *bytes, *signature);
  if (!manifest) return 2;
  const auto& files = manifest->files;

  const auto start = std::chrono::steady_clock::now();
  const fs::path root = work / ("cmp." + random_hex(6)) / "x";
  std::vector<fs::path> folders{root};
  for (const auto& file : files) {
    for (fs::path folder = (root / file.path).parent_path(); folder != root; folder = folder.parent_path())
      folders.push_back(folder);
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const auto& folder : folders) fs::create_directories(folder);

  // Largest first, on as many threads as an install's unpack.
  std::vector<std::size_t> order(files.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return files[a].bytes > files[b].bytes; });
  const std::vector<std::byte> filler(package::kUnpackChunk, std::byte{0x5a});
  package::SyncPool syncs(files.size(), package::kSyncsInFlight);
  const auto written = package::run_in_order(
      order, package::unpack_worker_count(0, files.size()),
      [&](std::size_t k, std::vector<std::uint8_t>&) -> Status {
        const fs::path target = root / files[k].path;
        auto out = platform::NewFile::create(target);
        if (!out) return fail("files-floor", files[k].path);
        for (std::uint64_t left = files[k].bytes; left > 0;) {
          const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size()));
          if (!out->write(std::span(filler).first(n))) return fail("files-floor", files[k].path);
          left -= n;
        }
        out->start_writeback();
        if (!out->close()) return fail("files-floor", files[k].path);
        syncs.push(k, target, files[k].path);
        return {};
      });
  const auto synced = syncs.finish();
  bool folders_synced = true;
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    folders_synced &= platform::sync_directory(*it).has_value();
  if (!written || !synced || !folders_synced) return 1;
  const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("files=%zu ms=%.1f\n", files.size(), ms);
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// The driver.

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs a shell command and returns its wall time in ms; its standard output goes to `output`.
double timed_system(const std::string& cmd, const fs::path& scratch, std::string* output = nullptr) {
  const fs::path capture = scratch / "command-output.txt";
  const std::string full = "(" + cmd + ") > " + quote(capture);
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(full.c_str());
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const std::string text = read_whole_file(capture).value_or("");
  if (status != 0) throw std::runtime_error("failed: " + cmd + "\n" + text);
  if (output != nullptr) *output = text;
  return ms;
}

std::string child_command(const fs::path& self, const test::RawHttpsServer& server, const fs::path& root,
                          const package::SigningKey& key, const Built& b, const std::string& version) {
  return quote(self) + " --child " + server.origin() + " " + quote(test::TestPki::shared().ca_file()) + " " +
         quote(root) + " " + hex(std::span<const std::uint8_t>(key.public_key())) + " " + quote(b.manifest) +
         " " + quote(b.signature) + " " + version;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 9 && std::string(argv[1]) == "--child") return run_child(argv);
  if (argc >= 3) {
    const std::string step = argv[1];
    const fs::path work = argv[2];
    std::uint64_t step_mb = 300;
    std::size_t step_files = 2000;
    for (int i = 3; i + 1 < argc; i += 2) {
      if (std::string(argv[i]) == "--mb") step_mb = std::stoull(argv[i + 1]);
      if (std::string(argv[i]) == "--files") step_files = std::stoul(argv[i + 1]);
    }
    if (step == "prepare") return prepare(work, step_mb, step_files);
    if (step == "serve") return serve(work);
    if (step == "install") return install_step(work);
    if (step == "pipeline") return pipeline(work);
    if (step == "floor") return floor_command(work);
    if (step == "files-floor") return files_floor(work);
  }

  std::uint64_t mb = 300, small_mb = 10, large_mb = 1024;
  std::size_t files = 2000;
  int runs = 5;
  bool compare = true, rss = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return std::string(i + 1 < argc ? argv[++i] : "0"); };
    if (a == "--mb")
      mb = std::stoull(next());
    else if (a == "--files")
      files = std::stoul(next());
    else if (a == "--runs")
      runs = std::stoi(next());
    else if (a == "--rss-small-mb")
      small_mb = std::stoull(next());
    else if (a == "--rss-large-mb")
      large_mb = std::stoull(next());
    else if (a == "--skip-compare")
      compare = false;
    else if (a == "--skip-rss")
      rss = false;
  }

  const fs::path self = fs::canonical("/proc/self/exe");
  const fs::path work = fs::temp_directory_path() / ("rz-install-bench-" + random_hex(6));
  fs::create_directories(work);
  const auto key = package::SigningKey::generate();
  int status = 0;
  try {
    // The archive being served is chosen per run; the server streams it from disk.
    fs::path serving;
    test::RawHttpsServer server([&](const test::RawRequest&, test::RawConnection& conn) {
      std::ifstream in(serving, std::ios::binary);
      const auto size = static_cast<long long>(fs::file_size(serving));
      conn.write(test::raw_head(200, {{"Content-Type", "application/octet-stream"}}, size));
      std::vector<char> buf(1 << 18);
      while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        if (in.gcount() > 0 &&
            !conn.write(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount()))))
          break;
      }
    });

    if (compare) {
      std::cout << "building the comparison package: " << files << " files, " << mb << " MB\n" << std::flush;
      const Built b = build_package(work, "cmp", files, mb * 1000000, key, "1.2.3", 6);
      std::cout << "archive " << b.zip_bytes << " bytes, " << b.files << " files, " << b.unpacked
                << " bytes unpacked\n";
      serving = b.zip;
      const fs::path root = work / "data";
      const fs::path out = work / "curl-out";
      const std::string zip_out = quote(out / "pkg.zip");
      const std::string curl = "curl -sS --fail --cacert " + quote(test::TestPki::shared().ca_file()) +
                               " -X POST -H 'Content-Type: application/json' --data '{}' -o " + zip_out +
                               " " + server.origin() + "/api/pc-package-file";
      const std::string sha = "sha256sum " + zip_out + " >/dev/null";
      const std::string unzip = "unzip -q " + zip_out + " -d " + quote(out / "x");
      std::vector<double> ours, theirs;
      for (int r = 0; r < runs; ++r) {
        fs::remove_all(root);
        fs::remove_all(out);
        fs::create_directories(out);
        std::string report;
        ours.push_back(timed_system(child_command(self, server, root, key, b, "1.2.3"), work, &report));
        const double t_curl = timed_system(curl, work), t_sha = timed_system(sha, work),
                     t_unzip = timed_system(unzip, work);
        theirs.push_back(t_curl + t_sha + t_unzip);
        std::cout << "run " << r + 1 << ": install_package " << ours.back() << " ms ("
                  << report.substr(0, report.size() - 1) << "), curl+sha256sum+unzip " << theirs.back()
                  << " ms (" << t_curl << " + " << t_sha << " + " << t_unzip << ")\n"
                  << std::flush;
      }
      const double a = median(ours), c = median(theirs);
      std::cout << "median install_package " << a << " ms, median curl+sha256sum+unzip " << c << " ms, ratio "
                << a / c << " (target <= 0.2)\n";
      fs::remove_all(root);
      fs::remove_all(out);
      fs::remove(b.zip);
    }

    if (rss) {
      for (const std::uint64_t size_mb : {small_mb, large_mb}) {
        const std::size_t n = size_mb >= 100 ? 2000 : 100;
        std::cout << "building a " << size_mb << " MiB package (" << n << " files)\n" << std::flush;
        const Built b =
            build_package(work, "rss" + std::to_string(size_mb), n, size_mb << 20, key, "1.2.4", 1);
        serving = b.zip;
        const fs::path root = work / "rss-data";
        fs::remove_all(root);
        std::string report;
        timed_system(child_command(self, server, root, key, b, "1.2.4"), work, &report);
        std::cout << "package " << size_mb << " MiB (archive " << b.zip_bytes << " bytes): " << report
                  << std::flush;
        fs::remove_all(root);
        fs::remove(b.zip);
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "install_bench: " << e.what() << "\n";
    status = 1;
  }
  fs::remove_all(work);
  return status;
}
