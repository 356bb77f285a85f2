#pragma once
// The files already on this machine that a new version may reuse: every installed version directory
// whose own manifest and signature still verify with the package key lends the files it lists,
// found by their SHA-256 and size. Staging (.new-) and retired (.old-) directories are not scanned,
// and nor are symbolic links or plain files in the versions directory.
//
// A donor file is only a candidate: its manifest says what it held when it was installed, so the
// copy that reuses it hashes it again and falls back to fetching the entry when the bytes differ.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/build_config.hpp"
#include "base/digest.hpp"

namespace rz::small_update {

class DonorIndex {
 public:
  // Scans `versions_dir`. `known_editions` are the labels verify_manifest accepts (the build's list
  // when empty). Unreadable or unverifiable directories are skipped, never an error.
  static DonorIndex scan(const std::filesystem::path& versions_dir, const build::PublicKey& package_key,
                         std::span<const std::string_view> known_editions = {});

  // How many version directories lent files.
  std::size_t donor_count() const { return donors_; }

  // A donor file said to hold `bytes` bytes with this digest, that is there now as a regular file
  // of that size, reached through real folders only; empty when there is none.
  std::filesystem::path find(const Sha256Digest& sha256, std::uint64_t bytes) const;

 private:
  struct Candidate {
    std::filesystem::path dir;  // the donor version directory
    std::string path;           // the package path inside it
  };
  std::unordered_map<std::string, std::vector<Candidate>> by_content_;
  std::size_t donors_ = 0;
};

}  // namespace rz::small_update
