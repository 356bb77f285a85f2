# The child process the platform tests start (platform_test_helper.cpp), built beside them for the
# same system. Call after rz_tests(platform ...).
add_executable(rz-platform-test-helper "${CMAKE_CURRENT_LIST_DIR}/platform_test_helper.cpp")
target_link_libraries(rz-platform-test-helper PRIVATE rz_platform)
get_property(_rz_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
list(FILTER _rz_targets INCLUDE REGEX "^t_platform_")
foreach(_rz_target IN LISTS _rz_targets)
  add_dependencies(${_rz_target} rz-platform-test-helper)
  target_compile_definitions(${_rz_target} PRIVATE
    RZ_PLATFORM_TEST_HELPER_NAME="rz-platform-test-helper${CMAKE_EXECUTABLE_SUFFIX}")
endforeach()
