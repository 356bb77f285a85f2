#include <windows.h>
// After windows.h: DPAPI needs its types.
#include <dpapi.h>

#include "platform/protect.hpp"

namespace rz::platform {
namespace {

// DPAPI blobs carry a 32-bit size; both platforms refuse what would not fit.
constexpr std::uint64_t kMaxInput = std::uint64_t{1} << 32;

// DPAPI takes a mutable pointer for input it does not change.
DATA_BLOB blob_of(std::span<const std::uint8_t> bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

std::vector<std::uint8_t> take(DATA_BLOB& out) {
  std::vector<std::uint8_t> bytes(out.pbData, out.pbData + out.cbData);
  ::SecureZeroMemory(out.pbData, out.cbData);
  ::LocalFree(out.pbData);
  return bytes;
}

}  // namespace

// DPAPI keeps the user's keys itself: there is no key folder.
ProtectScope user_protect_scope() { return ProtectScope{}; }

// DPAPI keeps the user's keys itself: there is no key file to tighten, so no notice is ever given.
void set_protect_notice(ProtectNotice) {}

Result<std::vector<std::uint8_t>> protect(std::span<const std::uint8_t> data, const ProtectScope&) {
  if (data.size() >= kMaxInput) return fail(kProtectTooLong);
  DATA_BLOB in = blob_of(data);
  DATA_BLOB out{};
  if (!::CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail(kProtectFailed, "error " + std::to_string(::GetLastError()));
  }
  return take(out);
}

Result<std::vector<std::uint8_t>> unprotect(std::span<const std::uint8_t> blob, const ProtectScope&) {
  if (blob.size() >= kMaxInput) return fail(kProtectTooLong);
  DATA_BLOB in = blob_of(blob);
  DATA_BLOB out{};
  if (!::CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    return fail(kUnprotectFailed, "error " + std::to_string(::GetLastError()));
  }
  std::vector<std::uint8_t> data = take(out);
  if (data.empty()) return fail(kUnprotectFailed, "no data");
  return data;
}

}  // namespace rz::platform
