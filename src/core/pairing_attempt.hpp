#pragma once
// One pairing attempt as the launch controller runs it: start a pairing, show the service's sign-in
// page with the pairing value in the app window, and poll until the member approves or refuses the
// device, the code runs out or the user cancels. The requests themselves are store/pairing.hpp's.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "core/launch_pieces.hpp"
#include "store/pairing.hpp"
#include "vocab/result.hpp"

namespace rz::core {

// The log event once the sign-in page shows the pairing value.
inline constexpr std::string_view kEventPairStarted = "pair-started";

// How long one attempt may take, how often it polls, and the pauses after it gives up.
inline constexpr std::uint64_t kPairingLimitMs = 300'000;
inline constexpr Millis kPairingPoll{3000};
inline constexpr Millis kPairingOfflineWait{15000};
inline constexpr Millis kPairingExpiredWait{15000};
inline constexpr Millis kPairingDeniedWait{7000};

// What a pairing attempt needs from the launch controller.
struct PairingHooks {
  // Shows `url` in the web app window, with the pairing value when given, starting the window
  // process if needed; fails with ui::kWebappStart when it cannot.
  std::function<Status(const std::string& url, const std::optional<std::string>& pairing)> show;
  // Shows a reason on the status page (ui::reasons::kOffline, kPairExpired, kDeniedClose).
  std::function<void(std::string_view reason)> publish;
  // Writes a log event (kEventPairStarted).
  std::function<void(std::string_view event)> log;
  // True when the user asked to cancel or to close (does not wait).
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
  kWindowFailed,  // the window could not be shown: `failure` holds the window's failure
};

struct PairingResult {
  PairingOutcome outcome = PairingOutcome::kOffline;
  std::optional<store::PcCheckAnswer> answer;
  std::optional<Failure> failure;
};

// Runs one attempt: start, show the sign-in page with the pairing value, poll every 3 s for up to
// 5 minutes (measured on `clock` from the attempt's start). After kOffline and kExpired the
// controller goes back to the device check, which starts a new attempt with a new code.
PairingResult run_pairing_attempt(MemberService& service, std::string_view secret, const Clock& clock,
                                  const PairingHooks& hooks);

}  // namespace rz::core
