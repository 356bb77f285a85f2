// The installed-files check on a generated version directory, as a command to time from outside:
//
//   installed_files_bench make ROOT [--files 2000] [--mb 300]
//       writes ROOT/workspace-1.0.0 (the files and their signed manifest, signed with the test key)
//       and ROOT/SHA256SUMS (absolute paths) for `sha256sum -c --quiet ROOT/SHA256SUMS`
//   installed_files_bench check VERSION_DIR quick|deep [--threads N] [--repeat R] [--by-path]
//     (--by-path: the quick form examines each file by its path, without listing the tree)
//       runs the check R times in this process (1 by default) and prints each run's milliseconds;
//       exit status 0 when every run passed
//   installed_files_bench verify VERSION_DIR [--repeat R]
//       reads and verifies the signed manifest alone, the part of the check that is not per file
//
// The deep form compares with `sha256sum -c` of the same tree; both read a warm page cache after the
// first run. File sizes: mostly 20 to 180 KiB, plus a few large files holding about a third of the
// bytes, as an unpacked Python application with its assets looks.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/read_file.hpp"
#include "package/installed_files.hpp"
#include "package/installed_version_fixture.hpp"

namespace fs = std::filesystem;
using namespace rz;

namespace {

bool has_flag(int argc, char** argv, const char* name) {
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return true;
  }
  return false;
}

std::string option(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}

// Bytes that do not compress and differ between files (xorshift64*).
std::string noise(std::size_t size, std::uint64_t seed) {
  std::string out(size, '\0');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (std::size_t i = 0; i < size; i += 8) {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    const std::uint64_t v = x * 0x2545F4914F6CDD1DULL;
    std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, size - i));
  }
  return out;
}

int make(const fs::path& root, std::size_t files, std::size_t mb) {
  const std::size_t total = mb * 1024 * 1024;
  const std::size_t large_count = std::max<std::size_t>(1, files / 100);
  const std::size_t large_share = total / 3;
  const std::size_t small_count = files - large_count;
  const std::size_t small_mean = (total - large_share) / std::max<std::size_t>(1, small_count);
  std::map<std::string, std::string> tree;
  for (std::size_t i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "app/pkg%02zu/mod%05zu.bin", i % 40, i);
    // Small files spread evenly from 0.2 to 1.8 times their mean size.
    const std::size_t size =
        i < large_count ? large_share / large_count : small_mean / 5 + (small_mean * 8 / 5) * (i % 97) / 96;
    tree.emplace(name, noise(size, i));
  }
  fs::remove_all(root);
  const fs::path dir = test::write_installed_version(root, "1.0.0", tree);
  std::ofstream sums(root / "SHA256SUMS");
  for (const auto& [path, content] : tree)
    sums << sha256_hex(content) << "  " << (dir / path).string() << "\n";
  std::printf("%s\n%s\n", dir.c_str(), (root / "SHA256SUMS").c_str());
  return 0;
}

int check(const fs::path& dir, const std::string& depth, unsigned threads, int repeat, bool by_path) {
  const package::InstalledFilesOptions options{
      .depth = depth == "deep" ? package::FileCheckDepth::kDeep : package::FileCheckDepth::kQuick,
      .hash_threads = threads,
      .list_tree = !by_path};
  bool all_passed = true;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto result = package::check_installed_files(dir, test::test_signing_key().public_key(), options);
    const auto ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %.2f ms %s\n", depth.c_str(), ms, result ? "pass" : result.error().detail.c_str());
    all_passed = all_passed && result.has_value();
  }
  return all_passed ? 0 : 1;
}

int verify(const fs::path& dir, int repeat) {
  bool all_passed = true;
  for (int i = 0; i < repeat; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto bytes = read_whole_file(dir / fs_ops::kManifestFile);
    const auto signature = read_whole_file(dir / fs_ops::kSignatureFile);
    const auto read = std::chrono::steady_clock::now();
    const auto result = package::verify_manifest(test::test_signing_key().public_key(), bytes.value_or(""),
                                                 signature.value_or(""));
    const auto end = std::chrono::steady_clock::now();
    std::printf("read %.2f ms, verify_manifest %.2f ms %s\n",
                std::chrono::duration<double, std::milli>(read - start).count(),
                std::chrono::duration<double, std::milli>(end - read).count(),
                result ? "pass" : result.error().code.c_str());
    all_passed = all_passed && result.has_value();
  }
  return all_passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "make") == 0) {
    return make(argv[2], std::stoul(option(argc, argv, "--files", "2000")),
                std::stoul(option(argc, argv, "--mb", "300")));
  }
  if (argc >= 4 && std::strcmp(argv[1], "check") == 0) {
    return check(argv[2], argv[3], static_cast<unsigned>(std::stoul(option(argc, argv, "--threads", "0"))),
                 std::stoi(option(argc, argv, "--repeat", "1")), has_flag(argc, argv, "--by-path"));
  }
  if (argc >= 3 && std::strcmp(argv[1], "verify") == 0) {
    return verify(argv[2], std::stoi(option(argc, argv, "--repeat", "1")));
  }
  std::fprintf(
      stderr,
      "usage: installed_files_bench make ROOT [--files N] [--mb M]\n"
      "       installed_files_bench check VERSION_DIR quick|deep [--threads N] [--repeat R] [--by-path]\n"
      "       installed_files_bench verify VERSION_DIR [--repeat R]\n");
  return 2;
}
