/* A library of "ours" for the loading tests (own_library_posix_itest.cpp). */
__attribute__((visibility("default"))) int rz_own_test_entry(void) { return 42; }
