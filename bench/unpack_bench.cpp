// The unpack stage alone (unpack_archive: strict reading, inflate, CRC-32, SHA-256 of every file,
// files and folders flushed to the disk) on an archive prepared once, to be timed as a whole process
// beside an extractor that verifies nothing, e.g. `bsdtar -xf`:
//
//   unpack_bench make DIR [--mb 300] [--files 2000] [--level 6]
//       builds DIR/pkg.zip with DIR/pkg.manifest.json, DIR/pkg.manifest.sig and DIR/key.hex
//   unpack_bench unpack DIR [--workers N] [--no-flush] [--fresh-archive]
//       unpacks DIR/pkg.zip into a fresh DIR/out-XXXXXXXXXXXX/.new-... and prints the
//       time of unpack_archive and the process's peak resident memory; --fresh-archive first copies
//       the archive to DIR/out (not synced), as a download just finished leaves it
//
// Nothing an earlier run left is removed (deleting the files would be timed too): remove
// DIR/out-* between measurements, and DIR when done. An extractor to compare with gets a fresh
// folder too: sh -c 'd=$(mktemp -d -p DIR bt.XXXXXX) && bsdtar -xf DIR/pkg.zip -C $d'.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "base/hex.hpp"
#include "base/random_hex.hpp"
#include "base/read_file.hpp"
#include "bench_package.hpp"
#include "package/archive.hpp"
#include "package/manifest.hpp"

namespace fs = std::filesystem;
using namespace rz;

namespace {

long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

int usage() {
  std::cerr << "usage: unpack_bench make DIR [--mb N] [--files N] [--level N]\n"
               "       unpack_bench unpack DIR [--workers N] [--no-flush] [--fresh-archive]\n";
  return 2;
}

int make(const fs::path& dir, std::uint64_t mb, std::size_t files, int level) {
  fs::create_directories(dir);
  const auto key = package::SigningKey::generate();
  const bench::Built b = bench::build_package(dir, "pkg", files, mb * 1000000, key, "1.2.3", level);
  std::ofstream(dir / "key.hex") << hex(std::span<const std::uint8_t>(key.public_key()));
  std::cout << "archive " << b.zip_bytes << " bytes, " << b.files << " files, " << b.unpacked
            << " bytes unpacked\n";
  return 0;
}

int unpack(const fs::path& dir, unsigned workers, bool durable, bool fresh_archive) {
  const auto manifest_bytes = read_whole_file(dir / "pkg.manifest.json");
  const auto signature = read_whole_file(dir / "pkg.manifest.sig");
  const auto key_hex = read_whole_file(dir / "key.hex");
  if (!manifest_bytes || !signature || !key_hex) return usage();
  const auto key = build::decode_public_key(*key_hex);
  if (!key) return usage();
  static constexpr std::string_view kEditions[] = {"workspace"};
  const auto manifest = package::verify_manifest(*key, *manifest_bytes, *signature, kEditions);
  if (!manifest) {
    std::cerr << "manifest: " << manifest.error().code << "\n";
    return 1;
  }
  const fs::path out = dir / ("out-" + random_hex(6));
  const fs::path staging = out / (".new-" + random_hex(6));
  fs::create_directories(staging);
  fs::path archive = dir / "pkg.zip";
  if (fresh_archive) {
    fs::copy_file(archive, out / "pkg.zip");
    archive = out / "pkg.zip";
  }
  const auto start = std::chrono::steady_clock::now();
  const auto result = package::unpack_archive(archive, staging, *manifest, *manifest_bytes, *signature,
                                              {.workers = workers, .durable = durable});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::cerr << "unpack: " << result.error().code << " " << result.error().detail << "\n";
    return 1;
  }
  std::printf("unpack_ms=%.1f peak_kib=%ld\n", ms, peak_rss_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  const fs::path dir = argv[2];
  std::uint64_t mb = 300;
  std::size_t files = 2000;
  int level = 6;
  unsigned workers = 0;
  bool durable = true;
  bool fresh_archive = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    const auto next = [&] { return std::string(i + 1 < argc ? argv[++i] : "0"); };
    if (a == "--mb")
      mb = std::stoull(next());
    else if (a == "--files")
      files = std::stoul(next());
    else if (a == "--level")
      level = std::stoi(next());
    else if (a == "--workers")
      workers = static_cast<unsigned>(std::stoul(next()));
    else if (a == "--fresh-archive")
      fresh_archive = true;
    else if (a == "--no-flush")
      durable = false;
    else
      return usage();
  }
  try {
    if (command == "make") return make(dir, mb, files, level);
    if (command == "unpack") return unpack(dir, workers, durable, fresh_archive);
  } catch (const std::exception& e) {
    std::cerr << "unpack_bench: " << e.what() << "\n";
    return 1;
  }
  return usage();
}
