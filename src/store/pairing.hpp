#pragma once
// Sign-in by device pairing: the device check, the pairing start and check, and sign-out. The pairing
// attempt that drives them lives with the launch controller (core/pairing_attempt.hpp).
#include <optional>
#include <string>
#include <string_view>

#include "store/service_client.hpp"
#include "vocab/result.hpp"

namespace rz::store {

// Statuses of the device on the service that the pairing acts on; any other means signed in.
inline constexpr std::string_view kStatusUnlinked = "unlinked";
inline constexpr std::string_view kStatusSignedOut = "signed_out";
inline constexpr std::string_view kStatusPairDenied = "pair-denied";
// The device was taken off the account; the controller shows it and offers a new pairing.
inline constexpr std::string_view kStatusRevoked = "revoked";

// The failure of sign-out.
inline constexpr std::string_view kSignoutFailed = "signout-failed";

struct PcStartAnswer {
  std::string code;
  double until = 0;  // required, otherwise unused
  std::optional<std::string> auto_proof;
};

struct PcCheckAnswer {
  std::string status;
  std::optional<std::string> reason;
};

// pc-check with the secret and a fresh nonce.
[[nodiscard]] ServiceResult<PcCheckAnswer> check_device(ServiceClient& client, std::string_view secret);
// pc-start with the secret, label "Windows PC", os "Windows" and desktopAuto true.
[[nodiscard]] ServiceResult<PcStartAnswer> start_pairing(ServiceClient& client, std::string_view secret);
// pc-check with the secret, a fresh nonce and the normalized pairing code.
[[nodiscard]] ServiceResult<PcCheckAnswer> check_pairing(ServiceClient& client, std::string_view secret,
                                                         std::string_view pair_code);
// pc-signout with the secret and a fresh nonce.
[[nodiscard]] ServiceResult<PcCheckAnswer> sign_out(ServiceClient& client, std::string_view secret);

// True when a sign-out answer means the device is signed out ("signed_out" or "unlinked"); any error
// or other status is the failure kSignoutFailed for the controller.
bool sign_out_succeeded(const ServiceResult<PcCheckAnswer>& answer);

// The code without "-" and with a-z in upper case, when that is exactly 12 hexadecimal digits.
std::optional<std::string> normalize_pairing_code(std::string_view code);
// True for exactly 32 hexadecimal digits, either case.
bool is_valid_auto_proof(std::string_view proof);
// The normalized code, ".", and the auto proof as received (45 characters); empty when the answer
// has no auto proof or either part is malformed.
std::optional<std::string> pairing_value(const PcStartAnswer& answer);
// origin + "/desktop-login".
std::string sign_in_page_url(std::string_view origin);

}  // namespace rz::store
