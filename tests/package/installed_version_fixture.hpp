#pragma once
// An installed version directory as the installer leaves it: the files, and beside them the signed
// manifest that lists them (".rz-manifest.json", ".rz-manifest.sig"), signed with the test key.
#include <filesystem>
#include <map>
#include <string>

#include "base/digest.hpp"
#include "fs_ops/install_dir.hpp"
#include "package/manifest_fixture.hpp"
#include "package/path_rules.hpp"
#include "support/files.hpp"

namespace rz::test {

// Writes `files` (path -> content; the first in byte order is the entry) under `versions_dir` /
// "workspace-<version>" with their signed manifest; returns the version directory.
inline std::filesystem::path write_installed_version(const std::filesystem::path& versions_dir,
                                                     const std::string& version,
                                                     const std::map<std::string, std::string>& files) {
  package::Manifest m = sample_manifest();
  m.version = version;
  m.files.clear();
  m.archive.unpacked = 0;
  const std::filesystem::path dir = versions_dir / ("workspace-" + version);
  for (const auto& [path, content] : files) {
    m.files.push_back({path, content.size(), sha256_digest(content)});
    m.archive.unpacked += content.size();
    write_file(dir / path, content);
  }
  m.entry = {m.files.front().path, {}};
  const std::string bytes = package::manifest_json(m);
  write_file(dir / rz::fs_ops::kManifestFile, bytes);
  write_file(dir / rz::fs_ops::kSignatureFile, sign_manifest(bytes));
  return dir;
}

}  // namespace rz::test
