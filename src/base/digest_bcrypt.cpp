// Sha256 over Windows CNG (bcrypt.dll).
#include "base/digest.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>

namespace rz {
namespace {

constexpr std::size_t kDigestSize = 32;
// CNG takes lengths as ULONG; longer inputs are fed in pieces.
constexpr std::size_t kMaxPiece = 1u << 30;

// A hash that cannot be made or fed means the system's crypto is unusable; there is no sound way to
// go on without hashing, so the process stops like it does without random bytes.
[[noreturn]] void digest_broken() {
  std::fprintf(stderr, "Error: SHA-256 is unavailable\n");
  std::_Exit(70);
}

BCRYPT_ALG_HANDLE sha256_provider() {
  static const BCRYPT_ALG_HANDLE provider = [] {
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
      digest_broken();
    return handle;
  }();
  return provider;
}

BCRYPT_HASH_HANDLE new_hash() {
  BCRYPT_HASH_HANDLE hash = nullptr;
  // No object buffer: CNG allocates the hash state itself.
  if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256_provider(), &hash, nullptr, 0, nullptr, 0, 0))) digest_broken();
  return hash;
}

}  // namespace

struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash != nullptr) BCryptDestroyHash(hash);
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->hash = new_hash(); }

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const std::size_t piece = size < kMaxPiece ? size : kMaxPiece;
    // CNG does not write through the input pointer; its parameter is merely not const.
    if (!BCRYPT_SUCCESS(
            BCryptHashData(state_->hash, const_cast<PUCHAR>(bytes), static_cast<ULONG>(piece), 0)))
      digest_broken();
    bytes += piece;
    size -= piece;
  }
}

Sha256Digest Sha256::finish() {
  static_assert(kDigestSize == std::tuple_size_v<Sha256Digest>);
  Sha256Digest digest{};
  if (!BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(), kDigestSize, 0))) digest_broken();
  // A finished hash cannot take more data; the object starts over with a new one.
  BCryptDestroyHash(state_->hash);
  state_->hash = nullptr;
  state_->hash = new_hash();
  return digest;
}

}  // namespace rz
