# THIRD-PARTY-NOTICES.txt of the Windows installer: the licence of every piece of other people's work
# that rz-quillmoth.exe carries (linked statically with -static, compiled in from headers, or embedded
# as data), each under a heading of its own, put together at build time from the licence files that
# the packages themselves ship. A library added to the Windows build adds its line below.
#
# GCC's own runtime (libstdc++, libgcc) is linked too; its Runtime Library Exception sets no
# condition on the program built with it, so it has no entry.

# rz_third_party_notices(OUT): builds OUT from the table below.
function(rz_third_party_notices out)
  set(doc /usr/share/doc)
  # Heading, then the file that holds the licence text (Debian's copyright file where Debian packages
  # the library for the build machine, the upstream file where the library came from elsewhere).
  set(notices
    "simdjson (Apache License 2.0)" "${RZ_WIN64_DEPS}/share/doc/simdjson/LICENSE"
    "libsodium (ISC License)" "${RZ_WIN64_DEPS}/share/doc/libsodium/LICENSE"
    "zlib (zlib License)" "${doc}/libz-mingw-w64-dev/copyright"
    "JSON for Modern C++ (MIT License)" "${doc}/nlohmann-json3-dev/copyright"
    "expected (CC0 1.0)" "${doc}/libexpected-dev/copyright"
    "MinGW-w64 runtime and winpthreads (ZPL 2.1, MIT and others)" "${doc}/mingw-w64-x86-64-dev/copyright"
    "Kanit font (SIL Open Font License 1.1)"
    "${PROJECT_SOURCE_DIR}/node_modules/@expo-google-fonts/kanit/LICENSE_FONT")
  set(manifest "")
  set(files "")
  list(LENGTH notices count)
  math(EXPR last "${count} - 2")
  foreach(index RANGE 0 ${last} 2)
    math(EXPR next "${index} + 1")
    list(GET notices ${index} heading)
    list(GET notices ${next} file)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "Licence file missing: ${file} (${heading}); run scripts/setup")
    endif()
    string(APPEND manifest "${file}\t${heading}\n")
    list(APPEND files "${file}")
  endforeach()
  set(manifest_file "${PROJECT_BINARY_DIR}/third-party-notices.list")
  file(WRITE "${manifest_file}.new" "${manifest}")
  file(COPY_FILE "${manifest_file}.new" "${manifest_file}" ONLY_IF_DIFFERENT)
  add_custom_command(OUTPUT "${out}"
                     COMMAND "${CMAKE_COMMAND}" "-DLIST=${manifest_file}" "-DOUT=${out}"
                             -P "${PROJECT_SOURCE_DIR}/cmake/write_third_party_notices.cmake"
                     DEPENDS "${manifest_file}" ${files} "${PROJECT_SOURCE_DIR}/cmake/write_third_party_notices.cmake"
                     COMMENT "Collecting the third-party licences" VERBATIM)
endfunction()
