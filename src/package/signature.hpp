#pragma once
// Detached Ed25519 signatures (RFC 8032, pure Ed25519) carried as Base64 text, verified strictly:
// the signature's scalar must be canonical and neither the public key nor the signature's R may be a
// point of small order.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/build_config.hpp"
#include "vocab/result.hpp"

namespace rz::package {

// Failure codes of verify_signature.
inline constexpr std::string_view kBadPubkey = "bad-pubkey";
inline constexpr std::string_view kBadSigB64 = "bad-sig-b64";
inline constexpr std::string_view kBadSigLen = "bad-sig-len";
inline constexpr std::string_view kBadSignature = "bad-signature";

// Verifies `signature_text` over `header` immediately followed by `payload`. Codes, in this order:
//   "bad-pubkey"    the key is not the encoding of a curve point at all (a point of small order is a
//                   point: it fails later as "bad-signature")
//   "bad-sig-b64"   the text, trimmed of white space at both ends, is not canonical standard Base64
//   "bad-sig-len"   the decoded signature is not 64 bytes
//   "bad-signature" the signature does not verify
[[nodiscard]] Status verify_signature(const build::PublicKey& public_key, std::string_view header,
                                      std::string_view payload, std::string_view signature_text);
// The same over a message already laid out as the header followed by the payload, in one block (no
// copy of it is made).
[[nodiscard]] Status verify_signed_message(const build::PublicKey& public_key, std::string_view message,
                                           std::string_view signature_text);

// Signing, for the package tool and for tests; the launcher itself only verifies.
// An Ed25519 secret key is held as its 32-byte seed and wiped when the object goes away.
class SigningKey {
 public:
  // A new random key.
  static SigningKey generate();
  // The key of a 32-byte seed.
  static SigningKey from_seed(const std::array<std::uint8_t, 32>& seed);
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  SigningKey(SigningKey&& other) noexcept;
  SigningKey& operator=(SigningKey&&) = delete;

  const std::array<std::uint8_t, 32>& seed() const { return seed_; }
  const build::PublicKey& public_key() const { return public_key_; }
  // The signature of header followed by payload, as standard Base64 text without white space.
  std::string sign(std::string_view header, std::string_view payload) const;

 private:
  SigningKey() = default;
  std::array<std::uint8_t, 32> seed_{};
  std::array<std::uint8_t, 64> secret_{};
  build::PublicKey public_key_{};
};

}  // namespace rz::package
