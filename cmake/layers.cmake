# One static library per src/ layer. Sources are taken from the layer folder by glob so that adding a
# concept is adding its files. Platform-specific files carry a suffix: NAME_posix.cpp / NAME_win.cpp;
# backend files name the library they wrap (NAME_icu.cpp, NAME_isal.cpp, NAME_curl.cpp,
# NAME_webkitgtk.cpp), and each system leaves out the suffixes of the other's backends.
if(WIN32)
  set(RZ_PLATFORM_SUFFIX "_win")
  set(RZ_OTHER_SUFFIXES _posix _icu _isal _openssl _curl _webkitgtk)
else()
  set(RZ_PLATFORM_SUFFIX "_posix")
  set(RZ_OTHER_SUFFIXES _win _bcrypt _zlib _winhttp _webview2)
endif()

set(RZ_LAYER_CHECK_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/check_layer_includes.cmake")

# rz_layer(NAME DIR [HEADER_ONLY] [EXCLUDE regex...] [DEPS targets...] [ALSO_INCLUDES header...])
#
# HEADER_ONLY makes an interface library of a folder of headers (its includes are checked all the
# same, by every target that links it).
# The layer's files may include headers of its own folder and of the layers it links (directly or
# through them), plus the single headers named by ALSO_INCLUDES; a build step before the library
# compiles (cmake/check_layer_includes.cmake) fails the build on any other layer's header, so an
# upward include cannot get in. Every file of the folder is checked, also the other platform's.
function(rz_layer name dir)
  cmake_parse_arguments(L "HEADER_ONLY" "" "EXCLUDE;DEPS;ALSO_INCLUDES" ${ARGN})
  if(L_HEADER_ONLY)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${dir}/*.cpp")
  foreach(suffix IN LISTS RZ_OTHER_SUFFIXES)
    list(FILTER sources EXCLUDE REGEX "${suffix}\\.cpp$")
  endforeach()
  foreach(pattern IN LISTS L_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT sources)
    set(sources "${PROJECT_SOURCE_DIR}/cmake/empty.cpp")
  endif()
  if(NOT L_HEADER_ONLY)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${L_DEPS})
  endif()

  # The folders this layer sees: its own and those its layer dependencies see.
  set(sees "${dir}")
  foreach(dep IN LISTS L_DEPS)
    get_property(dep_sees GLOBAL PROPERTY RZ_LAYER_SEES_${dep})
    list(APPEND sees ${dep_sees})
  endforeach()
  list(REMOVE_DUPLICATES sees)
  set_property(GLOBAL PROPERTY RZ_LAYER_SEES_${name} "${sees}")

  file(GLOB checked CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.hpp" "${dir}/*.in")
  set(config "${CMAKE_CURRENT_BINARY_DIR}/layer_check/${dir}.cmake")
  set(stamp "${CMAKE_CURRENT_BINARY_DIR}/layer_check/${dir}.stamp")
  file(CONFIGURE OUTPUT "${config}" CONTENT [[
set(LAYER "@dir@")
set(SEES "@sees@")
set(ALSO "@L_ALSO_INCLUDES@")
set(SRC_ROOT "@CMAKE_CURRENT_SOURCE_DIR@")
set(FILES "@checked@")
set(STAMP "@stamp@")
]] @ONLY)
  add_custom_command(
    OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DCONFIG=${config}" -P "${RZ_LAYER_CHECK_SCRIPT}"
    DEPENDS ${checked} "${config}" "${RZ_LAYER_CHECK_SCRIPT}"
    COMMENT "Checking the includes of the ${dir} layer"
    VERBATIM)
  add_custom_target(${name}_layer_check DEPENDS "${stamp}")
  add_dependencies(${name} ${name}_layer_check)
endfunction()

# Test discovery runs each test binary once; a cross build runs it when ctest starts (PRE_TEST), so
# that the emulator stays out of the build.
if(NOT DEFINED RZ_TEST_DISCOVERY_MODE)
  if(CMAKE_CROSSCOMPILING)
    set(RZ_TEST_DISCOVERY_MODE PRE_TEST)
  else()
    set(RZ_TEST_DISCOVERY_MODE POST_BUILD)
  endif()
endif()

# rz_tests(DIR LIBS...): one executable per test file, labelled by its name:
#   NAME_test.cpp -> unit, NAME_itest.cpp -> integration, NAME_wtest.cpp -> window.
# Tests of one system only carry its suffix before the kind (NAME_posix_itest.cpp, NAME_win_test.cpp)
# and are left out of the other system's build.
function(rz_tests dir)
  file(GLOB files CONFIGURE_DEPENDS "${dir}/*_test.cpp" "${dir}/*_itest.cpp" "${dir}/*_wtest.cpp")
  # A test of another system's backend (NAME_icu_test.cpp, NAME_webview2_test.cpp) is left out too.
  foreach(suffix IN LISTS RZ_OTHER_SUFFIXES)
    list(FILTER files EXCLUDE REGEX "${suffix}_(test|itest|wtest)\\.cpp$")
  endforeach()
  # Tests that need test tools this system's build lacks (RZ_TESTS_EXCLUDE: path regexes).
  foreach(pattern IN LISTS RZ_TESTS_EXCLUDE)
    list(FILTER files EXCLUDE REGEX "${pattern}")
  endforeach()
  foreach(file IN LISTS files)
    get_filename_component(stem "${file}" NAME_WE)
    get_filename_component(folder "${dir}" NAME)
    set(target "t_${folder}_${stem}")
    if(stem MATCHES "_itest$")
      set(label integration)
    elseif(stem MATCHES "_wtest$")
      set(label window)
    else()
      set(label unit)
    endif()
    add_executable(${target} "${file}")
    set_property(GLOBAL APPEND PROPERTY RZ_TESTS_${label} ${target})
    target_link_libraries(${target} PRIVATE ${ARGN} rz_test_support rz_test_main)
    target_precompile_headers(${target} REUSE_FROM rz_test_main)
    target_compile_definitions(${target} PRIVATE
      RZ_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      RZ_TEST_BINARY_DIR="${PROJECT_BINARY_DIR}")
    # RZ_TEST_PROPERTIES_<target>: further CTest properties for the tests of one file.
    gtest_discover_tests(${target}
      TEST_PREFIX "${folder}/"
      PROPERTIES LABELS ${label} ${RZ_TEST_PROPERTIES_${target}}
      DISCOVERY_TIMEOUT 30
      DISCOVERY_MODE ${RZ_TEST_DISCOVERY_MODE})
  endforeach()
endfunction()
