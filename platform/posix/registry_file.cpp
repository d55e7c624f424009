#include "platform/posix/registry_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "platform/posix/clock.h"
#include "platform/posix/content_hash.h"
#include "platform/posix/impersonation.h"
#include "platform/posix/prefix.h"
#include "platform/posix/text.h"
#include "platform/posix/trusted_files.h"
#include "platform/posix/unique_fd.h"
#include "platform/posix/utf8.h"

namespace keslet::posix {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kHeaderVersion5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeaderVersion4 = "REGEDIT4";
constexpr size_t kReadBufferBytes = 64 * 1024;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// `prefix` is in lower case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (AsciiLower(text[i]) != prefix[i]) return false;
  }
  return true;
}

// The value of a hex digit, -1 for anything else.
int HexDigit(char c) {
  int value = DigitValue(static_cast<unsigned char>(c));
  return value < 16 ? value : -1;
}

// A quoted text at the start of `text` ("...", with \\ and \" inside); on
// success `text` is left after the closing quote.
std::optional<std::u16string> QuotedText(std::string_view* text) {
  std::string_view in = *text;
  if (in.empty() || in.front() != '"') return std::nullopt;
  std::string raw;
  size_t i = 1;
  for (;; ++i) {
    if (i >= in.size()) return std::nullopt;
    char c = in[i];
    if (c == '"') break;
    if (c == '\\') {
      if (i + 1 >= in.size() || (in[i + 1] != '\\' && in[i + 1] != '"')) return std::nullopt;
      c = in[++i];
    }
    raw += c;
  }
  text->remove_prefix(i + 1);
  // The file is UTF-8: text that is not is malformed.
  return Utf8ToUtf16Exactly(raw);
}

std::vector<BYTE> Utf16LeWithTerminator(std::u16string_view text) {
  std::vector<BYTE> bytes;
  bytes.reserve((text.size() + 1) * 2);
  for (WCHAR c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

// "00,01,ff": two hex digits per byte, commas between, blanks around them.
std::optional<std::vector<BYTE>> HexBytes(std::string_view text) {
  std::vector<BYTE> bytes;
  text = TrimLeft(text);
  if (text.empty()) return bytes;
  for (;;) {
    if (text.size() < 2) return std::nullopt;
    int high = HexDigit(text[0]);
    int low = HexDigit(text[1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<BYTE>(high * 16 + low));
    text = TrimLeft(text.substr(2));
    if (text.empty()) return bytes;
    if (text.front() != ',') return std::nullopt;
    text = TrimLeft(text.substr(1));
  }
}

std::optional<RegistryValue> ValueData(std::string_view text) {
  if (!text.empty() && text.front() == '"') {
    std::optional<std::u16string> string = QuotedText(&text);
    if (!string || !TrimLeft(text).empty()) return std::nullopt;
    return RegistryValue{REG_SZ, Utf16LeWithTerminator(*string)};
  }
  if (StartsWithNoCase(text, "dword:")) {
    text.remove_prefix(6);
    if (text.size() != 8) return std::nullopt;
    uint32_t number = 0;
    for (char c : text) {
      int digit = HexDigit(c);
      if (digit < 0) return std::nullopt;
      number = number * 16 + static_cast<uint32_t>(digit);
    }
    return RegistryValue{REG_DWORD,
                         {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8),
                          static_cast<BYTE>(number >> 16), static_cast<BYTE>(number >> 24)}};
  }
  if (!StartsWithNoCase(text, "hex")) return std::nullopt;
  text.remove_prefix(3);
  DWORD type = REG_BINARY;
  if (!text.empty() && text.front() == '(') {
    size_t close = text.find(')');
    if (close == std::string_view::npos || close < 2 || close > 9) return std::nullopt;
    type = 0;
    for (char c : text.substr(1, close - 1)) {
      int digit = HexDigit(c);
      if (digit < 0) return std::nullopt;
      type = type * 16 + static_cast<DWORD>(digit);
    }
    text.remove_prefix(close + 1);
  }
  if (text.empty() || text.front() != ':') return std::nullopt;
  std::optional<std::vector<BYTE>> bytes = HexBytes(text.substr(1));
  if (!bytes) return std::nullopt;
  return RegistryValue{type, std::move(*bytes)};
}

// Windows' bound on one key name; the components are already known non-empty.
bool KeyNamesWithinBound(std::u16string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end - start > kMaxKeyNameCharacters) return false;
    start = end + 1;
  }
  return true;
}

enum class SectionRoot { Machine, Other, Unknown };

SectionRoot RootOfSection(std::string_view name) {
  auto is = [&](std::string_view root) { return name.size() == root.size() && StartsWithNoCase(name, root); };
  if (is("hkey_local_machine")) return SectionRoot::Machine;
  if (is("hkey_current_user") || is("hkey_classes_root") || is("hkey_users") ||
      is("hkey_current_config")) {
    return SectionRoot::Other;
  }
  return SectionRoot::Unknown;
}

}  // namespace

bool RegistryParser::Malformed() {
  if (!m_failed) m_errorLine = m_line;
  m_failed = true;
  return false;
}

bool RegistryParser::Feed(std::string_view bytes) {
  if (m_failed) return false;
  m_totalBytes += bytes.size();
  if (m_totalBytes > kMaxRegistryFileBytes) return Malformed();
  while (!bytes.empty()) {
    size_t end = bytes.find('\n');
    if (end == std::string_view::npos) {
      if (m_partial.size() + bytes.size() > kMaxRegistryLineBytes) return Malformed();
      m_partial.append(bytes);
      return true;
    }
    bool ok;
    if (m_partial.empty()) {
      ok = PhysicalLine(bytes.substr(0, end));
    } else {
      if (m_partial.size() + end > kMaxRegistryLineBytes) return Malformed();
      m_partial.append(bytes.substr(0, end));
      std::string line = std::move(m_partial);
      m_partial.clear();
      ok = PhysicalLine(line);
    }
    if (!ok) return false;
    bytes.remove_prefix(end + 1);
  }
  return true;
}

std::optional<RegistryHive> RegistryParser::Finish() {
  if (!m_failed && !m_partial.empty()) {
    std::string line = std::move(m_partial);
    m_partial.clear();
    PhysicalLine(line);
  }
  // The last line promised a continuation that never came.
  if (!m_failed && m_continuing) Malformed();
  if (m_failed) return std::nullopt;
  return std::move(m_hive);
}

bool RegistryParser::PhysicalLine(std::string_view line) {
  ++m_line;
  if (m_line == 1) {
    if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) line.remove_prefix(kByteOrderMark.size());
    std::string_view header = TrimRight(line);
    if (header == kHeaderVersion5 || header == kHeaderVersion4) return true;
  }
  line = TrimRight(line);
  if (m_continuing) {
    line = TrimLeft(line);
  } else {
    std::string_view content = TrimLeft(line);
    if (content.empty() || content.front() == ';') return true;
    m_logical.clear();
  }
  if (m_logical.size() + line.size() > kMaxRegistryLineBytes) return Malformed();
  m_continuing = !line.empty() && line.back() == '\\';
  if (m_continuing) line.remove_suffix(1);
  m_logical.append(line);
  if (m_continuing) return true;
  std::string logical = std::move(m_logical);
  m_logical.clear();
  return LogicalLine(TrimLeft(logical));
}

bool RegistryParser::LogicalLine(std::string_view line) {
  if (line.empty()) return Malformed();
  if (line.front() == '[') return Section(line);
  if (line.front() == '"' || line.front() == '@') return Value(line);
  return Malformed();
}

// [HKEY_LOCAL_MACHINE\SOFTWARE\Corvane]; a trailing backslash is allowed, an
// empty component inside is not; [-...] (deleting a key) has no place in a hive.
bool RegistryParser::Section(std::string_view line) {
  if (line.size() < 2 || line.back() != ']') return Malformed();
  std::string_view inner = line.substr(1, line.size() - 2);
  if (!inner.empty() && inner.back() == '\\') inner.remove_suffix(1);
  size_t slash = inner.find('\\');
  SectionRoot root = RootOfSection(inner.substr(0, slash));
  if (root == SectionRoot::Unknown) return Malformed();
  std::string_view below = slash == std::string_view::npos ? std::string_view{} : inner.substr(slash + 1);
  if (slash != std::string_view::npos &&
      (below.empty() || below.front() == '\\' || below.find("\\\\") != std::string_view::npos)) {
    return Malformed();
  }
  std::optional<std::u16string> path = Utf8ToUtf16Exactly(below);
  if (!path || !KeyNamesWithinBound(*path)) return Malformed();
  m_otherHive = root == SectionRoot::Other;
  m_section = m_otherHive ? RegistryHive::kRoot : m_hive.AddKey(FoldRegistryPath(*path));
  return true;
}

// "name"=data or @=data.
bool RegistryParser::Value(std::string_view line) {
  if (!m_section) return Malformed();
  std::u16string name;
  if (line.front() == '@') {
    line.remove_prefix(1);
  } else {
    std::optional<std::u16string> quoted = QuotedText(&line);
    if (!quoted) return Malformed();
    name = std::move(*quoted);
  }
  line = TrimLeft(line);
  if (line.empty() || line.front() != '=') return Malformed();
  std::optional<RegistryValue> value = ValueData(TrimLeft(line.substr(1)));
  if (!value) return Malformed();
  if (!m_otherHive) m_hive.SetValue(*m_section, FoldRegistryName(name), std::move(*value));
  return true;
}

std::optional<RegistryHive> ParseRegistryText(std::string_view text, size_t* errorLine) {
  RegistryParser parser;
  parser.Feed(text);
  std::optional<RegistryHive> hive = parser.Finish();
  if (errorLine != nullptr) *errorLine = parser.errorLine();
  return hive;
}

namespace {

// How far behind the moment of a read a file's change time must lie for its
// status to stand for the bytes read from then on. The kernel stamps a
// change with a coarse clock that lags the one read here by up to a tick (at
// most 10 ms) and cuts the stamp to the file system's granularity: a change
// made later within that window could carry the very same time. A stamp
// that is not a whole millisecond comes from a file system with a
// granularity of a microsecond or finer (ext4, XFS, Btrfs, tmpfs); any other
// may have one of up to 2 s (FAT's).
constexpr int64_t kFineSettleMargin100ns = 50 * 10'000;
constexpr int64_t kCoarseSettleMargin100ns = 3 * 10'000'000;

int64_t SettleMarginFor(const timespec& changed) {
  return changed.tv_nsec % 1'000'000 != 0 ? kFineSettleMargin100ns : kCoarseSettleMargin100ns;
}

int64_t Unix100ns(const timespec& time) {
  return static_cast<int64_t>(time.tv_sec) * 10'000'000 + time.tv_nsec / 100;
}

// What tells one state of the file from another: its identity, its size,
// who owns it and who may write it, and the times of its last change and
// write. Only root can set a change time, and every write, truncation,
// rename, chmod or chown sets it.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  timespec changed{};
  timespec modified{};

  static FileState Of(const struct stat& status) {
    return {status.st_dev, status.st_ino, status.st_size, status.st_mode, status.st_uid,
            status.st_gid, status.st_ctim, status.st_mtim};
  }
  bool operator==(const FileState& other) const {
    return device == other.device && inode == other.inode && size == other.size && mode == other.mode &&
           owner == other.owner && group == other.group && changed.tv_sec == other.changed.tv_sec &&
           changed.tv_nsec == other.changed.tv_nsec && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

// registry.reg as it was when it was last read, and the hive parsed from
// its bytes. Path calls read the drives from the hive, so reading the file
// again for every call would cost more than the call itself.
struct RegistrySnapshot {
  std::string path;  // the registry.reg of the prefix it was read in
  FileState state;   // the file's state just before its bytes were read
  // The change time lay its settling margin behind that read: from then on
  // a file in the same state holds the same bytes.
  bool settled = false;
  uint64_t size = 0;  // of the bytes parsed
  uint64_t hash = 0;
  std::shared_ptr<const RegistryHive> hive;
};

// The last snapshot, for every thread: replaced whole, never changed.
class SnapshotCache {
 public:
  std::shared_ptr<const RegistrySnapshot> Last() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_last;
  }
  void Keep(std::shared_ptr<const RegistrySnapshot> snapshot) {
    std::shared_ptr<const RegistrySnapshot> replaced;  // released outside the lock
    std::lock_guard<std::mutex> guard(m_lock);
    replaced = std::exchange(m_last, std::move(snapshot));
  }

 private:
  std::mutex m_lock;
  std::shared_ptr<const RegistrySnapshot> m_last;
};

SnapshotCache& Snapshots() {
  static SnapshotCache cache;
  return cache;
}

std::atomic<size_t> gContentReads{0};

// Reads the file from its start to its end through `buffer`, handing each
// piece to `consume` (false stops it): ERROR_BADDB when reading fails, when
// consume refuses, or past the file's bound (a file that grows while it is
// read). A read that falls short exactly where fstat put the end is the end:
// a regular file reads short only there, and a call saves a system call.
template <class Consume>
LSTATUS ReadFromStart(int fd, uint64_t knownSize, std::vector<char>& buffer, Consume consume) {
  gContentReads.fetch_add(1, std::memory_order_relaxed);
  uint64_t offset = 0;
  for (;;) {
    ssize_t got = RetryOnEintr(
        [&] { return pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
    if (got < 0) return ERROR_BADDB;
    if (got == 0) return ERROR_SUCCESS;
    offset += static_cast<uint64_t>(got);
    if (offset > kMaxRegistryFileBytes) return ERROR_BADDB;
    if (!consume(std::string_view(buffer.data(), static_cast<size_t>(got)))) return ERROR_BADDB;
    if (static_cast<size_t>(got) < buffer.size() && offset == knownSize) return ERROR_SUCCESS;
  }
}

LSTATUS EmptyHive(std::shared_ptr<const RegistryHive>* hive) {
  static const auto empty = std::make_shared<const RegistryHive>();
  *hive = empty;
  return ERROR_SUCCESS;
}

// The error of a registry.reg that is not opened: missing is an empty hive;
// a FIFO or a folder in its place is no registry file; a link in its place,
// a file or a folder on the way that someone else could have written, and
// an unreadable file may not be read.
LSTATUS NotOpened(const TrustedOpen& opened, std::shared_ptr<const RegistryHive>* hive) {
  using Problem = TrustedOpen::Problem;
  switch (opened.problem) {
    case Problem::kNone:
    case Problem::kMissing:
      return EmptyHive(hive);
    case Problem::kWrongKind:
      return ERROR_BADDB;
    case Problem::kFailed:
      if (opened.error == ENOMEM) return ERROR_NOT_ENOUGH_MEMORY;
      return opened.error == EACCES || opened.error == EPERM ? ERROR_ACCESS_DENIED : ERROR_BADDB;
    case Problem::kLink:
    case Problem::kOwner:
    case Problem::kWritable:
    case Problem::kFolderOnTheWay:
      return ERROR_ACCESS_DENIED;
  }
  return ERROR_BADDB;
}

// The hive of registry.reg read now: opened as a trusted file, its bytes
// hashed, and parsed again only when they differ from those last parsed.
// `readAt` is the clock before the file was looked at.
LSTATUS ReadHive(const std::string& path, const std::shared_ptr<const RegistrySnapshot>& last,
                 int64_t readAt, std::shared_ptr<const RegistryHive>* hive) {
  TrustedOpen opened = OpenTrustedFile(path, O_RDONLY);
  if (!opened) return NotOpened(opened, hive);
  const int fd = opened.fd.get();
  struct stat status {};
  if (fstat(fd, &status) != 0 || static_cast<uint64_t>(status.st_size) > kMaxRegistryFileBytes) {
    return ERROR_BADDB;
  }
  auto snapshot = std::make_shared<RegistrySnapshot>();
  snapshot->path = path;
  snapshot->state = FileState::Of(status);
  snapshot->settled = Unix100ns(status.st_ctim) + SettleMarginFor(status.st_ctim) <= readAt;

  std::vector<char> buffer(std::min<size_t>(kReadBufferBytes, static_cast<size_t>(status.st_size) + 1));
  const uint64_t knownSize = static_cast<uint64_t>(status.st_size);
  ContentHash contents;
  LSTATUS read = ReadFromStart(fd, knownSize, buffer, [&](std::string_view piece) {
    contents.Add(piece);
    return true;
  });
  if (read != ERROR_SUCCESS) return read;
  if (last && last->size == contents.size() && last->hash == contents.Value()) {
    // The same bytes (touched, or rewritten alike): the same hive.
    snapshot->size = last->size;
    snapshot->hash = last->hash;
    snapshot->hive = last->hive;
  } else {
    // Parsed from a second read, which is what the snapshot then describes,
    // even when the file changed after the first; a change after the state
    // was taken shows in the next state.
    RegistryParser parser;
    ContentHash parsed;
    read = ReadFromStart(fd, knownSize, buffer, [&](std::string_view piece) {
      parsed.Add(piece);
      return parser.Feed(piece);
    });
    if (read != ERROR_SUCCESS) return read;
    std::optional<RegistryHive> result = parser.Finish();
    if (!result) return ERROR_BADDB;
    snapshot->size = parsed.size();
    snapshot->hash = parsed.Value();
    snapshot->hive = std::make_shared<const RegistryHive>(std::move(*result));
  }
  *hive = snapshot->hive;
  Snapshots().Keep(std::move(snapshot));
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS LoadRegistryHive(std::shared_ptr<const RegistryHive>* hive) {
  // The registry is the machine's, not a file of the thread's: a thread that
  // impersonates a user still reads it, as every user can read these keys on
  // Windows, and still finds its drives.
  ScopedOwnFileIdentity ownIdentity;
  try {
    // The kernel stamps changes with the real clock, which a test's fixed
    // instant (clock.h) does not move: a read is taken to begin no later
    // than either says, so that a fixed clock can only make it look sooner.
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    const int64_t readAt = std::min(Unix100ns(real), CurrentUnixTime100ns());
    std::string path = PrefixPath("registry.reg");
    // One look at the name, never through a link: the file as it was last
    // read, unchanged since, holds the bytes read then.
    struct stat now {};
    if (lstat(path.c_str(), &now) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return EmptyHive(hive);
      if (errno == ENOMEM) return ERROR_NOT_ENOUGH_MEMORY;
      return errno == EACCES ? ERROR_ACCESS_DENIED : ERROR_BADDB;
    }
    std::shared_ptr<const RegistrySnapshot> last = Snapshots().Last();
    if (last && last->settled && last->state == FileState::Of(now) && last->path == path) {
      *hive = last->hive;
      return ERROR_SUCCESS;
    }
    return ReadHive(path, last, readAt, hive);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

size_t RegistryContentReads() { return gContentReads.load(std::memory_order_relaxed); }

}  // namespace keslet::posix
