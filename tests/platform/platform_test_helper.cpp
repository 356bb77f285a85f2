// A child process for the platform tests, built for the system the tests run on (Wine cannot hand
// the output of a Linux program back to a Windows test). It uses only the platform layer, so one
// source serves both systems. Modes:
//   echo-exit CODE        reads one line, writes "got:LINE\n", exits with CODE
//   args ARG...           writes each argument followed by a NUL byte
//   sleep MS              sleeps, then exits 0
//   hold-lock FILE        takes the instance lock, writes "held\n" or "busy\n", waits for the end of
//                         its input
//   signal DIR NAME       signals the event once; exits 0 when signalled, 1 when it does not exist
//   listener-pid DIR NAME writes the process id the listener of the event published, or "none", and "\n"
//   spawn-grandchild      starts "sleep 60000" from this program, writes its pid and "\n", exits 0
//   contain               starts "sleep 60000" from this program as a contained app, writes its pid
//                         and "\n", waits for the end of its input
//   warn CAPTION TEXT     shows the warning dialog, exits 0 once it is dismissed
//   describe NAME         writes the value of environment variable NAME and the current directory,
//                         each followed by "\n"
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "platform/app_process.hpp"
#include "platform/dialog.hpp"
#include "platform/instance.hpp"
#include "platform/process.hpp"

namespace {

using rz::platform::standard_error;

bool write_out(rz::platform::NativeHandle out, std::string_view text) {
  return rz::platform::write_all(out, std::as_bytes(std::span(text.data(), text.size())));
}

// The original standard output; what the C++ library might print goes to standard error.
rz::platform::NativeHandle output() {
  static const rz::platform::ScopedFd reserved = rz::platform::reserve_standard_output();
  return reserved.get();
}

void wait_for_end_of_input() {
  std::byte buffer[64];
  while (rz::platform::read_standard_input(buffer) > 0) {
  }
}

std::string read_line() {
  std::string line;
  std::byte byte[1];
  while (rz::platform::read_standard_input(byte) == 1 && static_cast<char>(byte[0]) != '\n') {
    line.push_back(static_cast<char>(byte[0]));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "echo-exit" && argc == 3) {
    const std::string line = read_line();
    write_out(output(), "got:" + line + "\n");
    return std::atoi(argv[2]);
  }
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) write_out(output(), std::string(argv[i]) + '\0');
    return 0;
  }
  if (mode == "sleep" && argc == 3) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
    return 0;
  }
  if (mode == "hold-lock" && argc == 3) {
    auto attempt = rz::platform::acquire_instance_lock(argv[2]);
    write_out(output(), attempt.outcome == rz::platform::LockOutcome::kAcquired ? "held\n" : "busy\n");
    wait_for_end_of_input();
    return 0;
  }
  if (mode == "signal" && argc == 4) {
    switch (rz::platform::signal_event(argv[2], argv[3])) {
      case rz::platform::SignalOutcome::kSignalled:
        return 0;
      case rz::platform::SignalOutcome::kNoSuchEvent:
        return 1;
      case rz::platform::SignalOutcome::kFailed:
        return 2;
    }
  }
  if (mode == "listener-pid" && argc == 4) {
    const auto pid = rz::platform::listener_process_id(argv[2], argv[3]);
    write_out(output(), (pid ? std::to_string(*pid) : std::string("none")) + "\n");
    return 0;
  }
  if (mode == "spawn-grandchild") {
    auto self = rz::platform::current_executable();
    if (!self) return 3;
    auto grandchild = rz::platform::ChildProcess::spawn(*self, {"sleep", "60000"});
    if (!grandchild) return 3;
    write_out(output(), std::to_string(grandchild->pid()) + "\n");
    rz::platform::exit_process_now(0);
  }
  if (mode == "contain") {
    auto self = rz::platform::current_executable();
    if (!self) return 3;
    auto app = rz::platform::AppProcess::start({*self, {"sleep", "60000"}, self->parent_path(), {}});
    if (!app) return 3;
    write_out(output(), std::to_string(app->pid()) + "\n");
    wait_for_end_of_input();
    return 0;
  }
  if (mode == "warn" && argc == 4) {
    rz::platform::show_warning(argv[2], argv[3]);
    return 0;
  }
  if (mode == "describe" && argc == 3) {
    const char* value = std::getenv(argv[2]);
    const auto directory = std::filesystem::current_path().u8string();
    write_out(output(), std::string(value != nullptr ? value : "(unset)") + "\n" +
                            std::string(directory.begin(), directory.end()) + "\n");
    return 0;
  }
  write_out(standard_error(), "platform_test_helper: unknown mode\n");
  return 64;
}
