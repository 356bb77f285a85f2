// rz-status-preview: runs the launcher's status server with the embedded status page on 127.0.0.1 so
// that every view can be looked at in any browser.
//
//   rz-status-preview [SNAPSHOTS.jsonl]
//
// The first line of output is the page address with its token. Each input line (standard input, or
// the file given) is one snapshot JSON object, published as it is read; blank lines are skipped.
// Every command the page posts is printed as one line: "retry", "sign-in" or "cancel", followed by
// " prompt=N" when it named the prompt id N of the snapshot it answers. The server
// keeps running after the input ends, until the process is stopped.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/thread_body.hpp"
#include "ui/status_server.hpp"
#include "ui/status_snapshot.hpp"

namespace {

constexpr std::string_view kCommandPrinterFailed = "command-printer-failed";

constexpr std::string_view kUsage = "usage: rz-status-preview [SNAPSHOTS.jsonl]\n";

constexpr std::string_view kHelp =
    "\n"
    "Runs the launcher's status server and page on 127.0.0.1. The first line printed is the page's\n"
    "address; open it in any browser. Each line read (standard input, or SNAPSHOTS.jsonl) is one\n"
    "snapshot, shown as soon as it is read; blank lines are skipped. Each button pressed on the page\n"
    "prints one line: retry, sign-in or cancel (then prompt=N when it named one). Runs until\n"
    "stopped (Ctrl+C).\n"
    "\n"
    "A snapshot line is one JSON object; every key may be left out (its default in brackets):\n"
    "  state         starting, pending, downloading, checking, installing, opening, repairing,\n"
    "                running or error                                            [starting]\n"
    "  code          a string or null                                            [null]\n"
    "  seconds_left  a whole number                                              [0]\n"
    "  done_bytes    bytes received so far (downloading)                         [0]\n"
    "  total_bytes   the package's size (downloading; 0: not known)              [0]\n"
    "  reason        the failure code the error state shows, e.g. space, offline [null]\n"
    "  notice        a note under the main text: launcher-old, downgrade, space  [null]\n"
    "  repair        true when the next Retry backs up the installed files       [false]\n"
    "  sign_in       true when the error view offers to sign in again            [false]\n"
    "For example:\n"
    "  {\"state\":\"downloading\",\"done_bytes\":1048576,\"total_bytes\":4194304}\n"
    "  {\"state\":\"error\",\"reason\":\"space\"}\n";

std::mutex g_output;

void print_line(const std::string& text) {
  std::lock_guard lock(g_output);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void feed(std::istream& in, rz::ui::SharedSnapshot& snapshot) {
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    const rz::Result<rz::ui::StatusSnapshot> parsed = rz::ui::parse_snapshot_json(line);
    if (!parsed) {
      std::lock_guard lock(g_output);
      std::fprintf(stderr, "rz-status-preview: skipped a line that is not a snapshot (%s)\n",
                   parsed.error().detail.c_str());
      continue;
    }
    snapshot.publish(*parsed);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view first = argc > 1 ? std::string_view(argv[1]) : std::string_view();
  if (argc == 2 && (first == "--help" || first == "-h" || first == "help")) {
    std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
    std::fwrite(kHelp.data(), 1, kHelp.size(), stdout);
    return 0;
  }
  if (argc > 2 || first.starts_with("-")) {
    std::fprintf(stderr, "%s", std::string(kUsage).c_str());
    return 2;
  }
  auto snapshot = std::make_shared<rz::ui::SharedSnapshot>();
  auto commands = std::make_shared<rz::ui::CommandSlot>();

  rz::Result<rz::ui::StatusListener> listener = rz::ui::bind_status_listener();
  if (!listener) {
    std::fprintf(stderr, "rz-status-preview: %s (%s)\n", listener.error().code.c_str(),
                 listener.error().detail.c_str());
    return 1;
  }
  const std::uint16_t port = listener->port;
  const std::string token = rz::ui::make_launcher_token();
  const rz::Status started =
      rz::ui::start_status_server({std::move(*listener), token, snapshot, commands, nullptr});
  if (!started) {
    std::fprintf(stderr, "rz-status-preview: %s (%s)\n", started.error().code.c_str(),
                 started.error().detail.c_str());
    return 1;
  }
  print_line(rz::ui::status_page_url(port, token));

  std::thread([commands] {
    rz::run_thread_body(nullptr, kCommandPrinterFailed, [&] {
      for (;;) {
        if (const std::optional<rz::ui::SentCommand> sent = commands->take_command()) {
          std::string line(rz::ui::command_word(sent->command));
          if (sent->prompt != 0) line += " prompt=" + std::to_string(sent->prompt);
          print_line(line);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }).detach();

  if (argc == 2) {
    std::ifstream file(argv[1]);
    if (!file) {
      std::fprintf(stderr, "rz-status-preview: cannot read %s\n", argv[1]);
      return 1;
    }
    feed(file, *snapshot);
  } else {
    feed(std::cin, *snapshot);
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
