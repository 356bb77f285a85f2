#pragma once
// Detached Ed25519 signatures (RFC 8032, pure Ed25519) carried as Base64 text, verified strictly:
// the signature's scalar must be canonical and neither the public key nor the signature's R may be a
// point of small order.
#include <string_view>

#include "base/build_config.hpp"
#include "base/result.hpp"

namespace rz::package {

// Verifies `signature_text` over `header` immediately followed by `payload`. Codes, in this order:
//   "bad-pubkey"    the key is not the encoding of a curve point at all (a point of small order is a
//                   point: it fails later as "bad-signature")
//   "bad-sig-b64"   the text, trimmed of white space at both ends, is not canonical standard Base64
//   "bad-sig-len"   the decoded signature is not 64 bytes
//   "bad-signature" the signature does not verify
[[nodiscard]] Status verify_signature(const build::PublicKey& public_key, std::string_view header,
                                      std::string_view payload, std::string_view signature_text);

}  // namespace rz::package
