/*
 * Takes a snapshot of a file that two runs can compare with ==, and builds the sources those
 * snapshots are taken of. FactsOf works on the path itself without following a link and answers
 * nullopt when lstat fails. MakeSourceFile throws through Require at the first step that fails, so
 * a test does not go on with a half-made source.
 */
#include "tests/faults/file_facts.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <unistd.h>

#include <stdexcept>

#include "tests/support/temp_dir.h"

namespace keslet::testing {
namespace {

// The first call, without a buffer, asks only for the length. A failure there gives a marker text,
// so that it does not compare equal to an empty attribute.
std::string Attribute(const std::filesystem::path& path, const std::string& name) {
  ssize_t size = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
  if (size < 0) return "<unreadable>";
  std::string value(static_cast<size_t>(size), '\0');
  size = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
  value.resize(size < 0 ? 0 : static_cast<size_t>(size));
  return value;
}

void Require(bool done, const char* what) {
  if (!done) throw std::runtime_error(what);
}

}  // namespace

std::optional<FileFacts> FactsOf(const std::filesystem::path& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return std::nullopt;
  FileFacts facts;
  facts.owner = status.st_uid;
  facts.group = status.st_gid;
  facts.mode = status.st_mode;
  // A link would be followed by the read and a FIFO could block it, so anything but a regular file
  // keeps empty contents.
  if (S_ISREG(status.st_mode)) facts.contents = ReadWholeFile(path);
  std::string list(65536, '\0');
  ssize_t size = llistxattr(path.c_str(), list.data(), list.size());
  list.resize(size < 0 ? 0 : static_cast<size_t>(size));
  // The list holds names that each end in a NUL: "user.alpha" and "user.beta" start at 0 and 11,
  // and the loop ends at 21.
  for (size_t start = 0; start < list.size();) {
    const std::string name = list.c_str() + start;
    start += name.size() + 1;
    facts.attributes[name] = Attribute(path, name);
  }
  return facts;
}

void PrintTo(const FileFacts& facts, std::ostream* out) {
  *out << "owner " << facts.owner << " group " << facts.group << " mode 0" << std::oct << facts.mode
       << std::dec << ", " << facts.contents.size() << " bytes, attributes";
  for (const auto& [name, value] : facts.attributes) *out << " " << name << "(" << value.size() << ")";
}

const char* NameOf(SourceKind kind) { return kind == SourceKind::DataOnly ? "DataOnly" : "StreamsAndAcl"; }

void MakeSourceFile(const std::filesystem::path& path, SourceKind kind, const std::string& contents) {
  WriteWholeFile(path, contents);
  // Set explicitly, so that the mode does not depend on the umask. The ACL's mask later shows as
  // the group bits, which makes a StreamsAndAcl source 0660.
  Require(chmod(path.c_str(), 0640) == 0, "chmod");
  if (kind == SourceKind::DataOnly) return;
  Require(setxattr(path.c_str(), "user.alpha", "first stream", 12, 0) == 0, "user.alpha");
  const std::string second(3000, 'b');
  Require(setxattr(path.c_str(), "user.beta", second.data(), second.size(), 0) == 0, "user.beta");
  acl_t acl = acl_from_text("u::rw-,u:65534:r--,g::r--,g:65534:rw-,m::rw-,o::---");
  Require(acl != nullptr, "acl_from_text");
  // The result is kept so that the ACL is freed before Require can throw.
  const bool set = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  Require(set, "acl_set_file");
}

bool SetImmutable(const std::filesystem::path& path, bool immutable) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  // The other inode flags are kept as they were read. If that read failed, `done` stops the write.
  flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return done;
}

}  // namespace keslet::testing
