#include "commands.hpp"

#include <algorithm>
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
constexpr std::string_view kReadFailure = "read";
constexpr std::string_view kWriteFailure = "write";
constexpr std::string_view kKeyFailure = "key";
constexpr std::string_view kSourceFailure = "source";

constexpr std::string_view kUsage =
    "usage:\n"
    "  quillmoth-pack keygen SECRET_KEY_FILE\n"
    "  quillmoth-pack pack --key SECRET_KEY_FILE --edition E --version V --min-launcher M --entry PATH\n"
    "                      [--arg A]... --health-port N --health-path /P SOURCE_DIR OUT_DIR\n"
    "  quillmoth-pack verify --public-key HEX [--editions A,B] MANIFEST_FILE SIGNATURE_FILE [ARCHIVE]\n";

int usage(std::ostream& err, std::string_view problem) {
  err << "quillmoth-pack: " << problem << "\n" << kUsage;
  return kExitUsage;
}

int failed(std::ostream& err, std::string_view problem) {
  err << "quillmoth-pack: " << problem << "\n";
  return kExitFailed;
}

// Options of the form "--name value" (repeatable ones collect every value) and positional words.
struct Parsed {
  std::map<std::string, std::vector<std::string>, std::less<>> options;
  std::vector<std::string> positional;

  std::optional<std::string> single(std::string_view name) const {
    const auto it = options.find(name);
    if (it == options.end() || it->second.size() != 1) return std::nullopt;
    return it->second.front();
  }
};

// Fails with the problem text on an unknown option, a missing value or a repeated single option.
Result<Parsed> parse_options(std::span<const std::string> args, std::span<const std::string_view> singles,
                             std::span<const std::string_view> repeatable) {
  Parsed parsed;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (!word.starts_with("--")) {
      parsed.positional.push_back(word);
      continue;
    }
    const bool is_single = std::find(singles.begin(), singles.end(), word) != singles.end();
    const bool is_repeatable = std::find(repeatable.begin(), repeatable.end(), word) != repeatable.end();
    if (!is_single && !is_repeatable) return fail(kUsageFailure, "unknown option " + word);
    if (i + 1 >= args.size()) return fail(kUsageFailure, "option " + word + " needs a value");
    auto& values = parsed.options[word];
    if (is_single && !values.empty()) return fail(kUsageFailure, "option " + word + " given twice");
    values.push_back(args[++i]);
  }
  return parsed;
}

Result<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(kReadFailure, "cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return fail(kReadFailure, "cannot read " + path.string());
  return std::move(text).str();
}

Status write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return fail(kWriteFailure, "cannot write " + path.string());
  return {};
}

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
  std::fill(text->begin(), text->end(), '\0');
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

Result<std::string> sha256_of_file(const fs::path& path, std::uint64_t& size) {
  auto digest = sha256_file(path);
  if (!digest) return fail(kReadFailure, "cannot read " + path.string());
  size = digest->bytes;
  return std::move(digest->sha256);
}

struct SourceFile {
  std::string path;  // package path, "/"-separated
  fs::path source;
  bool executable = false;
};

// Every regular file under `root`, sorted by package path in byte order. Directories only shape the
// paths; anything else (symbolic links, sockets, devices) is refused so that the package holds exactly
// what the folder shows.
Result<std::vector<SourceFile>> collect_files(const fs::path& root) {
  std::vector<SourceFile> files;
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  if (error) return fail(kReadFailure, "cannot list " + root.string() + ": " + error.message());
  for (; it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) return fail(kReadFailure, "cannot list " + root.string() + ": " + error.message());
    const fs::directory_entry& entry = *it;
    const fs::file_status status = entry.symlink_status();
    const std::string relative = entry.path().lexically_relative(root).generic_string();
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status))
      return fail(kSourceFailure, relative + ": not a regular file or directory");
    const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
    files.push_back(SourceFile{relative, entry.path(), executable});
  }
  if (error) return fail(kReadFailure, "cannot list " + root.string() + ": " + error.message());
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) {
    return std::string_view(a.path) < std::string_view(b.path);
  });
  return files;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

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
  if (!digest) return fail(package::kUnpack, digest.error().detail);
  if (size != manifest.archive.bytes) return fail(package::kZipSize, std::to_string(size) + " bytes");
  if (*digest != manifest.archive.sha256) return fail(package::kZipHash, *digest);
  const fs::path staging = fs::temp_directory_path() / fs_ops::random_dir_name(fs_ops::kStagingPrefix);
  std::error_code ec;
  if (!fs::create_directory(staging, ec) || ec)
    return fail(fs_ops::kInstallFailed, "cannot create " + staging.string());
  // The unpacked copy is removed at once, so it need not reach the disk.
  Status result = package::unpack_archive(archive, staging, manifest, manifest_bytes, signature_text,
                                          {.durable = false});
  fs_ops::remove_tree(staging);
  return result;
}

}  // namespace

int run_keygen(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (args.size() != 1 || args[0].starts_with("--")) return usage(err, "keygen takes one SECRET_KEY_FILE");
  const fs::path path = args[0];
  // "x": create the file, failing if it exists, so an existing key is never overwritten.
  std::FILE* file = std::fopen(path.c_str(), "wx");
  if (file == nullptr) {
    std::error_code exists_error;
    if (fs::exists(fs::symlink_status(path, exists_error))) {
      return failed(err, path.string() + " exists; not overwritten");
    }
    return failed(err, "cannot create " + path.string());
  }
  // Owner-only before any secret byte is written.
  std::error_code error;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
  if (error) {
    std::fclose(file);
    fs::remove(path, error);
    return failed(err, "cannot restrict " + path.string());
  }
  const package::SigningKey key = package::SigningKey::generate();
  std::string text = hex(key.seed()) + "\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  std::fill(text.begin(), text.end(), '\0');
  if (std::fclose(file) != 0 || !written) {
    fs::remove(path, error);
    return failed(err, "cannot write " + path.string());
  }
  out << hex(key.public_key()) << "\n";
  return kExitOk;
}

int run_pack(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  static constexpr std::string_view kSingles[] = {
      "--key", "--edition", "--version", "--min-launcher", "--entry", "--health-port", "--health-path"};
  static constexpr std::string_view kRepeatable[] = {"--arg"};
  const auto parsed = parse_options(args, kSingles, kRepeatable);
  if (!parsed) return usage(err, parsed.error().detail);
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
  auto sources = collect_files(source_dir);
  if (!sources) return failed(err, sources.error().detail);
  for (const SourceFile& file : *sources) {
    if (const auto rule = package::check_package_path(file.path); !rule) {
      return failed(err, file.path + ": " + rule.error().code);
    }
  }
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
  manifest.files.reserve(sources->size());
  for (const SourceFile& file : *sources) {
    std::uint64_t size = 0;
    auto digest = sha256_of_file(file.source, size);
    if (!digest) return failed(err, digest.error().detail);
    manifest.files.push_back({file.path, size, std::move(*digest)});
    manifest.archive.unpacked += size;
  }

  fs::create_directories(out_dir, error);
  if (error) return failed(err, "cannot create " + out_dir.string());
  const fs::path zip_path = out_dir / (name + ".zip");
  const fs::path partial = out_dir / (name + ".zip.partial");
  const fs::path manifest_path = out_dir / (name + ".manifest.json");
  const fs::path signature_path = out_dir / (name + ".manifest.sig");
  fs::remove(partial, error);
  {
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
  auto archive_digest = sha256_of_file(partial, archive_size);
  if (!archive_digest) return failed(err, archive_digest.error().detail);
  manifest.archive.bytes = archive_size;
  manifest.archive.sha256 = *archive_digest;

  const std::string manifest_bytes = package::manifest_json(manifest);
  const std::string signature = key->sign(package::kPackageSignatureHeader, manifest_bytes);
  // The launcher's own check on what was just made: it catches what the path rules alone cannot
  // (case collisions, a file that is also a folder, limits).
  const std::string_view own_edition[] = {edition};
  if (const auto verified =
          package::verify_manifest(key->public_key(), manifest_bytes, signature, own_edition);
      !verified) {
    fs::remove(partial, error);
    const std::string& detail = verified.error().detail;
    return failed(err, verified.error().code + (detail.empty() ? "" : ": " + detail));
  }
  fs::rename(partial, zip_path, error);
  if (error) return failed(err, "cannot write " + zip_path.string());
  if (auto written = write_file(manifest_path, manifest_bytes); !written)
    return failed(err, written.error().detail);
  if (auto written = write_file(signature_path, signature + "\n"); !written) {
    return failed(err, written.error().detail);
  }
  out << "wrote " << zip_path.string() << " (" << manifest.files.size() << " files, " << archive_size
      << " bytes), " << manifest_path.filename().string() << ", " << signature_path.filename().string()
      << "\n";
  return kExitOk;
}

int run_verify(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  static constexpr std::string_view kSingles[] = {"--public-key", "--editions"};
  const auto parsed = parse_options(args, kSingles, {});
  if (!parsed) return usage(err, parsed.error().detail);
  const auto key_hex = parsed->single("--public-key");
  if (!key_hex) return usage(err, "verify needs --public-key");
  const auto key = build::decode_public_key(*key_hex);
  if (!key) return usage(err, "--public-key must be 64 lower-case hex digits");
  if (parsed->positional.size() < 2 || parsed->positional.size() > 3) {
    return usage(err, "verify needs MANIFEST_FILE SIGNATURE_FILE [ARCHIVE]");
  }
  std::vector<std::string_view> editions;
  const auto edition_list = parsed->single("--editions");
  if (edition_list) {
    editions = split_editions(*edition_list);
  } else {
    editions.assign(build::editions().begin(), build::editions().end());
  }
  const auto manifest_bytes = read_file(parsed->positional[0]);
  if (!manifest_bytes) return usage(err, manifest_bytes.error().detail);
  const auto signature = read_file(parsed->positional[1]);
  if (!signature) return usage(err, signature.error().detail);

  const auto manifest = package::verify_manifest(*key, *manifest_bytes, *signature, editions);
  if (!manifest) {
    out << manifest.error().code << "\n";
    return kExitFailed;
  }
  if (parsed->positional.size() == 3) {
    const Status archive = check_archive(parsed->positional[2], *manifest, *manifest_bytes, *signature);
    if (!archive) {
      out << archive.error().code << "\n";
      return kExitFailed;
    }
  }
  out << "ok\n";
  return kExitOk;
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return usage(err, "no command");
  const std::string& command = args[0];
  const auto rest = args.subspan(1);
  if (command == "keygen") return run_keygen(rest, out, err);
  if (command == "pack") return run_pack(rest, out, err);
  if (command == "verify") return run_verify(rest, out, err);
  return usage(err, "unknown command " + command);
}

}  // namespace rz::pack
