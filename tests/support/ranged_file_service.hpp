#pragma once
// The package-file endpoint over loopback HTTPS with byte ranges ("bytes=N-" and "bytes=A-B"
// answered with 206 and exactly those bytes), counting every body byte it writes, with faults on
// demand: a range answered with the whole archive (200), a body cut off mid-way, a byte altered in
// ranged answers only (so the whole archive stays good for the full download).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/https_server.hpp"

namespace rz::test {

struct AskedRange {
  std::uint64_t first = 0;
  std::optional<std::uint64_t> last;  // none: to the end
};

// What the service does with one request for the file.
struct RangeAnswer {
  bool honour_range = true;               // false: 200 and the whole archive
  std::optional<std::uint64_t> cut_after{};  // body bytes written before the connection is cut
  std::optional<std::uint64_t> flip_byte{};  // archive offset whose byte is inverted in a 206 answer
};

class RangedFileService {
 public:
  // Reads `length` archive bytes at `offset` (never past the end).
  using Reader = std::function<std::string(std::uint64_t offset, std::size_t length)>;
  // Decides per request (numbered from 0; `range` empty without a Range header).
  using Policy = std::function<RangeAnswer(std::size_t index, const std::optional<AskedRange>& range)>;

  RangedFileService(std::uint64_t size, Reader reader)
      : size_(size),
        reader_(std::move(reader)),
        server_([this](const RawRequest& req, RawConnection& conn) { serve(req, conn); }) {}

  void set_policy(Policy policy) {
    std::lock_guard lock(mutex_);
    policy_ = std::move(policy);
  }
  // Waits this long before each answer (a network's round trip).
  void set_latency(std::chrono::milliseconds latency) { latency_ms_.store(latency.count()); }
  // Paces each answer's body to at most this many bytes a second (a network's bandwidth); 0: no pace.
  void set_rate(std::uint64_t bytes_per_second) { rate_.store(bytes_per_second); }

  std::string origin() const { return server_.origin(); }
  const std::filesystem::path& ca_file() const { return TestPki::shared().ca_file(); }

  // Body bytes written since the start or the last reset.
  std::uint64_t served_bytes() const { return served_.load(); }
  // The Range values asked for, "none" for a request without one, in arrival order.
  std::vector<std::string> ranges() const {
    std::lock_guard lock(mutex_);
    return ranges_;
  }
  void reset_counts() {
    std::lock_guard lock(mutex_);
    served_.store(0);
    ranges_.clear();
    index_ = 0;
  }

  static std::optional<AskedRange> parse_range(const std::string& value) {
    if (value.rfind("bytes=", 0) != 0) return std::nullopt;
    const std::string spec = value.substr(6);
    const auto dash = spec.find('-');
    if (dash == std::string::npos || dash == 0) return std::nullopt;
    AskedRange r;
    r.first = std::stoull(spec.substr(0, dash));
    if (dash + 1 < spec.size()) r.last = std::stoull(spec.substr(dash + 1));
    return r;
  }

 private:
  void serve(const RawRequest& req, RawConnection& conn) {
    if (req.path != "/api/pc-package-file") {
      conn.write(raw_head(404, {}, 0));
      return;
    }
    const bool has_range = req.has_header("Range");
    const std::optional<AskedRange> range = has_range ? parse_range(req.header("Range")) : std::nullopt;
    RangeAnswer answer;
    {
      std::lock_guard lock(mutex_);
      ranges_.push_back(has_range ? req.header("Range") : "none");
      const std::size_t index = index_++;
      if (policy_) answer = policy_(index, range);
    }
    if (const auto ms = latency_ms_.load(); ms > 0) conn.pause(std::chrono::milliseconds(ms));

    std::uint64_t first = 0;
    std::uint64_t end = size_;
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "application/octet-stream"}};
    if (range && answer.honour_range && range->first < size_) {
      status = 206;
      first = range->first;
      end = range->last ? std::min(*range->last + 1, size_) : size_;
      headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(end - 1) +
                                                "/" + std::to_string(size_));
    }
    server_.set_abort_connections(answer.cut_after.has_value());
    if (!conn.write(raw_head(status, headers, static_cast<long long>(end - first)))) return;
    const std::uint64_t stop = answer.cut_after ? std::min(end, first + *answer.cut_after) : end;
    const std::uint64_t rate = rate_.load();
    const std::size_t chunk_size = rate > 0 ? static_cast<std::size_t>(std::clamp<std::uint64_t>(rate / 100, 1024, 1 << 18)) : 1 << 18;
    const auto started = std::chrono::steady_clock::now();
    for (std::uint64_t at = first; at < stop;) {
      if (rate > 0) {
        const auto due = std::chrono::microseconds((at - first) * 1000000 / rate);
        std::this_thread::sleep_until(started + due);
      }
      const std::size_t kChunk = chunk_size;
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, stop - at));
      std::string chunk = reader_(at, n);
      if (status == 206 && answer.flip_byte && *answer.flip_byte >= at && *answer.flip_byte < at + n)
        chunk[static_cast<std::size_t>(*answer.flip_byte - at)] ^= 0x20;
      if (!conn.write(chunk)) return;
      served_.fetch_add(n);
      at += n;
    }
  }

  const std::uint64_t size_;
  Reader reader_;
  mutable std::mutex mutex_;
  Policy policy_;
  std::vector<std::string> ranges_;
  std::size_t index_ = 0;
  std::atomic<std::uint64_t> served_{0};
  std::atomic<long long> latency_ms_{0};
  std::atomic<std::uint64_t> rate_{0};
  RawHttpsServer server_;
};

}  // namespace rz::test
