#include "platform/posix/pending_deletes.h"

#include <fcntl.h>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/posix/link_safe_open.h"
#include "platform/posix/unique_fd.h"

namespace keslet::posix {
namespace {

// The record's form: the marker, then tab-separated fields, the path last
// (it may hold tabs; it holds no NUL). Records of the older form are bare
// absolute paths, which begin with '/' where this one cannot.
constexpr std::string_view kMarker = "keslet-pending 2";

// Linux 6.5's FS_IOC_GETFSUUID, declared here for older kernel headers.
struct FsUuid {
  __u8 length;
  __u8 uuid[16];
};
constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, struct FsUuid);

std::string Hex(const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// The identity of the file system that holds `node` (in `directory`): its
// UUID where the kernel tells it, else the statfs fsid (derived from the
// UUID on ext4 and btrfs), else the device numbers, which a restart may
// change (then nothing is deleted rather than the wrong file).
std::string FileSystemOf(int directory, const struct statx& node) {
  UniqueFd readable(
      RetryOnEintr([&] { return openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  struct stat folder {};
  if (readable && fstat(readable.get(), &folder) == 0 &&
      folder.st_dev == makedev(node.stx_dev_major, node.stx_dev_minor)) {
    FsUuid uuid{};
    uuid.length = sizeof uuid.uuid;
    if (ioctl(readable.get(), kGetFsUuid, &uuid) == 0 && uuid.length > 0 &&
        uuid.length <= sizeof uuid.uuid &&
        std::any_of(uuid.uuid, uuid.uuid + uuid.length, [](__u8 byte) { return byte != 0; })) {
      return "uuid:" + Hex(uuid.uuid, uuid.length);
    }
    struct statfs facts {};
    if (fstatfs(readable.get(), &facts) == 0) {
      unsigned char fsid[sizeof facts.f_fsid];
      std::memcpy(fsid, &facts.f_fsid, sizeof fsid);
      bool any = false;
      for (unsigned char byte : fsid) any = any || byte != 0;
      if (any) return "fsid:" + Hex(fsid, sizeof fsid);
    }
  }
  return "dev:" + std::to_string(node.stx_dev_major) + ":" + std::to_string(node.stx_dev_minor);
}

template <class Number>
bool ParseNumber(std::string_view text, Number* value) {
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, *value);
  return error == std::errc() && at == end && !text.empty();
}

// "FS\tINODE\tSECONDS.NANOSECONDS\tPATH" after the marker and its tab.
std::optional<PendingDelete> ParseFingerprinted(std::string_view fields) {
  std::string_view parts[3];
  for (std::string_view& part : parts) {
    const size_t tab = fields.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    part = fields.substr(0, tab);
    fields.remove_prefix(tab + 1);
  }
  FileFingerprint file;
  file.fileSystem = std::string(parts[0]);
  const size_t dot = parts[2].find('.');
  if (file.fileSystem.empty() || dot == std::string_view::npos ||
      !ParseNumber(parts[1], &file.inode) ||
      !ParseNumber(parts[2].substr(0, dot), &file.changeSeconds) ||
      !ParseNumber(parts[2].substr(dot + 1), &file.changeNanoseconds) ||
      file.changeNanoseconds >= 1000000000u || fields.empty() || fields.front() != '/') {
    return std::nullopt;
  }
  return PendingDelete{std::string(fields), std::move(file)};
}

struct Examined {
  PendingResult result;
  PinnedName place;
  struct stat node {};
};

// Pins the record's path and looks at its node against the fingerprint.
Examined Examine(const PendingDelete& record) {
  Examined examined;
  PendingResult& result = examined.result;
  if (int error = PinLastComponent(record.path, &examined.place); error != 0) {
    result.outcome = error == ENOENT || error == ENOTDIR ? PendingOutcome::kGone
                                                          : PendingOutcome::kFailed;
    result.error = error;
    return examined;
  }
  if (fstatat(examined.place.directory.get(), examined.place.name.c_str(), &examined.node,
              AT_SYMLINK_NOFOLLOW) != 0) {
    result.outcome = errno == ENOENT ? PendingOutcome::kGone : PendingOutcome::kFailed;
    result.error = errno;
    return examined;
  }
  if (!S_ISREG(examined.node.st_mode) && !S_ISLNK(examined.node.st_mode)) {
    result.outcome = PendingOutcome::kNotAFile;
    return examined;
  }
  if (!record.file) {
    result.outcome = PendingOutcome::kUnverifiable;
    return examined;
  }
  FileFingerprint now;
  if (int error = FingerprintOf(examined.place.directory.get(), examined.place.name, &now);
      error != 0) {
    result.outcome = error == ENOENT ? PendingOutcome::kGone : PendingOutcome::kFailed;
    result.error = error;
    return examined;
  }
  result.outcome = now == *record.file ? PendingOutcome::kDeleted : PendingOutcome::kChanged;
  return examined;
}

}  // namespace

int FingerprintOf(int directory, const std::string& name, FileFingerprint* fingerprint) {
  struct statx node {};
  if (statx(directory, name.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
            STATX_INO | STATX_CTIME, &node) != 0) {
    return errno;
  }
  fingerprint->fileSystem = FileSystemOf(directory, node);
  fingerprint->inode = node.stx_ino;
  fingerprint->changeSeconds = node.stx_ctime.tv_sec;
  fingerprint->changeNanoseconds = node.stx_ctime.tv_nsec;
  return 0;
}

std::string EncodePendingDelete(const PendingDelete& record) {
  std::string text;
  if (record.file) {
    const FileFingerprint& file = *record.file;
    char time[48];
    std::snprintf(time, sizeof time, "%" PRId64 ".%09" PRIu32, file.changeSeconds,
                  file.changeNanoseconds);
    text.append(kMarker).append("\t").append(file.fileSystem).append("\t");
    text.append(std::to_string(file.inode)).append("\t").append(time).append("\t");
  }
  text += record.path;
  text.push_back('\0');
  return text;
}

std::vector<PendingDelete> DecodePendingDeletes(std::string_view bytes) {
  std::vector<PendingDelete> records;
  while (!bytes.empty()) {
    const size_t end = bytes.find('\0');
    const std::string_view text = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (!text.empty() && text.front() == '/') {
      records.push_back(PendingDelete{std::string(text), std::nullopt});
    } else if (text.size() > kMarker.size() && text.substr(0, kMarker.size()) == kMarker &&
               text[kMarker.size()] == '\t') {
      if (auto record = ParseFingerprinted(text.substr(kMarker.size() + 1))) {
        records.push_back(std::move(*record));
      }
    }
  }
  return records;
}

PendingResult JudgePendingDelete(const PendingDelete& record) { return Examine(record).result; }

PendingResult CarryOutPendingDelete(const PendingDelete& record) {
  Examined examined = Examine(record);
  if (examined.result.outcome != PendingOutcome::kDeleted) return examined.result;
  // The name is removed in the directory it was checked in; what the name
  // held was the fingerprinted file a moment ago, and whatever another user
  // could have swapped in since lies in that same directory, theirs to
  // write.
  if (unlinkat(examined.place.directory.get(), examined.place.name.c_str(), 0) != 0) {
    examined.result.outcome = errno == ENOENT ? PendingOutcome::kGone : PendingOutcome::kFailed;
    examined.result.error = errno;
  }
  return examined.result;
}

}  // namespace keslet::posix
