#include "core/pairing_attempt.hpp"

namespace rz::core {

PairingResult run_pairing_attempt(MemberService& service, std::string_view secret, const Clock& clock,
                                  const PairingHooks& hooks) {
  const Instant start = clock.now();
  const auto offline = [&hooks] {
    hooks.publish(ui::reasons::kOffline);
    hooks.wait(kPairingOfflineWait);
    return PairingResult{PairingOutcome::kOffline, std::nullopt, std::nullopt};
  };
  const auto window_failed = [](const Failure& failure) {
    return PairingResult{PairingOutcome::kWindowFailed, std::nullopt, failure};
  };

  auto started = service.start_pairing(secret);
  if (!started) return offline();
  const auto value = store::pairing_value(*started);
  if (!value) return offline();
  const std::string code = value->substr(0, value->find('.'));

  if (auto shown = hooks.show(store::sign_in_page_url(service.origin()), value); !shown)
    return window_failed(shown.error());
  hooks.log(kEventPairStarted);

  while (true) {
    if (elapsed_ms(start, clock) >= kPairingLimitMs) {
      hooks.publish(ui::reasons::kPairExpired);
      if (auto shown = hooks.show(hooks.status_page_url, std::nullopt); !shown)
        return window_failed(shown.error());
      hooks.wait(kPairingExpiredWait);
      return PairingResult{PairingOutcome::kExpired, std::nullopt, std::nullopt};
    }
    if (hooks.cancel_requested()) return PairingResult{PairingOutcome::kCancelled, std::nullopt, std::nullopt};

    auto answer = service.check_pairing(secret, code);
    if (answer) {
      if (answer->status == store::kStatusPairDenied) {
        hooks.publish(ui::reasons::kDeniedClose);
        if (auto shown = hooks.show(hooks.status_page_url, std::nullopt); !shown)
          return window_failed(shown.error());
        hooks.wait(kPairingDeniedWait);
        return PairingResult{PairingOutcome::kDenied, std::move(*answer), std::nullopt};
      }
      if (answer->status != store::kStatusUnlinked && answer->status != store::kStatusSignedOut) {
        if (auto shown = hooks.show(hooks.status_page_url, std::nullopt); !shown)
          return window_failed(shown.error());
        return PairingResult{PairingOutcome::kPaired, std::move(*answer), std::nullopt};
      }
    }
    // Errors of either kind and "not yet paired" keep the attempt going.
    hooks.wait(kPairingPoll);
  }
}

}  // namespace rz::core
