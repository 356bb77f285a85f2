/*
 * Runs the quillmoth-pack commands: run() picks keygen, pack or verify by the first word, and each
 * returns an exit code and writes to the two streams it is given. Packing lists the source files,
 * hashes them into a manifest, builds the archive under a temporary name, then puts that archive's
 * size and digest into the manifest before signing it, because the signature has to cover them.
 * Verifying goes the other way: signature and manifest first, then the archive against the
 * manifest now known to be genuine. Helpers hand failures back as a code with a detail; pack shows
 * mostly the detail, while verify prints the code for scripts.
 */
#include "commands.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/build_config.hpp"
#include "base/digest.hpp"
#include "base/hex.hpp"
#include "fs_ops/install_dir.hpp"
#include "package/archive.hpp"
#include "package/manifest.hpp"
#include "package/path_rules.hpp"
#include "package/signature.hpp"
#include "package/version.hpp"
#include "zip_writer.hpp"

namespace rz::pack {
namespace {

namespace fs = std::filesystem;

// The tool's own failure codes, beside the launcher's.
constexpr std::string_view kUsageFailure = "usage";
// Of the tool's own codes this is the one that can appear on standard output, because verify
// passes read failures to report_failure. Changing its text changes what scripts see.
constexpr std::string_view kReadFailure = "read";
// This code, like kKeyFailure and kSourceFailure, stays inside the program: run_pack prints the
// detail that comes with it and drops the code.
constexpr std::string_view kWriteFailure = "write";
constexpr std::string_view kKeyFailure = "key";
constexpr std::string_view kSourceFailure = "source";

// Shared by usage(), which sends it to the error stream, and by the help, which puts it before
// kHelp on standard output. The option names are repeated here, in kHelp and in the lists inside
// run_pack and run_verify, and nothing ties them together, so a new option has to be added in each
// place.
constexpr std::string_view kUsage =
    "usage:\n"
    "  quillmoth-pack keygen SECRET_KEY_FILE\n"
    "  quillmoth-pack pack --key SECRET_KEY_FILE --edition E --version V --min-launcher M --entry PATH\n"
    "                      [--arg A]... --health-port N --health-path /P [--force] SOURCE_DIR OUT_DIR\n"
    "  quillmoth-pack verify --public-key HEX [--editions A,B] MANIFEST_FILE SIGNATURE_FILE [ARCHIVE]\n"
    "  quillmoth-pack --help | --version\n";

// The whole help: the usage, then what each command and option means.
constexpr std::string_view kHelp =
    "\n"
    "keygen SECRET_KEY_FILE\n"
    "  Makes a signing key pair: the secret key in SECRET_KEY_FILE (owner-only, 64 hex digits) and the\n"
    "  public key in SECRET_KEY_FILE.pub. Prints the path of each and the public key. Never overwrites.\n"
    "\n"
    "pack ... SOURCE_DIR OUT_DIR\n"
    "  Packs every regular file under SOURCE_DIR into OUT_DIR/E-V.zip with its signed manifest\n"
    "  (E-V.manifest.json, E-V.manifest.sig), then checks the result as the launcher would.\n"
    "  --key FILE        the secret key made by keygen\n"
    "  --edition E       the edition the package belongs to (a launcher accepts only its own)\n"
    "  --version V       the package version, three numbers: 1.2.3\n"
    "  --min-launcher M  the oldest launcher version that may install the package\n"
    "  --entry PATH      the Python file the launcher runs, a path inside SOURCE_DIR (app/main.py)\n"
    "  --arg A           one argument passed to the entry file; repeat for several, in order\n"
    "  --health-port N   the loopback port the app answers on, 1 to 65535\n"
    "  --health-path /P  the path the launcher asks until the app answers, before it shows the app\n"
    "  --force           replace a package of the same edition and version already in OUT_DIR\n"
    "\n"
    "verify --public-key HEX [--editions A,B] MANIFEST_FILE SIGNATURE_FILE [ARCHIVE]\n"
    "  Checks the manifest's signature and contents, and with ARCHIVE the archive too, exactly as the\n"
    "  launcher does. Prints \"ok\", or the launcher's failure code as the first word of standard\n"
    "  output with one sentence on standard error saying what it means.\n"
    "  --public-key HEX  the public key (64 lower-case hex digits, the .pub file's text)\n"
    "  --editions A,B    the editions to accept (default: those this build knows)\n"
    "\n"
    "Exit codes: 0 done, 1 refused or does not verify, 2 wrong usage.\n";
// Ends a call whose command line is wrong. Its exit code differs from the one failed() gives, so a
// script can tell a mistyped call from a refused package.
int usage(std::ostream& err, std::string_view problem) {
  err << "quillmoth-pack: " << problem << "\n" << kUsage;
  return kExitUsage;
}

// Ends a call that was understood but could not be carried out. It leaves the usage text out,
// since the way the command was typed is not the problem.
int failed(std::ostream& err, std::string_view problem) {
  err << "quillmoth-pack: " << problem << "\n";
  return kExitFailed;
}

// A row of the table below. Both members are views, so they must refer to text that lives as long
// as the program, such as constants and literals.
struct CodeMeaning {
  std::string_view code;
  std::string_view sentence;
};

// One sentence for each failure code verify can print, for the person reading standard error.
constexpr CodeMeaning kMeanings[] = {
    {kReadFailure, "A file could not be read."},
    {package::kBadPubkey, "The public key is not a valid Ed25519 key."},
    {package::kBadSigB64, "The signature file does not hold valid Base64."},
    {package::kBadSigLen, "The signature is not 64 bytes long."},
    {package::kBadSignature, "The signature does not match this manifest and public key."},
    {package::kManifestSize, "The manifest is empty or larger than 16 MiB."},
    {package::kManifestJson, "The manifest is not a valid manifest document."},
    {package::kManifestHeader, "The manifest's format version or product is not the launcher's."},
    {package::kManifestEdition, "The manifest's edition is not one of the accepted editions."},
    {package::kBadVersion, "A version in the manifest is malformed."},
    {package::kManifestHealth, "The health port is 0 or the health path does not begin with \"/\"."},
    {package::kManifestArchive, "The archive size is out of range or its digest is malformed."},
    {package::kManifestUnpacked, "The unpacked size is above the 6 GiB limit."},
    {package::kManifestFileCount, "The manifest lists no files or more than 50000."},
    {package::kManifestFileSha, "A file digest in the manifest is malformed."},
    {package::kManifestUnsorted, "The manifest's files are not in strictly ascending byte order."},
    {package::kManifestCaseCollision, "Two file paths differ only in letter case."},
    {package::kManifestUnpackedOverflow, "The file sizes add up past what can be counted."},
    {package::kManifestPathIsDir, "A file path is also the folder of another file."},
    {package::kManifestUnpackedMismatch, "The file sizes do not add up to the unpacked size."},
    {package::kManifestEntryMissing, "The entry file is not one of the manifest's files."},
    {package::kReservedName, "A file path is one of the launcher's own manifest file names."},
    {package::kBadPath, "A file path is empty, too long, or begins or ends with \"/\"."},
    {package::kBadPathNfc, "A file path is not in Unicode Normalization Form C."},
    {package::kBadPathChar, "A file path holds a control character or one of \" * : < > ? \\ |."},
    {package::kBadPathPart, "A file path has an empty, \".\" or \"..\" component."},
    {package::kBadPathTrailing, "A file path has a component ending in a dot or a space."},
    {package::kBadPathDevice, "A file path has a component named like a Windows device (CON, NUL...)."},
    {package::kZipSize, "The archive's size differs from the manifest's."},
    {package::kZipHash, "The archive's SHA-256 differs from the manifest's."},
    {package::kUnpack, "The archive cannot be parsed, or an entry cannot be read or decompressed."},
    {package::kZipExtraOrMissing, "The archive holds a different number of entries than the manifest lists."},
    {package::kZipBadEntry, "The archive holds a folder or symbolic-link entry."},
    {package::kZipBadCompression, "An archive entry is neither stored nor Deflate-compressed."},
    {package::kZipUnexpectedFile, "An archive entry is not in the manifest, or appears twice."},
    {package::kZipEntryOverflow, "An archive entry holds more bytes than the manifest says."},
    {package::kZipEntrySize, "An archive entry holds fewer bytes than the manifest says."},
    {package::kZipEntryHash, "An archive entry's SHA-256 differs from the manifest's."},
    {package::kZipMissingFile, "A manifest file has no entry in the archive."},
    {fs_ops::kInstallFailed, "The unpacked files could not be written to a temporary folder."},
};

// Prints the failure code as the first word on standard output (scripts read it) and its meaning,
// with the detail when there is one, on standard error.
int report_failure(std::ostream& out, std::ostream& err, const Failure& failure) {
  // The code goes out before any branch, so standard output has the same form for a read failure
  // as for a package that does not verify.
  out << failure.code << "\n";
  // A read failure's detail is already a full message with path and reason, as cannot_read builds
  // it, so it is printed as it stands and the table is not searched.
  if (failure.code == kReadFailure) {
    err << "quillmoth-pack: " << failure.detail << "\n";
    return kExitFailed;
  }
  // Stays in place when the code has no row in kMeanings, so a code added to the package library
  // still gives a sensible message here before its row is written.
  std::string_view sentence = "The package does not verify.";
  for (const CodeMeaning& meaning : kMeanings) {
    if (meaning.code == failure.code) sentence = meaning.sentence;
  }
  err << "quillmoth-pack: " << failure.code << ": " << sentence;
  if (!failure.detail.empty()) err << " (" << failure.detail << ")";
  err << "\n";
  return kExitFailed;
}

// Options of the form "--name value" (repeatable ones collect every value), flags ("--name" alone)
// and positional words.
struct Parsed {
  // Keyed by the full word including the dashes, such as "--arg"; values keep the order they were
  // given in. The std::less<> comparison lets find() take a string_view without building a string.
  std::map<std::string, std::vector<std::string>, std::less<>> options;
  std::vector<std::string> flags;
  std::vector<std::string> positional;

  bool has_flag(std::string_view name) const {
    return std::find(flags.begin(), flags.end(), name) != flags.end();
  }

  // Gives nothing both for an absent option and for one with several values. For options declared
  // single, parse_options has already refused a repeat, so there an empty result means the option
  // was not given.
  std::optional<std::string> single(std::string_view name) const {
    const auto it = options.find(name);
    if (it == options.end() || it->second.size() != 1) return std::nullopt;
    return it->second.front();
  }
};

// Fails with the problem text on an unknown option, a missing value or a repeated single option.
Result<Parsed> parse_options(std::span<const std::string> args, std::span<const std::string_view> singles,
                             std::span<const std::string_view> repeatable,
                             std::span<const std::string_view> flags = {}) {
  Parsed parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    // A single dash does not make an option: "-x" is kept as a positional word. Options and
    // positional words may be mixed in any order.
    if (!word.starts_with("--")) {
      parsed.positional.push_back(word);
      continue;
    }
    // Flags are looked up before the options with values, because a flag must not take the word
    // after it.
    if (std::find(flags.begin(), flags.end(), word) != flags.end()) {
      if (parsed.has_flag(word)) return fail(kUsageFailure, "option " + word + " given twice");
      parsed.flags.push_back(word);
      continue;
    }
    const bool is_single = std::find(singles.begin(), singles.end(), word) != singles.end();
    const bool is_repeatable = std::find(repeatable.begin(), repeatable.end(), word) != repeatable.end();
    if (!is_single && !is_repeatable) return fail(kUsageFailure, "unknown option " + word);
    // The next word is taken as the value whatever it looks like. With "--arg --force src out",
    // options["--arg"] holds "--force", the flag stays unset, and src and out are positional. This
    // is how an argument that starts with dashes can be packed.
    if (i + 1 >= args.size()) return fail(kUsageFailure, "option " + word + " needs a value");
    auto& values = parsed.options[word];
    if (is_single && !values.empty()) return fail(kUsageFailure, "option " + word + " given twice");
    // Moving the index on here keeps the loop from reading the value again as an option or a
    // positional word.
    values.push_back(args[++i]);
  }
  return parsed;
}

// "cannot read PATH: REASON", the reason in the system's words when it gives one.
Failure cannot_read(const fs::path& path) {
  // Works out the reason after the failure by looking at the path again, so it describes the file
  // as it is now. Callers use it once a read has already failed; it does not test whether a file
  // is readable.
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  std::string reason;
  if (error) {
    reason = error.message();
  } else if (fs::is_directory(status)) {
    reason = "it is a folder";
  } else {
    // Open it once more to learn why: permission, or an error while reading.
    errno = 0;
    const std::ifstream probe(path, std::ios::binary);
    // errno counts only if this second open failed and set it, which is why it was cleared first.
    // If the file now opens, the fault was in the reading or has passed, and the text is just
    // "read error".
    reason = !probe && errno != 0 ? std::error_code(errno, std::generic_category()).message() : "read error";
  }
  return Failure{std::string(kReadFailure), "cannot read " + path.string() + ": " + reason};
}

// Reads the whole file into memory in binary mode, so the bytes reach the signature check
// unchanged. An empty file gives an empty string, not a failure.
Result<std::string> read_file(const fs::path& path) {
  // A folder opens as a stream on some systems and reads as nothing.
  std::error_code error;
  if (fs::is_directory(path, error)) return fail(cannot_read(path));
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(cannot_read(path));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(cannot_read(path));
  return std::move(text).str();
}

// Replaces whatever the file held. One test after close() is enough: a failed open, write or close
// leaves the stream in a failed state, and closing first brings out errors that appear when
// buffered bytes are flushed.
Status write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(kWriteFailure, "cannot write " + path.string());
  return {};
}

// The result is a view into the caller's text, so it lasts only as long as that text stays alive
// and unchanged.
std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

Result<package::SigningKey> read_signing_key(const fs::path& path) {
  auto text = read_file(path);
  if (!text) return fail(text.error());
  auto seed_bytes = decode_hex(trim(*text));
  // Has to come after the decoding, because trim() gave a view into this same buffer; clearing it
  // earlier would leave only zero bytes to decode.
  std::fill(text->begin(), text->end(), '\0');
  // The length is checked before the copy below, which writes into an array of exactly 32 bytes
  // and would run past its end with a longer key.
  if (!seed_bytes || seed_bytes->size() != 32) {
    return fail(kKeyFailure, path.string() + " does not hold a secret key (64 hex digits)");
  }
  std::array<std::uint8_t, 32> seed{};
  std::copy(seed_bytes->begin(), seed_bytes->end(), seed.begin());
  std::fill(seed_bytes->begin(), seed_bytes->end(), std::uint8_t{0});
  auto key = package::SigningKey::from_seed(seed);
  seed.fill(0);
  return key;
}

// Returns the digest as hex and puts the byte count in `size`, which is left untouched on failure.
// Any failure to hash is reported as a read failure of that path.
Result<std::string> sha256_of_file(const fs::path& path, std::uint64_t& size) {
  auto digest = sha256_file(path);
  if (!digest) return fail(cannot_read(path));
  size = digest->bytes;
  return std::move(digest->sha256);
}

// Keeps the name inside the package apart from the place on disk: checks and the manifest use
// `path`, hashing and packing open `source`.
struct SourceFile {
  std::string path;  // package path, "/"-separated
  fs::path source;
  bool executable = false;
};

// Every regular file under `root`, sorted by package path in byte order. Directories only shape the
// paths; anything else (symbolic links, sockets, devices) is refused so that the package holds exactly
// what the folder shows.
Result<std::vector<SourceFile>> collect_files(const fs::path& root) {
  // Nothing is returned until the walk has finished, so a folder that can be read only in part
  // gives a failure and not a shorter list.
  std::vector<SourceFile> files;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  if (error) return fail(kReadFailure, "cannot list " + root.string() + ": " + error.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return fail(kReadFailure, "cannot list " + root.string() + ": " + error.message());
    const fs::directory_entry& entry = *it;
    // Looks at the entry itself and does not follow links. A symbolic link to a regular file is
    // therefore neither a folder nor a regular file here, and is refused below.
    const fs::file_status status = entry.symlink_status();
    // Makes the package path: with root "src", "src/app/main.py" becomes "app/main.py", with "/"
    // on each platform.
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    // Skips just the folder's own entry; the iterator still goes down into it. An empty folder
    // therefore leaves no trace in the package.
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status))
      return fail(kSourceFailure, relative + ": not a regular file or directory");
    // The owner's execute bit alone decides; the group's and others' bits are not looked at.
    const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    files.push_back(SourceFile{relative, entry.path(), executable});
  }
  // A failed step can leave the iterator at its end, which stops the loop before the check inside
  // it runs. Without this second check a listing cut short would pass as complete.
  if (error) return fail(kReadFailure, "cannot list " + root.string() + ": " + error.message());
  // Characters compare as unsigned bytes, without regard to language or folders: "B" (0x42) comes
  // before "a" (0x61), and "app-x" (0x2D) before "app/x" (0x2F). The manifest has to be in this
  // strictly ascending order, or its check answers kManifestUnsorted.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) {
    return std::string_view(a.path) < std::string_view(b.path);
  });
  return files;
}

// Takes plain decimal digits up to the end of the text: "8080" gives 8080, while "80x", "-1", "
// 80" and 65536 give nothing. The value is read into a wider type first, so that too large a
// number is refused and not cut down to 16 bits.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Splits at commas and drops empty items, so "a,,b," gives "a" and "b". The views point into
// `list`, whose text must outlive the result.
std::vector<std::string_view> split_editions(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    const std::string_view item = list.substr(0, comma);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// The ARCHIVE check of `verify`: the archive's size and SHA-256 against the manifest (kZipSize,
// kZipHash), then unpacking it into a temporary staging directory against the verified manifest,
// the way the launcher installs it, with the launcher's codes. The staging directory is removed
// afterwards; the archive is only read.
Status check_archive(const fs::path& archive, const package::Manifest& manifest,
                     std::string_view manifest_bytes, std::string_view signature_text) {
  std::uint64_t size = 0;
  const auto digest = sha256_of_file(archive, size);
  if (!digest) return fail(digest.error());
  // The size is compared before the digest, so an archive cut short by a broken download is
  // reported as a size difference.
  if (size != manifest.archive.bytes) return fail(package::kZipSize, std::to_string(size) + " bytes");
  if (*digest != manifest.archive.sha256) return fail(package::kZipHash, *digest);
  const fs::path staging = fs::temp_directory_path() / fs_ops::random_dir_name(fs_ops::kStagingPrefix);
  std::error_code ec;
  // create_directory gives false without an error when the folder already exists. That counts as a
  // failure too, since otherwise files would be unpacked into, and then deleted from, a folder
  // this call did not make.
  if (!fs::create_directory(staging, ec) || ec)
    return fail(fs_ops::kInstallFailed, "cannot create " + staging.string());
  // The unpacked copy is removed at once, so it need not reach the disk.
  Status result =
      package::unpack_archive(archive, staging, manifest, manifest_bytes, signature_text, {.durable = false});
  // Runs whether or not unpacking worked, which is why the result is held in a variable and not
  // returned directly.
  fs_ops::remove_tree(staging);
  return result;
}

// Creates `path` for writing, failing if anything (even a dangling link) is there, so that no key is
// ever overwritten. Owner-only before any byte is written. Empty on failure, with the reason in `err`.
std::FILE* create_new(const fs::path& path, std::ostream& err) {
  // "x": create the file, failing if it exists.
  std::FILE* file = std::fopen(path.c_str(), "wx");
  if (file == nullptr) {
    std::error_code exists_error;
    // Looks only for the wording of the message; the refusal itself came from fopen. The link is
    // not followed, so a dangling one is reported as existing.
    if (fs::exists(fs::symlink_status(path, exists_error))) {
      err << "quillmoth-pack: " << path.string() << " exists; not overwritten\n";
    } else {
      err << "quillmoth-pack: cannot create " << path.string() << "\n";
    }
    return nullptr;
  }
  std::error_code error;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
  if (error) {
    // The file was created by this call and is still empty, so removing it destroys nothing that
    // was there before.
    std::fclose(file);
    fs::remove(path, error);
    err << "quillmoth-pack: cannot restrict " << path.string() << "\n";
    return nullptr;
  }
  return file;
}

// Writes `text` to the new file and closes it; removes the file when that fails.
bool write_and_close(std::FILE* file, const fs::path& path, std::string_view text) {
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  std::error_code error;
  // fclose must stand first in this condition: with the operands swapped, a short write would skip
  // it and leave the file open. Its result matters as well, because fwrite may only have filled a
  // buffer and a full disk can show up at closing.
  if (std::fclose(file) != 0 || !written) {
    fs::remove(path, error);
    return false;
  }
  return true;
}

}  // namespace

// Leaves either both key files or neither on the failures it handles: each failure after the
// secret file is written removes that file again.
int run_keygen(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1 || args[0].starts_with("-")) return usage(err, "keygen takes one SECRET_KEY_FILE");
  const fs::path path = args[0];
  // Adds to the whole name and does not replace an extension, so "release.key" goes with
  // "release.key.pub".
  const fs::path public_path = fs::path(args[0] + ".pub");
  // The public file is checked first so that a refusal leaves nothing new behind.
  std::error_code exists_error;
  if (fs::exists(fs::symlink_status(public_path, exists_error))) {
    return failed(err, public_path.string() + " exists; not overwritten");
  }
  std::FILE* file = create_new(path, err);
  if (file == nullptr) return kExitFailed;
  const package::SigningKey key = package::SigningKey::generate();
  std::string text = hex(key.seed()) + "\n";
  const bool written = write_and_close(file, path, text);
  std::fill(text.begin(), text.end(), '\0');
  if (!written) return failed(err, "cannot write " + path.string());
  const std::string public_hex = hex(key.public_key());
  // Goes through create_new despite the check above, because a file may have appeared there since.
  std::FILE* public_file = create_new(public_path, err);
  std::error_code error;
  // create_new has already printed the reason, so only the secret file is removed and the exit
  // code returned.
  if (public_file == nullptr) {
    fs::remove(path, error);
    return kExitFailed;
  }
  if (!write_and_close(public_file, public_path, public_hex + "\n")) {
    fs::remove(path, error);
    return failed(err, "cannot write " + public_path.string());
  }
  // The public key is not secret; the file is made owner-only like the secret one and then opened up.
  fs::permissions(
      public_path,
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
      fs::perm_options::replace, error);
  out << "secret key: " << path.string() << " (keep it private; pack --key reads it)\n"
      << "public key: " << public_hex << " (also in " << public_path.string()
      << "; verify --public-key and the launcher build take it)\n";
  return kExitOk;
}

// Checks the command line, versions, key, paths and entry before touching OUT_DIR, so a refusal on
// those grounds leaves no output behind.
int run_pack(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  static constexpr std::string_view kSingles[] = {
      "--key", "--edition", "--version", "--min-launcher", "--entry", "--health-port", "--health-path"};
  static constexpr std::string_view kRepeatable[] = {"--arg"};
  static constexpr std::string_view kFlags[] = {"--force"};
  const auto parsed = parse_options(args, kSingles, kRepeatable, kFlags);
  if (!parsed) return usage(err, parsed.error().detail);
  // Each single option is required, so the values below can be taken out of their optionals
  // without another test. An optional setting added to kSingles would break that rule.
  for (const std::string_view name : kSingles) {
    if (!parsed->single(name)) return usage(err, "pack needs " + std::string(name));
  }
  if (parsed->positional.size() != 2) return usage(err, "pack needs SOURCE_DIR and OUT_DIR");
  const std::string edition = *parsed->single("--edition");
  const std::string version = *parsed->single("--version");
  const std::string min_launcher = *parsed->single("--min-launcher");
  const std::string entry = *parsed->single("--entry");
  const auto port = parse_port(*parsed->single("--health-port"));
  if (!port) return usage(err, "--health-port must be a number from 1 to 65535");
  const fs::path source_dir = parsed->positional[0];
  const fs::path out_dir = parsed->positional[1];

  if (!package::parse_version(version))
    return failed(err, std::string(package::kBadVersion) + ": --version " + version);
  if (!package::parse_version(min_launcher))
    return failed(err, std::string(package::kBadVersion) + ": --min-launcher " + min_launcher);
  const std::string name = package::VersionId{edition, version}.name();
  // The edition names the output files: it must make a plain file name.
  if (edition.empty() || edition.find('/') != std::string::npos ||
      !package::check_package_path(name + ".zip")) {
    return failed(err, "--edition " + edition + " cannot name a package file");
  }
  auto key = read_signing_key(*parsed->single("--key"));
  if (!key) return failed(err, key.error().detail);

  std::error_code error;
  if (!fs::is_directory(source_dir, error)) return failed(err, source_dir.string() + " is not a directory");
  // The list is taken before anything is written to OUT_DIR, so the files this run makes are not
  // in it even when OUT_DIR lies inside SOURCE_DIR.
  auto sources = collect_files(source_dir);
  if (!sources) return failed(err, sources.error().detail);
  for (const SourceFile& file : *sources) {
    if (const auto rule = package::check_package_path(file.path); !rule) {
      return failed(err, file.path + ": " + rule.error().code);
    }
  }
  // Compares the text exactly, with no tidying of the path: "app/main.py" matches, "./app/main.py"
  // does not.
  if (std::none_of(sources->begin(), sources->end(), [&](const SourceFile& f) { return f.path == entry; })) {
    return failed(err, "--entry " + entry + " is not one of the files");
  }

  package::Manifest manifest;
  manifest.v = 1;
  manifest.product = "quillmoth";
  manifest.edition = edition;
  manifest.version = version;
  manifest.min_launcher = min_launcher;
  manifest.entry = {
      entry, parsed->options.contains("--arg") ? parsed->options.at("--arg") : std::vector<std::string>{}};
  manifest.health = {*port, *parsed->single("--health-path")};
  // The loop keeps the order from collect_files, which is the order the manifest needs; sorting or
  // adding files after this point would break it.
  manifest.files.reserve(sources->size());
  for (const SourceFile& file : *sources) {
    std::uint64_t size = 0;
    auto digest = sha256_of_file(file.source, size);
    if (!digest) return failed(err, digest.error().detail);
    const auto bytes = sha256_digest_from_hex(*digest);
    if (!bytes) return failed(err, "digest of " + file.source.string());  // not reached: our own hex
    manifest.files.push_back({file.path, size, *bytes});
    // Sums the sizes as they were hashed: files of 100 and 250 bytes add 350. The manifest check
    // compares this total with the sizes listed and answers kManifestUnpackedMismatch if they
    // differ.
    manifest.archive.unpacked += size;
  }

  fs::create_directories(out_dir, error);
  if (error) return failed(err, "cannot create " + out_dir.string());
  const fs::path zip_path = out_dir / (name + ".zip");
  // The archive grows under this name and gets its real one only after the manifest has passed its
  // check, so a run that stops halfway does not leave an incomplete file named like a package.
  const fs::path partial = out_dir / (name + ".zip.partial");
  const fs::path manifest_path = out_dir / (name + ".manifest.json");
  const fs::path signature_path = out_dir / (name + ".manifest.sig");
  // A package once handed out must not silently change under the same name.
  if (!parsed->has_flag("--force")) {
    // One of the three existing is enough to refuse, so that a new archive is not paired with an
    // older manifest or signature.
    for (const fs::path& existing : {zip_path, manifest_path, signature_path}) {
      if (fs::exists(fs::symlink_status(existing, error))) {
        return failed(err, existing.string() + " exists; not overwritten (--force replaces it)");
      }
    }
  }
  // An earlier run can leave this file behind, for example when its rename failed. Usually there
  // is none, so the result is not looked at.
  fs::remove(partial, error);
  {
    // The inner block ends the writer's life before the file is hashed and renamed. The explicit
    // close() is needed as well, because its failure has to be seen here.
    auto writer = ZipWriter::create(partial);
    if (!writer) return failed(err, writer.error().detail);
    for (const SourceFile& file : *sources) {
      if (auto added = writer->add_file(file.path, file.source, file.executable); !added) {
        return failed(err, added.error().detail);
      }
    }
    if (auto closed = writer->close(); !closed) return failed(err, closed.error().detail);
  }
  std::uint64_t archive_size = 0;
  // Size and digest are read back from the finished file, so the manifest describes the bytes on
  // disk.
  auto archive_digest = sha256_of_file(partial, archive_size);
  if (!archive_digest) return failed(err, archive_digest.error().detail);
  manifest.archive.bytes = archive_size;
  manifest.archive.sha256 = *archive_digest;

  // The manifest must be complete by now. This one string is signed, checked and written out;
  // building the text a second time could yield different bytes, which the signature would not
  // match.
  const std::string manifest_bytes = package::manifest_json(manifest);
  const std::string signature = key->sign(package::kPackageSignatureHeader, manifest_bytes);
  // The launcher's own check on what was just made: it catches what the path rules alone cannot
  // (case collisions, a file that is also a folder, limits).
  const std::string_view own_edition[] = {edition};
  // The accepted list holds just this package's edition, so a package can be made for an edition
  // this build does not know. The call is given the manifest and signature, not the archive.
  if (const auto verified =
          package::verify_manifest(key->public_key(), manifest_bytes, signature, own_edition);
      !verified) {
    fs::remove(partial, error);
    const std::string& detail = verified.error().detail;
    return failed(err, verified.error().code + (detail.empty() ? "" : ": " + detail));
  }
  // Source and target are in the same folder, so this is a change of name and not a copy. With
  // --force it replaces the older archive.
  fs::rename(partial, zip_path, error);
  if (error) return failed(err, "cannot write " + zip_path.string());
  if (auto written = write_file(manifest_path, manifest_bytes); !written)
    return failed(err, written.error().detail);
  // Written last, so the signature file is not begun until the archive and manifest are in place.
  // The added line end is part of the text that verify later reads and passes on.
  if (auto written = write_file(signature_path, signature + "\n"); !written) {
    return failed(err, written.error().detail);
  }
  out << "wrote " << zip_path.string() << " (" << manifest.files.size()
      << (manifest.files.size() == 1 ? " file, " : " files, ") << archive_size << " bytes), "
      << manifest_path.filename().string() << ", " << signature_path.filename().string() << "\n";
  return kExitOk;
}

// Stops at the first failure and prints one code for it. Nothing goes to standard output before
// the outcome is known, so its first word is either "ok" or that code.
int run_verify(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  static constexpr std::string_view kSingles[] = {"--public-key", "--editions"};
  const auto parsed = parse_options(args, kSingles, {});
  if (!parsed) return usage(err, parsed.error().detail);
  const auto key_hex = parsed->single("--public-key");
  if (!key_hex) return usage(err, "verify needs --public-key");
  // A malformed key counts as wrong usage, with no failure code on standard output, because it
  // says nothing about the package.
  const auto key = build::decode_public_key(*key_hex);
  if (!key) return usage(err, "--public-key must be 64 lower-case hex digits");
  if (parsed->positional.size() < 2 || parsed->positional.size() > 3) {
    return usage(err, "verify needs MANIFEST_FILE SIGNATURE_FILE [ARCHIVE]");
  }
  std::vector<std::string_view> editions;
  // Has to stay a named variable: the views in `editions` point into its text and are used by
  // verify_manifest further down.
  const auto edition_list = parsed->single("--editions");
  if (edition_list) {
    editions = split_editions(*edition_list);
  } else {
    editions.assign(build::editions().begin(), build::editions().end());
  }
  const auto manifest_bytes = read_file(parsed->positional[0]);
  if (!manifest_bytes) return report_failure(out, err, manifest_bytes.error());
  const auto signature = read_file(parsed->positional[1]);
  if (!signature) return report_failure(out, err, signature.error());

  const auto manifest = package::verify_manifest(*key, *manifest_bytes, *signature, editions);
  if (!manifest) return report_failure(out, err, manifest.error());
  // Comes after the manifest check because the archive is measured against the manifest's sizes
  // and digests, which mean nothing until the signature has been confirmed. Without an archive,
  // "ok" speaks for the manifest and signature alone.
  if (parsed->positional.size() == 3) {
    const Status archive = check_archive(parsed->positional[2], *manifest, *manifest_bytes, *signature);
    if (!archive) return report_failure(out, err, archive.error());
  }
  out << "ok\n";
  return kExitOk;
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return usage(err, "no command");
  const std::string& command = args[0];
  // Relies on the empty case having returned above, since subspan(1) needs at least one word.
  const auto rest = args.subspan(1);
  // The bare word "help" counts only as the command itself. After a command it may be a file name,
  // so "keygen help" makes a key file called "help", while "keygen --help" prints the help.
  const auto asks_help = [](std::string_view word) {
    return word == "--help" || word == "-h" || word == "help";
  };
  // "pack --help" too; only right after the command, since a later "--help" may be an --arg value.
  if (asks_help(command) || (!rest.empty() && rest[0] != "help" && asks_help(rest[0]))) {
    out << kUsage << kHelp;
    return kExitOk;
  }
  if (command == "--version") {
    out << "quillmoth-pack " << build::launcher_version() << "\n";
    return kExitOk;
  }
  if (command == "keygen") return run_keygen(rest, out, err);
  if (command == "pack") return run_pack(rest, out, err);
  if (command == "verify") return run_verify(rest, out, err);
  return usage(err, "unknown command " + command);
}

}  // namespace rz::pack
