#pragma once
// Sign-in by device pairing: the device check, the pairing start and check, sign-out, and one pairing
// attempt as the launch controller runs it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "store/service_client.hpp"

namespace rz::store {

// Statuses of the device on the service that the pairing acts on; any other means signed in.
inline constexpr std::string_view kStatusUnlinked = "unlinked";
inline constexpr std::string_view kStatusSignedOut = "signed_out";
inline constexpr std::string_view kStatusPairDenied = "pair-denied";

// States the attempt shows, the log event, and the failure of sign-out.
inline constexpr std::string_view kStateOffline = "offline";
inline constexpr std::string_view kStatePairExpired = "pair-expired";
inline constexpr std::string_view kStateDeniedClose = "denied-close";
inline constexpr std::string_view kEventPairStarted = "pair-started";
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

// What a pairing attempt needs from the launch controller.
struct PairingHooks {
  // Shows `url` in the web app window, with the pairing value when given, starting the window
  // process if needed; fails (the window's own code, ui::kWebappStart) when it cannot.
  std::function<Status(const std::string& url, const std::optional<std::string>& pairing)> show;
  // Shows a state on the status page (kStateOffline, kStatePairExpired, kStateDeniedClose).
  std::function<void(std::string_view state)> publish;
  // Writes a log event (kEventPairStarted).
  std::function<void(std::string_view event)> log;
  // True when the user asked to cancel or to close (looks at the command slot, does not wait).
  std::function<bool()> cancel_requested;
  // Waits for the duration or until a user command arrives, whichever is first.
  std::function<void(Millis duration)> wait;
  // The status page address, shown again when the attempt is over.
  std::string status_page_url;
};

enum class PairingOutcome {
  kPaired,        // `answer` holds the service's pc-check answer; the status page is shown again
  kOffline,       // pc-start failed or its answer was unusable; "offline" shown and waited 15 s
  kExpired,       // 5 minutes passed; "pair-expired" shown, status page shown, waited 15 s
  kDenied,        // the member refused; "denied-close" shown, status page shown, waited 7 s
  kCancelled,     // the user cancelled or asked to close
  kWindowFailed,  // the window could not be shown: `failure` is what the show hook returned
};

struct PairingResult {
  PairingOutcome outcome = PairingOutcome::kOffline;
  std::optional<PcCheckAnswer> answer;
  std::optional<Failure> failure;
};

// Runs one pairing attempt: start, show the sign-in page with the pairing value, poll every 3 s for
// up to 5 minutes (measured on `clock` from the attempt's start). After Offline and Expired the
// controller goes back to the device check, which starts a new attempt with a new code.
PairingResult run_pairing_attempt(ServiceClient& client, std::string_view secret, const Clock& clock,
                                  const PairingHooks& hooks);

}  // namespace rz::store
