#pragma once
// What an unpack made while the archive was still arriving left in its staging folder, for the
// unpack of the whole archive to take over instead of extracting those entries again.
#include <cstdint>
#include <string>
#include <vector>

namespace rz::package {

// One entry written in full: its data matched the manifest's size and SHA-256 and its local
// header's CRC-32, and the file is on the disk when the unpack was durable.
struct StreamedEntry {
  std::uint64_t local_header_offset = 0;
  std::string name;  // the manifest path, which is the entry's name
};

struct StreamedFiles {
  std::vector<StreamedEntry> entries;
  // False when the staging folder holds nothing to build on: an entry failed, a sync failed, or the
  // archive's bytes were started over. The whole-archive unpack then empties the folder first.
  bool usable = true;
};

}  // namespace rz::package
