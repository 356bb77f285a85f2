# The tables of base/lower_case_table.cpp, generated from the Unicode character database that
# scripts/setup installs (Debian's unicode-data). Its Unicode version must be the one of the ICU that
# the Linux build links; the test base/lower_case_table_test compares the two over every code point.
set(RZ_UNICODE_DATA_DIR "/usr/share/unicode" CACHE PATH "Folder of UnicodeData.txt and SpecialCasing.txt")
find_program(RZ_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(RZ_PYTHON3 NAMES python3 REQUIRED)

set(_rz_ucd_files UnicodeData.txt SpecialCasing.txt DerivedCoreProperties.txt)
list(TRANSFORM _rz_ucd_files PREPEND "${RZ_UNICODE_DATA_DIR}/")
foreach(_rz_file IN LISTS _rz_ucd_files)
  if(NOT EXISTS "${_rz_file}")
    message(FATAL_ERROR "${_rz_file} is missing: scripts/setup installs it (package unicode-data)")
  endif()
endforeach()

set(_rz_table "${CMAKE_CURRENT_BINARY_DIR}/generated/base/lower_case_data.inc")
add_custom_command(
  OUTPUT "${_rz_table}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated/base"
  COMMAND "${RZ_PYTHON3}" "${CMAKE_CURRENT_SOURCE_DIR}/base/lower_case_table.py" "${RZ_UNICODE_DATA_DIR}"
          "${_rz_table}"
  DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/base/lower_case_table.py" ${_rz_ucd_files}
  COMMENT "Generating the lower-case tables from the Unicode character database"
  VERBATIM)
target_sources(rz_base PRIVATE "${_rz_table}")
target_include_directories(rz_base PRIVATE "${CMAKE_CURRENT_BINARY_DIR}/generated")
