#include <windows.h>
// After windows.h: the CRT's descriptor calls.
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "platform/error_text.hpp"
#include "platform/process.hpp"
#include "platform/thread_body.hpp"
#include "platform/win_text.hpp"

namespace rz::platform {
namespace {

HANDLE handle_of(NativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }
HANDLE handle_of(const ScopedFd& handle) { return handle_of(handle.get()); }
std::string last_error_text() { return error_text(static_cast<int>(::GetLastError())); }

// An anonymous pipe whose ends are not inherited; the child's end is duplicated as inheritable
// for the one CreateProcessW call that hands it over.
bool make_pipe(ScopedFd& read_end, ScopedFd& write_end) {
  HANDLE r = nullptr;
  HANDLE w = nullptr;
  if (!::CreatePipe(&r, &w, nullptr, 0)) return false;
  read_end.reset(r);
  write_end.reset(w);
  return true;
}

ScopedFd inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return ScopedFd();
  }
  return ScopedFd(copy);
}

// The child's exit code, or empty while it runs.
std::optional<int> exit_code_of(HANDLE process) {
  DWORD code = 0;
  if (::WaitForSingleObject(process, 0) != WAIT_OBJECT_0 || !::GetExitCodeProcess(process, &code)) {
    return std::nullopt;
  }
  return static_cast<int>(code);
}

// Bytes read (at least 1), 0 at the end of the output, -1 on error, as POSIX read(2) reports them.
// A read that succeeds with nothing is the end of a file or of the null device.
long read_handle(HANDLE handle, std::span<std::byte> buffer) {
  const DWORD size = buffer.size() > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(buffer.size());
  DWORD n = 0;
  if (::ReadFile(handle, buffer.data(), size, &n, nullptr)) return static_cast<long>(n);
  // The writing end of a pipe closed: the end of the output.
  return ::GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
}

}  // namespace

// ---- PipeReader -----------------------------------------------------------------------------------

long PipeReader::read(std::span<std::byte> buffer) {
  if (!pipe_.is_valid()) return -1;
  return read_handle(handle_of(pipe_), buffer);
}

// ---- ChildProcess ---------------------------------------------------------------------------------

Result<ChildProcess> ChildProcess::spawn(const std::filesystem::path& program,
                                         const std::vector<std::string>& args) {
  ScopedFd child_input;
  ScopedFd input;
  ScopedFd output;
  ScopedFd child_output;
  if (!make_pipe(child_input, input) || !make_pipe(output, child_output))
    return fail(kSpawn, "CreatePipe: " + last_error_text());
  // Inheritable copies of the child's ends and of our standard error, listed as the only handles the
  // child inherits: a second spawn running at the same time must not hand our pipes to its child,
  // which would keep them open and hide the end of the output.
  const ScopedFd in = inheritable_copy(handle_of(child_input));
  const ScopedFd out = inheritable_copy(handle_of(child_output));
  const ScopedFd err = inheritable_copy(::GetStdHandle(STD_ERROR_HANDLE));
  if (!in.is_valid() || !out.is_valid()) return fail(kSpawn, "DuplicateHandle: " + last_error_text());
  child_input.reset();
  child_output.reset();

  HANDLE inherited[3] = {handle_of(in), handle_of(out), handle_of(err)};
  const DWORD inherited_count = err.is_valid() ? 3 : 2;
  SIZE_T attribute_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::string attribute_storage(attribute_size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
    return fail(kSpawn, "InitializeProcThreadAttributeList: " + last_error_text());
  }
  struct AttributeListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeListGuard() { ::DeleteProcThreadAttributeList(list); }
  } guard{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
    return fail(kSpawn, "UpdateProcThreadAttribute: " + last_error_text());
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handle_of(in);
  startup.StartupInfo.hStdOutput = handle_of(out);
  startup.StartupInfo.hStdError = err.is_valid() ? handle_of(err) : nullptr;
  startup.lpAttributeList = attributes;

  const std::wstring application = program.wstring();
  std::wstring command_line;
  append_argument(command_line, application);
  for (const auto& arg : args) append_argument(command_line, widen(arg));

  PROCESS_INFORMATION info{};
  // No CREATE_NO_WINDOW: the children are our own window process (no console of its own), and under
  // Wine that flag gives the child a console host that keeps its output pipe open after it ends.
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
    return fail(kSpawn, "CreateProcessW: " + last_error_text());
  }
  ::CloseHandle(info.hThread);
  ChildProcess child;
  child.pid_ = info.dwProcessId;
  child.process_.reset(info.hProcess);
  child.input_ = std::move(input);
  child.output_ = std::move(output);
  return child;
}

Status ChildProcess::write_input(std::string_view bytes) {
  if (!input_.is_valid()) return fail(kPipeWrite, "input closed");
  if (!write_all(input_.get(), std::as_bytes(std::span(bytes.data(), bytes.size())))) {
    return fail(kPipeWrite, last_error_text());
  }
  return {};
}

Status ChildProcess::write_input(std::string_view bytes, std::chrono::milliseconds limit) {
  if (!input_.is_valid()) return fail(kPipeWrite, "input closed");
  // An anonymous pipe cannot be written with a time-out: a helper thread writes through its own copy
  // of the handle and is waited for. After a time-out the caller ends the child, which ends the
  // helper's write with a broken pipe.
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(input_.get()), ::GetCurrentProcess(),
                         &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return fail(kPipeWrite, last_error_text());
  }
  auto written = std::make_shared<std::promise<bool>>();
  std::future<bool> outcome = written->get_future();
  try {
    std::thread([owned = ScopedFd(copy), data = std::string(bytes), written] {
      // A promise that cannot be set leaves the caller waiting out its limit.
      run_thread_body(
          [&] {
            written->set_value(write_all(owned.get(), std::as_bytes(std::span(data.data(), data.size()))));
          },
          [] {});
    }).detach();
  } catch (...) {
    return fail(kPipeWrite, "no thread for the write");
  }
  if (outcome.wait_for(limit) != std::future_status::ready) {
    return fail(kPipeTimeout, "the child stopped reading its input");
  }
  if (!outcome.get()) return fail(kPipeWrite, "the child's input is closed");
  return {};
}

void ChildProcess::close_input() { input_.reset(); }

PipeReader ChildProcess::take_output() { return PipeReader(std::move(output_)); }

bool ChildProcess::running() {
  if (!process_.is_valid() || reaped_) return false;
  const std::optional<int> code = exit_code_of(handle_of(process_));
  if (!code) return true;
  reaped_ = true;
  exit_code_ = *code;
  // Closing the handle lets the system reuse the process id, as reaping does on POSIX.
  process_.reset();
  return false;
}

void ChildProcess::kill_and_wait() {
  if (!process_.is_valid() || reaped_) return;
  // The exit code a POSIX child killed by SIGKILL reports (128 + 9), so callers see one value.
  constexpr UINT kKilledExitCode = 137;
  ::TerminateProcess(handle_of(process_), kKilledExitCode);
  ::WaitForSingleObject(handle_of(process_), INFINITE);
  running();
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  if (process_.is_valid() && !reaped_) {
    const auto ms = timeout.count() <= 0          ? DWORD{0}
                    : timeout.count() >= INFINITE ? INFINITE - 1
                                                  : static_cast<DWORD>(timeout.count());
    ::WaitForSingleObject(handle_of(process_), ms);
    if (running()) return std::nullopt;
  }
  if (!reaped_) return std::nullopt;
  return exit_code_;
}

// ---- this process ---------------------------------------------------------------------------------

Result<std::filesystem::path> current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(kSelfExe, last_error_text());
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return fail(kSelfExe, "path too long");
    buffer.resize(buffer.size() * 2);
  }
}

std::uint32_t current_process_id() { return ::GetCurrentProcessId(); }

ScopedFd reserve_standard_output() {
  HANDLE original = ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE kept = nullptr;
  if (original == nullptr || original == INVALID_HANDLE_VALUE ||
      !::DuplicateHandle(::GetCurrentProcess(), original, ::GetCurrentProcess(), &kept, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
    return ScopedFd();
  }
  ScopedFd reserved(kept);
  // A process started without standard error: the null device stands in for it.
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) {
    error = ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          0, nullptr);
    if (error == INVALID_HANDLE_VALUE) return ScopedFd();
    ::SetStdHandle(STD_ERROR_HANDLE, error);
  }
  if (!::SetStdHandle(STD_OUTPUT_HANDLE, error)) return ScopedFd();
  // The C runtime's descriptor 1 (printf, std::cout) follows, where the runtime has one.
  if (::_fileno(stdout) >= 0 && ::_fileno(stderr) >= 0) ::_dup2(::_fileno(stderr), ::_fileno(stdout));
  return reserved;
}

NativeHandle standard_error() {
  const auto handle = reinterpret_cast<NativeHandle>(::GetStdHandle(STD_ERROR_HANDLE));
  return FdTraits::is_valid(handle) ? handle : kInvalidHandle;
}

bool write_all(NativeHandle handle, std::span<const std::byte> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t left = bytes.size() - done;
    const DWORD size = left > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!::WriteFile(handle_of(handle), bytes.data() + done, size, &n, nullptr)) return false;
    done += n;
  }
  return true;
}

long read_standard_input(std::span<std::byte> buffer) {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return -1;
  return read_handle(input, buffer);
}

void exit_process_now(int code) { std::_Exit(code); }

// ---- ProcessWatch ---------------------------------------------------------------------------------

Result<ProcessWatch> ProcessWatch::open(std::uint32_t pid) {
  if (pid == 0) return fail(kNoProcess);
  ProcessWatch watch;
  watch.handle_.reset(::OpenProcess(SYNCHRONIZE, FALSE, pid));
  if (!watch.handle_.is_valid()) return fail(kNoProcess);
  // A process that has ended stays openable while any handle to it is open; it is gone all the same.
  if (::WaitForSingleObject(handle_of(watch.handle_), 0) == WAIT_OBJECT_0) return fail(kNoProcess);
  watch.pid_ = pid;
  return watch;
}

void ProcessWatch::wait() {
  if (handle_.is_valid()) ::WaitForSingleObject(handle_of(handle_), INFINITE);
}

bool ProcessWatch::wait_for(std::chrono::milliseconds timeout) {
  if (!handle_.is_valid()) return true;
  const auto ms = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, INFINITE - 1));
  return ::WaitForSingleObject(handle_of(handle_), ms) == WAIT_OBJECT_0;
}

}  // namespace rz::platform
