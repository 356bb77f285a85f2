#include "package/manifest.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/strict_json.hpp"
#include "base/thread_body.hpp"
#include "base/thread_slots.hpp"
#include "base/unicode.hpp"
#include "package/path_rules.hpp"
#include "package/signature.hpp"
#include "package/version.hpp"
#include "platform/cpu.hpp"
#include "platform/large_pages.hpp"

namespace rz::package {
namespace {

// The per-path rules run on several threads once each thread gets at least this many paths.
constexpr std::size_t kPathsPerThread = 4096;
constexpr unsigned kMaxPathThreads = 8;
// Below this size the signature is checked before the parse: a thread would cost more than it saves.
constexpr std::size_t kParallelSignatureBytes = std::size_t{256} * 1024;

constexpr std::string_view kProductName = "quillmoth";

bool is_digest(std::string_view text) { return is_lower_hex(text, 64); }

// Folded (fully lower-cased) paths, compared without copies. Folding a path of ASCII characters only
// lowers its letters, so such a path stays where it is, in its record, and its letters are lowered
// as it is hashed and compared; only a path with other characters has its folded text kept apart
// (lowering ASCII letters again leaves that text as it is). A directory path is a prefix of a file
// path's slice.
struct Slice {
  const char* data = nullptr;
  std::uint32_t hash = 0;
  // Zero marks an empty table slot, and a path that could not be folded (no folded path or
  // directory is empty, so neither is mistaken for a real one).
  std::uint32_t length = 0;
};

// Up to 8 bytes of text as one word (zeros after the text), ASCII letters lowered; other bytes,
// those of multi-byte characters too, stay as they are.
std::uint64_t lowered_word(const char* text, std::size_t size) {
  std::uint64_t word = 0;
  std::memcpy(&word, text, std::min<std::size_t>(size, 8));
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  const std::uint64_t low7 = word & (0x7F * kOnes);
  // Per byte: the top bit set when the byte is below 0x80, at least 'A' and at most 'Z'.
  const std::uint64_t upper =
      ~word & (low7 + (0x80 - 'A') * kOnes) & ~(low7 + (0x7F - 'Z') * kOnes) & (0x80 * kOnes);
  return word | (upper >> 2);  // 0x80 >> 2 is the case bit, 0x20
}

std::uint32_t hash_of(std::string_view text) {
  std::uint64_t hash = 0x9E3779B97F4A7C15ULL ^ text.size();
  for (std::size_t at = 0; at < text.size(); at += 8) {
    hash = (hash ^ lowered_word(text.data() + at, text.size() - at)) * 0xFF51AFD7ED558CCDULL;
    hash ^= hash >> 32;
  }
  return static_cast<std::uint32_t>(hash);
}

Slice slice_of(std::string_view text) {
  return Slice{text.data(), hash_of(text), static_cast<std::uint32_t>(text.size())};
}

// The first `size` bytes of two texts, ASCII letters lowered, are the same.
bool same_text(const char* a, const char* b, std::size_t size) {
  for (std::size_t at = 0; at < size; at += 8) {
    if (lowered_word(a + at, size - at) != lowered_word(b + at, size - at)) return false;
  }
  return true;
}

bool same(const Slice& a, const Slice& b) {
  return a.hash == b.hash && a.length == b.length && same_text(a.data, b.data, a.length);
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string lowered(const Slice& slice) {
  std::string text(slice.data, slice.length);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// True when `file`'s folded folder (its text up to its last '/') is `previous`'s too.
bool same_folder(const Slice& previous, const Slice& file) {
  const std::size_t last = std::string_view(file.data, file.length).rfind('/');
  return last != std::string_view::npos && previous.length > last && previous.data[last] == '/' &&
         same_text(previous.data, file.data, last);
}

// `path` folded; a folded text of its own goes into `texts` (a deque: its texts never move).
// Length 0 when the path cannot be folded (not reached: paths passed the UTF-8 checks).
Slice fold(std::string_view path, std::deque<std::string>& texts) {
  if (is_ascii(path)) return slice_of(path);
  auto folded = unicode::to_lower_full(path);
  if (!folded) return Slice{};
  return slice_of(texts.emplace_back(std::move(*folded)));
}

// An open-addressing hash table of slices; adding one costs no allocation of its own.
struct SliceTable {
  std::vector<Slice> slots;
  std::size_t used = 0;

  explicit SliceTable(std::size_t expected) {
    std::size_t capacity = 16;
    while (capacity < expected * 2) capacity <<= 1;
    slots.reserve(capacity);
    platform::prefer_large_pages(slots.data(), capacity * sizeof(Slice));
    slots.assign(capacity, Slice{});
  }

  const Slice& slot_for(const Slice& key) const { return slots[key.hash & (slots.size() - 1)]; }

  bool contains(const Slice& key) const {
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = key.hash & mask; slots[i].length != 0; i = (i + 1) & mask) {
      if (same(slots[i], key)) return true;
    }
    return false;
  }

  // False when an equal slice is present already.
  bool insert(const Slice& key) {
    // Directories can outnumber files (deep paths): keep the load at most one half.
    if ((used + 1) * 2 > slots.size()) grow();
    const std::size_t mask = slots.size() - 1;
    std::size_t i = key.hash & mask;
    for (; slots[i].length != 0; i = (i + 1) & mask) {
      if (same(slots[i], key)) return false;
    }
    slots[i] = key;
    ++used;
    return true;
  }

  void grow() {
    std::vector<Slice> old = std::move(slots);
    slots.assign(old.size() * 2, Slice{});
    const std::size_t mask = slots.size() - 1;
    for (const Slice& slice : old) {
      if (slice.length == 0) continue;
      std::size_t i = slice.hash & mask;
      while (slots[i].length != 0) i = (i + 1) & mask;
      slots[i] = slice;
    }
  }
};

// One share of the comparisons between entries: the folded file and directory paths whose hash falls
// in this share (equal texts have equal hashes, so every comparison is made inside one share). Each
// share reads every entry in order and keeps only its own, so the shares run side by side.
class FoldShare {
 public:
  FoldShare(unsigned share, unsigned shares, std::size_t file_count)
      : share_(share), shares_(shares), files_(file_count / shares), dirs_(file_count / shares / 8) {}

  // Adds the entries' folded paths with their directories (those of the entries marked in
  // `new_folder`: an entry in the folder of the one before it adds none, that one's went in with
  // it). The first entry whose folded path is one of this share's earlier entries' (or that cannot
  // be folded), if any: the share stops there.
  std::optional<std::size_t> add(const std::vector<Slice>& folded,
                                 const std::vector<std::uint8_t>& new_folder) {
    // A file's slot is asked for a few entries ahead of its insertion: the table is far larger than
    // the caches, and waiting for it was most of the cost of adding a path.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < std::min(kAhead, folded.size()); ++i) prefetch(folded[i]);
    for (std::size_t index = 0; index < folded.size(); ++index) {
      if (index + kAhead < folded.size()) prefetch(folded[index + kAhead]);
      const Slice& file = folded[index];
      if (file.length == 0) return index;
      if (mine(file) && !files_.insert(file)) return index;
      if (new_folder[index] == 0) continue;
      const std::string_view text(file.data, file.length);
      const std::size_t last = text.rfind('/');
      // The proper prefixes of whole components, longest first ("a/b/c" gives "a/b", then "a"). The
      // first one of this share already present ends the walk: its own prefixes went in with it.
      for (std::size_t end = last; end != std::string_view::npos && end > 0; end = text.rfind('/', end - 1)) {
        const Slice dir = slice_of(text.substr(0, end));
        if (mine(dir) && !dirs_.insert(dir)) break;
      }
    }
    return std::nullopt;
  }

  // The least (in byte order) of this share's folded file paths that are also folded directory
  // paths, if any.
  std::optional<std::string> file_that_is_dir() const {
    std::optional<std::string> least;
    for (const Slice& slice : files_.slots) {
      if (slice.length == 0 || !dirs_.contains(slice)) continue;
      std::string both = lowered(slice);
      if (!least || both < *least) least = std::move(both);
    }
    return least;
  }

 private:
  // The shares split the hashes' range by their upper bits; the tables index by the lower ones.
  bool mine(const Slice& slice) const {
    return shares_ == 1 || static_cast<unsigned>((std::uint64_t{slice.hash} * shares_) >> 32) == share_;
  }

  void prefetch(const Slice& slice) const {
    if (mine(slice)) __builtin_prefetch(&files_.slot_for(slice));
  }

  unsigned share_;
  unsigned shares_;
  SliceTable files_;
  SliceTable dirs_;
};

// The earliest entry that breaks its own rules, and how.
struct EntryFinding {
  std::size_t index = 0;
  Failure failure;
};

// What is learnt of the files entries one by one as they are read.
struct EntryFacts {
  // The first entry whose digest text is not 64 lower-case hex digits (its record holds no digest);
  // that fault is the manifest's own and comes in its place among the checks of the list.
  std::optional<std::size_t> bad_digest;
  // Set when the entries were read in parts: each part also checked its entries' path rules, and
  // folded their paths, as it read them, up to its first entry that breaks the rules.
  bool checked = false;
  std::optional<EntryFinding> bad_path;  // the earliest such entry
  std::vector<Slice> folded;             // one per entry; those before bad_path are all set
  // Per entry: 1 unless its folded folder is the entry before's (also 1 where not known).
  std::vector<std::uint8_t> new_folder;
  std::vector<std::deque<std::string>> texts;  // the folded texts of their own, one list per part
};

// One entry on its own (its digest was checked as it was read): its path's rules and, when they
// hold, its folded path and its folder mark into `facts` (sized for the entries); the mark is made
// against the entry before it when `after_previous` (that entry's facts are in already). A folded
// text of its own goes into `texts`.
Status take_entry(const std::vector<FileSpec>& files, std::size_t index, bool after_previous,
                  EntryFacts& facts, std::deque<std::string>& texts) {
  const FileSpec& file = files[index];
  if (auto rule = check_package_path(file.path); !rule) return fail(rule.error().code, file.path);
  facts.folded[index] = fold(file.path, texts);
  facts.new_folder[index] =
      after_previous && same_folder(facts.folded[index - 1], facts.folded[index]) ? 0 : 1;
  return {};
}

// Threads for work over the entries: one per kPathsPerThread entries, as many as may run.
unsigned entry_threads(std::size_t count) {
  return static_cast<unsigned>(std::min<std::size_t>(std::min(platform::usable_cpu_count(), kMaxPathThreads),
                                                     std::max<std::size_t>(1, count / kPathsPerThread)));
}

// Reads the manifest document straight into the records in one pass. Every object has a fixed set of
// members; the value that follows a key is checked against that member's type on arrival.
class ManifestReader final : public json::StrictEvents, public json::ArrayParts {
 public:
  explicit ManifestReader(Manifest& out) : out_(out) {}
  // A reader of the files entries from out.files[first] on, for one part of the files array (whose
  // records are in place already).
  ManifestReader(Manifest& out, std::size_t first, EntryFacts& facts, std::deque<std::string>& texts)
      : out_(out),
        in_part_(true),
        first_file_(first),
        next_file_(first),
        part_facts_(&facts),
        part_texts_(&texts) {
    stack_.push_back(Frame{true, Object::kManifest, Array::kFiles});
  }

  // Where the refusal happened, for the failure detail.
  const std::string& problem() const { return problem_; }
  // What was learnt of the entries, once the document has been read.
  EntryFacts take_facts() {
    facts_.bad_digest = first_bad_digest_;
    return std::move(facts_);
  }

  bool on_null() override { return refuse("unexpected null"); }
  bool on_bool(bool) override { return refuse("unexpected boolean"); }
  bool on_negative(std::int64_t) override { return refuse("negative number"); }
  bool on_other_number() override { return refuse("number is not an integer in range"); }

  bool on_unsigned(std::uint64_t value) override {
    switch (take_pending()) {
      case Member::kV:
        if (value > std::numeric_limits<std::uint32_t>::max()) return refuse("v out of range");
        out_.v = static_cast<std::uint32_t>(value);
        return true;
      case Member::kHealthPort:
        if (value > std::numeric_limits<std::uint16_t>::max()) return refuse("health.port out of range");
        out_.health.port = static_cast<std::uint16_t>(value);
        return true;
      case Member::kArchiveBytes:
        out_.archive.bytes = value;
        return true;
      case Member::kArchiveUnpacked:
        out_.archive.unpacked = value;
        return true;
      case Member::kFileBytes:
        file().bytes = value;
        return true;
      default:
        return refuse("unexpected integer");
    }
  }

  // Strings are copied rather than moved: a copy has its exact size, and the parser's buffer keeps
  // its capacity for the next string instead of growing again from nothing.
  bool on_string(std::string& value) override {
    if (in_array(Array::kArgs)) {
      out_.entry.args.push_back(value);
      return true;
    }
    switch (take_pending()) {
      case Member::kProduct:
        out_.product = value;
        return true;
      case Member::kEdition:
        out_.edition = value;
        return true;
      case Member::kVersion:
        out_.version = value;
        return true;
      case Member::kMinLauncher:
        out_.min_launcher = value;
        return true;
      case Member::kEntryFile:
        out_.entry.file = value;
        return true;
      case Member::kHealthPath:
        out_.health.path = value;
        return true;
      case Member::kArchiveSha256:
        out_.archive.sha256 = value;
        return true;
      case Member::kFilePath:
        file().path = value;
        return true;
      case Member::kFileSha256:
        if (!decode_lower_hex(value, file().sha256) && !first_bad_digest_) first_bad_digest_ = file_;
        return true;
      default:
        return refuse("unexpected string");
    }
  }

  bool on_start_object() override {
    if (stack_.empty()) {
      if (done_) return refuse("second document");
      return open(Object::kManifest);
    }
    if (in_array(Array::kFiles)) {
      if (in_part_) {
        file_ = next_file_++;
      } else {
        file_ = out_.files.size();
        out_.files.emplace_back();
      }
      return open(Object::kFile);
    }
    switch (take_pending()) {
      case Member::kEntry:
        return open(Object::kEntry);
      case Member::kHealth:
        return open(Object::kHealth);
      case Member::kArchive:
        return open(Object::kArchive);
      default:
        return refuse("unexpected object");
    }
  }

  bool on_key(std::string& key) override {
    if (stack_.empty() || stack_.back().is_array) return refuse("key outside an object");
    const Object object = stack_.back().object;
    const int index = fields(object).take(key);
    if (index < 0) return refuse("unknown or repeated key \"" + key + "\"");
    pending_ = member_of(object, index);
    return true;
  }

  bool on_end_object() override {
    const Object object = stack_.back().object;
    if (!fields(object).complete()) return refuse("missing key in " + std::string(object_name(object)));
    stack_.pop_back();
    if (object == Object::kFile && in_part_ && !bad_path_) {
      if (auto taken = take_entry(out_.files, file_, file_ > first_file_, *part_facts_, *part_texts_); !taken)
        bad_path_ = EntryFinding{file_, std::move(taken.error())};
    }
    if (stack_.empty()) done_ = true;
    return true;
  }

  bool on_start_array() override {
    switch (take_pending()) {
      case Member::kEntryArgs:
        stack_.push_back(Frame{true, Object::kManifest, Array::kArgs});
        return true;
      case Member::kFiles:
        stack_.push_back(Frame{true, Object::kManifest, Array::kFiles});
        return true;
      default:
        return refuse("unexpected array");
    }
  }

  bool on_end_array() override {
    stack_.pop_back();
    return true;
  }

  // The files array's records are made at its start, when the parser tells its length: growing
  // the list instead would copy them several times over. A long one is read in parts. Other arrays,
  // and a files array longer than a manifest may list (its records would be made for nothing), come
  // the ordinary way.
  json::ArraySplit split_array(std::size_t elements) override {
    if (stack_.empty() || stack_.back().is_array || pending_ != Member::kFiles ||
        elements > kMaxManifestFiles) {
      return {};
    }
    out_.files.reserve(elements);
    platform::prefer_large_pages(out_.files.data(), elements * sizeof(FileSpec));
    const unsigned count = entry_threads(elements);
    if (count < 2) return {};
    take_pending();
    out_.files.resize(elements);
    facts_.checked = true;
    facts_.folded.resize(elements);
    facts_.new_folder.resize(elements);
    facts_.texts.resize(count);
    parts_.resize(count);
    return {this, count};
  }

  // Each part's reader is made on its own thread, in its own slot.
  json::StrictEvents& part(unsigned part, std::size_t first) override {
    parts_[part] = std::make_unique<ManifestReader>(out_, first, facts_, facts_.texts[part]);
    return *parts_[part];
  }

  // The parts in order: the first refusal among them is the one a single reader would have made,
  // and a digest fault found before it is kept as a single reader keeps it.
  bool on_parts_end() override {
    for (const auto& part : parts_) {
      if (!first_bad_digest_) first_bad_digest_ = part->first_bad_digest_;
      if (!facts_.bad_path) facts_.bad_path = std::move(part->bad_path_);
      if (part->refused_) return refuse(part->problem_);
    }
    parts_.clear();
    return true;
  }

 private:
  enum class Object { kManifest, kEntry, kHealth, kArchive, kFile };
  enum class Array { kNone, kArgs, kFiles };
  enum class Member {
    kNone,
    kV,
    kProduct,
    kEdition,
    kVersion,
    kMinLauncher,
    kEntry,
    kHealth,
    kArchive,
    kFiles,
    kEntryFile,
    kEntryArgs,
    kHealthPort,
    kHealthPath,
    kArchiveBytes,
    kArchiveSha256,
    kArchiveUnpacked,
    kFilePath,
    kFileBytes,
    kFileSha256,
  };

  struct Frame {
    bool is_array = false;
    Object object = Object::kManifest;
    Array array = Array::kNone;
  };

  static Member member_of(Object object, int index) {
    static constexpr Member kManifest[] = {Member::kV,       Member::kProduct,     Member::kEdition,
                                           Member::kVersion, Member::kMinLauncher, Member::kEntry,
                                           Member::kHealth,  Member::kArchive,     Member::kFiles};
    static constexpr Member kEntry[] = {Member::kEntryFile, Member::kEntryArgs};
    static constexpr Member kHealth[] = {Member::kHealthPort, Member::kHealthPath};
    static constexpr Member kArchive[] = {Member::kArchiveBytes, Member::kArchiveSha256,
                                          Member::kArchiveUnpacked};
    static constexpr Member kFile[] = {Member::kFilePath, Member::kFileBytes, Member::kFileSha256};
    switch (object) {
      case Object::kManifest:
        return kManifest[index];
      case Object::kEntry:
        return kEntry[index];
      case Object::kHealth:
        return kHealth[index];
      case Object::kArchive:
        return kArchive[index];
      case Object::kFile:
        return kFile[index];
    }
    return Member::kNone;
  }

  static std::string_view object_name(Object object) {
    switch (object) {
      case Object::kManifest:
        return "manifest";
      case Object::kEntry:
        return "entry";
      case Object::kHealth:
        return "health";
      case Object::kArchive:
        return "archive";
      case Object::kFile:
        return "files entry";
    }
    return "object";
  }

  json::FieldSet& fields(Object object) {
    switch (object) {
      case Object::kManifest:
        return manifest_fields_;
      case Object::kEntry:
        return entry_fields_;
      case Object::kHealth:
        return health_fields_;
      case Object::kArchive:
        return archive_fields_;
      case Object::kFile:
        return file_fields_;
    }
    return manifest_fields_;
  }

  bool open(Object object) {
    // Each nested object occurs once, except files entries, which reuse their field set.
    if (object == Object::kFile) file_fields_.reset();
    stack_.push_back(Frame{false, object, Array::kNone});
    return true;
  }

  bool in_array(Array array) const {
    return !stack_.empty() && stack_.back().is_array && stack_.back().array == array;
  }

  // The member whose value comes next; values inside arrays have none.
  Member take_pending() {
    if (stack_.empty() || stack_.back().is_array) return Member::kNone;
    const Member member = pending_;
    pending_ = Member::kNone;
    return member;
  }

  bool refuse(std::string problem) {
    problem_ = std::move(problem);
    refused_ = true;
    return false;
  }

  FileSpec& file() { return out_.files[file_]; }

  Manifest& out_;
  const bool in_part_ = false;
  // The files entry being read; in a part, its first entry and the next one.
  std::size_t file_ = 0;
  const std::size_t first_file_ = 0;
  std::size_t next_file_ = 0;
  // The readers of the files array's parts while it is read in parts.
  std::vector<std::unique_ptr<ManifestReader>> parts_;
  EntryFacts facts_;
  // A part's: where its entries' facts go, and its first entry that breaks the path rules.
  EntryFacts* part_facts_ = nullptr;
  std::deque<std::string>* part_texts_ = nullptr;
  std::optional<EntryFinding> bad_path_;
  std::vector<Frame> stack_;
  Member pending_ = Member::kNone;
  bool done_ = false;
  std::string problem_;
  bool refused_ = false;
  std::optional<std::size_t> first_bad_digest_;
  json::FieldSet manifest_fields_{"v",     "product", "edition", "version", "minLauncher",
                                  "entry", "health",  "archive", "files"};
  json::FieldSet entry_fields_{"file", "args"};
  json::FieldSet health_fields_{"port", "path"};
  json::FieldSet archive_fields_{"bytes", "sha256", "unpacked"};
  json::FieldSet file_fields_{"path", "bytes", "sha256"};
};

// `padded` is null or holds `bytes` itself, which the parser then reads in place.
Status read_manifest(std::string_view bytes, const PaddedText* padded, Manifest& out, EntryFacts& facts) {
  ManifestReader reader(out);
  const auto parsed =
      padded != nullptr ? json::parse_strict(*padded, reader) : json::parse_strict(bytes, reader);
  if (!parsed) {
    return fail(kManifestJson, reader.problem().empty() ? "syntax error" : reader.problem());
  }
  facts = reader.take_facts();
  return {};
}

// Each entry on its own: its path's rules (the earliest entry that breaks them), and its folded
// path and folder mark into `facts` (sized for the entries, with a list of texts per thread).
// Entries are taken in blocks in ascending order, and entries past a known failure are skipped: the
// finding is the one a single pass in order gives.
std::optional<EntryFinding> check_each_entry(const std::vector<FileSpec>& files, unsigned threads,
                                             EntryFacts& facts) {
  const std::size_t count = files.size();
  constexpr std::size_t kBlock = 256;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> first_bad{count};
  std::vector<std::optional<EntryFinding>> found(threads);
  const bool finished = run_in_slots(threads, [&](unsigned slot) {
    for (std::size_t begin = next.fetch_add(kBlock); begin < count; begin = next.fetch_add(kBlock)) {
      const std::size_t end = std::min(count, begin + kBlock);
      for (std::size_t i = begin; i < end && i < first_bad.load(std::memory_order_relaxed); ++i) {
        auto taken = take_entry(files, i, i > begin, facts, facts.texts[slot]);
        if (taken) continue;
        // Blocks are taken in ascending order, so a thread's later finding is never earlier.
        if (!found[slot]) found[slot] = EntryFinding{i, std::move(taken.error())};
        std::size_t seen = first_bad.load();
        while (i < seen && !first_bad.compare_exchange_weak(seen, i)) {
        }
        break;
      }
    }
  });
  // A thread that could not finish leaves entries unchecked: check them all again, in order.
  if (!finished) return check_each_entry(files, 1, facts);
  std::optional<EntryFinding> earliest;
  for (auto& finding : found) {
    if (finding && (!earliest || finding->index < earliest->index)) earliest = std::move(finding);
  }
  return earliest;
}

Status check_files(const Manifest& manifest, EntryFacts facts) {
  const std::vector<FileSpec>& files = manifest.files;
  // The rules of each entry on its own first; then the rules between entries: the comparisons of
  // folded paths in shares, side by side, and the loop below in order, which stops at the first
  // entry that breaks any rule, so the failure is the one a single pass in order gives. At one
  // entry, its path rules come first, then its digest, its order, its folded path, the total.
  const unsigned threads = entry_threads(files.size());
  if (!facts.checked) {
    facts.folded.resize(files.size());
    facts.new_folder.resize(files.size());
    facts.texts.resize(threads);
    facts.bad_path = check_each_entry(files, threads, facts);
  }
  std::optional<EntryFinding> bad_entry = std::move(facts.bad_path);
  if (const auto digest = facts.bad_digest; digest && (!bad_entry || *digest < bad_entry->index)) {
    bad_entry = EntryFinding{*digest, Failure{std::string(kManifestFileSha), files[*digest].path}};
  }
  std::vector<Slice>& folded = facts.folded;
  const std::size_t first_bad_entry = bad_entry ? bad_entry->index : files.size();
  // Only the entries before the first bad one are compared.
  folded.resize(first_bad_entry);
  unsigned shares = threads;
  std::vector<std::optional<std::size_t>> collisions(shares);
  std::vector<std::optional<std::string>> dirs(shares);
  auto compare = [&](unsigned share) {
    FoldShare shared(share, shares, folded.size());
    collisions[share] = shared.add(folded, facts.new_folder);
    if (!collisions[share]) dirs[share] = shared.file_that_is_dir();
  };
  if (!run_in_slots(shares, compare)) {
    // A share that could not finish: all of them again, as one, here.
    shares = 1;
    compare(0);
  }
  std::size_t first_collision = files.size();
  std::optional<std::string> file_as_dir;
  for (unsigned share = 0; share < shares; ++share) {
    if (collisions[share]) first_collision = std::min(first_collision, *collisions[share]);
    if (dirs[share] && (!file_as_dir || *dirs[share] < *file_as_dir)) file_as_dir = std::move(dirs[share]);
  }

  std::uint64_t total = 0;
  bool entry_found = false;
  for (std::size_t index = 0; index < files.size(); ++index) {
    const FileSpec& file = files[index];
    if (index == first_bad_entry) return fail(bad_entry->failure);
    if (index > 0 && !(std::string_view(files[index - 1].path) < std::string_view(file.path))) {
      return fail(kManifestUnsorted, file.path);
    }
    if (index == first_collision) return fail(kManifestCaseCollision, file.path);
    if (total > std::numeric_limits<std::uint64_t>::max() - file.bytes) {
      return fail(kManifestUnpackedOverflow, file.path);
    }
    total += file.bytes;
    if (file.path == manifest.entry.file) entry_found = true;
  }
  if (file_as_dir) return fail(kManifestPathIsDir, std::move(*file_as_dir));
  if (total != manifest.archive.unpacked) return fail(kManifestUnpackedMismatch);
  if (!entry_found) return fail(kManifestEntryMissing, manifest.entry.file);
  return {};
}

Status check_manifest(const Manifest& manifest, std::span<const std::string_view> known_editions,
                      EntryFacts facts) {
  if (manifest.v != 1 || manifest.product != kProductName) return fail(kManifestHeader);
  if (std::find(known_editions.begin(), known_editions.end(), manifest.edition) == known_editions.end()) {
    return fail(kManifestEdition, manifest.edition);
  }
  if (!parse_version(manifest.version)) return fail(kBadVersion, manifest.version);
  if (!parse_version(manifest.min_launcher)) return fail(kBadVersion, manifest.min_launcher);
  if (manifest.health.port == 0 || !manifest.health.path.starts_with('/')) return fail(kManifestHealth);
  if (manifest.archive.bytes < 1 || manifest.archive.bytes > kMaxArchiveBytes ||
      !is_digest(manifest.archive.sha256)) {
    return fail(kManifestArchive);
  }
  if (manifest.archive.unpacked > kMaxUnpackedBytes) return fail(kManifestUnpacked);
  if (manifest.files.empty() || manifest.files.size() > kMaxManifestFiles) return fail(kManifestFileCount);
  return check_files(manifest, std::move(facts));
}

Result<Manifest> verify_bytes(const build::PublicKey& public_key, std::string_view manifest_bytes,
                              const PaddedText* padded, std::string_view signature_text,
                              std::span<const std::string_view> known_editions) {
  if (manifest_bytes.empty() || manifest_bytes.size() > kMaxManifestBytes) return fail(kManifestSize);
  // The signature (a SHA-512 pass over the bytes) is checked on a thread of its own while the
  // bytes are read into the records; nothing read is returned, or checked further, unless the
  // signature holds, and its failure comes first.
  Status signed_ok = fail(kBadSignature);
  // Bytes read with the header in front of them are verified where they lie.
  const bool header_in_front = padded != nullptr && padded->front() == kPackageSignatureHeader;
  auto check_signature = [&] {
    signed_ok = header_in_front
                    ? verify_signed_message(public_key, padded->with_front(), signature_text)
                    : verify_signature(public_key, kPackageSignatureHeader, manifest_bytes, signature_text);
  };
  std::thread signature_thread;
  if (manifest_bytes.size() >= kParallelSignatureBytes) {
    try {
      signature_thread = std::thread([&] { run_thread_body(check_signature, []() noexcept {}); });
    } catch (...) {
      // No thread: the signature is checked below, before the parse.
    }
  }
  if (!signature_thread.joinable()) {
    check_signature();
    if (!signed_ok) return fail(signed_ok.error());
  }
  Manifest manifest;
  EntryFacts facts;
  const Status read = read_manifest(manifest_bytes, padded, manifest, facts);
  if (signature_thread.joinable()) {
    signature_thread.join();
    if (!signed_ok) return fail(signed_ok.error());
  }
  if (!read) return fail(read.error());
  if (auto checked = check_manifest(manifest, known_editions, std::move(facts)); !checked) {
    return fail(checked.error());
  }
  return manifest;
}

}  // namespace

Result<Manifest> verify_manifest(const build::PublicKey& public_key, std::string_view manifest_bytes,
                                 std::string_view signature_text,
                                 std::span<const std::string_view> known_editions) {
  return verify_bytes(public_key, manifest_bytes, nullptr, signature_text, known_editions);
}

Result<Manifest> verify_manifest(const build::PublicKey& public_key, std::string_view manifest_bytes,
                                 std::string_view signature_text) {
  return verify_bytes(public_key, manifest_bytes, nullptr, signature_text, build::editions());
}

Result<Manifest> verify_manifest(const build::PublicKey& public_key, const PaddedText& manifest_bytes,
                                 std::string_view signature_text,
                                 std::span<const std::string_view> known_editions) {
  return verify_bytes(public_key, manifest_bytes.view(), &manifest_bytes, signature_text, known_editions);
}

Result<Manifest> verify_manifest(const build::PublicKey& public_key, const PaddedText& manifest_bytes,
                                 std::string_view signature_text) {
  return verify_bytes(public_key, manifest_bytes.view(), &manifest_bytes, signature_text, build::editions());
}

std::string manifest_json(const Manifest& manifest) {
  OrderedJson files = OrderedJson::array();
  for (const FileSpec& file : manifest.files) {
    OrderedJson item = OrderedJson::object();
    item["path"] = file.path;
    item["bytes"] = file.bytes;
    item["sha256"] = hex(file.sha256);
    files.push_back(std::move(item));
  }
  OrderedJson document = OrderedJson::object();
  document["v"] = manifest.v;
  document["product"] = manifest.product;
  document["edition"] = manifest.edition;
  document["version"] = manifest.version;
  document["minLauncher"] = manifest.min_launcher;
  document["entry"] = OrderedJson::object();
  document["entry"]["file"] = manifest.entry.file;
  document["entry"]["args"] = manifest.entry.args;
  document["health"] = OrderedJson::object();
  document["health"]["port"] = manifest.health.port;
  document["health"]["path"] = manifest.health.path;
  document["archive"] = OrderedJson::object();
  document["archive"]["bytes"] = manifest.archive.bytes;
  document["archive"]["sha256"] = manifest.archive.sha256;
  document["archive"]["unpacked"] = manifest.archive.unpacked;
  document["files"] = std::move(files);
  return to_compact(document);
}

Status check_acceptance(const Manifest& manifest, const AcceptanceInput& input) {
  if (manifest.edition != input.expected_edition || manifest.edition != input.offer_edition ||
      manifest.version != input.offer_version) {
    return fail(kEditionMismatch);
  }
  const auto launcher = parse_version(input.launcher_version);
  const auto minimum = parse_version(manifest.min_launcher);
  if (!launcher || !minimum) return fail(kBadVersion);
  if (*launcher < *minimum) return fail(kLauncherOld);
  if (input.highest_worked != nullptr && input.highest_worked->edition == manifest.edition) {
    const auto offered = parse_version(manifest.version);
    const auto highest = parse_version(input.highest_worked->version);
    if (!offered || !highest || *offered < *highest) return fail(kDowngrade);
  }
  const std::string name = VersionId{manifest.edition, manifest.version}.name();
  if (std::find(input.bad_versions.begin(), input.bad_versions.end(), name) != input.bad_versions.end()) {
    return fail(kBadVersion, name);
  }
  return {};
}

std::unordered_map<std::string_view, const FileSpec*> files_by_path(const Manifest& manifest) {
  std::unordered_map<std::string_view, const FileSpec*> by_path;
  by_path.reserve(manifest.files.size());
  for (const FileSpec& file : manifest.files) by_path.emplace(file.path, &file);
  return by_path;
}

}  // namespace rz::package
