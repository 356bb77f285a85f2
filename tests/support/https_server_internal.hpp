#pragma once
// What the Linux and Windows files of the test HTTPS servers share (https_server_shared.cpp): header
// look-up and the reading of one request from a stream of bytes, whatever carries the bytes.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/https_server.hpp"

namespace rz::test::detail {

const std::pair<std::string, std::string>* find_header(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name);

// Reads up to `size` bytes into `out`; 0 or less when the peer closed, timed out or failed.
using ReadSome = std::function<long long(char* out, std::size_t size)>;

// Reads one request (head, then a body of Content-Length bytes) from `read`; bytes read past it stay
// in `buffer`. False when the peer closed first or sent something that is no request.
bool read_request(const ReadSome& read, std::string& buffer, RawRequest& out);

// Called first on every server thread (Linux: keeps writes to a closed peer from raising SIGPIPE).
void prepare_server_thread();

}  // namespace rz::test::detail
