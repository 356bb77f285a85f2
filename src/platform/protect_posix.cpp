#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/process.hpp"
#include "platform/protect.hpp"
#include "platform/random.hpp"
#include "platform/scoped_fd.hpp"

namespace rz::platform {
namespace {

constexpr std::uint8_t kFormat = 1;
constexpr std::size_t kKeyBytes = crypto_secretbox_xchacha20poly1305_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_secretbox_xchacha20poly1305_NONCEBYTES;
constexpr std::size_t kMacBytes = crypto_secretbox_xchacha20poly1305_MACBYTES;
constexpr std::size_t kHeaderBytes = 1 + kNonceBytes;
// DPAPI blobs carry a 32-bit size; both platforms refuse what would not fit.
constexpr std::uint64_t kMaxInput = std::uint64_t{1} << 32;

bool sodium_ready() {
  // Function-local static: initialised once, thread-safe.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

struct Key {
  std::array<std::uint8_t, kKeyBytes> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool read_exact(int fd, std::uint8_t* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

enum class KeyRead { kOk, kMissing, kUnusable };

std::mutex g_notice_mutex;
ProtectNotice g_notice;

void notify(std::string_view code) {
  ProtectNotice notice;
  {
    const std::lock_guard lock(g_notice_mutex);
    notice = g_notice;
  }
  if (notice) notice(code);
}

// A key file counts only if it is a regular file of exactly 32 bytes that belongs to this user;
// anything else is refused rather than trusted or replaced. One that others may read or write (a
// restore from a backup keeps no modes) is tightened to 0600 first, with a notice.
KeyRead read_key(const std::filesystem::path& file, Key& key) {
  const ScopedFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.is_valid()) return errno == ENOENT ? KeyRead::kMissing : KeyRead::kUnusable;
  struct stat info {};
  if (::fstat(fd_of(fd), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      info.st_size != static_cast<off_t>(kKeyBytes)) {
    return KeyRead::kUnusable;
  }
  if ((info.st_mode & 077) != 0) {
    if (::fchmod(fd_of(fd), 0600) != 0) return KeyRead::kUnusable;
    notify(kProtectKeyTightened);
  }
  return read_exact(fd_of(fd), key.bytes.data(), key.bytes.size()) ? KeyRead::kOk : KeyRead::kUnusable;
}

// The key's own folder: made 0700 if missing, tightened to 0700 if it is ours and looser.
bool ensure_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return false;
  if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return false;
  return true;
}

// 12 lower-case hex digits.
std::string random_suffix() {
  constexpr std::size_t kBytes = 6;
  std::array<std::uint8_t, kBytes> bytes{};
  random_bytes(bytes);
  std::array<char, 2 * kBytes + 1> text{};  // the encoder adds a terminating NUL
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  return std::string(text.data(), 2 * kBytes);
}

void sync_dir(const std::filesystem::path& dir) {
  const ScopedFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.is_valid()) ::fsync(fd_of(fd));
}

// Writes a fresh key under a temporary name and links it to the key name, which fails if the name
// exists: two processes that race here end up with one key, the one that was linked first.
bool create_key(const std::filesystem::path& file, Key& key) {
  const std::filesystem::path dir = file.parent_path();
  if (!ensure_private_dir(dir)) return false;
  random_bytes(key.bytes);
  const std::filesystem::path temp = dir / (file.filename().string() + ".tmp-" + random_suffix());
  {
    ScopedFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.is_valid()) return false;
    const bool written = ::fchmod(fd_of(fd), 0600) == 0 &&
                         write_all(fd.get(), std::as_bytes(std::span(key.bytes))) && ::fsync(fd_of(fd)) == 0;
    if (!fd.close() || !written) {
      ::unlink(temp.c_str());
      return false;
    }
  }
  const int linked = ::link(temp.c_str(), file.c_str());
  const int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked == 0) {
    sync_dir(dir);
    return true;
  }
  if (link_errno == EEXIST) return read_key(file, key) == KeyRead::kOk;
  return false;
}

}  // namespace

void set_protect_notice(ProtectNotice notice) {
  const std::lock_guard lock(g_notice_mutex);
  g_notice = std::move(notice);
}

ProtectScope user_protect_scope() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    return ProtectScope{xdg};
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    return ProtectScope{std::filesystem::path(home) / ".config"};
  }
  return ProtectScope{};
}

Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> data, const ProtectScope& scope) {
  if (data.size() >= kMaxInput) return fail(kProtectTooLong);
  if (!sodium_ready()) return fail(kProtectFailed, "crypto library unavailable");
  const std::filesystem::path file = protect_key_path(scope);
  if (file.empty()) return fail(kProtectFailed, "no configuration folder for the key");

  Key key;
  switch (read_key(file, key)) {
    case KeyRead::kOk:
      break;
    case KeyRead::kMissing:
      if (!create_key(file, key)) return fail(kProtectFailed, "cannot create " + file.string());
      break;
    case KeyRead::kUnusable:
      return fail(kProtectFailed, "unusable key file " + file.string());
  }

  std::vector<std::uint8_t> blob(kHeaderBytes + kMacBytes + data.size());
  blob[0] = kFormat;
  std::uint8_t* nonce = blob.data() + 1;
  random_bytes(std::span<std::uint8_t>(nonce, kNonceBytes));
  static const std::uint8_t kNothing = 0;
  const std::uint8_t* message = data.empty() ? &kNothing : data.data();
  if (crypto_secretbox_xchacha20poly1305_easy(blob.data() + kHeaderBytes, message, data.size(), nonce,
                                              key.bytes.data()) != 0) {
    return fail(kProtectFailed);
  }
  return blob;
}

Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob, const ProtectScope& scope) {
  if (blob.size() >= kMaxInput) return fail(kProtectTooLong);
  if (blob.size() < kHeaderBytes + kMacBytes || blob[0] != kFormat)
    return fail(kUnprotectFailed, "not a protected blob");
  if (!sodium_ready()) return fail(kUnprotectFailed, "crypto library unavailable");
  const std::filesystem::path file = protect_key_path(scope);
  Key key;
  if (file.empty() || read_key(file, key) != KeyRead::kOk) return fail(kUnprotectFailed, "no usable key");

  const std::size_t sealed = blob.size() - kHeaderBytes;
  // Like DPAPI, a blob that opens to nothing counts as a failure.
  if (sealed == kMacBytes) return fail(kUnprotectFailed, "no data");
  std::vector<std::uint8_t> data(sealed - kMacBytes);
  if (crypto_secretbox_xchacha20poly1305_open_easy(data.data(), blob.data() + kHeaderBytes, sealed,
                                                   blob.data() + 1, key.bytes.data()) != 0) {
    sodium_memzero(data.data(), data.size());
    return fail(kUnprotectFailed, "authentication failed");
  }
  return data;
}

}  // namespace rz::platform
