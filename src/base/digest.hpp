#pragma once
// SHA-256, as its 32 bytes or as 64 lower-case hexadecimal digits, one-shot or streaming (OpenSSL
// EVP on Linux, the system's CNG on Windows).
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rz {

// A SHA-256 digest: its 32 bytes.
using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256_digest(std::string_view bytes);
// The digest written as 64 lower-case hexadecimal digits; empty for any other text.
std::optional<Sha256Digest> sha256_digest_from_hex(std::string_view text);

std::string sha256_hex(std::string_view bytes);
std::string sha256_hex(std::span<const std::uint8_t> bytes);

struct FileDigest {
  std::string sha256;
  std::uint64_t bytes = 0;
};

// The SHA-256 and length of a whole file, read in 64 KiB chunks; empty when it cannot be read.
std::optional<FileDigest> sha256_file(const std::filesystem::path& path);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything updated so far; the object starts over afterwards.
  Sha256Digest finish();
  // The same, as 64 lower-case hexadecimal digits.
  std::string finish_hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace rz
