// Writes the seed corpora of the fuzz targets from the unit tests' fixtures and cases:
//   fuzz_make_seeds DIR   (DIR is tests/fuzz/corpus; one folder per target)
// The corpora are kept in the repository; run this again only when a fixture or an input format
// changes. Regression inputs for faults the fuzzers found are added beside the seeds by hand.
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "package/archive_fixture.hpp"
#include "package/manifest.hpp"
#include "package/manifest_fixture.hpp"

namespace fs = std::filesystem;
using rz::test::ZipItem;

namespace {

// Set once in main before any seeds are written; `seed` builds each path from it.
fs::path g_root;

// Writes one corpus file, creating the target's folder when needed and replacing a file of the
// same name. Binary mode matters because seeds hold zero bytes, bare LF and CRLF, which text mode
// would change on Windows.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(g_root / target);
  std::ofstream(g_root / target / name, std::ios::binary) << bytes;
}

// A real Deflate archive written by the ZIP library, with one file larger than the unpack's copy
// buffer, so that the inflate and chunking paths start from a valid input.
std::string compressed_zip() {
  const fs::path path = fs::temp_directory_path() / "rz-fuzz-seed.zip";
  // ZIP_EXCL makes the open fail if the file exists, so a leftover from an interrupted run has to
  // go first.
  fs::remove(path);
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &error);
  if (!archive) return {};
  static const std::string big(70000, 'a');
  static const std::string small = "print('hello')\n";
  const std::pair<const char*, const std::string*> files[] = {{"app/main.py", &small},
                                                              {"data/big.txt", &big}};
  for (const auto& [name, content] : files) {
    // The final 0 tells libzip not to free the buffer. It does not copy the data either, and reads
    // it only in zip_close, so the strings must live until then.
    zip_source_t* source = zip_source_buffer(archive, content->data(), content->size(), 0);
    const zip_int64_t index = zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
    // A fixed time stamp, so that writing the seeds again gives the same bytes.
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), 315532800, 0);
  }
  // libzip writes the archive here, so the file can be read back only after this call.
  zip_close(archive);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

// Each input is one leading byte and then the manifest text. After a 1 byte, a signature line
// ending in LF stands between the two; after a 0 byte the manifest follows directly.
void manifest_seeds() {
  using rz::test::file_spec;
  // Applies one change to a fresh copy of the sample and serialises it, so a seed differs from the
  // valid one only in what its lambda sets.
  const auto variant = [](auto change) {
    rz::package::Manifest m = rz::test::sample_manifest();
    change(m);
    return rz::package::manifest_json(m);
  };
  const std::string valid = rz::package::manifest_json(rz::test::sample_manifest());
  // The zero byte is built with a count because a "\0" literal added to a string would be taken as
  // an empty C string and the byte would be lost.
  seed("manifest", "valid", std::string(1, '\0') + valid);
  seed("manifest", "valid-own-signature", "\x01" + rz::test::sign_manifest(valid) + "\n" + valid);
  seed("manifest", "not-base64-signature", "\x01!!\n" + valid);
  seed("manifest", "case-collision",
       std::string(1, '\0') + variant([](auto& m) {
         m.files = {file_spec("Z.txt", 1), file_spec("app/main.py", 1), file_spec("z.txt", 1)};
         // Kept equal to the sum of the sizes given above, 1 + 1 + 1 = 3, so that the total agrees
         // with the list and the name clash is what stands out. The other variants that replace
         // the file list do the same.
         m.archive.unpacked = 3;
       }));
  // The first and third paths are equal under Unicode case folding, which maps both Σ and the
  // final ς to σ. Lowercasing letter by letter would turn Σ into σ and leave ς alone, so it would
  // miss the match.
  seed("manifest", "non-ascii-paths", std::string(1, '\0') + variant([](auto& m) {
                                        // ΑΣ, app/main.py, ας, é
                                        m.files = {
                                            file_spec("\xCE\x91\xCE\xA3", 1), file_spec("app/main.py", 1),
                                            file_spec("\xCE\xB1\xCF\x82", 1), file_spec("\xC3\xA9", 1)};
                                        m.archive.unpacked = 4;
                                      }));
  seed("manifest", "path-is-dir",
       std::string(1, '\0') + variant([](auto& m) {
         // `lib/x.py` needs a directory `lib`, which collides with the file `Lib` only where case
         // is ignored.
         m.files = {file_spec("Lib", 1), file_spec("app/main.py", 1), file_spec("lib/x.py", 1)};
         m.archive.unpacked = 3;
       }));
  seed("manifest", "entry-missing",
       std::string(1, '\0') + variant([](auto& m) { m.entry.file = "app/Main.py"; }));
  seed("manifest", "device-name", std::string(1, '\0') + variant([](auto& m) {
                                    // Windows reserves CON as a device name even when an extension
                                    // follows it.
                                    m.files = {file_spec("app/main.py", 1), file_spec("con.txt", 1)};
                                    m.archive.unpacked = 2;
                                  }));
}

// Each input is one mode byte followed by a whole archive. The variants address the base items by
// index, so reordering `base` would change what the seeds test: item 0 is the one with method 8
// (Deflate), item 1 the binary data and item 2 the readme.
void unpack_seeds() {
  const std::vector<ZipItem> base = {
      {.name = "app/main.py", .data = "print('hello')\n", .method = 8},
      {.name = "data/blob.bin", .data = rz::test::pattern(300, 131)},
      {.name = "readme.txt", .data = "read me"},
  };
  // Works on a copy of the base list, so changes do not carry over from one seed to the next.
  const auto with = [&](auto change) {
    std::vector<ZipItem> items = base;
    change(items);
    return rz::test::build_zip(items);
  };
  const std::string zip = rz::test::build_zip(base);
  // The byte takes the values 0 to 3, while to_string promotes the char to int, which gives the
  // names mode-0 to mode-3. The seeds after this loop all use mode 0.
  for (char mode = 0; mode < 4; ++mode)
    seed("unpack", "mode-" + std::to_string(mode), std::string(1, mode) + zip);
  seed("unpack", "deflate-library", std::string(1, '\0') + compressed_zip());
  seed("unpack", "duplicate-name",
       std::string(1, '\0') + with([](auto& items) { items[2].name = "data/blob.bin"; }));
  seed("unpack", "directory-entry",
       std::string(1, '\0') + with([](auto& items) { items.push_back({.name = "data/", .data = ""}); }));
  seed("unpack", "symlink", std::string(1, '\0') + with([](auto& items) {
                              // The octal mode joins the symbolic link type, 0120000, with
                              // permissions 0777. For such an entry the data is the link's target.
                              items.push_back({.name = "link", .data = "/etc/passwd", .unix_mode = 0120777});
                            }));
  seed("unpack", "dos-entry", std::string(1, '\0') + with([](auto& items) { items[2].unix_mode.reset(); }));
  seed("unpack", "encrypted", std::string(1, '\0') + with([](auto& items) { items[1].encrypted = true; }));
  seed("unpack", "unknown-method", std::string(1, '\0') + with([](auto& items) { items[1].method = 12; }));
  seed("unpack", "bad-crc", std::string(1, '\0') + with([](auto& items) { items[1].crc = 1; }));
  // Both Deflate faults go on item 0, as there has to be a compressed stream to damage.
  seed("unpack", "bad-deflate-block", std::string(1, '\0') + with([](auto& items) {
                                        items[0].deflate_fault = rz::test::DeflateFault::kBadBlockType;
                                      }));
  seed("unpack", "truncated-deflate", std::string(1, '\0') + with([](auto& items) {
                                        items[0].deflate_fault = rz::test::DeflateFault::kTruncated;
                                      }));
  seed("unpack", "escaping-name",
       std::string(1, '\0') + with([](auto& items) { items[2].name = "../readme.txt"; }));
  // Differs from item 1 only in the case of one letter, whereas duplicate-name repeats that name
  // exactly.
  seed("unpack", "case-twins",
       std::string(1, '\0') + with([](auto& items) { items[2].name = "Data/blob.bin"; }));
}

void window_request_seeds() {
  const std::string lines[] = {
      R"({"url":"http://127.0.0.1:5000/?token=ab","pairing":null,"launcher_pid":4321})",
      R"({"url":"https://member.example/desktop-login","pairing":"0123456789ab.0123456789abcdef0123456789abcdef","launcher_pid":4294967295})",
      R"({"url":"a\u00e9","pairing":"p","launcher_pid":7})",
      R"({"url":"u","pairing":null,"launcher_pid":4294967296})",
      R"({"url":"u","pairing":5,"launcher_pid":1})",
  };
  seed("window_request", "two-requests", "\x01" + lines[0] + "\n" + lines[1] + "\n");
  // The line with the oversized pid stands between two others, so the input goes on after it.
  seed("window_request", "escape-then-bad-pid", "\x07" + lines[2] + "\n" + lines[3] + "\n" + lines[0] + "\n");
  seed("window_request", "bad-pairing-type", "\x03" + lines[4] + "\n");
  // The second request ends with the input instead of with LF.
  seed("window_request", "no-final-lf", "\x05" + lines[0] + "\n" + lines[0]);
  seed("window_request", "crlf", "\x02" + lines[0] + "\r\n");
}

// These inputs have no leading byte: the target parses the whole input as JSON and gives the value
// to all four answer parsers. One corpus therefore serves them all, and an answer meant for one
// parser is also a wrong-shaped input for the other three.
void answers_seeds() {
  const std::string proof = "0123456789abcdef0123456789ABCDEF";
  // Several bodies are near misses of a neighbour: start-no-proof has a code one character shorter
  // and a floating-point `until`, and integrity-text has the string "true" in place of the
  // boolean.
  const std::pair<const char*, std::string> answers[] = {
      {"check-active", R"({"status":"active"})"},
      {"check-reason", R"({"status":"denied","reason":"expired"})"},
      {"check-unknown-members", R"({"status":"active","extra":{"a":[1,2]},"n":5})"},
      {"check-reason-number", R"({"status":"active","reason":1})"},
      {"start", R"({"code":"abcd-ef01-2345","until":1700000000,"autoProof":")" + proof + R"("})"},
      {"start-no-proof", R"({"code":"abcd-ef01-234","until":1.5e9})"},
      {"offer-none", R"({"package":null})"},
      {"offer",
       R"({"package":{"edition":"workspace","version":"1.4.2","manifest":"{}","signature":"c2ln"},"minLauncher":"1.0.0"})"},
      {"offer-version-number", R"({"package":{"edition":"w","version":1,"manifest":"{}","signature":"s"}})"},
      {"integrity", R"({"ok":true})"},
      {"integrity-text", R"({"ok":"true"})"},
      {"white-space", " \r\n{\"status\":\"active\"}\n "},
  };
  for (const auto& [name, body] : answers) seed("answers", name, body);
}

void status_request_seeds() {
  const std::string t = "0123456789abcdef0123456789abcdef";
  // This and `o` carry their own CRLF, so a head needs just one more CRLF to end it. For bare-lf
  // those two bytes are cut off again and LF is put in their place.
  const std::string h = "Host: 127.0.0.1:9\r\n";
  const std::string o = "Origin: http://127.0.0.1:9\r\n";
  // `o` names the same address and port 9 as `h`, while foreign-origin differs in the port alone.
  // The bytes ED A0 80 in invalid-utf8 would encode the surrogate U+D800, which UTF-8 forbids. In
  // cancel-with-body the length 4 matches `abcd`, and lone-cr stops halfway through the closing
  // CRLF.
  const std::pair<const char*, std::string> heads[] = {
      {"state-query", "GET /state?token=" + t + " HTTP/1.1\r\n" + h + "\r\n"},
      {"state-header", "GET /state HTTP/1.1\r\n" + h + "x-LAUNCHER-tOkEn:   " + t + "  \r\n\r\n"},
      {"page", "GET /?token=" + t + " HTTP/1.1\r\n" + h + "\r\n"},
      {"query-pieces", "GET /state?a=1&b&token=" + t + "&token=x HTTP/1.1\r\n" + h + "\r\n"},
      {"first-token-counts", "GET /state?token=wrong&token=" + t + " HTTP/1.1\r\n" + h + "\r\n"},
      {"last-host-wins", "GET /state?token=" + t + " HTTP/1.1\r\nHost: evil\r\nHOST: 127.0.0.1:9\r\n\r\n"},
      {"foreign-origin",
       "GET /state?token=" + t + " HTTP/1.1\r\n" + h + "Origin: http://127.0.0.1:1\r\n\r\n"},
      {"retry", "POST /retry HTTP/1.1\r\n" + h + o + "X-Launcher-Token: " + t + "\r\n\r\n"},
      {"sign-in", "POST /sign-in?token=" + t + " HTTP/1.1\r\n" + h + o + "\r\n"},
      {"cancel-with-body",
       "POST /cancel HTTP/1.1\r\n" + h + o + "X-Launcher-Token: " + t + "\r\nContent-Length: 4\r\n\r\nabcd"},
      {"post-without-origin", "POST /retry?token=" + t + " HTTP/1.1\r\n" + h + "\r\n"},
      {"unknown-path", "POST /reboot HTTP/1.1\r\n" + h + o + "X-Launcher-Token: " + t + "\r\n\r\n"},
      {"bare-lf", "GET /state?token=" + t + " HTTP/1.1\n" + h.substr(0, h.size() - 2) + "\n\n"},
      {"one-word", "GET\r\n" + h + "\r\n"},
      {"spaces-and-tabs", "GET   /state?token=" + t + "\tHTTP/7 more words\r\n" + h + "\r\n"},
      {"invalid-utf8", "GET /state?token=" + t + " HTTP/1.1\r\n" + h + "X-Name: \xed\xa0\x80\r\n\r\n"},
      {"lone-cr", "GET /state?token=" + t + " HTTP/1.1\r\n" + h + "\r"},
  };
  for (const auto& [name, head] : heads) seed("status_request", name, head);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_make_seeds CORPUS_DIR\n");
    return 2;
  }
  // Has to come before the calls below, which write under it. Their order among themselves is
  // free, as each fills its own folder.
  g_root = argv[1];
  manifest_seeds();
  unpack_seeds();
  window_request_seeds();
  answers_seeds();
  status_request_seeds();
  return 0;
}
