#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <string>
#include <thread>

#include "platform/app_process.hpp"
#include "platform/error_text.hpp"
#include "platform/long_path.hpp"
#include "platform/scoped_fd.hpp"
#include "platform/win_text.hpp"

namespace rz::platform {
namespace {

HANDLE handle_of(const ScopedFd& handle) { return reinterpret_cast<HANDLE>(handle.get()); }
// The system's message in UTF-8 (the C++ library's would be in the ANSI code page).
std::string last_error_text() { return error_text(static_cast<int>(::GetLastError())); }

bool same_name(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towupper(x) == std::towupper(y);
         });
}

// This process's environment with `extra` set on top (names compare without case, as Windows
// does), as the block CreateProcessW takes: "NAME=value" strings, each ended by a NUL, then a NUL.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::pair<std::wstring, std::wstring>> wide_extra;
  for (const auto& [name, value] : extra) wide_extra.emplace_back(widen(name), widen(value));
  std::wstring block;
  if (wchar_t* current = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      const std::wstring_view text(entry);
      // Entries such as "=C:=C:\dir" start with '='; their name runs to the second one.
      const std::wstring_view name = text.substr(0, text.find(L'=', 1));
      const bool replaced = std::any_of(wide_extra.begin(), wide_extra.end(),
                                        [&](const auto& pair) { return same_name(pair.first, name); });
      if (!replaced) block.append(text).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(current);
  }
  for (const auto& [name, value] : wide_extra) block.append(name).append(L"=").append(value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

ScopedFd inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
    return ScopedFd();
  }
  return ScopedFd(copy);
}

// The exit code TerminateJobObject gives every process of the tree, read as -9 like a POSIX SIGKILL.
constexpr UINT kKilledExitCode = static_cast<UINT>(-9);

}  // namespace

struct AppProcess::Impl {
  ScopedFd job;  // the only handle to it: closing it (or our death) ends the tree
  ScopedFd process;
  ScopedFd output_read;
  DWORD pid = 0;

  ~Impl() {
    if (job.is_valid()) ::TerminateJobObject(handle_of(job), kKilledExitCode);
    if (process.is_valid()) ::WaitForSingleObject(handle_of(process), INFINITE);
  }
};

AppProcess::AppProcess() = default;
AppProcess::~AppProcess() = default;
AppProcess::AppProcess(AppProcess&& other) noexcept = default;
AppProcess& AppProcess::operator=(AppProcess&& other) noexcept = default;

Result<AppProcess> AppProcess::start(const AppCommand& command) {
  auto impl = std::make_unique<Impl>();
  impl->job.reset(::CreateJobObjectW(nullptr, nullptr));
  if (!impl->job.is_valid()) return fail(kAppSpawn, "job: " + last_error_text());
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(handle_of(impl->job), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits)) {
    return fail(kAppSpawn, "job limits: " + last_error_text());
  }

  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return fail(kAppSpawn, "pipe: " + last_error_text());
  impl->output_read.reset(read_end);
  const ScopedFd output_write(write_end);
  const ScopedFd output = inheritable_copy(write_end);
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const ScopedFd null_input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                          OPEN_EXISTING, 0, nullptr));
  if (!output.is_valid() || !null_input.is_valid()) return fail(kAppSpawn, "handles: " + last_error_text());

  // Only these two handles reach the program, whatever else of ours is inheritable at this moment.
  HANDLE inherited[2] = {handle_of(null_input), handle_of(output)};
  SIZE_T attribute_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::string attribute_storage(attribute_size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size)) {
    return fail(kAppSpawn, last_error_text());
  }
  struct AttributeListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~AttributeListGuard() { ::DeleteProcThreadAttributeList(list); }
  } guard{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    return fail(kAppSpawn, last_error_text());
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handle_of(null_input);
  startup.StartupInfo.hStdOutput = handle_of(output);
  startup.StartupInfo.hStdError = handle_of(output);
  startup.lpAttributeList = attributes;

  const std::wstring application = command.program.wstring();
  std::wstring command_line;
  append_argument(command_line, application);
  for (const auto& arg : command.args) append_argument(command_line, widen(arg));
  std::wstring environment = environment_block(command.environment);
  // In the plain form when short enough: the app reads its working folder back.
  const std::wstring directory = command.working_directory.empty()
                                     ? std::wstring()
                                     : working_folder_path(command.working_directory).wstring();

  // Suspended until it is in the job, so that nothing it starts can escape the containment. No
  // console window: the app is a console program started by a windowless launcher.
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(
          application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
          CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT | CREATE_NO_WINDOW,
          environment.data(), directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &info)) {
    // UTF-8: path::string() would convert to the ANSI code page, and throw for what it cannot hold.
    const std::u8string program = command.program.u8string();
    return fail(kAppSpawn, std::string(program.begin(), program.end()) + ": " + last_error_text());
  }
  const ScopedFd thread(info.hThread);
  impl->process.reset(info.hProcess);
  impl->pid = info.dwProcessId;
  if (!::AssignProcessToJobObject(handle_of(impl->job), info.hProcess)) {
    const std::string why = last_error_text();
    ::TerminateProcess(info.hProcess, kKilledExitCode);
    return fail(kAppSpawn, "job assignment: " + why);
  }
  if (::ResumeThread(info.hThread) == static_cast<DWORD>(-1)) {
    return fail(kAppSpawn, "resume: " + last_error_text());  // ~Impl ends it
  }
  AppProcess process;
  process.impl_ = std::move(impl);
  return process;
}

std::uint32_t AppProcess::pid() const { return impl_ ? impl_->pid : 0; }

std::optional<int> AppProcess::exit_status() const {
  if (!impl_ || ::WaitForSingleObject(handle_of(impl_->process), 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle_of(impl_->process), &code)) return std::nullopt;
  return static_cast<int>(static_cast<std::int32_t>(code));
}

std::optional<int> AppProcess::wait_for_exit(std::chrono::milliseconds timeout) {
  if (!impl_) return std::nullopt;
  const auto ms = timeout.count() <= 0          ? DWORD{0}
                  : timeout.count() >= INFINITE ? INFINITE - 1
                                                : static_cast<DWORD>(timeout.count());
  ::WaitForSingleObject(handle_of(impl_->process), ms);
  return exit_status();
}

bool AppProcess::tree_alive() const {
  if (!impl_) return false;
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!::QueryInformationJobObject(handle_of(impl_->job), JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr)) {
    return !exit_status().has_value();
  }
  return accounting.ActiveProcesses > 0;
}

// Windows has no polite request a console program without a window hears; the caller's grace time
// passes and kill_tree() follows.
void AppProcess::request_end() {}

void AppProcess::kill_tree() {
  if (impl_) ::TerminateJobObject(handle_of(impl_->job), kKilledExitCode);
}

// Anonymous pipes cannot be waited on, so the wait looks at the pipe every few milliseconds.
OutputChunk AppProcess::read_output(std::span<std::byte> buffer, std::chrono::milliseconds wait) {
  if (!impl_ || !impl_->output_read.is_valid()) return {0, true};
  constexpr auto kPollInterval = std::chrono::milliseconds(10);
  const HANDLE pipe = handle_of(impl_->output_read);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      return {0, true};  // ERROR_BROKEN_PIPE: every writer has closed and nothing is left
    }
    if (available > 0 && !buffer.empty()) {
      const DWORD size = static_cast<DWORD>(std::min<std::size_t>({buffer.size(), available, 0x7fffffff}));
      DWORD n = 0;
      if (!::ReadFile(pipe, buffer.data(), size, &n, nullptr)) return {0, true};
      return {static_cast<std::size_t>(n), false};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return {0, false};
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
  }
}

}  // namespace rz::platform
