#pragma once
// A signed package for pipeline tests: files -> ZIP bytes -> manifest JSON -> signature, plus a
// loopback HTTPS service that serves the archive at /api/pc-package-file with faults on demand.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/data_dir.hpp"
#include "base/digest.hpp"
#include "package/archive_fixture.hpp"
#include "package/signature.hpp"
#include "store/package_files.hpp"
#include "support/https_server.hpp"

namespace rz::test {

struct Package {
  std::vector<ZipItem> items;
  std::string zip;
  std::string manifest;
  std::string signature;
  store::PackageOffer offer;
  std::string name;  // the version name
};

inline std::string manifest_json(const std::string& version, const std::vector<ZipItem>& items,
                                 const std::string& zip) {
  std::vector<const ZipItem*> sorted;
  for (const ZipItem& item : items) {
    if (!item.name.empty() && item.name.back() != '/') sorted.push_back(&item);
  }
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  sorted.erase(std::unique(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name == b->name; }),
               sorted.end());
  std::uint64_t unpacked = 0;
  std::string files;
  for (const ZipItem* item : sorted) {
    if (!files.empty()) files += ",";
    files += "{\"path\":\"" + item->name + "\",\"bytes\":" + std::to_string(item->data.size()) +
             ",\"sha256\":\"" + sha256_hex(item->data) + "\"}";
    unpacked += item->data.size();
  }
  return "{\"v\":1,\"product\":\"quillmoth\",\"edition\":\"workspace\",\"version\":\"" + version +
         "\",\"minLauncher\":\"1.0.0\",\"entry\":{\"file\":\"" + sorted.front()->name +
         "\",\"args\":[]},\"health\":{\"port\":8765,\"path\":\"/health\"},\"archive\":{\"bytes\":" +
         std::to_string(zip.size()) + ",\"sha256\":\"" + sha256_hex(zip) +
         "\",\"unpacked\":" + std::to_string(unpacked) + "},\"files\":[" + files + "]}\n";
}

// The manifest lists the regular-file entries of `items` (each name once); the archive holds
// `items` exactly, so a test can add hostile entries that the manifest does not know.
inline Package make_package(const package::SigningKey& key, const std::string& version,
                            std::vector<ZipItem> items) {
  Package p;
  p.items = std::move(items);
  p.zip = build_zip(p.items);
  p.manifest = manifest_json(version, p.items, p.zip);
  p.signature = key.sign(package::kPackageSignatureHeader, p.manifest);
  p.offer = {"workspace", version, p.manifest, p.signature};
  p.name = "workspace-" + version;
  return p;
}

// What the package-file endpoint does with one request. `offset` is the Range start asked for (0
// without a Range header).
struct FileAnswer {
  int status = 200;
  std::string body;
  // Cut the connection after this many body bytes (the head announces the whole body).
  std::optional<std::size_t> cut_after{};
};

// Serves `archive` honouring "bytes=N-" with 206 and the tail.
inline FileAnswer honour_range(const std::string& archive, std::size_t offset) {
  if (offset == 0) return {200, archive};
  return {206, archive.substr(std::min(offset, archive.size()))};
}

// The package-file endpoint on a raw TLS server, so that every answer is exactly what the script
// says: no automatic Range handling, and connections that can be cut in the middle of a body.
class PackageService {
 public:
  using Script = std::function<FileAnswer(std::size_t request_index, std::size_t offset)>;

  explicit PackageService(Script script)
      : script_(std::move(script)),
        server_([this](const RawRequest& req, RawConnection& conn) { serve(req, conn); }) {}

  std::string origin() const { return server_.origin(); }
  const std::filesystem::path& ca_file() const { return TestPki::shared().ca_file(); }
  std::vector<RawRequest> requests() const { return server_.requests(); }
  std::size_t request_count() const { return server_.requests().size(); }

 private:
  void serve(const RawRequest& req, RawConnection& conn) {
    std::size_t offset = 0;
    const std::string range = req.header("Range");
    if (range.rfind("bytes=", 0) == 0) offset = std::stoull(range.substr(6));
    const FileAnswer answer =
        req.path == "/api/pc-package-file" ? script_(index_++, offset) : FileAnswer{404, ""};
    server_.set_abort_connections(answer.cut_after.has_value());
    conn.write(raw_head(answer.status, {{"Content-Type", "application/octet-stream"}},
                        static_cast<long long>(answer.body.size())));
    conn.write(std::string_view(answer.body).substr(0, answer.cut_after.value_or(answer.body.size())));
  }

  Script script_;
  std::atomic<std::size_t> index_{0};
  RawHttpsServer server_;
};

}  // namespace rz::test
