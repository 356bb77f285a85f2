// Loopback status server throughput and latency: "/state" requests per second with one connection
// per request (the server closes every connection), and GET "/" with its full page body.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/socket.hpp"
#include "ui/status_page.hpp"
#include "ui/status_server.hpp"
#include "ui/status_snapshot.hpp"

namespace {

using namespace std::chrono_literals;

struct Server {
  std::uint16_t port = 0;
  std::string token;
};

// The static local starts the server on the first call and hands the same port and token to later
// ones, so both benchmarks, and each repeated run of them, talk to one server.
const Server& server() {
  static const Server running = [] {
    auto snapshot =
        std::make_shared<rz::ui::SharedSnapshot>(rz::ui::downloading_snapshot(123456789, 987654321));
    auto commands = std::make_shared<rz::ui::CommandSlot>();
    rz::Result<rz::ui::StatusListener> listener = rz::ui::bind_status_listener();
    if (!listener) std::abort();
    // The port is copied out here because the next statement moves the listener away.
    Server s{listener->port, rz::ui::make_launcher_token()};
    if (!rz::ui::start_status_server({std::move(*listener), s.token, snapshot, commands, nullptr}))
      std::abort();
    return s;
  }();
  return running;
}

// One request on a fresh connection; returns the bytes received.
std::size_t exchange(const std::string& request) {
  rz::Result<rz::platform::Socket> client = rz::platform::connect_loopback_v4(server().port);
  if (!client || !client->set_timeouts(5s, 5s) || !client->send_all(request)) std::abort();
  // Kept between calls, so the 262,144 bytes are allocated once per thread and not for each timed
  // request; each receive overwrites the last, as only the count matters.
  static thread_local std::vector<char> buffer(1 << 18);
  std::size_t total = 0;
  for (;;) {
    const rz::Result<std::size_t> got = client->receive(std::span<char>(buffer.data(), buffer.size()));
    // Zero bytes means the server has closed the connection, which is what marks the end of a
    // response; a failed receive ends the count too.
    if (!got || *got == 0) break;
    total += *got;
  }
  return total;
}

std::string request_for(std::string_view target) {
  const Server& s = server();
  return "GET " + std::string(target) + "?token=" + s.token +
         " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port) + "\r\n\r\n";
}

void BM_StateRequest(benchmark::State& state) {
  // Built before the loop, which also starts the server outside the timing.
  const std::string request = request_for("/state");
  for (auto _ : state) benchmark::DoNotOptimize(exchange(request));
  state.SetItemsProcessed(state.iterations());  // items/s = "/state" requests per second
}
// Wall time, because much of a request is spent waiting for the server, which this thread's CPU
// time would not show.
BENCHMARK(BM_StateRequest)->UseRealTime()->MinTime(2.0);

void BM_PageRequest(benchmark::State& state) {
  const std::string request = request_for("/");
  std::vector<double> micros;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    bytes = exchange(request);
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  // With an even count this takes the upper middle value: of 4 samples, index 2, the third
  // smallest.
  state.counters["median_us"] = micros.empty() ? 0.0 : micros[micros.size() / 2];
  state.counters["response_bytes"] = static_cast<double>(bytes);
  // Takes the last response's size, headers included, for every iteration.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PageRequest)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
