// The system-independent part of base/digest.hpp; the hash itself is in the backend of each system
// (digest_openssl.cpp, digest_bcrypt.cpp).
#include "base/digest.hpp"

#include <fstream>
#include <vector>

#include "base/hex.hpp"

namespace rz {

std::string Sha256::finish_hex() { return hex(finish()); }

Sha256Digest sha256_digest(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish();
}

std::optional<Sha256Digest> sha256_digest_from_hex(std::string_view text) {
  Sha256Digest digest{};
  if (!decode_lower_hex(text, digest)) return std::nullopt;
  return digest;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.finish_hex();
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  Sha256 sha;
  sha.update(bytes.data(), bytes.size());
  return sha.finish_hex();
}

std::optional<FileDigest> sha256_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 sha;
  FileDigest result;
  std::vector<char> chunk(std::size_t{64} * 1024);
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    sha.update(chunk.data(), got);
    result.bytes += got;
  }
  if (in.bad()) return std::nullopt;
  result.sha256 = sha.finish_hex();
  return result;
}

}  // namespace rz
