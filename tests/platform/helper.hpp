#pragma once
// The platform tests' child process (platform_test_helper.cpp), found beside the test executable.
#include <array>
#include <filesystem>
#include <string>

#include "platform/process.hpp"

namespace rz::test {

inline std::filesystem::path helper_program() {
  return platform::current_executable().value().parent_path() / RZ_PLATFORM_TEST_HELPER_NAME;
}

// Everything the reader delivers until the end of the output.
inline std::string read_all(platform::PipeReader& reader) {
  std::string out;
  std::array<std::byte, 256> buffer{};
  for (long n; (n = reader.read(buffer)) > 0;) out.append(reinterpret_cast<const char*>(buffer.data()), n);
  return out;
}

// One line of output without its line break; empty at the end of the output.
inline std::string read_line(platform::PipeReader& reader) {
  std::string line;
  std::array<std::byte, 1> byte{};
  while (reader.read(byte) == 1 && static_cast<char>(byte[0]) != '\n')
    line.push_back(static_cast<char>(byte[0]));
  return line;
}

}  // namespace rz::test
