# The Windows build (the win64 preset, cross-compiled with MinGW-w64): the whole tree with the
# Windows back ends, its tests run under Wine. The libraries are in cmake/win64_dependencies.cmake.
find_package(Threads REQUIRED)

# tl::expected is one header; the Debian copy is taken from the host into the build folder, so that
# no other host header is ever on the cross compiler's include path.
find_file(RZ_TL_EXPECTED_HEADER tl/expected.hpp PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT RZ_TL_EXPECTED_HEADER)
  message(FATAL_ERROR "tl/expected.hpp not found (scripts/setup installs libexpected-dev)")
endif()
file(COPY "${RZ_TL_EXPECTED_HEADER}" DESTINATION "${PROJECT_BINARY_DIR}/host-headers/tl")
add_library(tl::expected INTERFACE IMPORTED)
target_include_directories(tl::expected SYSTEM INTERFACE "${PROJECT_BINARY_DIR}/host-headers")

include(cmake/win64_dependencies.cmake)

if(RZ_BUILD_TESTS)
  include(cmake/windows_googletest.cmake)
  # Discovery runs each test binary under the emulator; doing it when ctest starts keeps Wine out of
  # the build (a discovery run during a parallel build once hung at start-up).
  set(RZ_TEST_DISCOVERY_MODE PRE_TEST)
endif()
