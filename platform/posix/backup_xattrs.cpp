#include "platform/posix/backup_xattrs.h"

#include <sys/xattr.h>

#include <cerrno>

#include "platform/posix/backup_records.h"
#include "platform/posix/faults.h"
#include "platform/posix/unique_fd.h"

namespace keslet::posix {
namespace {

// The list of names is bounded by Linux (XATTR_LIST_MAX), as is a value.
constexpr size_t kMaxAttributeList = 65536;

bool Unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

// Runs query(buffer, size) (flistxattr or fgetxattr) until it delivers
// everything: first for the size, then for the bytes, and again from the
// size whenever the bytes grew in between (ERANGE).
template <class Query>
int ReadWhole(std::string_view step, Query query, size_t limit, std::vector<uint8_t>* bytes) {
  if (int injected = faults::InjectedErrno(step)) return injected;
  for (;;) {
    ssize_t size = RetryOnEintr([&] { return query(nullptr, 0); });
    if (size < 0) return errno;
    if (static_cast<size_t>(size) > limit) return E2BIG;
    bytes->resize(static_cast<size_t>(size));
    if (size == 0) return 0;
    ssize_t got = RetryOnEintr([&] { return query(bytes->data(), bytes->size()); });
    if (got >= 0) {
      bytes->resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
}

}  // namespace

int ListAttributes(int fd, std::vector<std::string>* names) {
  names->clear();
  std::vector<uint8_t> list;
  int error = ReadWhole(
      "BackupRead.flistxattr", [fd](void* buffer, size_t size) { return flistxattr(fd, static_cast<char*>(buffer), size); },
      kMaxAttributeList, &list);
  if (Unsupported(error)) return 0;
  if (error != 0) return error;
  // NUL-terminated names, one after the other.
  size_t start = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] != 0) continue;
    if (i > start)
      names->emplace_back(reinterpret_cast<const char*>(list.data()) + start, i - start);
    start = i + 1;
  }
  return 0;
}

int ReadAttribute(int fd, const std::string& name, std::vector<uint8_t>* value) {
  return ReadWhole(
      "BackupRead.fgetxattr", [fd, &name](void* buffer, size_t size) { return fgetxattr(fd, name.c_str(), buffer, size); },
      backup_records::kMaxAttributeValue, value);
}

int WriteAttribute(int fd, const std::string& name, std::span<const uint8_t> value) {
  if (int injected = faults::InjectedErrno("BackupWrite.fsetxattr")) return injected;
  int result =
      RetryOnEintr([&] { return fsetxattr(fd, name.c_str(), value.data(), value.size(), 0); });
  return result == 0 ? 0 : errno;
}

int RemoveAttribute(int fd, const std::string& name) {
  if (int injected = faults::InjectedErrno("BackupWrite.fremovexattr")) return injected;
  int result = RetryOnEintr([&] { return fremovexattr(fd, name.c_str()); });
  // Nothing to remove: the file has no such attribute, or its file system
  // has no such kind of attribute at all.
  if (result == 0 || errno == ENODATA || Unsupported(errno)) return 0;
  return errno;
}

}  // namespace keslet::posix
