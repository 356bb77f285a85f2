#include "package/path_rules.hpp"

#include <gtest/gtest.h>

#include <string>

namespace rz::package {
namespace {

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
  std::string code;  // empty: accepted
};

void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(c.path), c.code);
  }
}

TEST(PathRules, LengthCountsScalarValuesNotBytes) {
  run({
      {"180 ASCII", repeat("a", 180), ""},
      {"181 ASCII", repeat("a", 181), "bad-path"},
      {"180 two-byte letters (360 bytes)", repeat("\xC3\xA9", 180), ""},
      {"181 two-byte letters", repeat("\xC3\xA9", 181), "bad-path"},
      {"180 four-byte characters (720 bytes)", repeat("\xF0\x9F\x98\x80", 180), ""},
      {"181 four-byte characters", repeat("\xF0\x9F\x98\x80", 181), "bad-path"},
      {"180 mixed, in folders", repeat("d\xC3\xA9/", 59) + "\xE0\xB8\x81\xE0\xB8\x82\xE0\xB8\x83", ""},
      {"181 mixed, in folders", repeat("d\xC3\xA9/", 59) + "\xE0\xB8\x81\xE0\xB8\x82\xE0\xB8\x83x",
       "bad-path"},
  });
}

TEST(PathRules, ReservedNamesOnlyAtTheRoot) {
  run({
      {"manifest, mixed case", ".RZ-Manifest.JSON", "reserved-name"},
      {"signature", ".rz-manifest.sig", "reserved-name"},
      {"manifest in a folder", "app/.rz-manifest.json", ""},
      {"similar name", ".rz-manifest.json.bak", ""},
      // Only ASCII letters fold: a dotted capital I is not an "i" here, so the name is not reserved.
      {"non-ASCII capital I",
       ".RZ-MAN\xC4\xB0"
       "FEST.JSON",
       ""},
  });
}

TEST(PathRules, ShapeAndNormalForm) {
  run({
      {"empty", "", "bad-path"},
      {"only a slash", "/", "bad-path"},
      {"leading slash", "/etc/passwd", "bad-path"},
      {"trailing slash", "docs/", "bad-path"},
      {"precomposed e acute", "caf\xC3\xA9.txt", ""},
      {"decomposed e acute", "cafe\xCC\x81.txt", "bad-path-nfc"},
      {"Hangul in NFC", "\xEA\xB0\x80/x", ""},
      {"Hangul as jamo", "\xE1\x84\x80\xE1\x85\xA1/x", "bad-path-nfc"},
      {"ill-formed UTF-8",
       "a\xFF"
       "b",
       "bad-path-char"},
      {"overlong slash",
       "a\xC0\xAF"
       "b",
       "bad-path-char"},
      {"encoded surrogate", "a\xED\xA0\x80", "bad-path-char"},
  });
}

TEST(PathRules, ForbiddenCharacters) {
  std::vector<Case> cases;
  for (const char c : std::string("\"*:<>?\\|")) {
    cases.push_back({std::string("printable ") + c, std::string("a") + c + "b", "bad-path-char"});
  }
  cases.push_back({"NUL", std::string("a\0b", 3), "bad-path-char"});
  cases.push_back({"U+0001",
                   "a\x01"
                   "b",
                   "bad-path-char"});
  cases.push_back({"tab", "a\tb", "bad-path-char"});
  cases.push_back({"U+001F",
                   "a\x1F"
                   "b",
                   "bad-path-char"});
  cases.push_back({"DEL",
                   "a\x7F"
                   "b",
                   "bad-path-char"});
  cases.push_back({"U+0080",
                   "a\xC2\x80"
                   "b",
                   "bad-path-char"});
  cases.push_back({"U+009F",
                   "a\xC2\x9F"
                   "b",
                   "bad-path-char"});
  cases.push_back({"no-break space U+00A0",
                   "a\xC2\xA0"
                   "b",
                   ""});
  cases.push_back({"space, dot, hyphen, Thai", "my file-1.\xE0\xB8\x81.txt", ""});
  cases.push_back({"backslash traversal", "..\\x", "bad-path-char"});
  run(cases);
}

TEST(PathRules, Components) {
  run({
      {"empty component", "a//b", "bad-path-part"},
      {"dot component", "a/./b", "bad-path-part"},
      {"dot-dot component", "a/../b", "bad-path-part"},
      {"leading dot-dot", "../b", "bad-path-part"},
      {"whole path dot-dot", "..", "bad-path-part"},
      {"dotted names are fine", ".hidden/..x/x..y", ""},
      {"directory ending in a space", "docs /a.md", "bad-path-trailing"},
      {"file ending in a dot", "docs/a.", "bad-path-trailing"},
      {"file ending in a space", "docs/a ", "bad-path-trailing"},
      {"leading space is fine", " a/ b", ""},
      {"device with extension", "docs/CON.md", "bad-path-device"},
      {"longer name starting like a device", "docs/console.md", ""},
      {"nul.txt", "nul.txt", "bad-path-device"},
      {"COM1.tar.gz", "COM1.tar.gz", "bad-path-device"},
      {"Aux as a folder", "Aux/readme", "bad-path-device"},
      {"lpt9", "x/lpt9", "bad-path-device"},
      {"nul1", "nul1", ""},
      {"connect", "connect", ""},
      {"com0 is not a device", "com0", ""},
      {"com10 is not a device", "com10.txt", ""},
      {"device after the first dot is fine", "a.con", ""},
  });
}

TEST(PathRules, EarlierRuleWins) {
  run({
      {"reserved before anything", ".RZ-MANIFEST.SIG", "reserved-name"},
      {"length before slash", "/" + repeat("a", 181), "bad-path"},
      {"slash before NFC", "/e\xCC\x81", "bad-path"},
      {"NFC before characters", "e\xCC\x81:", "bad-path-nfc"},
      {"characters before components", "a:/../b", "bad-path-char"},
      {"trailing before device within a component", "con./x", "bad-path-trailing"},
      {"components checked from the first", "aux/b./c", "bad-path-device"},
      {"part before trailing in a later component", "a./../b", "bad-path-trailing"},
  });
}

}  // namespace
}  // namespace rz::package
