#include "package/signature.hpp"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/base64.hpp"

namespace rz::package {
namespace {

void ensure_sodium() {
  static const bool ready = [] {
    // sodium_init returns 1 when already initialised; only -1 is a failure, and without a working
    // library nothing can be verified at all.
    if (sodium_init() < 0) std::abort();
    return true;
  }();
  (void)ready;
}

// RFC 8032 point decoding: the y coordinate must be below p = 2^255 - 19, x must exist, and the
// sign bit may not be set when x is 0 (y = 1 or y = p - 1). libsodium offers no bare decoder, so the
// canonical and sign checks are done here and the curve equation by adding the base point, which
// decodes both operands and accepts points of any order.
bool decodes_as_point(const build::PublicKey& key) {
  const bool sign = (key[31] & 0x80) != 0;
  const std::uint8_t top = key[31] & 0x7F;
  bool middle_all_ff = true;
  bool middle_all_zero = true;
  for (std::size_t i = 1; i < 31; ++i) {
    if (key[i] != 0xFF) middle_all_ff = false;
    if (key[i] != 0x00) middle_all_zero = false;
  }
  // y >= p: the top 254 bits are all ones and the low byte is 0xED or more.
  if (top == 0x7F && middle_all_ff && key[0] >= 0xED) return false;
  if (sign) {
    const bool y_is_one = top == 0 && middle_all_zero && key[0] == 0x01;
    const bool y_is_minus_one = top == 0x7F && middle_all_ff && key[0] == 0xEC;
    if (y_is_one || y_is_minus_one) return false;
  }
  static constexpr unsigned char kBasePoint[32] = {
      0x58, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66,
      0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66};
  unsigned char sum[crypto_core_ed25519_BYTES];
  return crypto_core_ed25519_add(sum, key.data(), kBasePoint) == 0;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// The signed message: header and payload in one contiguous buffer (pure Ed25519 hashes R, A and the
// message together), without a zero fill first.
std::unique_ptr<unsigned char[]> signed_message(std::string_view header, std::string_view payload) {
  const std::size_t size = header.size() + payload.size();
  std::unique_ptr<unsigned char[]> message(new unsigned char[size == 0 ? 1 : size]);
  if (!header.empty()) std::memcpy(message.get(), header.data(), header.size());
  if (!payload.empty()) std::memcpy(message.get() + header.size(), payload.data(), payload.size());
  return message;
}

// The key and the signature text, checked before any pass over the message: the decoded signature.
Result<std::vector<std::uint8_t>> checked_signature(const build::PublicKey& public_key,
                                                    std::string_view signature_text) {
  ensure_sodium();
  if (!decodes_as_point(public_key)) return fail(kBadPubkey);
  auto signature = base64_decode(trim(signature_text));
  if (!signature) return fail(kBadSigB64);
  if (signature->size() != crypto_sign_BYTES) return fail(kBadSigLen);
  return std::move(*signature);
}

// `signature` (from checked_signature) over the message at `message` (`size` bytes).
Status verify_detached(const build::PublicKey& public_key, const std::vector<std::uint8_t>& signature,
                       const unsigned char* message, std::size_t size) {
  // libsodium refuses a non-canonical S and a small-order or non-canonical R or public key.
  if (crypto_sign_verify_detached(signature.data(), message, size, public_key.data()) != 0) {
    return fail(kBadSignature);
  }
  return {};
}

}  // namespace

Status verify_signature(const build::PublicKey& public_key, std::string_view header, std::string_view payload,
                        std::string_view signature_text) {
  const auto signature = checked_signature(public_key, signature_text);
  if (!signature) return fail(signature.error());
  const auto message = signed_message(header, payload);
  return verify_detached(public_key, *signature, message.get(), header.size() + payload.size());
}

Status verify_signed_message(const build::PublicKey& public_key, std::string_view message,
                             std::string_view signature_text) {
  const auto signature = checked_signature(public_key, signature_text);
  if (!signature) return fail(signature.error());
  static constexpr unsigned char kEmpty = 0;
  const auto* bytes = message.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.data());
  return verify_detached(public_key, *signature, bytes, message.size());
}

SigningKey SigningKey::generate() {
  ensure_sodium();
  std::array<std::uint8_t, 32> seed{};
  randombytes_buf(seed.data(), seed.size());
  SigningKey key = from_seed(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

SigningKey SigningKey::from_seed(const std::array<std::uint8_t, 32>& seed) {
  ensure_sodium();
  SigningKey key;
  key.seed_ = seed;
  crypto_sign_seed_keypair(key.public_key_.data(), key.secret_.data(), key.seed_.data());
  return key;
}

SigningKey::SigningKey(SigningKey&& other) noexcept
    : seed_(other.seed_), secret_(other.secret_), public_key_(other.public_key_) {
  sodium_memzero(other.seed_.data(), other.seed_.size());
  sodium_memzero(other.secret_.data(), other.secret_.size());
}

SigningKey::~SigningKey() {
  sodium_memzero(seed_.data(), seed_.size());
  sodium_memzero(secret_.data(), secret_.size());
}

std::string SigningKey::sign(std::string_view header, std::string_view payload) const {
  const auto message = signed_message(header, payload);
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.get(), header.size() + payload.size(),
                       secret_.data());
  return base64_encode(signature);
}

}  // namespace rz::package
