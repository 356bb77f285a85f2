// Windows only: the launcher's file writers on real files. A second name or a link planted at the name
// is taken away, never written through, and no handle of the launcher reaches a child process.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "helper.hpp"
#include "platform/file_io.hpp"
#include "platform/file_writer.hpp"
#include "platform/socket.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"

namespace rz::platform {
namespace {

const std::string kOutsideText = "outside file, must stay as it is";

BY_HANDLE_FILE_INFORMATION info_of(const std::filesystem::path& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  const HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::GetFileInformationByHandle(h, &info);
    ::CloseHandle(h);
  }
  return info;
}

// A plain file with this one name and no reparse point.
bool is_plain_file_alone(const std::filesystem::path& path) {
  const BY_HANDLE_FILE_INFORMATION info = info_of(path);
  return info.nNumberOfLinks == 1 &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

struct Plant {
  const char* name;
  // Puts a link to `outside` at `at`; false where this system cannot make one.
  std::function<bool(const std::filesystem::path& at, const std::filesystem::path& outside)> make;
};

// Wine 8 makes hard links but no symbolic links (its call reports success and leaves nothing), so
// the symbolic link cases run on Windows with symbolic links allowed only.
const Plant kPlants[] = {
    {"hard link",
     [](const auto& at, const auto& outside) {
       return ::CreateHardLinkW(at.c_str(), outside.c_str(), nullptr) != 0;
     }},
    {"symbolic link",
     [](const auto& at, const auto& outside) {
       return ::CreateSymbolicLinkW(at.c_str(), outside.c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
              (info_of(at).dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
     }},
};

struct Writer {
  const char* name;
  std::function<FileResult<void>(const std::filesystem::path&)> write_mine;
};

FileResult<void> open_and_write(const std::filesystem::path& path, WriteMode mode) {
  auto writer = FileWriter::open(path, mode);
  if (!writer) return tl::unexpected(writer.error());
  if (auto written = writer->write("mine"); !written) return written;
  return writer->close();
}

const Writer kWriters[] = {
    {"truncating writer", [](const auto& path) { return open_and_write(path, WriteMode::kTruncate); }},
    {"appending writer", [](const auto& path) { return open_and_write(path, WriteMode::kAppend); }},
    {"whole-file write", [](const auto& path) { return write_file_synced(path, "mine"); }},
    {"temporary name", [](const auto& path) { return write_new_file_synced(path, "mine"); }},
};

TEST(FileWriterWin, PlantedLinksAreReplacedAndTheOutsideFileIsUntouched) {
  test::TempDir dir;
  int planted = 0;
  for (const Plant& plant : kPlants) {
    for (const Writer& writer : kWriters) {
      SCOPED_TRACE(std::string(plant.name) + ", " + writer.name);
      test::write_file(dir / "outside", kOutsideText);
      std::filesystem::remove(dir / "name");
      if (!plant.make(dir / "name", dir / "outside")) break;
      ++planted;
      const auto written = writer.write_mine(dir / "name");
      ASSERT_TRUE(written) << written.error().message();
      EXPECT_EQ(test::read_file(dir / "outside"), kOutsideText);
      EXPECT_EQ(test::read_file(dir / "name"), "mine") << "started afresh, nothing of the outside file kept";
      EXPECT_TRUE(is_plain_file_alone(dir / "name"));
      EXPECT_TRUE(is_plain_file_alone(dir / "outside"));
    }
  }
  EXPECT_GE(planted, 4) << "hard links at least can be made here";
}

TEST(FileWriterWin, OwnFilesAreKeptOrCutAndOtherEntriesRefused) {
  test::TempDir dir;
  test::write_file(dir / "log", "line one\n");
  {
    auto writer = FileWriter::open(dir / "log", WriteMode::kAppend);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->size().value(), 9u);
    ASSERT_TRUE(writer->write("line two\n"));
  }
  EXPECT_EQ(test::read_file(dir / "log"), "line one\nline two\n");
  ASSERT_TRUE(write_file_private(dir / "log", "short"));
  EXPECT_EQ(test::read_file(dir / "log"), "short");

  const auto taken = FileWriter::open(dir / "log", WriteMode::kCreateNew);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().os_code, ERROR_FILE_EXISTS);
  EXPECT_EQ(test::read_file(dir / "log"), "short");
  EXPECT_FALSE(FileWriter::open(dir / "absent" / "f", WriteMode::kTruncate));
  std::filesystem::create_directory(dir / "folder");
  test::write_file(dir / "folder" / "inside", "kept");
  EXPECT_FALSE(FileWriter::open(dir / "folder", WriteMode::kTruncate)) << "a folder is not removed";
  EXPECT_FALSE(write_new_file_synced(dir / "folder", "x"));
  EXPECT_EQ(test::read_file(dir / "folder" / "inside"), "kept");
}

// CompareObjectHandles is in kernelbase.dll only (Windows 10 and Wine), which MinGW has no import
// library for.
bool same_object(HANDLE a, HANDLE b) {
  using Compare = BOOL(WINAPI*)(HANDLE, HANDLE);
  static const auto compare = reinterpret_cast<Compare>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CompareObjectHandles")));
  if (compare == nullptr) ADD_FAILURE() << "no CompareObjectHandles on this system";
  return compare != nullptr && compare(a, b) != 0;
}

// A child started with handle inheritance on, as any library or shell call may start one: it gets
// every inheritable handle at the value it has here. Taking each value back out of the child shows
// whether it holds our object.
class InheritingChild {
 public:
  InheritingChild() {
    const std::wstring program = test::helper_program().wstring();
    std::wstring line = L"\"" + program + L"\" sleep 60000";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    started_ = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                nullptr, nullptr, &startup, &info_) != 0;
  }
  ~InheritingChild() {
    if (!started_) return;
    ::TerminateProcess(info_.hProcess, 0);
    ::WaitForSingleObject(info_.hProcess, INFINITE);
    ::CloseHandle(info_.hThread);
    ::CloseHandle(info_.hProcess);
  }
  bool started() const { return started_; }

  bool holds(NativeHandle ours) const {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(info_.hProcess, reinterpret_cast<HANDLE>(ours), ::GetCurrentProcess(), &copy, 0,
                           FALSE, DUPLICATE_SAME_ACCESS)) {
      return false;
    }
    const bool same = same_object(copy, reinterpret_cast<HANDLE>(ours));
    ::CloseHandle(copy);
    return same;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION info_{};
};

TEST(FileWriterWin, ChildProcessesInheritNoHandle) {
  test::TempDir dir;
  test::write_file(dir / "read", "data");
  auto truncating = FileWriter::open(dir / "one", WriteMode::kTruncate);
  auto appending = FileWriter::open(dir / "two", WriteMode::kAppend);
  auto fresh = FileWriter::open(dir / "three", WriteMode::kCreateNew);
  auto created = NewFile::create(dir / "four");
  auto reading = ReadOnlyFile::open(dir / "read");
  auto listener = Listener::bind_loopback_v4(0, 4);
  ASSERT_TRUE(truncating && appending && fresh && created && reading && listener);
  auto client = connect_loopback_v4(listener->local_port().value());
  ASSERT_TRUE(client);
  auto accepted = listener->accept();
  ASSERT_TRUE(accepted);

  // The probe itself: an inheritable copy of one of them is seen in the child.
  HANDLE inheritable = nullptr;
  ASSERT_TRUE(::DuplicateHandle(::GetCurrentProcess(), reinterpret_cast<HANDLE>(truncating->native_handle()),
                                ::GetCurrentProcess(), &inheritable, 0, TRUE, DUPLICATE_SAME_ACCESS));
  const ScopedFd inheritable_copy(reinterpret_cast<NativeHandle>(inheritable));

  const InheritingChild child;
  ASSERT_TRUE(child.started()) << ::GetLastError();
  EXPECT_TRUE(child.holds(inheritable_copy.get()));
  const struct {
    const char* name;
    NativeHandle handle;
  } ours[] = {{"truncating writer", truncating->native_handle()},
              {"appending writer", appending->native_handle()},
              {"new-name writer", fresh->native_handle()},
              {"new file", created->native_handle()},
              {"read-only file", reading->native_handle()},
              {"listener", listener->native_handle()},
              {"connected socket", client->native_handle()},
              {"accepted socket", accepted->socket.native_handle()}};
  for (const auto& handle : ours) EXPECT_FALSE(child.holds(handle.handle)) << handle.name;
}

}  // namespace
}  // namespace rz::platform
