#pragma once
// The headers nearly every test file includes, compiled once for each build instead of once for each
// of its test programs: the test framework's alone takes longer to parse than most test files take to
// compile. Only the test framework and the standard library go here, never the project's own headers,
// so that a test still fails to build when it leaves out an include it needs of ours.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>
