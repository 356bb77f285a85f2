// A web app for the runner tests, built for the system the tests run on (the Windows build has no
// Python under Wine); what it does is chosen by its arguments.
//   --exit N          end at once with exit code N
//   --signal N        end at once by raising signal N
//   --no-health       never listen on the port
//   --serve           answer GET /health with 200 on RZ_APP_PORT (the default)
//   --exit-on-file N  once serving, end with code N when data/exit-now appears
//   --grandchild      start this program again as a child that sleeps; its pid goes to
//                     data/grandchild.pid
//   --stubborn        this process and its child ignore SIGTERM and the end of their input
//   --no-term         this process ignores SIGTERM (it still ends at the end of its input)
//   --ignore-input    this process does not end at the end of its input (SIGTERM still ends it)
//   --eof-exit N      the exit code at the end of its input (default 0)
//   --detached-helper (POSIX) start a helper that leaves the group and the session by a double fork
//                     and setsid, ignores SIGTERM and sleeps; its pid goes to data/detached.pid
//   --spam BYTES      write BYTES of output (half to stdout, half to stderr) before serving
//   sleep-forever [--stubborn]   the grandchild
// The app writes its pid to data/app.pid and its directory, arguments and environment to
// data/seen.txt. Asked to end by SIGTERM (and not stubborn), it writes "asked-to-end" and ends with 0;
// at the end of its standard input (and not stubborn) it writes "end-of-input" and ends with the
// --eof-exit code.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.hpp"
#include "support/plain_http_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

volatile std::sig_atomic_t asked_to_end = 0;
std::atomic<bool> input_ended{false};
int eof_exit_code = 0;

extern "C" void on_term(int) { asked_to_end = 1; }

// Reads standard input to its end, then marks it ended.
void watch_input() {
  std::thread([] {
    std::byte buffer[64];
    while (rz::platform::read_standard_input(buffer) > 0) {
    }
    input_ended = true;
  }).detach();
}

std::string utf8(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Written whole under a temporary name first, so that a reader never sees half of it.
void write_whole(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary);
    out << text;
  }
  fs::rename(temporary, path);
}

void say(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// Sleeps until asked to end; a polite process then says so and ends.
[[noreturn]] void idle(const fs::path* exit_file = nullptr, int exit_code = 0) {
  while (true) {
    if (asked_to_end != 0) {
      say(stdout, "asked-to-end\n");
      rz::platform::exit_process_now(0);
    }
    if (input_ended) {
      say(stdout, "end-of-input\n");
      rz::platform::exit_process_now(eof_exit_code);
    }
    if (exit_file != nullptr && fs::exists(*exit_file)) rz::platform::exit_process_now(exit_code);
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto has = [&](std::string_view name) {
    return std::find(args.begin(), args.end(), name) != args.end();
  };
  const auto option = [&](std::string_view name) -> const std::string* {
    const auto at = std::find(args.begin(), args.end(), name);
    return at != args.end() && at + 1 != args.end() ? &*(at + 1) : nullptr;
  };

  const bool stubborn = has("--stubborn");
  std::signal(SIGTERM, stubborn || has("--no-term") ? SIG_IGN : &on_term);
  if (!stubborn && !has("--ignore-input")) watch_input();
  if (const auto* code = option("--eof-exit")) eof_exit_code = std::stoi(*code);
  if (!args.empty() && args.front() == "sleep-forever") idle();

  const char* data_env = std::getenv("RZ_APP_DATA_DIR");
  const char* port_env = std::getenv("RZ_APP_PORT");
  if (data_env == nullptr || port_env == nullptr) return 64;
  const fs::path data = fs::u8path(data_env);

  write_whole(data / "app.pid", std::to_string(rz::platform::current_process_id()));
  std::string seen = "cwd=" + utf8(fs::current_path()) + "\nargs=";
  for (std::size_t i = 0; i < args.size(); ++i) seen += (i == 0 ? "" : " ") + args[i];
  seen += "\n";
  for (const char* name : {"RZ_APP_DATA_DIR", "RZ_APP_PORT", "RZ_LAUNCHER_VERSION", "PYTHONDONTWRITEBYTECODE",
                           "RZ_TEST_INHERITED"}) {
    const char* value = std::getenv(name);
    seen += std::string(name) + "=" + (value != nullptr ? value : "<unset>") + "\n";
  }
  write_whole(data / "seen.txt", seen);

  if (const auto* code = option("--exit")) return std::stoi(*code);
  if (const auto* number = option("--signal")) {
    const int signal_number = std::stoi(*number);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return 70;  // the signal did not end the process
  }

  // Kept alive for the app's whole life (the handle, not the child, is what this object owns).
  rz::platform::ChildProcess grandchild;
  if (has("--grandchild")) {
    const auto self = rz::platform::current_executable();
    if (!self) return 71;
    std::vector<std::string> child_args{"sleep-forever"};
    for (const char* passed : {"--stubborn", "--ignore-input"})
      if (has(passed)) child_args.emplace_back(passed);
    auto started = rz::platform::ChildProcess::spawn(*self, child_args);
    if (!started) return 71;
    grandchild = std::move(*started);
    write_whole(data / "grandchild.pid", std::to_string(grandchild.pid()));
  }

#ifndef _WIN32
  if (has("--detached-helper")) {
    const std::string temporary = (data / "detached.pid.tmp").string();
    const std::string final_name = (data / "detached.pid").string();
    const pid_t first = ::fork();
    if (first < 0) return 73;
    if (first == 0) {
      if (::fork() != 0) ::_exit(0);
      ::setsid();
      std::signal(SIGTERM, SIG_IGN);
      ::close(0);
      // Only system calls in the child of a process with threads.
      char text[32];
      const int length = std::snprintf(text, sizeof text, "%d", static_cast<int>(::getpid()));
      const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0 && ::write(fd, text, static_cast<std::size_t>(length)) == length && ::close(fd) == 0)
        ::rename(temporary.c_str(), final_name.c_str());
      while (true) ::pause();
    }
    int status = 0;
    ::waitpid(first, &status, 0);
  }
#endif

  if (const auto* bytes = option("--spam")) {
    const std::string line = std::string(1023, 'x') + "\n";
    for (long long i = 0, lines = std::stoll(*bytes) / 2048; i < lines; ++i) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    say(stdout, "spam-out-done\n");
    say(stderr, "spam-err-done\n");
  }

  if (has("--no-health")) idle();

  rz::test::PlainHttpServer server(
      [](const std::string& head) {
        return rz::test::answer(rz::test::request_path(head) == "/health" ? 200 : 404);
      },
      static_cast<std::uint16_t>(std::stoi(port_env)));
  if (!server.valid()) return 72;

  const auto* exit_code = option("--exit-on-file");
  const fs::path exit_file = data / "exit-now";
  idle(exit_code != nullptr ? &exit_file : nullptr, exit_code != nullptr ? std::stoi(*exit_code) : 0);
}
