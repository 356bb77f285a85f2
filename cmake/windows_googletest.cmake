# GoogleTest for Windows, cross-built once from Debian's sources (/usr/src/googletest) into a cache
# folder outside the clone and reused by every build folder and clone afterwards. The folder name
# carries the GoogleTest and compiler versions, so an upgrade of either builds a fresh copy.
set(RZ_WIN64_CACHE_DIR "$ENV{HOME}/.cache/rz-quillmoth-win64" CACHE PATH "Cache of the Windows test dependencies")
set(_rz_gtest_source /usr/src/googletest)
if(NOT EXISTS "${_rz_gtest_source}/CMakeLists.txt")
  message(FATAL_ERROR "${_rz_gtest_source} not found (scripts/setup installs googletest)")
endif()
file(STRINGS "${_rz_gtest_source}/CMakeLists.txt" _rz_gtest_version_line REGEX "set\\(GOOGLETEST_VERSION")
string(REGEX MATCH "[0-9]+\\.[0-9]+\\.[0-9]+" _rz_gtest_version "${_rz_gtest_version_line}")
set(_rz_gtest_prefix "${RZ_WIN64_CACHE_DIR}/googletest-${_rz_gtest_version}-gcc${CMAKE_CXX_COMPILER_VERSION}")

if(NOT EXISTS "${_rz_gtest_prefix}/.complete")
  message(STATUS "Cross-building GoogleTest ${_rz_gtest_version} into ${_rz_gtest_prefix}")
  # Built beside the final folder and renamed into place, so that two configures at once never see a
  # half-installed copy.
  string(RANDOM LENGTH 8 _rz_tag)
  set(_rz_stage "${_rz_gtest_prefix}.tmp-${_rz_tag}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${_rz_gtest_source}" -B "${_rz_stage}/build" -G Ninja
            "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}" -DCMAKE_BUILD_TYPE=Release
            "-DCMAKE_INSTALL_PREFIX=${_rz_stage}/install" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
    RESULT_VARIABLE _rz_rc OUTPUT_VARIABLE _rz_out ERROR_VARIABLE _rz_out)
  if(_rz_rc EQUAL 0)
    execute_process(COMMAND "${CMAKE_COMMAND}" --build "${_rz_stage}/build" --target install
                    RESULT_VARIABLE _rz_rc OUTPUT_VARIABLE _rz_out ERROR_VARIABLE _rz_out)
  endif()
  if(NOT _rz_rc EQUAL 0)
    file(REMOVE_RECURSE "${_rz_stage}")
    message(FATAL_ERROR "GoogleTest cross-build failed:\n${_rz_out}")
  endif()
  file(TOUCH "${_rz_stage}/install/.complete")
  if(NOT EXISTS "${_rz_gtest_prefix}/.complete")
    file(REMOVE_RECURSE "${_rz_gtest_prefix}")
    file(RENAME "${_rz_stage}/install" "${_rz_gtest_prefix}" RESULT _rz_renamed)
  endif()
  file(REMOVE_RECURSE "${_rz_stage}")
endif()

find_package(GTest CONFIG REQUIRED PATHS "${_rz_gtest_prefix}" NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
