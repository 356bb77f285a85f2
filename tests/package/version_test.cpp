/*
 * Checks that version texts parse only in their canonical form, that versions order by number, and
 * that a VersionId joins its two parts with a hyphen.
 */
#include "package/version.hpp"

#include <gtest/gtest.h>

namespace rz::package {
namespace {

// A component goes up to 99999 and has no leading zero. 4294967297 is 2^32 + 1: arithmetic that
// wrapped at 32 bits would read it as 1 and accept the text as 1.0.0.
TEST(Version, ParsesOnlyThreeCanonicalComponents) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"1.2.3", true},    {"0.0.0", true},   {"99999.0.0", true},   {"1.10.0", true},
      {"01.2.3", false},  {"1.02.3", false}, {"1.2.00", false},     {"1.2", false},
      {"1.2.3.4", false}, {"1..3", false},   {"100000.0.0", false}, {"1.2.3.", false},
      {".1.2.3", false},  {"", false},       {"1.2.-3", false},     {"+1.2.3", false},
      {" 1.2.3", false},  {"1.2.3 ", false}, {"1.2.x", false},      {"4294967297.0.0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_version(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid);
    if (!parsed) {
      EXPECT_EQ(parsed.error().code, kBadVersion);
    }
  }
  EXPECT_EQ(parse_version("99999.0.12").value(), (Version{99999, 0, 12}));
}

// Compared as text, 1.2.3 would come after 1.10.0, because "2" sorts after "1"; as numbers, 2 is
// below 10.
TEST(Version, ComparesComponentsAsNumbers) {
  const auto v = [](const char* text) { return parse_version(text).value(); };
  EXPECT_LT(v("1.2.3"), v("1.10.0"));
  EXPECT_LT(v("1.9.99999"), v("1.10.0"));
  EXPECT_LT(v("0.99999.99999"), v("1.0.0"));
  EXPECT_EQ(v("2.0.0"), v("2.0.0"));
  EXPECT_GT(v("2.0.1"), v("2.0.0"));
}

TEST(Version, NameJoinsEditionAndVersion) {
  EXPECT_EQ((VersionId{"workspace", "1.2.3"}.name()), "workspace-1.2.3");
}

}  // namespace
}  // namespace rz::package
