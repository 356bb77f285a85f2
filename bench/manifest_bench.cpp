// verify_manifest on a signed manifest of 50,000 files with realistic paths: mostly ASCII, some
// non-ASCII folders, and names that take the full Unicode path (NFC check, ICU lower-casing).
// Reports the time per call and the process's peak resident memory (VmHWM) as counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "package/manifest.hpp"
#include "package/manifest_fixture.hpp"

namespace {

constexpr std::string_view kEditions[] = {"workspace"};

struct Fixture {
  std::string bytes;
  std::string signature;
};

std::vector<std::string> make_paths(std::size_t count) {
  static const char* const kFolders[] = {
      "app/lib/python3.11/site-packages/pkg",
      "app/static/js/chunks/part",
      "app/templates/pages/section",
      "app/locale/fran\xC3\xA7"
      "ais/LC_MESSAGES/domain",                                                         // français
      "assets/\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\x9E/set",                                // ภาพ
      "docs/\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC/chapter",  // Ελληνικά
      "app/lib/python3.11/site-packages/Vendor/Sub",
      "data/M\xC3\xBC"
      "nchen/Stra\xC3\x9F"
      "e",  // München/Straße
  };
  static const char* const kNames[] = {"module_", "index.", "Resume_r\xC3\xA9sum\xC3\xA9_", "README_",
                                       "icon-"};
  static const char* const kExtensions[] = {".py", ".js", ".html", ".mo", ".png", ".md"};
  std::vector<std::string> paths;
  paths.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Mostly ASCII: one path in eight goes to a non-ASCII folder, one in five has a non-ASCII name.
    const std::size_t folder =
        (i % 8 == 3 || i % 8 == 4 || i % 8 == 5 || i % 8 == 7) && i % 16 >= 8 ? i % 8 : i % 3;
    std::string path = kFolders[folder];
    path += std::to_string(i % 97) + "/";
    path += kNames[i % 5];
    path += std::to_string(i);
    path += kExtensions[i % 6];
    paths.push_back(std::move(path));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Written by hand rather than through a JSON document so that building the fixture does not raise
// the peak memory being measured. The paths need no escaping.
Fixture make_fixture() {
  const std::vector<std::string> paths = make_paths(50000);
  std::string files;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const std::uint64_t size = 1000 + (i * 7919) % 250000;
    total += size;
    if (i > 0) files += ',';
    files += R"({"path":")" + paths[i] + R"(","bytes":)" + std::to_string(size) + R"(,"sha256":")" +
             rz::sha256_hex(paths[i]) + "\"}";
  }
  Fixture f;
  f.bytes = R"({"v":1,"product":"quillmoth","edition":"workspace","version":"2.14.3","minLauncher":"1.0.0",)"
            R"("entry":{"file":")" +
            paths.front() +
            R"(","args":["--port","8765"]},)"
            R"("health":{"port":8765,"path":"/health"},)"
            R"("archive":{"bytes":1073741824,"sha256":")" +
            rz::sha256_hex("archive") + R"(","unpacked":)" + std::to_string(total) + R"(},"files":[)" +
            files + "]}";
  f.signature = rz::test::sign_manifest(f.bytes);
  return f;
}

double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;  // kB
  }
  return -1;
}

void BM_verify_manifest_50000_files(benchmark::State& state) {
  static const Fixture fixture = make_fixture();
  const auto& key = rz::test::test_signing_key().public_key();
  for (auto _ : state) {
    auto manifest = rz::package::verify_manifest(key, fixture.bytes, fixture.signature, kEditions);
    if (!manifest) {
      state.SkipWithError(
          ("verify_manifest failed: " + manifest.error().code + " " + manifest.error().detail).c_str());
      break;
    }
    benchmark::DoNotOptimize(manifest->files.data());
  }
  state.counters["manifest_MiB"] = static_cast<double>(fixture.bytes.size()) / (1024.0 * 1024.0);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_verify_manifest_50000_files)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
