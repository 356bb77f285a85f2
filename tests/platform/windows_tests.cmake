# The Windows build of the tests: the platform layer's tests, run under Wine. Their support is the
# header-only part of tests/support plus the few base and fs_ops sources they use: hex and random_hex
# (TempDir's folder names), the clock and the rename retry (the blocked-rename cases).
add_library(rz_test_support STATIC
  "${PROJECT_SOURCE_DIR}/src/base/hex.cpp"
  "${PROJECT_SOURCE_DIR}/src/base/random_hex.cpp"
  "${PROJECT_SOURCE_DIR}/src/base/clock.cpp"
  "${PROJECT_SOURCE_DIR}/src/fs_ops/rename_with_retry.cpp")
target_include_directories(rz_test_support PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/src")
target_link_libraries(rz_test_support PUBLIC rz_platform GTest::gmock Threads::Threads)

add_library(rz_test_main STATIC "${CMAKE_CURRENT_SOURCE_DIR}/support/test_main.cpp")
target_link_libraries(rz_test_main PUBLIC rz_platform GTest::gmock)

# The instance tests use the launcher's own kernel object names, which are one per session: they run
# one at a time.
set(RZ_TEST_PROPERTIES_t_platform_instance_test RESOURCE_LOCK rz-kernel-object-names)
rz_tests(platform rz_platform)
include(platform/helper.cmake)

# The warning dialog, driven from the Linux side through the X display (Xvfb and xdotool).
add_test(NAME platform/DialogWin.WarningShowsItsCaptionAndWaitsToBeDismissed
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/dialog_win_wtest.sh" "$<TARGET_FILE:rz-platform-test-helper>")
set_tests_properties(platform/DialogWin.WarningShowsItsCaptionAndWaitsToBeDismissed
                     PROPERTIES LABELS window TIMEOUT 120)
