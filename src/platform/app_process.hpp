#pragma once
// A started web application and everything it starts in turn, held as one contained tree: the tree
// can be asked to end, killed as a whole, and it never outlives this process, however this process
// ends (a normal exit, a crash or SIGKILL / TerminateProcess), and however a process of the tree
// detaches itself (a new session, a double fork).
//
// POSIX: a small watcher forked from this process leads the tree's process group, starts the program
// as its own child and is a child subreaper, so every process of the tree that loses its parent is
// re-parented to the watcher: the tree is exactly the watcher's descendants. The watcher reaps them
// as they end and tells this process over a pipe when the program has ended and when nothing of the
// tree is left. It blocks on a command pipe that only this process holds open; a kill request, or
// the end of that pipe because this process has ended in any way, makes it kill every process of the
// group and every process that is or becomes its child, until none is left, and then end. Because the
// watcher leads the group, the group's id cannot be reused while the watcher is alive.
// Windows: a job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE whose only handle this process holds.
// When this process itself runs in a job that forbids a job of the program's own, the program breaks
// away from it where that is allowed, else it starts without a job and kill_tree() ends the program's
// process tree by its parent links (job_unavailable() then tells so).
//
// The program's standard output and standard error share one pipe that the caller reads; standard
// input is a pipe whose writing end only this process holds, and that request_end() closes: the end of
// its input is the program's request to end.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vocab/result.hpp"

namespace rz::platform {

// The program could not be started (no such file, not executable, no pipe or process).
inline constexpr std::string_view kAppSpawn = "app-spawn";

// Who holds the listening sockets that would take a connection to 127.0.0.1 at a port (of several,
// the most direct: 127.0.0.1 itself before a wildcard).
enum class ListenerOwner {
  kTree,     // every one belongs to a process of the tree
  kOther,    // at least one belongs to a process outside the tree
  kNone,     // nothing listens there
  kUnknown,  // the system's tables could not be read, or do not name the owners
};

struct AppCommand {
  std::filesystem::path program;  // absolute
  std::vector<std::string> args;  // argv[1]...
  std::filesystem::path working_directory;
  // Set in the program's environment on top of this process's own (replacing same-named ones).
  std::vector<std::pair<std::string, std::string>> environment;
  // Windows: false starts the program without a job of its own, as when this process's job forbids
  // one (the tests' way to that path). POSIX: unused.
  bool own_job = true;
};

// One read of the combined output.
struct OutputChunk {
  std::size_t bytes = 0;  // bytes placed in the buffer
  bool ended = false;     // every holder of the output's writing end has closed it
};

class AppProcess {
 public:
  AppProcess();
  // Kills the whole tree if it is still alive and waits until the started program is reaped.
  ~AppProcess();
  AppProcess(AppProcess&& other) noexcept;
  AppProcess& operator=(AppProcess&& other) noexcept;
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // Starts `command` inside a new contained tree. Fails with kAppSpawn.
  [[nodiscard]] static Result<AppProcess> start(const AppCommand& command);

  std::uint32_t pid() const;

  // The started program's exit status once it has ended: its exit code, or -N after death by signal
  // N (Windows: the exit code read as a signed 32-bit number). Empty while it runs.
  std::optional<int> exit_status() const;
  // Waits at most `timeout` for the started program to end; its exit status, or empty.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

  // True while any process of the tree (the started program or a descendant) is alive.
  bool tree_alive() const;

  // Asks the program to end: closes its standard input, and on POSIX sends SIGTERM to the group.
  // The caller's grace passes before kill_tree().
  void request_end();
  // Ends every process of the tree at once (POSIX: the watcher's SIGKILL to every process of the
  // group and of its descendants; Windows: TerminateJobObject, or the process tree without a job).
  void kill_tree();

  // Who holds the listening sockets for 127.0.0.1:`port` (POSIX: the sockets of /proc/net/tcp and
  // tcp6 against the open descriptors of the tree's processes; Windows: the owning process of each
  // listener, checked to be in the program's job or tree).
  ListenerOwner listener_owner(std::uint16_t port) const;

  // True when the program runs without a job of its own (Windows, in a job that forbids one).
  bool job_unavailable() const;

  // Waits at most `wait` for output and reads what there is into `buffer`; {0, false} when nothing
  // came in time. Safe to call from one thread while another uses the rest of the object.
  OutputChunk read_output(std::span<std::byte> buffer, std::chrono::milliseconds wait);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rz::platform
