#include "store/package_files.hpp"

#include "store/answer_parsers.hpp"
#include "store/device_credential.hpp"
#include "store/json_request.hpp"

namespace rz::store {
namespace {

// Ends the body after `limit` bytes, whatever the service sends beyond them.
class LimitedReader final : public BodyReader {
 public:
  LimitedReader(std::unique_ptr<BodyReader> inner, std::uint64_t limit)
      : inner_(std::move(inner)), left_(limit) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (left_ == 0 || out.empty()) return 0;
    if (out.size() > left_) out = out.first(static_cast<std::size_t>(left_));
    auto n = inner_->read(out);
    if (n) left_ -= *n;
    return n;
  }

 private:
  std::unique_ptr<BodyReader> inner_;
  std::uint64_t left_;
};

}  // namespace

std::optional<PcPackageAnswer> parse_package_answer(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find("package");
  if (it == answer.end()) return std::nullopt;
  if (it->is_null()) return PcPackageAnswer{};
  auto edition = string_member(*it, "edition");
  auto version = string_member(*it, "version");
  auto manifest = string_member(*it, "manifest");
  auto signature = string_member(*it, "signature");
  if (!edition || !version || !manifest || !signature) return std::nullopt;
  return PcPackageAnswer{
      PackageOffer{std::move(*edition), std::move(*version), std::move(*manifest), std::move(*signature)}};
}

ServiceResult<PcPackageAnswer> fetch_offer(ServiceClient& client, std::string_view secret,
                                           std::string_view launcher_version,
                                           const std::optional<package::VersionId>& current) {
  OrderedJson body = {{"secret", secret}, {"nonce", make_nonce()}, {"launcher", launcher_version}};
  if (current)
    body["current"] = OrderedJson{{"edition", current->edition}, {"version", current->version}};
  else
    body["current"] = nullptr;
  return post_json<PcPackageAnswer>(client, kPcPackage, body, &parse_package_answer);
}

ServiceResult<PackageFileAnswer> fetch_package_file(ServiceClient& client, std::string_view secret,
                                                    const PackageFileRef& ref,
                                                    std::optional<std::string> range) {
  OrderedJson body = {
      {"secret", secret}, {"edition", ref.edition}, {"version", ref.version}, {"sha256", ref.sha256}};
  auto encoded = encode_body(body);
  if (!encoded) return tl::unexpected(ServiceError::rejected(kBadReq, "body is not valid UTF-8"));
  return client.post_for_file(std::move(*encoded), std::move(range));
}

ServiceResult<PackageFileAnswer> fetch_package_tail(ServiceClient& client, std::string_view secret,
                                                    const PackageFileRef& ref, std::uint64_t offset) {
  std::optional<std::string> range;
  if (offset != 0) range = "bytes=" + std::to_string(offset) + "-";
  return fetch_package_file(client, secret, ref, std::move(range));
}

tl::expected<PackageFileAnswer, RangeError> fetch_package_range(ServiceClient& client,
                                                                std::string_view secret,
                                                                const PackageFileRef& ref,
                                                                std::uint64_t first, std::uint64_t last) {
  if (last < first) return tl::unexpected(RangeError(Failure{std::string(kBadRange), {}}));
  auto answer =
      fetch_package_file(client, secret, ref, "bytes=" + std::to_string(first) + "-" + std::to_string(last));
  if (!answer) return tl::unexpected(RangeError(std::move(answer.error())));
  if (answer->status != 206) return tl::unexpected(RangeError(Failure{std::string(kNoRange), {}}));
  answer->body = std::make_unique<LimitedReader>(std::move(answer->body), last - first + 1);
  return std::move(*answer);
}

}  // namespace rz::store
