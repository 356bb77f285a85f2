/*
 * Builds signed manifests, breaks them in chosen ways, and checks which code, and at times which
 * detail, comes back. The usual path starts at sample_manifest: a case edits the record,
 * document_of writes it as JSON, or replaced edits that JSON, and verify_signed signs the result
 * and has it verified. Signing after the edit lets a fault get past the signature check to the
 * rule under test. Cases with two faults pin the order of the checks, since only the first one
 * found is reported. The last test skips JSON and signatures and gives a record straight to
 * check_acceptance.
 */
#include "package/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "base/hex.hpp"
#include "package/integrity_failure.hpp"
#include "package/manifest_fixture.hpp"
#include "package/path_rules.hpp"
#include "support/manifest_codes.hpp"

namespace rz::package {
namespace {

using test::file_spec;
using test::sample_manifest;
using test::sign_manifest;

// The array holds the names and kEditions is only a view of it, so both stay at namespace scope.
// Names are matched by exact bytes: the tests below expect "Workspace" to be refused.
constexpr std::string_view kEditionList[] = {"workspace", "studio"};
const std::span<const std::string_view> kEditions(kEditionList);

// Success becomes the empty string, so a table can hold expected acceptance and expected failure
// in one column.
std::string code_of(const Result<Manifest>& result) { return result ? "" : result.error().code; }

// Every case is read three ways, from plain bytes, from a padded copy the parser reads in place, and
// from one with the signed header in front, whose signature is checked in place too (as the
// installed-files check reads it), and all must give the same answer.
Result<Manifest> verify_signed(const std::string& bytes) {
  // The signature is made over the bytes as given, damaged or not, so the signature check passes
  // and the document itself decides the answer.
  const std::string signature = sign_manifest(bytes);
  auto plain = verify_manifest(test::test_signing_key().public_key(), bytes, signature, kEditions);
  const PaddedText copies[] = {PaddedText(bytes), PaddedText(bytes, kPackageSignatureHeader)};
  for (const PaddedText& padded : copies) {
    const auto in_place =
        verify_manifest(test::test_signing_key().public_key(), padded, signature, kEditions);
    // The message shows only the first 200 bytes, because one caller passes a document of 16 MiB.
    EXPECT_EQ(code_of(in_place), code_of(plain)) << bytes.substr(0, 200);
    // The details can be compared only when both readings failed, as error() has no meaning on a
    // result that holds a value. A split outcome has already been reported by the code comparison
    // above.
    if (!plain && !in_place) {
      EXPECT_EQ(in_place.error().detail, plain.error().detail);
    }
  }
  return plain;
}

// Only the first occurrence is changed: "bytes":300, for example, is found in README.md, the first
// file of the sample. A text that is not found fails the test, so a case cannot go on quietly with
// an unchanged document after the JSON layout changes.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(Manifest, ValidManifestIsReadIntoTheRecords) {
  // The original is kept beside its JSON because the digests are computed by the fixture and have
  // no literal to compare with.
  const Manifest original = sample_manifest();
  const std::string bytes = manifest_json(original);
  const auto verified = verify_signed(bytes);
  // This must be an ASSERT: the next line dereferences the result, which is not allowed when it
  // holds an error.
  ASSERT_TRUE(verified.has_value()) << verified.error().code << " " << verified.error().detail;
  const Manifest& m = *verified;
  EXPECT_EQ(m.v, 1u);
  EXPECT_EQ(m.product, "quillmoth");
  EXPECT_EQ(m.edition, "workspace");
  EXPECT_EQ(m.version, "1.4.2");
  EXPECT_EQ(m.min_launcher, "1.0.0");
  EXPECT_EQ(m.entry.file, "app/main.py");
  EXPECT_EQ(m.entry.args, (std::vector<std::string>{"--port", "8765"}));
  EXPECT_EQ(m.health.port, 8765);
  EXPECT_EQ(m.health.path, "/health");
  EXPECT_EQ(m.archive.bytes, 4096u);
  EXPECT_EQ(m.archive.sha256, original.archive.sha256);
  EXPECT_EQ(m.archive.unpacked, 600u);
  // Stops the test on a wrong count, since the loop below indexes three entries in both lists.
  ASSERT_EQ(m.files.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(m.files[i].path, original.files[i].path);
    EXPECT_EQ(m.files[i].bytes, original.files[i].bytes);
    EXPECT_EQ(m.files[i].sha256, original.files[i].sha256);
  }
  // The writer is deterministic and its output reads back to the same bytes.
  EXPECT_EQ(manifest_json(m), bytes);
}

TEST(Manifest, SizeIsCheckedBeforeAnySignatureWork) {
  const std::string base = manifest_json(sample_manifest());
  // JSON allows white space after the value: pad the valid document to the exact limit.
  std::string largest = base + std::string(kMaxManifestBytes - base.size(), ' ');
  // The limit is spelled out as a number (16 * 1024 * 1024) so that a change to kMaxManifestBytes
  // is noticed here instead of moving the test along with it.
  ASSERT_EQ(largest.size(), 16777216u);
  EXPECT_EQ(code_of(verify_signed(largest)), "");
  // One byte more, 16777217 in all, is the smallest size that must be refused.
  largest.push_back(' ');
  // A signature that is not even Base64 and a key that is not a point: the size wins.
  build::PublicKey not_a_point{};
  not_a_point[0] = 2;
  EXPECT_EQ(code_of(verify_manifest(not_a_point, largest, "!!", kEditions)), kManifestSize);
  // An empty text gets the same code as one that is too long, again before the key or the
  // signature is looked at.
  EXPECT_EQ(code_of(verify_manifest(not_a_point, "", "!!", kEditions)), kManifestSize);
}

// Each call spoils one input and leaves the others good where it can, so the code returned shows
// which check spoke: key, Base64 form, signature length, then the signature itself.
TEST(Manifest, SignatureCodesComeBeforeTheDocument) {
  const std::string bytes = manifest_json(sample_manifest());
  const std::string signature = sign_manifest(bytes);
  const build::PublicKey key = test::test_signing_key().public_key();
  build::PublicKey not_a_point{};
  not_a_point[0] = 2;
  EXPECT_EQ(code_of(verify_manifest(not_a_point, bytes, signature, kEditions)), kBadPubkey);
  // 87 characters are not a multiple of four, so the cut text is not complete padded Base64.
  EXPECT_EQ(code_of(verify_manifest(key, bytes, signature.substr(0, 87), kEditions)), kBadSigB64);
  // "AAAA" is well-formed Base64 but decodes to just three bytes, so the length check answers.
  EXPECT_EQ(code_of(verify_manifest(key, bytes, "AAAA", kEditions)), kBadSigLen);
  // The added space would still be valid JSON, yet the signature covers the exact bytes and no
  // longer matches.
  EXPECT_EQ(code_of(verify_manifest(key, bytes + " ", signature, kEditions)), kBadSignature);
  // Broken JSON under a wrong signature is a signature failure, not a JSON one.
  EXPECT_EQ(code_of(verify_manifest(key, "{", signature, kEditions)), kBadSignature);
  // White space around the signature text is ignored, as when it is read from a file that ends in
  // a line break.
  EXPECT_EQ(code_of(verify_manifest(key, bytes, "\n " + signature + "\n", kEditions)), "");
  // Bytes with a front of their own are verified with the header all the same, in place only when
  // that front is the header.
  for (const std::string_view front : {kPackageSignatureHeader, std::string_view("rz-package-v2\n")}) {
    SCOPED_TRACE(front);
    // The buffer has room for one byte more than the manifest, so the same object can hold first a
    // changed text and then, after shrink, the signed one.
    PaddedText changed(bytes.size() + 1, front);
    std::copy(bytes.begin(), bytes.end(), changed.data());
    changed.data()[bytes.size()] = ' ';
    EXPECT_EQ(code_of(verify_manifest(key, changed, signature, kEditions)), kBadSignature);
    // Dropping the extra space leaves exactly the signed bytes. The answer must turn to
    // acceptance, which shows that the check follows the current size and not the one at
    // construction.
    changed.shrink(bytes.size());
    EXPECT_EQ(code_of(verify_manifest(key, changed, signature, kEditions)), "");
  }
}

TEST(Manifest, DocumentShapeIsStrictAtEveryLevel) {
  const std::string good = manifest_json(sample_manifest());
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Several numbers are picked so that a careless narrowing would give a plausible value:
  // 4294967297 is 2^32 + 1 and would wrap to the valid v of 1, while 65536 as a 16-bit port and
  // 18446744073709551616 as a 64-bit size would both wrap to 0. In "files as an object" the brace
  // added at the end closes the new object, so the text stays balanced and only the type is wrong.
  const Case cases[] = {
      {"syntax error", good.substr(0, good.size() - 1)},
      {"text after the document", good + "{}"},
      {"byte order mark", "\xEF\xBB\xBF" + good},
      {"not an object", "[" + good + "]"},
      {"extra top-level key", replaced(good, R"({"v":1,)", R"({"v":1,"x":0,)")},
      {"extra key in entry", replaced(good, R"("args":[)", R"("x":null,"args":[)")},
      {"extra key in health", replaced(good, R"("path":"/health")", R"("path":"/health","x":1)")},
      {"extra key in archive", replaced(good, R"("unpacked":600)", R"("unpacked":600,"x":{})")},
      {"extra key in a file", replaced(good, R"("bytes":300,)", R"("bytes":300,"mode":420,)")},
      {"repeated top-level key", replaced(good, R"({"v":1,)", R"({"v":1,"v":1,)")},
      {"repeated key in a file", replaced(good, R"("bytes":300,)", R"("bytes":300,"bytes":300,)")},
      {"repeated nested object",
       replaced(good, R"("health":)", R"("health":{"port":1,"path":"/"},"health":)")},
      {"missing top-level key", replaced(good, R"("minLauncher":"1.0.0",)", "")},
      {"missing key in a file", replaced(good, R"("bytes":300,)", "")},
      {"missing key in entry", replaced(good, R"("args":["--port","8765"])", R"("x":[])")},
      {"v as a string", replaced(good, R"("v":1)", R"("v":"1")")},
      {"v as a fraction", replaced(good, R"("v":1)", R"("v":1.0)")},
      {"v as an exponent", replaced(good, R"("v":1)", R"("v":1e0)")},
      {"v above 32 bits", replaced(good, R"("v":1)", R"("v":4294967297)")},
      {"port above 16 bits", replaced(good, R"("port":8765)", R"("port":65536)")},
      {"negative size", replaced(good, R"("bytes":300,)", R"("bytes":-300,)")},
      {"size above 64 bits", replaced(good, R"("bytes":300,)", R"("bytes":18446744073709551616,)")},
      {"boolean for a string", replaced(good, R"("product":"quillmoth")", R"("product":true)")},
      {"null for a string", replaced(good, R"("product":"quillmoth")", R"("product":null)")},
      {"number inside args", replaced(good, R"(["--port","8765"])", R"(["--port",8765])")},
      {"nested array inside args", replaced(good, R"(["--port","8765"])", R"([["--port"]])")},
      {"files as an object", replaced(good, R"("files":[)", R"("files":{"a":[)") + "}"},
      {"string inside files", replaced(good, R"("files":[)", R"("files":["x",)")},
      {"entry as a string", replaced(good, R"("entry":{"file":"app/main.py","args":["--port","8765"]})",
                                     R"("entry":"app/main.py")")},
      {"ill-formed UTF-8 in a string", replaced(good, "README.md", "README\xFF.md")},
      {"unpaired surrogate escape", replaced(good, "README.md", "README\\ud800.md")},
  };
  // Each text is signed as it stands, so one code for the whole table means that shape faults are
  // all reported alike, whatever their depth.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(code_of(verify_signed(c.bytes)), kManifestJson);
  }
}

// Texts that a reader checking only what it is asked for lets through, or that end early at a NUL
// byte: the whole text must be one well-formed document.
TEST(Manifest, WholeTextIsOneWellFormedDocument) {
  const std::string good = manifest_json(sample_manifest());
  // The NUL is added as a std::string of length one, because appending the literal "\0" would stop
  // at its first byte and add nothing.
  const std::string cases[] = {
      good + std::string(1, '\0'),
      replaced(good, R"("files":[{)", R"("files":["x":{)"),
      replaced(good, R"("path":"/health")", R"("path":"/health":1)"),
      replaced(good, R"("args":["--port",)", R"("args":["--port":)"),
      replaced(good, R"({"v":1,)", R"({"v":1,,)"),
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(code_of(verify_signed(bytes)), kManifestJson);
  }
}

// The service hears of a signed manifest that breaks the manifest's own rules, not of one whose
// version or file names the launcher refuses.
TEST(Manifest, ItsOwnRuleCodesAreIntegrityFailures) {
  for (std::string_view code : test::manifest_reader_codes()) {
    SCOPED_TRACE(code);
    // The prefix alone decides: of the codes the reader can give, those that begin with
    // "manifest-" count as integrity failures and the others do not.
    EXPECT_EQ(is_integrity_failure(code), code.starts_with("manifest-"));
  }
  EXPECT_TRUE(is_integrity_failure(kManifestSize));
  // The empty code is what code_of gives for success, so it must not count as a failure.
  EXPECT_FALSE(is_integrity_failure(""));
}

// Damaged documents under a valid signature reach the reader: whatever the damage, the answer is
// acceptance or one of the manifest's own codes, never a crash or a code from elsewhere.
TEST(Manifest, RandomDamageGivesAKnownCode) {
  std::set<std::string_view> known = test::manifest_reader_codes();
  // Some damage leaves a valid manifest, such as a space put between two tokens, so acceptance is
  // a known answer too.
  known.insert("");
  const std::string good = manifest_json(sample_manifest());
  // The characters are JSON punctuation, digits, the start of an escape, the two bytes of a Greek
  // capital sigma, and 0xFF, which never occurs in UTF-8. The literal is split before "Aa" because
  // a hex escape takes in every hex digit that follows, so \xFFAa would be read as one escape too
  // large for a char.
  const std::string alphabet =
      "{}[]\",:.-/0123456789eE \\u\xCE\xA3\xFF"
      "Aa";
  // The seed is fixed and the C++ standard defines the output of mt19937. The plain remainders
  // below keep the rounds repeatable, where the library's distributions may differ between
  // implementations.
  std::mt19937 random(20261230);
  // The set owns its strings, since each code is a local of the loop. The transparent comparison
  // allows the lookup by string_view further down.
  std::set<std::string, std::less<>> seen;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes = good;
    // One to three changes keep most of the document intact, so that some rounds still parse and
    // meet the rules behind the parser.
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < changes; ++i) {
      const std::size_t at = random() % bytes.size();
      const char c = alphabet[random() % alphabet.size()];
      switch (random() % 3) {
        case 0:
          bytes[at] = c;
          break;
        case 1:
          bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(at), c);
          break;
        default:
          // Removes one to eight bytes; erase stops at the end of the string when fewer are left.
          bytes.erase(at, 1 + random() % 8);
          break;
      }
    }
    if (bytes.empty()) continue;
    const std::string code = code_of(verify_signed(bytes));
    // An unknown code ends the test at once, with the document that caused it in the message.
    ASSERT_TRUE(known.contains(code)) << code << " for " << bytes;
    seen.insert(code);
  }
  // The damage reaches past the reader into the later checks.
  EXPECT_TRUE(seen.contains(kManifestJson));
  EXPECT_GE(seen.size(), 5u);
}

// A files record holds a digest as its bytes, so a digest text no record can hold is written in
// by the document: a record with one of these marks is signed with the text given instead.
Sha256Digest digest_mark(std::uint8_t mark) {
  // Every byte is the same, so the hex text is one pair repeated, such as "b1b1...", which a real
  // digest will not match in practice.
  Sha256Digest digest{};
  digest.fill(mark);
  return digest;
}
const Sha256Digest kUpperCaseDigit = digest_mark(0xb1);   // written with its last digit upper case
const Sha256Digest kFirstDigitUpper = digest_mark(0xb2);  // written with its first digit upper case
const Sha256Digest kNotADigest = digest_mark(0xb3);       // written "x"

// A record without marks comes out exactly as manifest_json writes it, so every rule case can go
// through here.
std::string document_of(const Manifest& m) {
  std::string text = manifest_json(m);
  const auto write_in = [&](const Sha256Digest& mark, const std::string& instead) {
    const std::string marked = hex(mark);
    // The search resumes after the text just written, so the replacement is not scanned again and
    // a mark used by several files is replaced in each.
    for (auto at = text.find(marked); at != std::string::npos; at = text.find(marked, at + instead.size())) {
      text.replace(at, marked.size(), instead);
    }
  };
  std::string upper_last = hex(kUpperCaseDigit);
  // The text keeps its full length and stays made of hex digits, so the case of one digit is the
  // only thing wrong with it.
  upper_last.back() = 'B';
  std::string upper_first = hex(kFirstDigitUpper);
  upper_first.front() = 'B';
  write_in(kUpperCaseDigit, upper_last);
  write_in(kFirstDigitUpper, upper_first);
  write_in(kNotADigest, "x");
  return text;
}

struct RuleCase {
  const char* name;
  // Edits a fresh sample in place, so no case sees the changes of another.
  std::function<void(Manifest&)> change;
  // An empty code means that the changed manifest must be accepted.
  std::string_view code;
};

void run_rules(const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = sample_manifest();
    c.change(m);
    // The change is made on the record before signing, so the verifier meets a well-formed,
    // correctly signed document that breaks a rule.
    const auto verified = verify_signed(document_of(m));
    EXPECT_EQ(code_of(verified), c.code) << (verified ? "" : verified.error().detail);
  }
}

void set_files(Manifest& m, std::vector<FileSpec> files) {
  m.files = std::move(files);
  m.archive.unpacked = 0;
  for (const FileSpec& f : m.files) m.archive.unpacked += f.bytes;
  m.entry.file = m.files.front().path;
}

TEST(Manifest, HeaderAndLimits) {
  // Limits are tried at the last value allowed and one past it: 2147483648 bytes (2 GiB) for the
  // archive and 6442450944 (6 GiB) unpacked. No large data is made, as file_spec only records a
  // size and hashes a short text.
  run_rules({
      {"v 2", [](Manifest& m) { m.v = 2; }, kManifestHeader},
      {"v 0", [](Manifest& m) { m.v = 0; }, kManifestHeader},
      {"other product", [](Manifest& m) { m.product = "Quillmoth"; }, kManifestHeader},
      {"known second edition", [](Manifest& m) { m.edition = "studio"; }, ""},
      {"unknown edition", [](Manifest& m) { m.edition = "Workspace"; }, kManifestEdition},
      {"bad version", [](Manifest& m) { m.version = "1.2"; }, kBadVersion},
      {"bad minLauncher", [](Manifest& m) { m.min_launcher = "01.0.0"; }, kBadVersion},
      {"health port 0", [](Manifest& m) { m.health.port = 0; }, kManifestHealth},
      {"health path without slash", [](Manifest& m) { m.health.path = "health"; }, kManifestHealth},
      {"health path empty", [](Manifest& m) { m.health.path = ""; }, kManifestHealth},
      {"archive empty", [](Manifest& m) { m.archive.bytes = 0; }, kManifestArchive},
      {"archive at the limit", [](Manifest& m) { m.archive.bytes = 2147483648; }, ""},
      {"archive above the limit", [](Manifest& m) { m.archive.bytes = 2147483649; }, kManifestArchive},
      {"archive digest upper case", [](Manifest& m) { m.archive.sha256[0] = 'A'; }, kManifestArchive},
      {"archive digest short", [](Manifest& m) { m.archive.sha256.pop_back(); }, kManifestArchive},
      {"unpacked at the limit", [](Manifest& m) { set_files(m, {file_spec("big.bin", 6442450944)}); }, ""},
      {"unpacked above the limit", [](Manifest& m) { set_files(m, {file_spec("big.bin", 6442450945)}); },
       kManifestUnpacked},
      {"no files", [](Manifest& m) { m.files.clear(); }, kManifestFileCount},
      {"50001 files",
       [](Manifest& m) {
         std::vector<FileSpec> files;
         // Starting at 100000 gives every name six digits, f100000 to f150000, so number order is
         // also byte order and the count is the only fault.
         for (int i = 0; i < 50001; ++i) files.push_back(file_spec("f" + std::to_string(100000 + i), 1));
         set_files(m, std::move(files));
       },
       kManifestFileCount},
      // Where two faults meet, the earlier check gives the result.
      {"header before edition",
       [](Manifest& m) {
         // From here each case joins two neighbouring checks, which together fix the order header,
         // edition, version, health, archive, unpacked, file count.
         m.v = 2;
         m.edition = "x";
       },
       kManifestHeader},
      {"edition before version",
       [](Manifest& m) {
         m.edition = "x";
         m.version = "x";
       },
       kManifestEdition},
      {"version before health",
       [](Manifest& m) {
         m.min_launcher = "x";
         m.health.port = 0;
       },
       kBadVersion},
      {"health before archive",
       [](Manifest& m) {
         m.health.port = 0;
         m.archive.bytes = 0;
       },
       kManifestHealth},
      {"archive before unpacked",
       [](Manifest& m) {
         m.archive.bytes = 0;
         // 7000000000 is above the unpacked limit of 6442450944, so both faults are real and the
         // archive size wins.
         m.archive.unpacked = 7000000000;
       },
       kManifestArchive},
      {"unpacked before count",
       [](Manifest& m) {
         m.archive.unpacked = 7000000000;
         m.files.clear();
       },
       kManifestUnpacked},
  });
}

// Covers the checks on single entries, those between entries, and those on the whole list. The
// last cases fix the order of the final three: a file that is also a folder, then the sum, then
// the entry file.
TEST(Manifest, FileRules) {
  run_rules({
      {"path rule", [](Manifest& m) { set_files(m, {file_spec("a/../b", 1)}); }, kBadPathPart},
      {"reserved name", [](Manifest& m) { set_files(m, {file_spec(".RZ-manifest.json", 1)}); },
       kReservedName},
      {"file digest upper case", [](Manifest& m) { m.files[1].sha256 = kUpperCaseDigit; }, kManifestFileSha},
      {"unsorted", [](Manifest& m) { std::swap(m.files[1], m.files[2]); }, kManifestUnsorted},
      {"duplicate",
       [](Manifest& m) {
         // Paths must rise strictly, so an equal neighbour counts as unsorted and needs no code of
         // its own.
         set_files(m, {file_spec("a", 1), file_spec("a", 1)});
       },
       kManifestUnsorted},
      {"proper prefix first",
       [](Manifest& m) {
         set_files(m, {file_spec("ab", 1), file_spec("ab.c", 1)});
       },
       ""},
      {"bytes compare unsigned",
       [](Manifest& m) {
         // "z" is 0x7A and the second path starts with 0xC3. Compared as signed chars, 0xC3 would
         // be -61 and this sorted list would be refused.
         set_files(m, {file_spec("z", 1), file_spec("\xC3\xA9", 1)});
       },
       ""},
      {"A.txt and a.txt",
       [](Manifest& m) {
         // "A" (0x41) sorts before "a" (0x61), so the order is right and only the folded forms
         // clash.
         set_files(m, {file_spec("A.txt", 1), file_spec("a.txt", 1)});
       },
       kManifestCaseCollision},
      {"Z.txt and z.txt, the top of the letters",
       [](Manifest& m) {
         // Z is the last capital letter, which a range check that stops one too early would leave
         // unfolded.
         set_files(m, {file_spec("Z.txt", 1), file_spec("z.txt", 1)});
       },
       kManifestCaseCollision},
      {"final sigma",
       [](Manifest& m) {
         // A capital sigma at the end of a word becomes the final form, so the first path folds to
         // exactly the second.
         set_files(m, {file_spec("\xCE\x91\xCE\xA3", 1), file_spec("\xCE\xB1\xCF\x82", 1)});  // ΑΣ, ας
       },
       kManifestCaseCollision},
      {"sigma inside a word is not final",
       [](Manifest& m) {
         // Here the sigma starts the word and folds to the ordinary small form, which differs from
         // the final form in the second path, so both names may stand.
         set_files(m, {file_spec("\xCE\xA3\xCE\x91", 1), file_spec("\xCF\x82\xCE\xB1", 1)});  // ΣΑ, ςα
       },
       ""},
      {"one-to-many mapping",
       [](Manifest& m) {
         // The single character U+0130 lower-cases to two, i and U+0307, which is the first path.
         // Folding can thus change the length of a path.
         set_files(m, {file_spec("i\xCC\x87", 1), file_spec("\xC4\xB0", 1)});  // i + U+0307, İ
       },
       kManifestCaseCollision},
      {"lib and lib/x.py",
       [](Manifest& m) {
         set_files(m, {file_spec("lib", 1), file_spec("lib/x.py", 1)});
       },
       kManifestPathIsDir},
      {"Lib and lib/x.py",
       [](Manifest& m) {
         set_files(m, {file_spec("Lib", 1), file_spec("lib/x.py", 1)});
       },
       kManifestPathIsDir},
      {"deep directory",
       [](Manifest& m) {
         // The folders of the second path are a, a/b and a/b/c, and the file A/B folds to the
         // middle one, so every ancestor has to be compared and not just the nearest.
         set_files(m, {file_spec("A/B", 1), file_spec("a/b/c/d", 1)});
       },
       kManifestPathIsDir},
      {"deep tree beyond the sets' first size",
       [](Manifest& m) {
         std::string deep;
         std::string upper;
         for (char c = 'a'; c <= 'z'; ++c) {
           deep += std::string(1, c) + "/";
           upper += std::string(1, static_cast<char>(c - 'a' + 'A')) + "/";
         }
         // 39 characters are 20 letters and the 19 slashes between them, so the first path ends at
         // T without a slash and names a folder twenty levels down in the second.
         set_files(m,
                   {file_spec(upper.substr(0, 39), 1), file_spec(deep + "x", 1)});  // "A/.../T", "a/.../z/x"
       },
       kManifestPathIsDir},
      {"sibling with the same stem",
       [](Manifest& m) {
         // "." (0x2E) sorts just before "/" (0x2F), so the order holds, and the folder "lib" is
         // not the file "lib.py".
         set_files(m, {file_spec("lib.py", 1), file_spec("lib/x.py", 1)});
       },
       ""},
      {"sum overflows",
       [](Manifest& m) {
         set_files(m, {file_spec("a", 1), file_spec("b", 1)});
         // 18446744073709551615 + 1 is 2^64, one more than 64 bits hold. The stated total is set
         // by hand to a small number so that the earlier unpacked limit does not answer first.
         m.files[0].bytes = 18446744073709551615u;
         m.archive.unpacked = 1;
       },
       kManifestUnpackedOverflow},
      {"sum differs", [](Manifest& m) { m.archive.unpacked += 1; }, kManifestUnpackedMismatch},
      {"entry differs in case", [](Manifest& m) { m.entry.file = "app/Main.py"; }, kManifestEntryMissing},
      {"entry is a directory", [](Manifest& m) { m.entry.file = "app"; }, kManifestEntryMissing},
      // Per entry the checks run in order, and each entry is checked fully before the next.
      {"path rule before digest",
       [](Manifest& m) {
         m.files[0].path = "a:b";
         m.files[0].sha256 = kNotADigest;
       },
       kBadPathChar},
      {"digest before order",
       [](Manifest& m) {
         std::swap(m.files[1], m.files[2]);
         // After the swap the order breaks at entry 2, where app/main.py follows
         // app/static/app.js, while the digest fault is at entry 1.
         m.files[1].sha256 = kNotADigest;
       },
       kManifestFileSha},
      {"collision before a later overflow",
       [](Manifest& m) {
         set_files(m, {file_spec("A", 1), file_spec("a", 18446744073709551615u)});
         // The sizes add up to 2^64, so a total of 0 is what a wrapped sum would match. It also
         // passes the unpacked limit, which leaves the list to give the answer.
         m.archive.unpacked = 0;
       },
       kManifestCaseCollision},
      {"earlier entry's fault wins",
       [](Manifest& m) {
         // The clash shows at entry 1 and the bad path part at entry 2. A pass over all paths
         // before any comparison would report the wrong one.
         set_files(m, {file_spec("A", 1), file_spec("a", 1), file_spec("b/./c", 1)});
       },
       kManifestCaseCollision},
      {"path-is-dir before mismatch",
       [](Manifest& m) {
         set_files(m, {file_spec("lib", 1), file_spec("lib/x", 1)});
         m.archive.unpacked = 5;
       },
       kManifestPathIsDir},
      {"mismatch before entry",
       [](Manifest& m) {
         m.archive.unpacked = 1;
         m.entry.file = "nothing";
       },
       kManifestUnpackedMismatch},
  });
}

// A long list is checked on several threads and its signature beside the parse; the answer is
// still the one a single pass in order gives: the earliest entry's fault, and a bad signature
// before anything in the document.
TEST(Manifest, LongListGivesTheFaultOfTheEarliestEntry) {
  constexpr std::size_t kFiles = 30000;
  auto long_manifest = [] {
    Manifest m = sample_manifest();
    m.files.clear();
    m.archive.unpacked = 0;
    for (std::size_t i = 0; i < kFiles; ++i) {
      char name[32];
      // Padding to five digits makes number order and byte order the same, so the list starts out
      // sorted.
      std::snprintf(name, sizeof name, "app/f%05zu.py", i);
      m.files.push_back(file_spec(name, 1));
      m.archive.unpacked += 1;
    }
    // The entry must name a listed file, so a case that renames files[0] has to set it again.
    m.entry.file = m.files[0].path;
    return m;
  };
  struct Case {
    const char* name;
    std::function<void(Manifest&)> change;
    std::string_view code;
    std::string detail;
  };
  const Case cases[] = {
      {"no fault", [](Manifest&) {}, "", ""},
      {"path rule late in the list", [](Manifest& m) { m.files[20000].path = "app/f20000:.py"; },
       kBadPathChar, "app/f20000:.py"},
      {"earlier path rule beats a later digest",
       [](Manifest& m) {
         m.files[29000].sha256 = kNotADigest;
         m.files[5000].path = "app/f05000/../x";
       },
       kBadPathPart, "app/f05000/../x"},
      {"earlier digest beats a later path rule",
       [](Manifest& m) {
         m.files[12345].sha256 = kFirstDigitUpper;
         m.files[27000].path = "app/f27000:.py";
       },
       kManifestFileSha, "app/f12345.py"},
      {"order rule before a later entry's own fault",
       [](Manifest& m) {
         // Positions 100 and 101 now hold f00101 and f00100. The break is found at position 101,
         // so the detail names f00100, and the digest fault at 102 comes too late.
         std::swap(m.files[100].path, m.files[101].path);
         m.files[102].sha256 = kNotADigest;
       },
       kManifestUnsorted, "app/f00100.py"},
      {"own fault and an order rule at the same entry",
       [](Manifest& m) { m.files[15000].path = "app/f00000:.py"; }, kBadPathChar, "app/f00000:.py"},
      {"own fault before a later order rule",
       [](Manifest& m) {
         m.files[9000].sha256 = kNotADigest;
         // This swap shows up only at entry 9002, two places after the digest fault.
         std::swap(m.files[9001].path, m.files[9002].path);
       },
       kManifestFileSha, "app/f09000.py"},
      // The comparisons between entries across the whole list: folded paths equal to one far earlier
      // or just before, and files that are also folders (the least such path names the fault).
      {"a folded path equal to one far earlier",
       [](Manifest& m) {
         // "F" sorts before "f", so the list stays in order, while the folded path equals the one
         // 20000 places later. The detail names the later path of the pair.
         m.files[0].path = "app/F20000.py";
         m.entry.file = m.files[0].path;
       },
       kManifestCaseCollision, "app/f20000.py"},
      {"non-ASCII folded paths",
       [](Manifest& m) {
         m.files[29998].path = "app/f29998\xc3\x89.py";
         // The two paths differ only in the last byte of an accented letter, capital and small,
         // which fold to the same text.
         m.files[29999].path = "app/f29998\xc3\xa9.py";
       },
       kManifestCaseCollision, "app/f29998\xc3\xa9.py"},
      {"files that are folders",
       [](Manifest& m) {
         m.files[25001].path = "app/f25000.py/y";
         // Two files are also folders here, and the change for the lesser path is written second.
         // The detail must still name f20000.py.
         m.files[20001].path = "app/f20000.py/x";
       },
       kManifestPathIsDir, "app/f20000.py"},
      {"a folder that differs only in case",
       [](Manifest& m) {
         // "Y" sorts before "y", so the folder comes ahead of the file it clashes with. The check
         // therefore cannot look back at earlier files only.
         m.files[12000].path = "app/f12000.pY/x";
         m.files[12001].path = "app/f12000.py";
       },
       kManifestPathIsDir, "app/f12000.py"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m = long_manifest();
    c.change(m);
    const auto result = verify_signed(document_of(m));
    EXPECT_EQ(code_of(result), c.code);
    EXPECT_EQ(result ? std::string() : result.error().detail, c.detail);
  }
  // A long list is read in parts on several threads where the processors allow: faults in the
  // document itself give the earliest one's detail, whichever part holds it, as a single reader
  // would, and before a digest fault that comes earlier in the list (at entry 100 in each case).
  struct TextCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;  // each text once, replaced
    std::string detail;
  };
  // Each index occurs in one path only, so the first match that replaced finds is the intended
  // entry.
  const auto entry_text = [](int index) {
    char path[40];
    std::snprintf(path, sizeof path, R"("path":"app/f%05d.py")", index);
    return std::string(path);
  };
  // In the two-fault case the edit at 27000 is listed before the one at 9000, yet the detail must
  // be about "path", the fault at 9000.
  const TextCase text_cases[] = {
      {"unknown key late in the list",
       {{entry_text(25000), entry_text(25000) + R"(,"mode":1)"}},
       "unknown or repeated key \"mode\""},
      {"the earlier of two faults in different parts",
       {{entry_text(27000), entry_text(27000) + R"(,"mode":1)"},
        {entry_text(9000), entry_text(9000) + R"(,"path":"x")"}},
       "unknown or repeated key \"path\""},
      {"a string among the entries",
       {{"{" + entry_text(20000), R"("x",{)" + entry_text(20000)}},
       "unexpected string"},
      {"an object inside an entry", {{entry_text(16000), R"("path":{})"}}, "unexpected object"},
  };
  for (const TextCase& c : text_cases) {
    SCOPED_TRACE(c.name);
    Manifest m = long_manifest();
    m.files[100].sha256 = kNotADigest;
    std::string text = document_of(m);
    // These edits are made on the text because a Manifest record has no place for an unknown key
    // or a stray value. The marked digest is already written as "x", a valid JSON string, so it
    // breaks a rule and not the syntax.
    for (const auto& [from, to] : c.edits) text = replaced(text, from, to);
    const auto result = verify_signed(text);
    EXPECT_EQ(code_of(result), kManifestJson);
    EXPECT_EQ(result ? std::string() : result.error().detail, c.detail);
  }
  // The signature is checked over the bytes whatever the document holds.
  Manifest broken = long_manifest();
  // The bad path would give a code of its own if the document were judged first.
  broken.files[7].path = "a:b";
  const std::string bytes = manifest_json(broken);
  EXPECT_EQ(code_of(verify_manifest(test::test_signing_key().public_key(), bytes, sign_manifest(bytes + " "),
                                    kEditions)),
            kBadSignature);
  // Without its opening brace the text is not JSON either, but the signature was made over the
  // full bytes, so the bad signature is what gets reported.
  EXPECT_EQ(code_of(verify_manifest(test::test_signing_key().public_key(), bytes.substr(1),
                                    sign_manifest(bytes), kEditions)),
            kBadSignature);
}

TEST(Acceptance, ChecksInOrder) {
  const Manifest m = sample_manifest();  // workspace 1.4.2, minLauncher 1.0.0
  const VersionId same_lower{"workspace", "1.4.1"};
  const VersionId same_equal{"workspace", "1.4.2"};
  // As text "1.10.0" sorts before "1.4.2". It counts as higher only when the parts are compared as
  // numbers.
  const VersionId same_higher{"workspace", "1.10.0"};
  const VersionId other_higher{"studio", "9.0.0"};
  const VersionId same_broken{"workspace", "1.4"};
  // The list names edition and version together. The first name has the right version under
  // another edition, so the match has to come from the second.
  const std::vector<std::string> bad_listed = {"studio-1.4.2", "workspace-1.4.2"};
  // Near misses: another version of the same edition, and the right version with a capital letter.
  // Neither may block this manifest.
  const std::vector<std::string> bad_other = {"workspace-1.4.1", "Workspace-1.4.2"};
  struct Case {
    const char* name;
    AcceptanceInput input;
    std::string_view code;
  };
  // An input that passes every check. The null highest_worked means there is no earlier version to
  // compare with, and the list of bad versions is empty.
  const AcceptanceInput ok{"workspace", "workspace", "1.4.2", "1.0.10", nullptr, {}};
  // Copies the good input and changes the copy, so each case differs from acceptance only in what
  // its function sets. highest_worked keeps a pointer, so the VersionId objects above must live as
  // long as the cases.
  const auto with = [&](const std::function<void(AcceptanceInput&)>& change) {
    AcceptanceInput input = ok;
    change(input);
    return input;
  };
  // The launcher 0.99999.99999 is older than 1.0.0 because the first part decides. A
  // highest_worked that cannot be parsed refuses the manifest as a downgrade instead of being
  // passed over. kBadVersion serves both an unparsable launcher version and a listed bad one, so
  // the case name tells them apart.
  const Case cases[] = {
      {"all good", ok, ""},
      {"other expected edition", with([](AcceptanceInput& i) { i.expected_edition = "studio"; }),
       kEditionMismatch},
      {"offer edition differs", with([](AcceptanceInput& i) { i.offer_edition = "studio"; }),
       kEditionMismatch},
      {"offer version differs", with([](AcceptanceInput& i) { i.offer_version = "1.4.3"; }),
       kEditionMismatch},
      {"launcher equal to minimum", with([](AcceptanceInput& i) { i.launcher_version = "1.0.0"; }), ""},
      {"launcher older", with([](AcceptanceInput& i) { i.launcher_version = "0.99999.99999"; }),
       kLauncherOld},
      {"launcher version unparsable", with([](AcceptanceInput& i) { i.launcher_version = "1.0"; }),
       kBadVersion},
      {"highest worked lower", with([&](AcceptanceInput& i) { i.highest_worked = &same_lower; }), ""},
      {"highest worked equal", with([&](AcceptanceInput& i) { i.highest_worked = &same_equal; }), ""},
      {"highest worked higher", with([&](AcceptanceInput& i) { i.highest_worked = &same_higher; }),
       kDowngrade},
      {"other edition never a downgrade", with([&](AcceptanceInput& i) { i.highest_worked = &other_higher; }),
       ""},
      {"highest worked unparsable", with([&](AcceptanceInput& i) { i.highest_worked = &same_broken; }),
       kDowngrade},
      {"listed as bad", with([&](AcceptanceInput& i) { i.bad_versions = bad_listed; }), kBadVersion},
      {"other names listed", with([&](AcceptanceInput& i) { i.bad_versions = bad_other; }), ""},
      {"mismatch before launcher-old", with([](AcceptanceInput& i) {
         // The last three cases pair neighbouring checks and fix their order: edition and version
         // of the offer, launcher age, downgrade, bad list.
         i.offer_version = "x";
         i.launcher_version = "0.0.1";
       }),
       kEditionMismatch},
      {"launcher-old before downgrade", with([&](AcceptanceInput& i) {
         i.launcher_version = "0.0.1";
         i.highest_worked = &same_higher;
       }),
       kLauncherOld},
      {"downgrade before bad-version", with([&](AcceptanceInput& i) {
         i.highest_worked = &same_higher;
         i.bad_versions = bad_listed;
       }),
       kDowngrade},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The record goes in directly, since these checks compare an already read manifest with what
    // the launcher knows and need no signature.
    const Status status = check_acceptance(m, c.input);
    EXPECT_EQ(status ? "" : status.error().code, c.code);
  }
}

}  // namespace
}  // namespace rz::package
