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

# Where ICU is the Unicode library (Linux), the database must be of ICU's Unicode version.
if(NOT WIN32)
  find_path(RZ_ICU_INCLUDE_DIR unicode/uchar.h REQUIRED)
  file(STRINGS "${RZ_ICU_INCLUDE_DIR}/unicode/uchar.h" _rz_icu_version REGEX "^#define U_UNICODE_VERSION ")
  string(REGEX REPLACE ".*\"([0-9]+\\.[0-9]+)\".*" "\\1" _rz_icu_version "${_rz_icu_version}")
  file(STRINGS "${RZ_UNICODE_DATA_DIR}/SpecialCasing.txt" _rz_ucd_version LIMIT_COUNT 1)
  string(REGEX REPLACE ".*-([0-9]+\\.[0-9]+)\\.[0-9]+\\.txt.*" "\\1" _rz_ucd_version "${_rz_ucd_version}")
  if(NOT _rz_icu_version VERSION_EQUAL _rz_ucd_version)
    message(FATAL_ERROR "The Unicode database in ${RZ_UNICODE_DATA_DIR} is Unicode ${_rz_ucd_version}, "
                        "ICU is Unicode ${_rz_icu_version}: install the unicode-data that matches libicu-dev")
  endif()
endif()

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
