// The Unicode backend over ICU: the NFC check and the full lower-case mapping.
#include "base/unicode_backend.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>

#include <cstdint>

namespace rz::unicode::backend {
namespace {

// ICU measures strings in int32_t.
constexpr std::size_t kMaxIcuLength = 0x7FFFFFFF;

}  // namespace

bool is_nfc(std::string_view text) {
  if (text.size() > kMaxIcuLength) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status) || nfc == nullptr) return false;
  const bool normalized =
      nfc->isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), status);
  return U_SUCCESS(status) && normalized;
}

std::optional<std::string> to_lower_full(std::string_view text) {
  if (text.size() > kMaxIcuLength) return std::nullopt;
  std::string out;
  out.reserve(text.size() + 8);
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale (a null locale would mean the process's default, e.g. Turkish rules).
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())),
                            sink, nullptr, status);
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

}  // namespace rz::unicode::backend
