#pragma once
// The fuzz targets' property check: a broken property stops the process with a message, which
// libFuzzer reports as a crash and saves the input that caused it.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace rz::fuzz {

[[noreturn]] inline void property_broken(std::string_view what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %.*s\n", file, line, static_cast<int>(what.size()),
               what.data());
  std::abort();
}

}  // namespace rz::fuzz

#define RZ_FUZZ_CHECK(condition)                                                   \
  do {                                                                             \
    if (!(condition)) ::rz::fuzz::property_broken(#condition, __FILE__, __LINE__); \
  } while (false)
