/*
 * build_package drives the rest: make_tree writes the files, pack_tree zips and hashes them and
 * signs the manifest, and the loose tree is then deleted. The returned Built carries the paths of
 * the three files left in the work folder, along with the counts gathered on the way. Order
 * matters, because the manifest records the finished archive's size and digest, and the signature
 * covers the finished manifest text.
 */
#pragma once
// Test packages for the benchmarks: a tree of files like a Python app (text that compresses and
// binary that does not, sizes over three orders of magnitude), zipped with Info-ZIP's zip, with a
// signed manifest listing every file.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/digest.hpp"
#include "package/manifest.hpp"
#include "package/signature.hpp"

namespace rz::bench {

namespace fs = std::filesystem;

// Single quotes make the shell take spaces and `$` literally; the path itself must contain no
// single quote.
inline std::string quote(const fs::path& p) { return "'" + p.string() + "'"; }

struct Built {
  fs::path zip;
  fs::path manifest;
  fs::path signature;
  std::uint64_t zip_bytes = 0;
  std::uint64_t unpacked = 0;
  std::size_t files = 0;
};

// A tree of `files` files holding `total` bytes: sizes spread over three orders of magnitude, half
// of them text that compresses, half random bytes that do not (like a Python app with its native
// libraries), in a few levels of folders.
inline void make_tree(const fs::path& tree, std::size_t files, std::uint64_t total, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::exponential_distribution<double> spread(1.0);
  std::vector<double> weights(files);
  double sum = 0;
  // The draw is never negative, so the smallest weight is 1; a draw of 4.6 gives exp(6.9), about
  // 1000.
  for (double& w : weights) sum += (w = std::exp(3.0 * spread(rng) / 2.0));
  static const char* kWords[] = {"import", "def",   "return", "self", "data",  "value", "for",  "in", "if",
                                 "else",   "class", "None",   "True", "print", "json",  "path", "os", "name"};
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < files; ++i) {
    // Rounds down, so the tree can fall short of `total` by under a byte per file: weights 1 and 3
    // with total 10 give 2 and 7 bytes.
    const auto size = static_cast<std::uint64_t>(weights[i] / sum * static_cast<double>(total));
    const bool text = i % 2 == 0;
    // File 40 becomes pkg5/mod9/file40.py; the index in the name keeps files that share a folder
    // apart.
    const fs::path path = tree / ("pkg" + std::to_string(i % 7)) / ("mod" + std::to_string(i % 31)) /
                          ("file" + std::to_string(i) + (text ? ".py" : ".bin"));
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::uint64_t left = size;
    while (left > 0) {
      std::size_t n = 0;
      if (text) {
        // The longest word plus its separator is 7 bytes, so stopping 16 short of the end keeps
        // the last word inside the block.
        while (n < block.size() - 16) {
          const char* w = kWords[rng() % std::size(kWords)];
          while (*w != 0) block[n++] = *w++;
          block[n++] = (rng() % 9 == 0) ? '\n' : ' ';
        }
      } else {
        for (; n + 8 <= block.size(); n += 8) {
          const std::uint64_t r = rng();
          std::memcpy(block.data() + n, &r, 8);
        }
      }
      // A whole block is generated even for a tiny file; only the part still needed is written.
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, n));
      out.write(block.data(), static_cast<std::streamsize>(take));
      left -= take;
    }
  }
}

// A file that cannot be hashed yields an empty digest and size 0, not an exception.
inline std::string sha_of(const fs::path& path, std::uint64_t& size) {
  const auto digest = sha256_file(path);
  size = digest ? digest->bytes : 0;
  return digest ? digest->sha256 : std::string();
}

// Zips `tree` (kept) into work/<label>.zip and writes its signed manifest beside it.
inline Built pack_tree(const fs::path& tree, const fs::path& work, const std::string& label,
                       const package::SigningKey& key, const std::string& version, int zip_level) {
  Built b;
  b.zip = work / (label + ".zip");
  // zip adds to an archive that already exists, so entries from an earlier run would otherwise
  // survive.
  fs::remove(b.zip);
  // Changing into the tree makes entry names relative to it, matching the manifest's paths. It
  // also means `work` must be absolute, or the archive path would resolve inside the tree.
  const std::string cmd =
      "cd " + quote(tree) + " && zip -q -r -D -" + std::to_string(zip_level) + " " + quote(b.zip) + " .";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("zip failed");

  std::vector<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    if (e.is_regular_file()) paths.push_back(fs::relative(e.path(), tree).generic_string());
  }
  // Directory iteration order is unspecified; sorting fixes the list order and which file becomes
  // the manifest's entry. The tree must hold at least one file for `paths.front()`.
  std::sort(paths.begin(), paths.end());
  std::string list;
  for (const std::string& p : paths) {
    std::uint64_t size = 0;
    const std::string digest = sha_of(tree / p, size);
    b.unpacked += size;
    if (!list.empty()) list += ",";
    // Paths go into the JSON unescaped, so they must contain no quotes or backslashes.
    list += "{\"path\":\"" + p + "\",\"bytes\":" + std::to_string(size) + ",\"sha256\":\"" + digest + "\"}";
  }
  b.files = paths.size();
  const std::string zip_digest = sha_of(b.zip, b.zip_bytes);
  const std::string manifest =
      "{\"v\":1,\"product\":\"quillmoth\",\"edition\":\"workspace\",\"version\":\"" + version +
      "\",\"minLauncher\":\"1.0.0\",\"entry\":{\"file\":\"" + paths.front() +
      "\",\"args\":[]},\"health\":{\"port\":8765,\"path\":\"/health\"},\"archive\":{\"bytes\":" +
      std::to_string(b.zip_bytes) + ",\"sha256\":\"" + zip_digest +
      "\",\"unpacked\":" + std::to_string(b.unpacked) + "},\"files\":[" + list + "]}";
  b.manifest = work / (label + ".manifest.json");
  b.signature = work / (label + ".manifest.sig");
  std::ofstream(b.manifest, std::ios::binary) << manifest;
  // Signs the same string that was written; binary mode keeps the file's bytes identical to it.
  std::ofstream(b.signature, std::ios::binary) << key.sign(package::kPackageSignatureHeader, manifest);
  return b;
}

inline Built build_package(const fs::path& work, const std::string& label, std::size_t files, std::uint64_t total,
                    const package::SigningKey& key, const std::string& version, int zip_level) {
  const fs::path tree = work / (label + "-tree");
  // Seeding from the arguments gives equal requests the same tree contents.
  make_tree(tree, files, total, static_cast<unsigned>(files + total));
  Built b = pack_tree(tree, work, label, key, version, zip_level);
  fs::remove_all(tree);
  return b;
}

}  // namespace rz::bench
