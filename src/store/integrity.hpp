#pragma once
// The integrity report: tells the service, once per code and run, that an installed version was found
// changed or damaged. Informational only: it never fails its caller and takes at most 2 seconds.
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "store/service_client.hpp"

namespace rz::store {

// Log events for the controller.
inline constexpr std::string_view kEventIntegrityReportSent = "integrity-report-sent";
inline constexpr std::string_view kEventIntegrityReportUnavailable = "integrity-report-unavailable";

// Sends pc-integrity {secret, nonce, code, release}. True when the answer parsed and "ok" is true;
// false for any error, an unusable answer or "ok" false.
bool report_integrity(ServiceClient& client, std::string_view secret, std::string_view code,
                      std::string_view release);

// The codes already reported in this run.
class IntegrityReports {
 public:
  // Reports `code` unless it was reported before in this run: the result of report_integrity, or
  // empty when the code was skipped. A code counts as reported whatever the outcome.
  std::optional<bool> report_once(ServiceClient& client, std::string_view secret, std::string_view code,
                                  std::string_view release);
  bool already_reported(std::string_view code) const { return reported_.count(std::string(code)) != 0; }

 private:
  std::set<std::string> reported_;
};

}  // namespace rz::store
