/*
 * Checks check_package_path against tables of paths, each row paired with the error code it must
 * give, or with an empty code where the path is accepted. run walks a table and compares through
 * code_of, which turns the result into a string, so acceptance and refusal share one comparison.
 * The tests take one group of rules at a time, and the last one uses paths that break several
 * rules to pin which code is reported. Because codes are compared and not just success, moving a
 * check ahead of another can fail a row.
 */
#include "package/path_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace rz::package {
namespace {

// The count is in units, not bytes: a two-byte unit repeated 180 times gives 360 bytes.
std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

std::string code_of(std::string_view path) {
  const auto result = check_package_path(path);
  return result ? "" : result.error().code;
}

struct Case {
  std::string name;
  std::string path;
  std::string_view code;  // empty: accepted
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // EXPECT does not stop the loop, so a failing row leaves the later ones running; the trace
    // tells which row it was.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(c.path), c.code);
  }
}

// The limit is 180 characters, slashes included. In the mixed rows "dé/" is three characters in
// four bytes, so 59 repeats make 177; three Thai letters bring it to 180, and the added x to 181.
TEST(PathRules, LengthCountsScalarValuesNotBytes) {
  run({
      {"180 ASCII", repeat("a", 180), ""},
      {"181 ASCII", repeat("a", 181), kBadPath},
      {"180 two-byte letters (360 bytes)", repeat("\xC3\xA9", 180), ""},
      {"181 two-byte letters", repeat("\xC3\xA9", 181), kBadPath},
      {"180 four-byte characters (720 bytes)", repeat("\xF0\x9F\x98\x80", 180), ""},
      {"181 four-byte characters", repeat("\xF0\x9F\x98\x80", 181), kBadPath},
      {"180 mixed, in folders", repeat("d\xC3\xA9/", 59) + "\xE0\xB8\x81\xE0\xB8\x82\xE0\xB8\x83", ""},
      {"181 mixed, in folders", repeat("d\xC3\xA9/", 59) + "\xE0\xB8\x81\xE0\xB8\x82\xE0\xB8\x83x", kBadPath},
  });
}

TEST(PathRules, ReservedNamesOnlyAtTheRoot) {
  run({
      {"manifest, mixed case", ".RZ-Manifest.JSON", kReservedName},
      {"signature", ".rz-manifest.sig", kReservedName},
      {"manifest in a folder", "app/.rz-manifest.json", ""},
      {"similar name", ".rz-manifest.json.bak", ""},
      // Only ASCII letters fold: a dotted capital I is not an "i" here, so the name is not reserved.
      {"non-ASCII capital I",
       ".RZ-MAN\xC4\xB0"
       "FEST.JSON",
       ""},
  });
}

// Ill-formed UTF-8 is reported as a bad character, not as a normal form error. C0 AF would decode
// to a slash if overlong forms were let through, and ED A0 80 would be U+D800. The jamo pair
// U+1100 U+1161 composes to U+AC00, the syllable of the accepted row above it.
TEST(PathRules, ShapeAndNormalForm) {
  run({
      {"empty", "", kBadPath},
      {"only a slash", "/", kBadPath},
      {"leading slash", "/etc/passwd", kBadPath},
      {"trailing slash", "docs/", kBadPath},
      {"precomposed e acute", "caf\xC3\xA9.txt", ""},
      {"decomposed e acute", "cafe\xCC\x81.txt", kBadPathNfc},
      {"Hangul in NFC", "\xEA\xB0\x80/x", ""},
      {"Hangul as jamo", "\xE1\x84\x80\xE1\x85\xA1/x", kBadPathNfc},
      {"ill-formed UTF-8",
       "a\xFF"
       "b",
       kBadPathChar},
      {"overlong slash",
       "a\xC0\xAF"
       "b",
       kBadPathChar},
      {"encoded surrogate", "a\xED\xA0\x80", kBadPathChar},
  });
}

TEST(PathRules, ForbiddenCharacters) {
  std::vector<Case> cases;
  // Each character stands between two letters, so no rule about the start, the end or the
  // components can be what refuses the path.
  for (const char c : std::string("\"*:<>?\\|")) {
    cases.push_back({std::string("printable ") + c, std::string("a") + c + "b", kBadPathChar});
  }
  // The explicit length keeps the NUL; without it the string would end at "a", a valid path.
  cases.push_back({"NUL", std::string("a\0b", 3), kBadPathChar});
  cases.push_back({"U+0001",
                   "a\x01"
                   "b",
                   kBadPathChar});
  cases.push_back({"tab", "a\tb", kBadPathChar});
  cases.push_back({"U+001F",
                   "a\x1F"
                   "b",
                   kBadPathChar});
  cases.push_back({"DEL",
                   "a\x7F"
                   "b",
                   kBadPathChar});
  // U+0080 and U+009F are the two ends of the C1 control range; U+00A0, the next character, is
  // accepted.
  cases.push_back({"U+0080",
                   "a\xC2\x80"
                   "b",
                   kBadPathChar});
  cases.push_back({"U+009F",
                   "a\xC2\x9F"
                   "b",
                   kBadPathChar});
  cases.push_back({"no-break space U+00A0",
                   "a\xC2\xA0"
                   "b",
                   ""});
  cases.push_back({"space, dot, hyphen, Thai", "my file-1.\xE0\xB8\x81.txt", ""});
  cases.push_back({"backslash traversal", "..\\x", kBadPathChar});
  run(cases);
}

TEST(PathRules, Components) {
  run({
      {"empty component", "a//b", kBadPathPart},
      {"dot component", "a/./b", kBadPathPart},
      {"dot-dot component", "a/../b", kBadPathPart},
      {"leading dot-dot", "../b", kBadPathPart},
      {"whole path dot-dot", "..", kBadPathPart},
      {"dotted names are fine", ".hidden/..x/x..y", ""},
      {"directory ending in a space", "docs /a.md", kBadPathTrailing},
      {"file ending in a dot", "docs/a.", kBadPathTrailing},
      {"file ending in a space", "docs/a ", kBadPathTrailing},
      {"leading space is fine", " a/ b", ""},
      {"device with extension", "docs/CON.md", kBadPathDevice},
      {"longer name starting like a device", "docs/console.md", ""},
      {"nul.txt", "nul.txt", kBadPathDevice},
      {"COM1.tar.gz", "COM1.tar.gz", kBadPathDevice},
      {"Aux as a folder", "Aux/readme", kBadPathDevice},
      {"lpt9", "x/lpt9", kBadPathDevice},
      {"nul1", "nul1", ""},
      {"connect", "connect", ""},
      {"com0 is not a device", "com0", ""},
      {"com10 is not a device", "com10.txt", ""},
      {"device after the first dot is fine", "a.con", ""},
  });
}

// Component rules run one component at a time, not one rule over the whole path: aux/b./c reports
// the device in the first component, although the second has a trailing dot. Within con. the
// trailing dot is reported before the device.
TEST(PathRules, EarlierRuleWins) {
  run({
      {"reserved before anything", ".RZ-MANIFEST.SIG", kReservedName},
      {"length before slash", "/" + repeat("a", 181), kBadPath},
      {"slash before NFC", "/e\xCC\x81", kBadPath},
      {"NFC before characters", "e\xCC\x81:", kBadPathNfc},
      {"characters before components", "a:/../b", kBadPathChar},
      {"trailing before device within a component", "con./x", kBadPathTrailing},
      {"components checked from the first", "aux/b./c", kBadPathDevice},
      {"part before trailing in a later component", "a./../b", kBadPathTrailing},
  });
}

}  // namespace
}  // namespace rz::package
