# The programs the runner tests start, built beside them for the same system: the web app
# (runner_test_app.cpp) and a launcher stand-in that the tests kill (runner_test_host.cpp). Call after
# rz_tests(runner ...).
add_executable(rz-runner-test-app "${CMAKE_CURRENT_LIST_DIR}/runner_test_app.cpp")
target_include_directories(rz-runner-test-app PRIVATE "${CMAKE_CURRENT_LIST_DIR}/.." "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(rz-runner-test-app PRIVATE rz_platform)
add_executable(rz-runner-test-host "${CMAKE_CURRENT_LIST_DIR}/runner_test_host.cpp")
target_link_libraries(rz-runner-test-host PRIVATE rz_runner)
get_property(_rz_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
list(FILTER _rz_targets INCLUDE REGEX "^t_runner_")
foreach(_rz_target IN LISTS _rz_targets)
  add_dependencies(${_rz_target} rz-runner-test-app rz-runner-test-host)
  target_compile_definitions(${_rz_target} PRIVATE
    RZ_RUNNER_TEST_APP_NAME="rz-runner-test-app${CMAKE_EXECUTABLE_SUFFIX}"
    RZ_RUNNER_TEST_HOST_NAME="rz-runner-test-host${CMAKE_EXECUTABLE_SUFFIX}")
endforeach()
