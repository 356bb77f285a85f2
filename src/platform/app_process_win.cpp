// winsock2.h before windows.h; the IP helper's tables after both.
#include <iphlpapi.h>
#include <tlhelp32.h>
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

std::uint64_t creation_time(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
  return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// A process of a tree held without a job. Its handle stays open, so that the system gives its id to
// no other process while it is a member.
struct Member {
  DWORD pid;
  std::uint64_t created;
  ScopedFd handle;
};

constexpr DWORD kMemberAccess = PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE;

bool has_ended(const Member& member) {
  return !member.handle.is_valid() || ::WaitForSingleObject(handle_of(member.handle), 0) == WAIT_OBJECT_0;
}

// Adds to `members` every process whose parent is a member and which was created after it (a parent
// id outlives its process, but not while we hold the parent's handle).
void add_descendants(std::vector<Member>& members) {
  const ScopedFd snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.is_valid()) return;
  std::vector<PROCESSENTRY32W> all;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(handle_of(snapshot), &entry); more;
       more = ::Process32NextW(handle_of(snapshot), &entry)) {
    all.push_back(entry);
  }
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (const auto& candidate : all) {
      if (candidate.th32ParentProcessID != members[i].pid) continue;
      if (std::any_of(members.begin(), members.end(),
                      [&](const Member& m) { return m.pid == candidate.th32ProcessID; })) {
        continue;
      }
      ScopedFd child(::OpenProcess(kMemberAccess, FALSE, candidate.th32ProcessID));
      if (!child.is_valid()) continue;
      const std::uint64_t created = creation_time(handle_of(child));
      if (created >= members[i].created)
        members.push_back({candidate.th32ProcessID, created, std::move(child)});
    }
  }
}

// The job this process runs in allows its children to break away.
bool breakaway_allowed() {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION own{};
  if (!::QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &own, sizeof own, nullptr))
    return false;
  return (own.BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_BREAKAWAY_OK) != 0;
}

}  // namespace

struct AppProcess::Impl {
  ScopedFd job;  // the only handle to it: closing it (or our death) ends the tree
  ScopedFd process;
  ScopedFd output_read;
  ScopedFd input_write;  // the program's standard input
  DWORD pid = 0;
  // Without a job: the processes of the tree seen so far, the program first.
  mutable std::mutex members_mutex;
  mutable std::vector<Member> members;

  ~Impl() {
    input_write.reset();
    end_tree();
    if (process.is_valid()) ::WaitForSingleObject(handle_of(process), INFINITE);
  }

  void end_tree() {
    if (job.is_valid()) {
      ::TerminateJobObject(handle_of(job), kKilledExitCode);
      return;
    }
    // Without a job: every process seen in the tree, and what they started meanwhile, until a walk
    // finds nothing alive.
    std::lock_guard lock(members_mutex);
    for (int round = 0; round < 50; ++round) {
      add_descendants(members);
      bool any_alive = false;
      for (const auto& member : members) {
        if (has_ended(member)) continue;
        any_alive = true;
        ::TerminateProcess(handle_of(member.handle), kKilledExitCode);
        ::WaitForSingleObject(handle_of(member.handle), 1000);
      }
      if (!any_alive) return;
    }
  }

  bool members_alive() const {
    std::lock_guard lock(members_mutex);
    add_descendants(members);
    return !std::all_of(members.begin(), members.end(), has_ended);
  }

  // True when process `pid` belongs to the tree.
  bool holds(DWORD owner) const {
    if (job.is_valid()) {
      const ScopedFd handle(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner));
      BOOL in_job = FALSE;
      return handle.is_valid() && ::IsProcessInJob(handle_of(handle), handle_of(job), &in_job) && in_job;
    }
    std::lock_guard lock(members_mutex);
    add_descendants(members);
    return std::any_of(members.begin(), members.end(), [&](const Member& m) { return m.pid == owner; });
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
  HANDLE input_read_end = nullptr;
  HANDLE input_write_end = nullptr;
  if (!::CreatePipe(&input_read_end, &input_write_end, nullptr, 0)) {
    return fail(kAppSpawn, "pipe: " + last_error_text());
  }
  impl->input_write.reset(input_write_end);
  const ScopedFd input_read(input_read_end);
  const ScopedFd input = inheritable_copy(input_read_end);
  if (!output.is_valid() || !input.is_valid()) return fail(kAppSpawn, "handles: " + last_error_text());

  // Only these two handles reach the program, whatever else of ours is inheritable at this moment.
  HANDLE inherited[2] = {handle_of(input), handle_of(output)};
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
  startup.StartupInfo.hStdInput = handle_of(input);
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
  const auto create = [&](DWORD extra_flags) {
    info = PROCESS_INFORMATION{};
    return ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                            CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT |
                                CREATE_NO_WINDOW | extra_flags,
                            environment.data(), directory.empty() ? nullptr : directory.c_str(),
                            &startup.StartupInfo, &info) != 0;
  };
  const auto spawn_failed = [&] {
    // UTF-8: path::string() would convert to the ANSI code page, and throw for what it cannot hold.
    const std::u8string program = command.program.u8string();
    return fail(kAppSpawn, std::string(program.begin(), program.end()) + ": " + last_error_text());
  };
  if (!create(0)) return spawn_failed();
  ScopedFd thread(info.hThread);
  impl->process.reset(info.hProcess);
  impl->pid = info.dwProcessId;
  if (!command.own_job || !::AssignProcessToJobObject(handle_of(impl->job), info.hProcess)) {
    // This process runs in a job that does not allow a job of the program's own. Where that job
    // lets children break away, the program starts again outside it, in its own job; otherwise it
    // runs without one and end_tree() follows its process tree.
    bool contained = false;
    if (command.own_job && breakaway_allowed()) {
      ::TerminateProcess(info.hProcess, kKilledExitCode);
      ::WaitForSingleObject(info.hProcess, INFINITE);
      thread.reset();
      impl->process.reset();
      if (!create(CREATE_BREAKAWAY_FROM_JOB)) return spawn_failed();
      thread.reset(info.hThread);
      impl->process.reset(info.hProcess);
      impl->pid = info.dwProcessId;
      contained = ::AssignProcessToJobObject(handle_of(impl->job), info.hProcess) != 0;
    }
    if (!contained) {
      impl->job.reset();
      impl->members.push_back({info.dwProcessId, creation_time(info.hProcess),
                               ScopedFd(::OpenProcess(kMemberAccess, FALSE, info.dwProcessId))});
    }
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
  if (!impl_->job.is_valid()) return impl_->members_alive();
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
  if (!::QueryInformationJobObject(handle_of(impl_->job), JobObjectBasicAccountingInformation, &accounting,
                                   sizeof accounting, nullptr)) {
    return !exit_status().has_value();
  }
  return accounting.ActiveProcesses > 0;
}

// A console program without a window hears no other polite request than the end of its input.
void AppProcess::request_end() {
  if (impl_) impl_->input_write.reset();
}

void AppProcess::kill_tree() {
  if (impl_) impl_->end_tree();
}

bool AppProcess::job_unavailable() const { return impl_ && !impl_->job.is_valid(); }

namespace {

using GetExtendedTcpTableFn = DWORD(WINAPI*)(PVOID, PDWORD, BOOL, ULONG, TCP_TABLE_CLASS, ULONG);

// The IP helper's table function, loaded from the system folder on first use (the executable does
// not import the library, so nothing beside it can stand in for it).
GetExtendedTcpTableFn tcp_table_function() {
  static const GetExtendedTcpTableFn function = [] {
    HMODULE library = ::LoadLibraryExW(L"iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return GetExtendedTcpTableFn{};
    return reinterpret_cast<GetExtendedTcpTableFn>(
        reinterpret_cast<void*>(::GetProcAddress(library, "GetExtendedTcpTable")));
  }();
  return function;
}

// The table of listeners of one address family with their owning processes; empty when it cannot
// be read.
std::optional<std::string> listener_table(GetExtendedTcpTableFn get, ULONG family) {
  DWORD size = 0;
  std::string table;
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD rc =
        get(table.empty() ? nullptr : table.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (rc == NO_ERROR) return table;
    if (rc != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    table.assign(size, '\0');
  }
  return std::nullopt;
}

}  // namespace

ListenerOwner AppProcess::listener_owner(std::uint16_t port) const {
  const GetExtendedTcpTableFn get = tcp_table_function();
  if (get == nullptr) return ListenerOwner::kUnknown;
  const auto v4 = listener_table(get, AF_INET);
  const auto v6 = listener_table(get, AF_INET6);
  if (!v4 && !v6) return ListenerOwner::kUnknown;
  // The owners of the most direct listeners: a connection to 127.0.0.1 goes to a socket bound to
  // 127.0.0.1 (rank 0) before the IPv4 wildcard (1) and a dual-stack "::" (2). Windows lets another
  // program bind 127.0.0.1 beside a wildcard socket, so only the most direct rank decides.
  std::vector<DWORD> owners;
  int best = 3;
  const auto consider = [&](int rank, DWORD owner) {
    if (rank > best) return;
    if (rank < best) owners.clear();
    best = rank;
    owners.push_back(owner);
  };
  // The table holds ports in network order in the low 16 bits.
  const auto same_port = [&](DWORD field) {
    return static_cast<std::uint16_t>(((field & 0xff) << 8) | ((field >> 8) & 0xff)) == port;
  };
  if (v4 && v4->size() >= sizeof(MIB_TCPTABLE_OWNER_PID)) {
    const auto* rows = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(v4->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      if (!same_port(row.dwLocalPort)) continue;
      // The address in network order.
      if (row.dwLocalAddr == 0x0100007fU) consider(0, row.dwOwningPid);
      if (row.dwLocalAddr == 0) consider(1, row.dwOwningPid);
    }
  }
  if (v6 && v6->size() >= sizeof(MIB_TCP6TABLE_OWNER_PID)) {
    const auto* rows = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(v6->data());
    for (DWORD i = 0; i < rows->dwNumEntries; ++i) {
      const auto& row = rows->table[i];
      const bool any =
          std::all_of(std::begin(row.ucLocalAddr), std::end(row.ucLocalAddr), [](UCHAR b) { return b == 0; });
      if (same_port(row.dwLocalPort) && any) consider(2, row.dwOwningPid);
    }
  }
  if (owners.empty()) return ListenerOwner::kNone;
  if (!impl_) return ListenerOwner::kOther;
  // Process 0 owns no socket: a table that names it does not know the owner (Wine's does not).
  bool unknown = false;
  for (const DWORD owner : owners) {
    if (owner == 0) {
      unknown = true;
    } else if (!impl_->holds(owner)) {
      return ListenerOwner::kOther;
    }
  }
  return unknown ? ListenerOwner::kUnknown : ListenerOwner::kTree;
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
