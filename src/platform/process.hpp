#pragma once
// Child processes with piped standard input and output, our own executable and process id, watching
// another process until it ends, and the raw standard streams of this process.
//
// Windows: CreateProcessW with inheritable pipe handles, GetModuleFileNameW, OpenProcess(SYNCHRONIZE)
// and WaitForSingleObject.
// POSIX: posix_spawn with pipes (the child keeps only its standard streams), /proc/self/exe,
// pidfd_open(2) with a kill(pid, 0) poll where the kernel lacks it. Writing to a child whose input
// is closed returns an error, since every entry ignores broken pipes first (signals.hpp); children
// start with the default SIGPIPE disposition.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/scoped_fd.hpp"
#include "vocab/result.hpp"

namespace rz::platform {

// Failure codes of this module.
inline constexpr std::string_view kSpawn = "spawn";               // the child could not be started
inline constexpr std::string_view kPipeWrite = "pipe-write";      // the child's input is closed or broken
inline constexpr std::string_view kPipeTimeout = "pipe-timeout";  // the child stopped reading its input
inline constexpr std::string_view kSelfExe = "self-exe";          // our own executable cannot be found
inline constexpr std::string_view kNoProcess = "no-process";      // no process of that id (any more)

// The reading end of a child's standard output. Move-only; read() blocks.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(ScopedFd pipe) noexcept : pipe_(std::move(pipe)) {}

  // Bytes read (at least 1), 0 at end of output, -1 on error.
  long read(std::span<std::byte> buffer);
  // Reads exactly buffer.size() bytes; false at end of output or error before that.
  bool read_exact(std::span<std::byte> buffer);

 private:
  ScopedFd pipe_;
};

class ChildProcess {
 public:
  // Destroying it closes the pipes; it does not end or wait for the child. A moved-from object names
  // no child.
  ChildProcess() = default;
  ~ChildProcess() = default;
  ChildProcess(ChildProcess&& other) noexcept
      : pid_(std::exchange(other.pid_, 0)),
        process_(std::move(other.process_)),
        input_(std::move(other.input_)),
        output_(std::move(other.output_)),
        reaped_(other.reaped_),
        exit_code_(other.exit_code_) {}
  ChildProcess& operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
      pid_ = std::exchange(other.pid_, 0);
      process_ = std::move(other.process_);
      input_ = std::move(other.input_);
      output_ = std::move(other.output_);
      reaped_ = other.reaped_;
      exit_code_ = other.exit_code_;
    }
    return *this;
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts `program` with `args` (argv[1]...), standard input and output as pipes to us, standard
  // error shared with ours. Fails with kSpawn.
  [[nodiscard]] static Result<ChildProcess> spawn(const std::filesystem::path& program,
                                                  const std::vector<std::string>& args);

  std::uint32_t pid() const { return pid_; }

  // Writes all bytes to the child's standard input. Fails with kPipeWrite (the child has closed
  // its input or ended).
  [[nodiscard]] Status write_input(std::string_view bytes);
  // The same within `limit`: fails with kPipeTimeout when the child has not taken every byte by
  // then (it stopped reading), leaving the input in an unknown state; the caller ends the child.
  [[nodiscard]] Status write_input(std::string_view bytes, std::chrono::milliseconds limit);
  void close_input();

  // Hands the child's standard output to a reader (once; later calls return a closed reader).
  PipeReader take_output();

  // True while the child has not ended. Reaps it when it has.
  bool running();
  // Ends the child at once (SIGKILL / TerminateProcess) and waits for it.
  void kill_and_wait();
  // Waits for the child to end, for at most `timeout`; its exit code, or empty at the time-out.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

 private:
  std::uint32_t pid_ = 0;
  // Windows: the process handle, kept until the child has been waited for. POSIX: unused (the pid
  // names the child until it is reaped).
  ScopedFd process_;
  ScopedFd input_;
  ScopedFd output_;
  bool reaped_ = false;
  int exit_code_ = -1;
};

// The absolute path of the running executable; kSelfExe when it cannot be found.
[[nodiscard]] Result<std::filesystem::path> current_executable();

std::uint32_t current_process_id();

// Waits for another process to end. Move-only.
class ProcessWatch {
 public:
  ProcessWatch() = default;
  ~ProcessWatch() = default;
  ProcessWatch(ProcessWatch&& other) noexcept
      : handle_(std::move(other.handle_)), pid_(std::exchange(other.pid_, 0)) {}
  ProcessWatch& operator=(ProcessWatch&& other) noexcept {
    if (this != &other) {
      handle_ = std::move(other.handle_);
      pid_ = std::exchange(other.pid_, 0);
    }
    return *this;
  }
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  // Opens process `pid` for waiting; fails with kNoProcess when it does not exist (any more).
  [[nodiscard]] static Result<ProcessWatch> open(std::uint32_t pid);

  // Blocks until the process has ended.
  void wait();
  // Waits at most `timeout`; true once the process has ended.
  bool wait_for(std::chrono::milliseconds timeout);

 private:
  // POSIX: a pidfd, or none where the kernel lacks pidfd_open (then pid_ is polled).
  // Windows: the process handle opened for SYNCHRONIZE.
  ScopedFd handle_;
  std::uint32_t pid_ = 0;
};

// This process's own standard streams, unbuffered.
//
// reserve_standard_output() keeps the current standard output for the caller's frames and points
// descriptor 1 at standard error, so that nothing a library prints can end up inside the frames.
// A closed standard error is first pointed at /dev/null (POSIX) or NUL (Windows, where the standard
// output handle and the C runtime's descriptor 1 both move).
// Returns the reserved handle, or an empty one on failure.
ScopedFd reserve_standard_output();
// This process's standard error (not owned: never close it).
NativeHandle standard_error();
// Writes all bytes to `handle` (any pipe, file or standard stream), retrying interrupted and partial
// writes; false on any error, with errno (POSIX) or GetLastError() (Windows) left as the failed
// write set it.
bool write_all(NativeHandle handle, std::span<const std::byte> bytes);
// Reads from standard input: bytes read (at least 1), 0 at end of input, -1 on error.
long read_standard_input(std::span<std::byte> buffer);

// Ends this process at once with `code`, without running destructors of static objects (threads may
// still be blocked in reads).
[[noreturn]] void exit_process_now(int code);

}  // namespace rz::platform
