# The third-party libraries of the Windows build. TLS, HTTP, hashing and Unicode come from the system
# (WinHTTP, CNG, the normalization functions) and zlib from libz-mingw-w64-dev, so only libsodium and
# simdjson are built for it, by scripts/win64-deps from Debian's sources, cached outside the clone
# (their licences in share/doc/ of the prefix); the same prefix
# holds the whole cpp-httplib header for the tests' servers (test-include/). The other header-only
# libraries are the build machine's own. The script runs at every configure (a finished prefix only
# costs a version check), so a build folder follows a change of versions or of the script.
execute_process(
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/win64-deps"
  OUTPUT_VARIABLE _rz_deps
  RESULT_VARIABLE _rz_deps_result
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT _rz_deps_result EQUAL 0 OR NOT IS_DIRECTORY "${_rz_deps}")
  message(FATAL_ERROR "scripts/win64-deps failed; run it by hand to see why")
endif()
set(RZ_WIN64_DEPS "${_rz_deps}" CACHE PATH "Prefix of the MinGW libsodium and simdjson (scripts/win64-deps)" FORCE)

# libz-mingw-w64-dev's files, in the compiler's own sysroot.
set(RZ_MINGW_SYSROOT "/usr/x86_64-w64-mingw32" CACHE PATH "The MinGW-w64 sysroot")
set(_rz_mingw_zlib "${RZ_MINGW_SYSROOT}/lib/libz.a")

add_library(PkgConfig::SODIUM STATIC IMPORTED)
set_target_properties(PkgConfig::SODIUM PROPERTIES
  IMPORTED_LOCATION "${RZ_WIN64_DEPS}/lib/libsodium.a"
  INTERFACE_INCLUDE_DIRECTORIES "${RZ_WIN64_DEPS}/include"
  INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
  INTERFACE_LINK_LIBRARIES advapi32)

# simdjson's single-file build; the library picks its kernels by the processor at run time.
add_library(simdjson::simdjson STATIC IMPORTED)
set_target_properties(simdjson::simdjson PROPERTIES
  IMPORTED_LOCATION "${RZ_WIN64_DEPS}/lib/libsimdjson.a"
  INTERFACE_INCLUDE_DIRECTORIES "${RZ_WIN64_DEPS}/include")

# The static zlib of libz-mingw-w64-dev (not the DLL's import library beside it), for the inflater.
add_library(ZLIB::ZLIB STATIC IMPORTED)
set_target_properties(ZLIB::ZLIB PROPERTIES
  IMPORTED_LOCATION "${_rz_mingw_zlib}"
  INTERFACE_INCLUDE_DIRECTORIES "${RZ_MINGW_SYSROOT}/include")

# nlohmann-json is header-only: its folder of the build machine, without the rest of /usr/include
# (whose C library headers are not the target's); windows.cmake does the same for tl-expected.
set(_rz_host_headers "${PROJECT_BINARY_DIR}/host-headers")
if(NOT EXISTS "${_rz_host_headers}/nlohmann")
  file(MAKE_DIRECTORY "${_rz_host_headers}")
  file(CREATE_LINK "/usr/include/nlohmann" "${_rz_host_headers}/nlohmann" SYMBOLIC)
endif()
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_rz_host_headers}")

# GCC 12's -Wrestrict misfires on inlined std::string copies at -O3 (GCC bug 105651); the Windows
# preset builds Release with MinGW-w64's GCC 12.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-restrict)
endif()
