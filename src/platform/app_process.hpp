#pragma once
// A started web application and everything it starts in turn, held as one contained tree: the tree
// can be asked to end, killed as a whole, and it never outlives this process, however this process
// ends (a normal exit, a crash or SIGKILL / TerminateProcess).
//
// POSIX: the tree is one process group. Its leader is a small watcher forked from this process that
// blocks on a pipe only this process holds open; when this process ends for any reason the pipe
// closes and the watcher kills the group (itself included). Because the watcher leads the group, the
// group's id cannot be reused while anything of the tree is alive. This process is made a child
// subreaper, so orphaned descendants are re-parented to it and reaped here. A descendant that moves
// itself into another process group or session leaves the containment.
// Windows: a job object with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE whose only handle this process holds.
//
// The program's standard output and standard error share one pipe that the caller reads; standard
// input is the null device.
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

struct AppCommand {
  std::filesystem::path program;  // absolute
  std::vector<std::string> args;  // argv[1]...
  std::filesystem::path working_directory;
  // Set in the program's environment on top of this process's own (replacing same-named ones).
  std::vector<std::pair<std::string, std::string>> environment;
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

  // Asks every process of the tree to end (POSIX: SIGTERM to the group; the Windows form sends its
  // own polite request, if it has one, else nothing, and the caller's grace passes before
  // kill_tree()).
  void request_end();
  // Ends every process of the tree at once (SIGKILL to the group / TerminateJobObject).
  void kill_tree();

  // Waits at most `wait` for output and reads what there is into `buffer`; {0, false} when nothing
  // came in time. Safe to call from one thread while another uses the rest of the object.
  OutputChunk read_output(std::span<std::byte> buffer, std::chrono::milliseconds wait);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace rz::platform
