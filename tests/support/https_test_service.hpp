#pragma once
// The ports and CA file of the HTTPS test service of the build machine (https_test_service.py,
// started by the CTest fixture https_test_service), read from the service.json it writes.
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace rz::test {

struct HttpsTestService {
  int main = 0;
  int other_ca = 0;
  int wrong_name = 0;
  int mute = 0;
  int old_tls = 0;  // the main certificate over TLS 1.0 and 1.1 only
  int control = 0;  // plain HTTP: TLS fronts for the tests' own servers (https_server_win.cpp)
  std::filesystem::path ca_file;
};

// Every port is 0 when the service left no readable description.
inline const HttpsTestService& https_test_service() {
  static const HttpsTestService s = [] {
    std::ifstream in(std::filesystem::absolute(RZ_TEST_BINARY_DIR "/https-test-service/service.json"));
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json j = nlohmann::json::parse(text.str(), nullptr, false);
    HttpsTestService out;
    if (j.is_discarded()) return out;
    out.main = j.value("main", 0);
    out.other_ca = j.value("other_ca", 0);
    out.wrong_name = j.value("wrong_name", 0);
    out.mute = j.value("mute", 0);
    out.old_tls = j.value("old_tls", 0);
    out.control = j.value("control", 0);
    out.ca_file = std::filesystem::absolute(j.value("ca_file", std::string()));
    return out;
  }();
  return s;
}

}  // namespace rz::test
