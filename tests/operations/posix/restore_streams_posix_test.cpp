// Round trips of whole Linux files: every user.* attribute and the other
// extended attributes, owner, group, mode (setgid and sticky included) and
// the access list come back; a host without the restore privilege still
// restores the data, without the security streams.
#include <sys/acl.h>
#include <sys/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "tests/frame/frame_test_support.h"
#include "tests/support/linux_conditions.h"
#include "tests/support/restore_test.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

std::map<std::string, std::string> ExtendedAttributes(const std::filesystem::path& path) {
  std::map<std::string, std::string> attributes;
  std::string names(65536, '\0');
  const ssize_t length = llistxattr(path.c_str(), names.data(), names.size());
  for (ssize_t at = 0; at < length; at += ssize_t(strlen(&names[size_t(at)])) + 1) {
    const std::string name = &names[size_t(at)];
    // The access list is compared as such.
    if (name.rfind("system.", 0) == 0) continue;
    std::string value(65536, '\0');
    const ssize_t size = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    value.resize(size < 0 ? 0 : size_t(size));
    attributes[name] = value;
  }
  return attributes;
}

struct Security {
  uid_t owner;
  gid_t group;
  mode_t mode;
  std::string acl;
  bool operator==(const Security&) const = default;
};
void PrintTo(const Security& s, std::ostream* os) {
  *os << s.owner << ":" << s.group << " " << std::oct << s.mode << std::dec << " " << s.acl;
}

Security SecurityOf(const std::filesystem::path& path) {
  struct stat status = {};
  EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
  return Security{status.st_uid, status.st_gid, status.st_mode & 07777, AclText(path, ACL_TYPE_ACCESS)};
}

class RestoreStreamsPosixTest : public RestoreTest {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give a file another owner and trusted.* attributes";
    RestoreTest::SetUp();
  }

  // A file of nobody's with two user.* attributes, a trusted.* one, a named
  // entry in its access list, and setgid and sticky in its mode.
  std::filesystem::path MakeRichSource(const std::string& name) {
    const std::filesystem::path path = m_dir.native(name);
    WriteWholeFile(path, PatternBytes(200000, 9));
    EXPECT_EQ(setxattr(path.c_str(), "user.alpha", "first value", 11, 0), 0);
    EXPECT_EQ(setxattr(path.c_str(), "user.beta", "", 0, 0), 0);
    EXPECT_EQ(setxattr(path.c_str(), "trusted.keslet", "kept by root", 12, 0), 0);
    EXPECT_EQ(chown(path.c_str(), kNobodyUid, kNobodyGid), 0);
    acl_t acl = acl_from_text("u::rw-,u:1234:r--,g::r--,m::rw-,o::---");
    EXPECT_NE(acl, nullptr);
    EXPECT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0);
    acl_free(acl);
    EXPECT_EQ(chmod(path.c_str(), S_ISGID | S_ISVTX | 0640), 0);
    return path;
  }
};

TEST_F(RestoreStreamsPosixTest, EveryStreamOwnerModeAndAccessListComeBack) {
  const std::filesystem::path native = MakeRichSource("rich.bin");
  const std::string contents = ReadWholeFile(native);
  const std::map<std::string, std::string> attributes = ExtendedAttributes(native);
  const Security security = SecurityOf(native);
  ASSERT_EQ(attributes.size(), 3u);
  ASSERT_EQ(security.mode, mode_t(S_ISGID | S_ISVTX | 0640));
  ASSERT_EQ(KesletCopyAndCrypt(m_dir.windows("rich.bin").c_str(), TEXT("Rich"), 1), KESLET_ERROR_SUCCESS);
  const QuarantinedFile rich = NewEntry({});
  ASSERT_FALSE(std::filesystem::exists(native));

  ASSERT_EQ(Restore(rich), KESLET_ERROR_SUCCESS);
  EXPECT_TRUE(ReadWholeFile(native) == contents);
  EXPECT_EQ(ExtendedAttributes(native), attributes);
  EXPECT_EQ(SecurityOf(native), security);
}

TEST_F(RestoreStreamsPosixTest, AHostWithoutTheRestorePrivilegeRestoresTheDataAlone) {
  const std::filesystem::path native = MakeRichSource("plain.bin");
  const std::string contents = ReadWholeFile(native);
  ASSERT_EQ(KesletCopyAndCrypt(m_dir.windows("plain.bin").c_str(), TEXT("Plain"), 1), KESLET_ERROR_SUCCESS);
  const QuarantinedFile file = NewEntry({});
  m_output.Clear();

  RunInChildProcess([&] {
    // Root without the capabilities of the restore privilege; no user is
    // registered, so only the third attempt is left.
    const cap_value_t restore[] = {CAP_DAC_OVERRIDE, CAP_CHOWN, CAP_FOWNER, CAP_FSETID};
    ASSERT_TRUE(DropCapabilities(restore));
    ASSERT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
    EXPECT_EQ(Logged(),
              RestoreLines(file.path,
                           {"[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION adica mai incerc cu alte smecherii",
                            "[KESLET] trying to impersonate user", "[KESLET]: StartImpersonatingUser",
                            "[KESLET]: StartImpersonatingUser : invalid pid 0",
                            "[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION c'est du naspa: nu voi putea "
                            "face restore la security streams",
                            "[KESLET] KESLET_ERROR_SUCCESS"}));
  });
  EXPECT_TRUE(ReadWholeFile(native) == contents);
  // The data streams came back, the security and EA records did not.
  EXPECT_EQ(ExtendedAttributes(native),
            (std::map<std::string, std::string>{{"user.alpha", "first value"}, {"user.beta", ""}}));
  const Security security = SecurityOf(native);
  EXPECT_EQ(security.owner, 0u);
  EXPECT_EQ(security.mode & (S_ISGID | S_ISVTX), 0u);
  EXPECT_FALSE(std::filesystem::exists(file.files.descriptor));
}

// What a file's owner can attach, many and large attributes whose names no
// stream name holds as they are (as ext4 with ea_inode, XFS and tmpfs
// allow), travels as data streams: the non-data block, which a descriptor
// bounds, stays small, and every name and value comes back exactly.
TEST_F(RestoreTest, AttributesOfAnyNameNumberAndSizeStillQuarantineAndComeBack) {
  SmallTmpfs volume("32m");
  if (!volume.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  const std::filesystem::path native = volume.dir().native() / "laden.bin";
  WriteWholeFile(native, PatternBytes(5000, 3));
  for (int i = 0; i < 80; ++i) {
    char name[16];
    snprintf(name, sizeof name, "user.c:%03d", i);
    const std::string value = PatternBytes(65536, static_cast<unsigned>(i));
    ASSERT_EQ(setxattr(native.c_str(), name, value.data(), value.size(), 0), 0) << name;
  }
  for (const char* name : {"user.caf\xe9", "user.\xef\x80\xba", "user.a\xef\x83\xbf" "b"}) {
    ASSERT_EQ(setxattr(native.c_str(), name, name, strlen(name), 0), 0) << name;
  }
  const std::map<std::string, std::string> attributes = ExtendedAttributes(native);
  ASSERT_EQ(attributes.size(), 83u);

  ASSERT_EQ(KesletCopyAndCrypt(WindowsPathOf(native).c_str(), TEXT("Laden"), 1), KESLET_ERROR_SUCCESS);
  ASSERT_FALSE(std::filesystem::exists(native));
  const QuarantinedFile file = NewEntry({});
  QuarantineEntry entry;
  LoadEntry(file.files.descriptor, entry);
  EXPECT_LT(entry.sec_str ? entry.sec_str->size() : 0, 1024u) << "only the security record, if any";
  EXPECT_EQ(ReadDataFile(file.files.dataFile).records.size(), 84u) << "the data and 83 alternate streams";

  ASSERT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(native), PatternBytes(5000, 3));
  EXPECT_EQ(ExtendedAttributes(native), attributes);
}

}  // namespace
}  // namespace keslet::testing
