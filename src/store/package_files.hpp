#pragma once
// The package offer ("pc-package") and the package file request ("pc-package-file").
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "package/version.hpp"
#include "store/service_client.hpp"
#include "vocab/failure.hpp"

namespace rz::store {

// Failure codes of the ranged file request.
inline constexpr std::string_view kBadRange = "bad-range";  // last byte before the first; nothing sent
inline constexpr std::string_view kNoRange = "no-range";    // the service answered 200, not 206

struct PackageOffer {
  std::string edition;
  std::string version;
  std::string manifest;
  std::string signature;
};

struct PcPackageAnswer {
  // Empty when the service offers nothing to this device now.
  std::optional<PackageOffer> package;
};

// Asks which package this device should run. `current` empty sends "current": null.
[[nodiscard]] ServiceResult<PcPackageAnswer> fetch_offer(ServiceClient& client, std::string_view secret,
                                                         std::string_view launcher_version,
                                                         const std::optional<package::VersionId>& current);

// What identifies the archive to the service.
struct PackageFileRef {
  std::string edition;
  std::string version;
  std::string sha256;  // of the whole archive, lower-case hex
};

// The answers below are PackageFileAnswer: status 200 or 206 and a reader over the body. The body
// has no size limit here; the caller streams it and checks its length and hash. The reader must not
// outlive the client.

// POSTs the file request, with the header Range = `range` when given.
[[nodiscard]] ServiceResult<PackageFileAnswer> fetch_package_file(
    ServiceClient& client, std::string_view secret, const PackageFileRef& ref,
    std::optional<std::string> range = std::nullopt);

// Resumes from byte `offset`: Range "bytes=N-" when N is not 0, no Range header when it is 0.
[[nodiscard]] ServiceResult<PackageFileAnswer> fetch_package_tail(ServiceClient& client,
                                                                  std::string_view secret,
                                                                  const PackageFileRef& ref,
                                                                  std::uint64_t offset);

// The failure of a ranged request: the service's, or kBadRange / kNoRange.
using RangeError = std::variant<ServiceError, Failure>;

// Bytes `first` to `last`, both inclusive. last < first fails with kBadRange before anything is
// sent. A 206 answer gives a reader that ends after last - first + 1 bytes; a 200 answer is dropped
// and fails with kNoRange.
[[nodiscard]] tl::expected<PackageFileAnswer, RangeError> fetch_package_range(ServiceClient& client,
                                                                              std::string_view secret,
                                                                              const PackageFileRef& ref,
                                                                              std::uint64_t first,
                                                                              std::uint64_t last);

}  // namespace rz::store
