# The platform layer's tests under Wine (tests/CMakeLists.txt defines their support libraries).
# The instance tests use the launcher's own kernel object names, which are one per session: they run
# one at a time.
set(RZ_TEST_PROPERTIES_t_platform_instance_test RESOURCE_LOCK rz-kernel-object-names)
# Wine takes the user's language from the locale: Russian system messages are not ASCII.
set(RZ_TEST_PROPERTIES_t_platform_error_text_win_itest ENVIRONMENT LC_ALL=ru_RU.UTF-8)
rz_tests(platform rz_platform)
# Raising another process's window, on the stage's X display. The window tests are not part of
# rz_tests() here (they need Linux test tools); this one needs only Wine's own windows.
add_executable(t_platform_window_raise_win_wtest "${CMAKE_CURRENT_LIST_DIR}/window_raise_win_wtest.cpp")
target_link_libraries(t_platform_window_raise_win_wtest PRIVATE rz_platform rz_test_support rz_test_main)
# The other process whose window the raise tests raise.
add_executable(rz-raise-target "${CMAKE_CURRENT_LIST_DIR}/raise_target_win.cpp")
target_link_options(rz-raise-target PRIVATE -municode)
add_dependencies(t_platform_window_raise_win_wtest rz-raise-target)
# The window tests on the one Wine desktop move the focus and the foreground: one at a time.
gtest_discover_tests(t_platform_window_raise_win_wtest
  TEST_PREFIX "platform/"
  PROPERTIES LABELS window RESOURCE_LOCK rz-wine-desktop-focus
  DISCOVERY_TIMEOUT 30
  DISCOVERY_MODE ${RZ_TEST_DISCOVERY_MODE})
include(platform/helper.cmake)

# The warning dialog, driven from the Linux side through the X display (Xvfb and xdotool).
add_test(NAME platform/DialogWin.WarningShowsItsCaptionAndWaitsToBeDismissed
         COMMAND "${CMAKE_CURRENT_LIST_DIR}/dialog_win_wtest.sh" "$<TARGET_FILE:rz-platform-test-helper>")
set_tests_properties(platform/DialogWin.WarningShowsItsCaptionAndWaitsToBeDismissed
                     PROPERTIES LABELS window TIMEOUT 120 RESOURCE_LOCK rz-wine-desktop-focus)
