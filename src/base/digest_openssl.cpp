// Sha256 over OpenSSL EVP, which uses the CPU's SHA extensions where present.
#include "base/digest.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace rz {

struct Sha256::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {

// A digest context that cannot be made or started means the crypto library is unusable; there is no
// sound way to go on without hashing, so the process stops like it does without random bytes.
[[noreturn]] void digest_broken() {
  std::fprintf(stderr, "Error: SHA-256 is unavailable\n");
  std::_Exit(70);
}

void start(EVP_MD_CTX* ctx) {
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) digest_broken();
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  if (state_->ctx == nullptr) digest_broken();
  start(state_->ctx);
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(const void* data, std::size_t size) {
  if (size == 0) return;
  if (EVP_DigestUpdate(state_->ctx, data, size) != 1) digest_broken();
}

Sha256Digest Sha256::finish() {
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  Sha256Digest digest{};
  if (EVP_DigestFinal_ex(state_->ctx, bytes, &length) != 1 || length != digest.size()) digest_broken();
  std::copy(bytes, bytes + digest.size(), digest.begin());
  start(state_->ctx);
  return digest;
}

}  // namespace rz
