// A launcher stand-in for the runner tests: starts ENTRY of VERSION_DIR through the real runner,
// prints "ready <app pid>" once it is healthy and then waits to be killed.
//   rz-runner-test-host VERSION_DIR DATA_ROOT PORT ENTRY [APP_ARGS...]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/data_dir.hpp"
#include "base/log_sink.hpp"
#include "base/utf8.hpp"
#include "runner/app_runner.hpp"

namespace {

class StderrLog final : public rz::LogSink {
 public:
  void write(std::string_view message) noexcept override {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const rz::DataPaths paths = rz::data_paths(rz::path_from_utf8(argv[2]));
  rz::package::Manifest manifest;
  manifest.entry.file = argv[4];
  manifest.entry.args.assign(argv + 5, argv + argc);
  manifest.health = {static_cast<std::uint16_t>(std::stoi(argv[3])), "/health"};
  StderrLog log;
  rz::runner::AppRunner runner(log);
  auto app = runner.start(rz::runner::app_launch(paths, rz::path_from_utf8(argv[1]), manifest));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().code.c_str());
    return 1;
  }
  std::printf("ready %u\n", app->pid());
  std::fflush(stdout);
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}
