#pragma once
// The answer body of one HTTP backend's transfer as a BodyReader: the transfer's reads, and its first
// failure again on every read after it. Shared by http_client_curl.cpp and http_client_winhttp.cpp.
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "store/http_client.hpp"

namespace rz::store {

// `Transfer` has `Result<std::size_t> read(std::span<std::uint8_t>)`.
template <class Transfer>
class TransferBodyReader final : public BodyReader {
 public:
  explicit TransferBodyReader(std::unique_ptr<Transfer> transfer) : transfer_(std::move(transfer)) {}
  Result<std::size_t> read(std::span<std::uint8_t> out) override {
    if (failed_) return fail(*failed_);
    auto n = transfer_->read(out);
    if (!n) failed_ = n.error();
    return n;
  }

 private:
  std::unique_ptr<Transfer> transfer_;
  std::optional<Failure> failed_;
};

}  // namespace rz::store
