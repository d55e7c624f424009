#include "platform/posix/file_status.h"

#include <fcntl.h>

#include <string>

#include "platform/posix/attribute_mode.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/unique_fd.h"

namespace keslet::posix {
namespace {

// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000LL;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;
// Tests: the seam's answer under this name followed by a POSIX path holds
// attributes that the attribute calls add for that path, e.g.
// FILE_ATTRIBUTE_ENCRYPTED on a file system without fscrypt.
constexpr std::string_view kAddedAttributesAnswer = "GetFileAttributesW.Added:";

uint64_t ValueOf(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The last component of a path, trailing slashes ignored.
std::string_view FinalName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

DWORD AddedAttributes(std::string_view posixPath) {
  std::string name(kAddedAttributesAnswer);
  name += posixPath;
  return static_cast<DWORD>(faults::Answer(name).value_or(0));
}

}  // namespace

FILETIME ToFileTime(const struct statx_timestamp& stamp) {
  int64_t value =
      stamp.tv_sec * kFileTimeUnitsPerSecond + stamp.tv_nsec / 100 + kUnixEpochAsFileTime;
  if (value < 0) value = 0;  // before 1601: Windows has no such time
  auto bits = static_cast<uint64_t>(value);
  return FILETIME{static_cast<DWORD>(bits), static_cast<DWORD>(bits >> 32)};
}

FILETIME CreationTime(const struct statx& status) {
  if (!(status.stx_mask & STATX_BTIME)) return FILETIME{0, 0};  // the file system keeps none
  return ToFileTime(status.stx_btime);
}

bool IsPreserveTime(const FILETIME* time) {
  return time != nullptr && ValueOf(*time) == ~uint64_t{0};
}

struct timespec ToTimespec(const FILETIME* time) {
  struct timespec spec {};
  spec.tv_nsec = UTIME_OMIT;
  if (time == nullptr) return spec;
  const uint64_t value = ValueOf(*time);
  if (value == 0 || value == ~uint64_t{0} || value > static_cast<uint64_t>(INT64_MAX)) return spec;
  int64_t sinceEpoch = static_cast<int64_t>(value) - kUnixEpochAsFileTime;
  int64_t seconds = sinceEpoch / kFileTimeUnitsPerSecond;
  int64_t units = sinceEpoch % kFileTimeUnitsPerSecond;
  if (units < 0) {  // round towards the past, keeping nanoseconds positive
    units += kFileTimeUnitsPerSecond;
    --seconds;
  }
  spec.tv_sec = static_cast<time_t>(seconds);
  spec.tv_nsec = static_cast<long>(units * 100);
  return spec;
}

// A symbolic link is reported as itself, the way Windows reports one: a
// reparse point, whatever it points to (which is not looked at). Its mode is
// always 0777, so it is never read-only.
DWORD AttributesOf(const struct statx& status, std::string_view posixPath) {
  DWORD attributes = 0;
  if (S_ISDIR(status.stx_mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  if (S_ISREG(status.stx_mode)) attributes |= FILE_ATTRIBUTE_ARCHIVE;
  if (S_ISLNK(status.stx_mode)) attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  if (ShowsReadOnly(status.stx_mode)) attributes |= FILE_ATTRIBUTE_READONLY;
  std::string_view name = FinalName(posixPath);
  if (name.size() > 1 && name[0] == '.' && name != "..") attributes |= FILE_ATTRIBUTE_HIDDEN;
  if ((status.stx_attributes_mask & STATX_ATTR_ENCRYPTED) &&
      (status.stx_attributes & STATX_ATTR_ENCRYPTED)) {
    attributes |= FILE_ATTRIBUTE_ENCRYPTED;
  }
  if ((status.stx_attributes_mask & STATX_ATTR_COMPRESSED) &&
      (status.stx_attributes & STATX_ATTR_COMPRESSED)) {
    attributes |= FILE_ATTRIBUTE_COMPRESSED;
  }
  attributes |= AddedAttributes(posixPath);
  return attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
}

int StatDescriptor(int fd, struct statx* status) {
  return statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, kFileStatxMask, status) == 0 ? 0
                                                                                           : errno;
}

int SetDescriptorTimes(const FileObject& file, struct timespec accessed, struct timespec written) {
  if (accessed.tv_nsec == UTIME_OMIT && written.tv_nsec == UTIME_OMIT) return 0;
  const struct timespec times[2] = {accessed, written};
  int result;
  if (file.pathOnly()) {
    // An O_PATH descriptor takes no futimens; its /proc link names the same file.
    const std::string link = "/proc/self/fd/" + std::to_string(file.fd());
    result = utimensat(AT_FDCWD, link.c_str(), times, 0);
  } else {
    result = futimens(file.fd(), times);
  }
  return result == 0 ? 0 : errno;
}

void PreserveAccessTime(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  // EPERM for another user's file without CAP_FOWNER: Windows would keep
  // the time still, Linux cannot, and the call still succeeds there.
  if (flags >= 0 && !(flags & O_NOATIME)) fcntl(fd, F_SETFL, flags | O_NOATIME);
}

}  // namespace keslet::posix
