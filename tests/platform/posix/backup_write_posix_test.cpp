// BackupWrite on Linux files: the stream of a real file written back in
// every kind of split gives the same file; security needs the handle and
// the capabilities for it; what the kernel takes away while data is written
// comes back; bad, oversized and unknown records; a full disk.
#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/stat.h>

#include <functional>
#include <iostream>
#include <tuple>
#include <random>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/posix/file_object.h"
#include "platform/posix/handles.h"
#include "platform/win32.h"
#include "tests/platform/backup_test_support.h"
#include "tests/platform/posix/backup_posix_test_support.h"
#include "tests/support/file_helpers.h"
#include "tests/support/linux_conditions.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_volumes.h"
#include "tests/support/user_process.h"

namespace {

using keslet::UniqueHandle;
using keslet::WideString;
using namespace keslet::testing;

// The security record, built here from the layout docs/platform.md gives.
std::string SecurityRecord(uint32_t owner, uint32_t group, uint32_t mode,
                           const std::string& access = "", const std::string& defaults = "") {
  // Both ACL lengths come before both ACL values, so a record without ACLs is 4 + 2 + 2 + 5 * 4 =
  // 28 bytes. The version starts at offset 4, which the refusal cases rely on when they patch a
  // single byte. The values are not checked here, so a test can build a malformed record with the
  // same helper.
  std::string record = "KSEC";
  PutLittleEndian(record, 1, 2);
  PutLittleEndian(record, 0, 2);
  PutLittleEndian(record, owner, 4);
  PutLittleEndian(record, group, 4);
  PutLittleEndian(record, mode, 4);
  PutLittleEndian(record, access.size(), 4);
  PutLittleEndian(record, defaults.size(), 4);
  return record + access + defaults;
}

// The entry count lies at offset 8, after the magic, the version and a zero field. For each entry
// both lengths come first, then the name and the value with no terminator or padding. Names and
// values are taken as given, so an empty name or an ACL attribute can be put in on purpose.
std::string EaRecord(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string record = "KXAT";
  PutLittleEndian(record, 1, 2);
  PutLittleEndian(record, 0, 2);
  PutLittleEndian(record, entries.size(), 4);
  for (const auto& [name, value] : entries) {
    PutLittleEndian(record, name.size(), 4);
    PutLittleEndian(record, value.size(), 4);
    record += name + value;
  }
  return record;
}

// The stream in the order the restore writes it: the records that are not
// data first, then the data records, in chunks that end at or before a
// record boundary and are never larger than 64 KiB.
std::vector<std::string> RestoreOrderChunks(const std::string& stream) {
  std::string nonData, data;
  for (const StreamRecord& record : ParseRecords(stream)) {
    // The conditional yields a reference to one of the two strings, so a single append sorts the
    // record into its group while the order within each group stays that of the stream.
    bool isData = record.id == BACKUP_DATA || record.id == BACKUP_ALTERNATE_DATA;
    (isData ? data : nonData) += RecordBytes(record);
  }
  std::vector<std::string> chunks = {nonData};
  for (const StreamRecord& record : ParseRecords(data)) {
    const std::string bytes = RecordBytes(record);
    // The offset starts again at zero for each data record, so no chunk spans two records. A
    // record of 100020 bytes, for instance, is cut into 65536 and 34484 bytes.
    for (size_t at = 0; at < bytes.size(); at += kChunk) chunks.push_back(bytes.substr(at, kChunk));
  }
  return chunks;
}

// One context runs through all the calls, which lets a record continue from one chunk into the
// next. The loop copies each chunk because BackupWrite takes a pointer to mutable bytes.
void WriteChunks(HANDLE target, const std::vector<std::string>& chunks) {
  LPVOID context = nullptr;
  for (std::string chunk : chunks) {
    DWORD written = 0;
    EXPECT_TRUE(BackupWrite(target, reinterpret_cast<LPBYTE>(chunk.data()),
                            static_cast<DWORD>(chunk.size()), &written, FALSE, TRUE, &context))
        << GetLastError();
    EXPECT_EQ(written, chunk.size());
  }
  DWORD ignored = 0;
  // The closing call passes no data and sets the abort flag, which releases the context. Its
  // result is not checked, as the chunks have been checked one by one.
  BackupWrite(target, nullptr, 0, &ignored, TRUE, TRUE, &context);
}

// One BackupWrite call with `stream` on a fresh context; the result, the
// error and the count taken.
struct WriteResult {
  BOOL ok;
  DWORD error;
  DWORD consumed;
};

WriteResult WriteOnce(HANDLE target, std::string stream, BOOL withSecurity = TRUE) {
  LPVOID context = nullptr;
  // Both sentinels tell "left alone" from "set to zero". A successful call is expected to leave
  // the last error at 0xdeadbeef, and the tables of expected results below use that value for
  // success.
  DWORD consumed = 0xdeadbeef;
  SetLastError(0xdeadbeef);
  BOOL ok =
      BackupWrite(target, reinterpret_cast<LPBYTE>(stream.data()),
                  static_cast<DWORD>(stream.size()), &consumed, FALSE, withSecurity, &context);
  // The error is saved before the releasing call, which could replace the thread's last error.
  WriteResult result{ok, GetLastError(), consumed};
  DWORD ignored = 0;
  BackupWrite(target, nullptr, 0, &ignored, TRUE, withSecurity, &context);
  return result;
}

TEST(BackupWritePosix, TheStreamOfAFileSplitAnywhereGivesTheSameFile) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for trusted.* attributes and chown";
  TempDir dir;
  // The source is backed up and its facts are recorded once, so that all the splits are measured
  // against the same stream and the same original.
  MakeRichFile(dir.native("source.bin"), PatternBytes(100000));
  UniqueHandle source = OpenBackupSource(dir.windows("source.bin"));
  ASSERT_TRUE(source.valid());
  const std::string stream = ReadBackup(source.get(), TRUE).bytes;
  const LinuxFileFacts original = FactsOf(dir.native("source.bin"));

  // The fixed seed makes a failing split repeatable with the same standard library.
  std::mt19937 random(20240611);
  std::vector<size_t> randomPieces;
  // The loop's step reads back() after the body has pushed a piece, so the vector is not empty
  // there. Pieces are added until their sum reaches the stream's size; the last one may go beyond
  // it.
  for (size_t total = 0; total < stream.size(); total += randomPieces.back()) {
    randomPieces.push_back(std::uniform_int_distribution<size_t>(1, 70000)(random));
  }
  struct Split {
    const char* name;
    // Single bytes cut inside every header, name and length field, while larger pieces can hold
    // the end of one record and the start of the next. The last split changes the order of the
    // records as well as the cuts.
    std::function<void(HANDLE)> write;
  } const splits[] = {
      {"one byte at a time", [&](HANDLE t) { WriteBackup(t, stream, {1}); }},
      {"random pieces", [&](HANDLE t) { WriteBackup(t, stream, randomPieces); }},
      {"64 KiB pieces", [&](HANDLE t) { WriteBackup(t, stream, {kChunk}); }},
      {"all at once", [&](HANDLE t) { WriteBackup(t, stream, {stream.size()}); }},
      {"in the restore's order", [&](HANDLE t) { WriteChunks(t, RestoreOrderChunks(stream)); }},
  };
  for (const Split& split : splits) {
    SCOPED_TRACE(split.name);
    const std::filesystem::path target = dir.native("target.bin");
    // Each split starts without a target. Otherwise attributes or data left by the previous split
    // could hide something that this one failed to write.
    std::filesystem::remove(target);
    {
      UniqueHandle handle = OpenRestoreTarget(dir.windows("target.bin"));
      ASSERT_TRUE(handle.valid()) << GetLastError();
      split.write(handle.get());
    }
    // The inner scope has closed the target's handle by now, so the comparison covers the file as
    // it is after the close, including anything that happens only then.
    EXPECT_EQ(FactsOf(target), original);
    EXPECT_EQ(AclText(target, ACL_TYPE_ACCESS), AclText(dir.native("source.bin"), ACL_TYPE_ACCESS));
    UniqueHandle again = OpenBackupSource(dir.windows("target.bin"));
    ASSERT_TRUE(again.valid());
    // A second backup compares the two files byte for byte through the stream itself, and so
    // catches a difference that the collected facts do not contain.
    EXPECT_EQ(ReadBackup(again.get(), TRUE).bytes, stream) << "the restored file backs up the same";
  }
}

TEST(BackupWritePosix, ADirectoryTakesItsAclsAndAttributes) {
  TempDir dir;
  const std::filesystem::path source = dir.native("source");
  ASSERT_TRUE(std::filesystem::create_directory(source));
  // The first ACL doubles as the probe for support: if it cannot be set the test is skipped, and
  // after that a failure to set the access ACL counts as an error.
  if (!SetAcl(source, ACL_TYPE_DEFAULT, "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::---")) {
    GTEST_SKIP() << "the file system has no POSIX ACLs";
  }
  ASSERT_TRUE(SetAcl(source, ACL_TYPE_ACCESS, "u::rwx,g::r-x,g:65534:rwx,m::rwx,o::r-x"));
  // The mode is set after the access ACL because chmod then changes the ACL's mask through the
  // group bits. The 7 in 03775 keeps the mask at rwx, while the leading 3 adds setgid and the
  // sticky bit.
  ASSERT_EQ(chmod(source.c_str(), 03775), 0);
  ASSERT_TRUE(SetXattr(source, "user.note", "on a folder"));
  UniqueHandle from = OpenBackupSource(dir.windows("source"));
  ASSERT_TRUE(from.valid());
  const std::string stream = ReadBackup(from.get(), TRUE).bytes;

  // The target folder is made beforehand and opened with OPEN_EXISTING, as the stream is only
  // written to an object that is already there.
  ASSERT_TRUE(std::filesystem::create_directory(dir.native("target")));
  {
    UniqueHandle to = OpenRestoreTarget(dir.windows("target"), kRestoreAccess, OPEN_EXISTING);
    ASSERT_TRUE(to.valid()) << GetLastError();
    // Pieces of 7 bytes do not line up with the 20-byte header: the third piece takes its last 6
    // bytes and the first byte of what follows.
    WriteBackup(to.get(), stream, {7});
  }
  EXPECT_EQ(FactsOf(dir.native("target")), FactsOf(source));
  EXPECT_EQ(AclText(dir.native("target"), ACL_TYPE_DEFAULT), AclText(source, ACL_TYPE_DEFAULT));
}

// The restore writes the security and EA records before the data. Linux
// drops the file capability when data is written, and setuid too unless the
// writer has CAP_FSETID: both must be back when the data is in.
TEST(BackupWritePosix, SetuidAndTheFileCapabilityOutliveTheDataWrittenAfterThem) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for file capabilities and chown";
  TempDir dir;
  const std::filesystem::path path = dir.native("tool");
  // The order of preparation matters. Writing data drops the file capability, and a change of
  // owner clears setuid and the capability too, so the data comes first, then the owner, the mode
  // and last the capability. At 150000 bytes the data is also larger than two 64 KiB chunks, so
  // the restore has to write it over several calls.
  WriteWholeFile(path, PatternBytes(150000));
  ASSERT_EQ(chown(path.c_str(), kOtherUid, kOtherGid), 0);
  ASSERT_EQ(chmod(path.c_str(), 04755), 0);
  if (!SetXattr(path, "security.capability", NetRawCapability())) {
    GTEST_SKIP() << "the file system refuses file capabilities";
  }
  UniqueHandle source = OpenBackupSource(dir.windows("tool"));
  ASSERT_TRUE(source.valid());
  const std::vector<std::string> chunks = RestoreOrderChunks(ReadBackup(source.get(), TRUE).bytes);
  const LinuxFileFacts original = FactsOf(path);

  for (bool keepFsetid : {true, false}) {
    SCOPED_TRACE(keepFsetid ? "with CAP_FSETID" : "without CAP_FSETID");
    const std::filesystem::path target = dir.native("restored");
    std::filesystem::remove(target);
    // Capabilities are given up in a child process, so the test itself keeps them for the next
    // round and for reading the result.
    RunInChildProcess([&] {
      UniqueHandle handle = OpenRestoreTarget(dir.windows("restored"));
      ASSERT_TRUE(handle.valid()) << GetLastError();
      // The handle is opened with full capabilities, and CAP_FSETID is cleared only from the
      // effective set before the writing begins. From then on the kernel strips setuid when data
      // is written, so the restore has to put it back.
      if (!keepFsetid) {
        cap_t caps = cap_get_proc();
        cap_value_t fsetid = CAP_FSETID;
        ASSERT_EQ(cap_set_flag(caps, CAP_EFFECTIVE, 1, &fsetid, CAP_CLEAR), 0);
        ASSERT_EQ(cap_set_proc(caps), 0);
        cap_free(caps);
      }
      WriteChunks(handle.get(), chunks);
    });
    EXPECT_EQ(FactsOf(target), original);
  }
}

TEST(BackupWritePosix, UnknownStreamsAreTakenAndLeft) {
  TempDir dir;
  const std::string data = PatternBytes(5000);
  // The real data sits between records that are to be skipped, so a wrong skip length would shift
  // the headers after it and spoil the data or the call. The last record has no contents at all,
  // which checks that an empty one is also passed over at the very end.
  const std::string stream =
      RecordBytes(99, 0, u":odd:$WHAT", "ninety-nine") + RecordBytes(BACKUP_DATA, 0, u"", data) +
      RecordBytes(BACKUP_LINK, 0, u"", "link data") +
      RecordBytes(BACKUP_OBJECT_ID, 0, u"", std::string(64, 'o')) +
      RecordBytes(BACKUP_SPARSE_BLOCK, STREAM_SPARSE_ATTRIBUTE, u"", std::string(100, 's')) +
      RecordBytes(BACKUP_REPARSE_DATA, 0, u"", "");
  UniqueHandle target = OpenRestoreTarget(dir.windows("target.bin"));
  ASSERT_TRUE(target.valid());
  WriteBackup(target.get(), stream, {13});
  target.reset();
  EXPECT_EQ(ReadWholeFile(dir.native("target.bin")), data);
  // Record 99 carries a name in the form of a stream name, so this also checks that a named record
  // of an unknown kind does not end up as an attribute.
  EXPECT_TRUE(AllXattrs(dir.native("target.bin")).empty());
}

TEST(BackupWritePosix, TheSecurityRecordNeedsAHandleOpenedForIt) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to give the file another owner";
  // The record is 48 bytes: a 20-byte header and 28 bytes of security data. A count of 20 in the
  // refused cases therefore means that the header was taken and the contents were not.
  const std::string record = RecordBytes({BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, u"",
                                          SecurityRecord(kOtherUid, kOtherGid, 0640)});
  struct Case {
    const char* name;
    DWORD access;
    BOOL withSecurity;
    bool applied;
    // Either missing right is enough for a refusal, since the record sets both the owner and the
    // permissions. When security is not asked for, the record is consumed in full without being
    // applied, so the same write-only handle succeeds.
    WriteResult expected;
  } const cases[] = {
      {"write access only", GENERIC_WRITE, TRUE, false, {FALSE, ERROR_ACCESS_DENIED, 20}},
      {"without WRITE_OWNER",
       GENERIC_WRITE | WRITE_DAC,
       TRUE,
       false,
       {FALSE, ERROR_ACCESS_DENIED, 20}},
      {"without WRITE_DAC",
       GENERIC_WRITE | WRITE_OWNER,
       TRUE,
       false,
       {FALSE, ERROR_ACCESS_DENIED, 20}},
      {"with both", kRestoreAccess, TRUE, true, {TRUE, 0xdeadbeef, DWORD(record.size())}},
      {"security not asked for",
       GENERIC_WRITE,
       FALSE,
       false,
       {TRUE, 0xdeadbeef, DWORD(record.size())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    UniqueHandle target = OpenRestoreTarget(dir.windows("target.bin"), c.access);
    ASSERT_TRUE(target.valid()) << GetLastError();
    // The state is taken after the open has created the file, so the later comparison shows the
    // effect of the record alone.
    const struct stat before = StatOf(dir.native("target.bin"));
    const WriteResult result = WriteOnce(target.get(), record, c.withSecurity);
    EXPECT_EQ(result.ok, c.expected.ok);
    EXPECT_EQ(result.error, c.expected.error);
    EXPECT_EQ(result.consumed, c.expected.consumed);
    const struct stat after = StatOf(dir.native("target.bin"));
    if (c.applied) {
      EXPECT_EQ(after.st_uid, kOtherUid);
      EXPECT_EQ(after.st_gid, kOtherGid);
      EXPECT_EQ(after.st_mode & 07777, 0640u);
    } else {
      EXPECT_EQ(after.st_uid, before.st_uid);
      EXPECT_EQ(after.st_mode, before.st_mode);
    }
  }
}

// Without the restore privilege, as on Windows: the caller may make itself
// the owner, but not give the file to somebody else.
TEST(BackupWritePosix, WithoutTheRestorePrivilegeOnlyTheCallerCanBeTheOwner) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to open for WRITE_OWNER and then drop it";
  struct Case {
    const char* name;
    uint32_t owner;
    BOOL ok;
    // The caller is still uid 0 after it drops its capabilities, so 0 stands for "the caller
    // itself" in the second case.
    DWORD error;
  } const cases[] = {
      {"another owner", kOtherUid, FALSE, ERROR_INVALID_OWNER},
      {"the caller itself", 0, TRUE, 0xdeadbeef},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    RunInChildProcess([&] {
      UniqueHandle target = OpenRestoreTarget(dir.windows("target.bin"));
      ASSERT_TRUE(target.valid()) << GetLastError();
      // The capabilities go only after the open, because the handle has to carry WRITE_OWNER
      // already. What is tested is the check made at the time of the write.
      ASSERT_TRUE(DropAllCapabilities());
      const WriteResult result =
          WriteOnce(target.get(), RecordBytes(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, u"",
                                              SecurityRecord(c.owner, 0, 0604)));
      EXPECT_EQ(result.ok, c.ok);
      EXPECT_EQ(result.error, c.error);
    });
    const struct stat after = StatOf(dir.native("target.bin"));
    EXPECT_EQ(after.st_uid, 0u) << "the owner never changed";
    // A refused owner must leave the mode alone as well: 0604 may appear only when the record was
    // accepted, so the record is not applied by halves.
    EXPECT_EQ((after.st_mode & 07777) == 0604, c.ok != FALSE);
  }
}

// A target that inherited an access ACL from its folder ends with exactly
// the record's: none, and the recorded mode.
TEST(BackupWritePosix, TheRecordedAclsReplaceInheritedOnes) {
  TempDir dir;
  if (!SetAcl(dir.native(), ACL_TYPE_DEFAULT, "u::rwx,u:65534:rwx,g::rwx,m::rwx,o::rwx")) {
    GTEST_SKIP() << "the file system has no POSIX ACLs";
  }
  UniqueHandle target = OpenRestoreTarget(dir.windows("target.bin"));
  ASSERT_TRUE(target.valid());
  // This makes sure that the new file really did inherit an ACL; without one the check for its
  // absence further down would prove nothing.
  ASSERT_TRUE(GetXattr(dir.native("target.bin"), "system.posix_acl_access")) << "inherited";
  // The record names the caller's own user and group, so the test does not depend on root. Its two
  // ACL lengths are zero, which here means that the file is to have no ACL, not that the present
  // one is to be kept.
  const WriteResult result =
      WriteOnce(target.get(), RecordBytes(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, u"",
                                          SecurityRecord(getuid(), getgid(), 0640)));
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_FALSE(GetXattr(dir.native("target.bin"), "system.posix_acl_access"));
  // While an access ACL with a mask exists, the group bits of the mode show the mask. The mode is
  // therefore only meaningful together with the check above that the ACL is gone.
  EXPECT_EQ(StatOf(dir.native("target.bin")).st_mode & 07777, 0640u);
}

TEST(BackupWritePosix, ALongerFileIsCutToTheDataStream) {
  TempDir dir;
  WriteWholeFile(dir.native("target.bin"), PatternBytes(1000));
  // OPEN_EXISTING keeps the 1000 old bytes, so it is the write that has to shorten the file.
  // Without the cut, 990 bytes of the old contents would follow the new ones.
  UniqueHandle target = OpenRestoreTarget(dir.windows("target.bin"), GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_TRUE(target.valid());
  WriteBackup(target.get(), RecordBytes(BACKUP_DATA, 0, u"", "ten bytes."), {kChunk});
  target.reset();
  EXPECT_EQ(ReadWholeFile(dir.native("target.bin")), "ten bytes.");
}

// Records refused, each on a fresh target that keeps nothing of them: at
// the header when it already tells (20 bytes taken), else when complete.
// Where a bad record is refused: at its header, once its name is in (the
// cases' contents, "v", are then not taken), or once it is complete.
enum class RefusedAt { Header, Name, End };

// The expected count follows from the point of refusal. For Name it is one byte less than the
// stream, which holds only while those cases carry exactly one byte of contents.
size_t TakenBefore(RefusedAt at, const std::string& stream) {
  switch (at) {
    case RefusedAt::Header:
      return kHeaderBytes;
    case RefusedAt::Name:
      return stream.size() - 1;
    case RefusedAt::End:
      return stream.size();
  }
  return 0;
}

TEST(BackupWritePosix, BadOversizedAndMalformedRecordsAreRefused) {
  // These four bytes are the version header of a Linux ACL attribute, with no entries. The cases
  // append to it: 3 more bytes cut the first 8-byte entry short, while 8 bytes of 0x7f make an
  // entry of the right length that only the kernel finds invalid.
  std::string aclValue;
  PutLittleEndian(aclValue, 2, 4);
  struct Case {
    const char* name;
    std::string stream;
    DWORD error;
    RefusedAt at;
  };
  // Only the header claims this size; no contents follow it. The refusal has to come from the
  // declared size, before anything of that length is gathered.
  const int64_t huge = int64_t{1} << 40;
  // The header cases need no more than the sizes in it: 65537 is one byte over what Linux allows
  // for an attribute, 3 bytes cannot be whole UTF-16 units, and 251 characters plus "user." make
  // 256 bytes. The record cases have acceptable headers, so the fault shows only when the contents
  // are complete. Two of them patch one byte, the version at offset 4 and the entry count at
  // offset 8. In the last one a valid entry precedes the ACL, and the whole record is to be
  // refused with it.
  const Case cases[] = {
      {"a negative size", RecordBytes(BACKUP_DATA, 0, u"", "", -1), ERROR_INVALID_DATA,
       RefusedAt::Header},

      {"a stream larger than an attribute can be",
       RecordBytes(BACKUP_ALTERNATE_DATA, 0, u":big:$DATA", "", 65537), ERROR_FILE_TOO_LARGE,
       RefusedAt::Header},

      {"a stream of a terabyte", RecordBytes(BACKUP_ALTERNATE_DATA, 0, u":big:$DATA", "", huge),
       ERROR_FILE_TOO_LARGE, RefusedAt::Header},

      {"an EA record of a terabyte", RecordBytes(BACKUP_EA_DATA, 0, u"", "", huge),
       ERROR_FILE_TOO_LARGE, RefusedAt::Header},

      {"a security record of a terabyte",
       RecordBytes(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, u"", "", huge),
       ERROR_INVALID_DATA, RefusedAt::Header},

      {"an odd stream name size", HeaderBytes(BACKUP_ALTERNATE_DATA, 0, 1, 3) + "abcd",
       ERROR_INVALID_NAME, RefusedAt::Header},

      {"a stream name too long for an attribute",
       RecordBytes(BACKUP_ALTERNATE_DATA, 0, u":" + std::u16string(251, u'n') + u":$DATA", "v"),
       ERROR_INVALID_NAME, RefusedAt::Header},

      {"a stream name without its type", RecordBytes(BACKUP_ALTERNATE_DATA, 0, u":name", "v"),
       ERROR_INVALID_NAME, RefusedAt::Name},

      {"a stream name with a colon", RecordBytes(BACKUP_ALTERNATE_DATA, 0, u":a:b:$DATA", "v"),
       ERROR_INVALID_NAME, RefusedAt::Name},

      {"an empty stream name", RecordBytes(BACKUP_ALTERNATE_DATA, 0, u"::$DATA", "v"),
       ERROR_INVALID_NAME, RefusedAt::Name},

      {"an unpaired surrogate", RecordBytes(BACKUP_ALTERNATE_DATA, 0, u":\xD800:$DATA", "v"),
       ERROR_INVALID_NAME, RefusedAt::Name},

      {"a NUL in a stream name",
       RecordBytes(BACKUP_ALTERNATE_DATA, 0, std::u16string(u":a\0b:$DATA", 9), "v"),
       ERROR_INVALID_NAME, RefusedAt::Name},

      {"a security record of another kind",
       RecordBytes(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, u"",
                   "KSED" + SecurityRecord(0, 0, 0644).substr(4)),
       ERROR_INVALID_DATA, RefusedAt::End},

      {"a security record of a later version",
       RecordBytes(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, u"",
                   SecurityRecord(0, 0, 0644).replace(4, 1, "\x02")),
       ERROR_INVALID_DATA, RefusedAt::End},

      {"a security record longer than its lengths",
       RecordBytes(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, u"",
                   SecurityRecord(0, 0, 0644) + "x"),
       ERROR_INVALID_DATA, RefusedAt::End},

      {"a security record with file type bits",
       RecordBytes(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, u"",
                   SecurityRecord(0, 0, 0100644)),
       ERROR_INVALID_DATA, RefusedAt::End},

      {"a cut ACL value",
       RecordBytes(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, u"",
                   SecurityRecord(0, 0, 0644, aclValue + "abc")),
       ERROR_INVALID_DATA, RefusedAt::End},

      {"an ACL value the kernel refuses",
       RecordBytes(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, u"",
                   SecurityRecord(0, 0, 0644, aclValue + std::string(8, '\x7f'))),
       ERROR_INVALID_ACL, RefusedAt::End},

      {"a default ACL on a file",
       RecordBytes(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, u"",
                   SecurityRecord(0, 0, 0644, "", aclValue)),
       ERROR_INVALID_ACL, RefusedAt::End},

      {"an EA record counting more entries than it has",
       RecordBytes(BACKUP_EA_DATA, 0, u"", EaRecord({{"user.x", "1"}}).replace(8, 1, "\x05")),
       ERROR_INVALID_DATA, RefusedAt::End},

      {"an EA record with an empty name",
       RecordBytes(BACKUP_EA_DATA, 0, u"", EaRecord({{"", "1"}})), ERROR_INVALID_DATA,
       RefusedAt::End},

      {"an EA record with an ACL",
       RecordBytes(BACKUP_EA_DATA, 0, u"",
                   EaRecord({{"user.ok", "1"}, {"system.posix_acl_access", aclValue}})),
       ERROR_INVALID_DATA, RefusedAt::End},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    UniqueHandle target = OpenRestoreTarget(dir.windows("target.bin"));
    ASSERT_TRUE(target.valid());
    // Opening the target creates it, so the facts are taken afterwards and any difference comes
    // from the refused record.
    const LinuxFileFacts before = FactsOf(dir.native("target.bin"));
    const WriteResult result = WriteOnce(target.get(), c.stream);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, c.error);
    EXPECT_EQ(result.consumed, TakenBefore(c.at, c.stream));
    EXPECT_EQ(FactsOf(dir.native("target.bin")), before);
  }
}

TEST(BackupWritePosix, AfterAFailureTheWriteIsOverUntilItIsReleased) {
  TempDir dir;
  UniqueHandle target = OpenRestoreTarget(dir.windows("target.bin"));
  ASSERT_TRUE(target.valid());
  std::string bad = RecordBytes(BACKUP_DATA, 0, u"", "", -5);
  std::string good = RecordBytes(BACKUP_DATA, 0, u"", "good");
  LPVOID context = nullptr;
  DWORD written = 0;
  EXPECT_FALSE(BackupWrite(target.get(), reinterpret_cast<LPBYTE>(bad.data()),
                           static_cast<DWORD>(bad.size()), &written, FALSE, TRUE, &context));
  // The last error is overwritten between the calls, so the ERROR_INVALID_DATA checked next must
  // have been set again by the second call, although its own record is valid.
  SetLastError(0xdeadbeef);
  EXPECT_FALSE(BackupWrite(target.get(), reinterpret_cast<LPBYTE>(good.data()),
                           static_cast<DWORD>(good.size()), &written, FALSE, TRUE, &context));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  // A write that has failed takes nothing more: the count is reset to 0 and does not keep the
  // value from the first call.
  EXPECT_EQ(written, 0u);
  EXPECT_TRUE(BackupWrite(target.get(), nullptr, 0, &written, TRUE, TRUE, &context));
  EXPECT_EQ(context, nullptr);
  // The state of a write hangs on the file object behind the handle, not only on the caller's
  // context, so the release has to clear both. State that stayed behind would be found by the next
  // write on this handle.
  EXPECT_EQ(keslet::posix::LookupHandle<keslet::posix::FileObject>(target.get())->backupState(),
            nullptr);

  // The same handle is used again with a new context, which shows that the failure belonged to the
  // released write and not to the handle.
  WriteBackup(target.get(), good, {kChunk});
  target.reset();
  EXPECT_EQ(ReadWholeFile(dir.native("target.bin")), "good");
}

TEST(BackupWritePosix, ARecordNeedsTheRightsOfWhatItWrites) {
  struct Case {
    const char* name;
    DWORD access;
    // The records are well formed, so the missing right is the only reason to refuse them. An
    // alternate stream needs FILE_WRITE_DATA even though it is stored as an attribute; the right
    // for attributes, FILE_WRITE_EA, covers the EA record.
    StreamRecord record;
  } const cases[] = {
      {"data without FILE_WRITE_DATA",
       FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES,
       {BACKUP_DATA, 0, u"", "data"}},
      {"a stream without FILE_WRITE_DATA",
       FILE_WRITE_EA,
       {BACKUP_ALTERNATE_DATA, 0, u":s:$DATA", "v"}},
      {"attributes without FILE_WRITE_EA",
       FILE_WRITE_DATA,
       {BACKUP_EA_DATA, 0, u"", EaRecord({{"user.x", "1"}})}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    UniqueHandle target = OpenRestoreTarget(dir.windows("target.bin"), c.access);
    ASSERT_TRUE(target.valid());
    const WriteResult result = WriteOnce(target.get(), RecordBytes(c.record));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The right is checked as soon as the header tells the kind of the record, before any name or
    // contents are taken.
    EXPECT_EQ(result.consumed, 20u);
  }
}

TEST(BackupWritePosix, AFullDiskIsDiskFull) {
  SmallTmpfs disk("64k");
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs CAP_SYS_ADMIN";
  UniqueHandle target = OpenRestoreTarget(disk.dir().windows("target.bin"), GENERIC_WRITE);
  ASSERT_TRUE(target.valid());
  // The record is 400020 bytes against a file system of 64 KiB, so it cannot fit, however much of
  // the space the file system uses for itself.
  std::string stream = RecordBytes(BACKUP_DATA, 0, u"", PatternBytes(400000));
  LPVOID context = nullptr;
  DWORD error = ERROR_SUCCESS;
  // The loop stops at the first failure and keeps its error, so the test does not depend on which
  // call runs out of space. The seventh and last piece would be 6804 bytes.
  for (size_t at = 0; at < stream.size() && error == ERROR_SUCCESS; at += kChunk) {
    DWORD written = 0;
    const DWORD size = static_cast<DWORD>(std::min<size_t>(kChunk, stream.size() - at));
    if (!BackupWrite(target.get(), reinterpret_cast<LPBYTE>(stream.data() + at), size, &written,
                     FALSE, TRUE, &context)) {
      error = GetLastError();
    }
  }
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_DISK_FULL));
  DWORD ignored = 0;
  // Releasing must succeed after a failed write too, otherwise its state would stay on the handle.
  EXPECT_TRUE(BackupWrite(target.get(), nullptr, 0, &ignored, TRUE, TRUE, &context));
}

// On file systems that keep no owners, modes or access lists (FAT, exFAT
// and NTFS through their FUSE drivers) a record is applied where it asks
// for nothing that the file does not have or could not have, and each piece
// that it asks for and the file system cannot keep fails with its own
// error, also where the driver answers success and keeps nothing. tmpfs
// keeps everything.
TEST(BackupWritePosix, EachPieceThatAFileSystemCannotKeepIsRefusedByItsOwnError) {
  if (!RunningAsRoot()) GTEST_SKIP() << "mounting needs root";
  // This builds the kernel's binary form of an access list: version 2, then 8 bytes for each
  // entry, 44 bytes in all. The entries are the owner, a named user, the owning group, the mask
  // and others, in the ascending order of tags that the kernel expects. Those that name nobody
  // carry 0xFFFFFFFF as their id.
  std::string namedUser;
  PutLittleEndian(namedUser, 2, 4);
  for (const auto& [tag, permissions, id] : {std::tuple{0x01, 6, 0xFFFFFFFFu}, std::tuple{0x02, 6, kOtherUid},
                                             std::tuple{0x04, 4, 0xFFFFFFFFu}, std::tuple{0x10, 6, 0xFFFFFFFFu},
                                             std::tuple{0x20, 4, 0xFFFFFFFFu}}) {
    PutLittleEndian(namedUser, tag, 2);
    PutLittleEndian(namedUser, permissions, 2);
    PutLittleEndian(namedUser, id, 4);
  }
  const auto security = [](const std::string& record) {
    return RecordBytes(BACKUP_SECURITY_DATA, STREAM_CONTAINS_SECURITY, u"", record);
  };
  struct Case {
    const char* name;
    std::string stream;
    // There is no column for tmpfs, where all the cases succeed. Each security case asks for one
    // more thing than the first: the group case, for example, keeps owner 0, so that the error for
    // the owner cannot come before the one for the group. NTFS differs from the other two in the
    // last two cases, as it can keep attributes.
    DWORD fat, exfat, ntfs;  // ERROR_SUCCESS where it is applied
  } const cases[] = {
      {"the owner and group it has, permissions only", security(SecurityRecord(0, 0, 0640)), ERROR_SUCCESS,
       ERROR_SUCCESS, ERROR_SUCCESS},
      {"another owner", security(SecurityRecord(kOtherUid, kOtherGid, 0640)), ERROR_INVALID_OWNER,
       ERROR_INVALID_OWNER, ERROR_INVALID_OWNER},
      {"another group", security(SecurityRecord(0, kOtherGid, 0640)), ERROR_INVALID_PRIMARY_GROUP,
       ERROR_INVALID_PRIMARY_GROUP, ERROR_INVALID_PRIMARY_GROUP},
      {"an access list", security(SecurityRecord(0, 0, 0660, namedUser)), ERROR_INVALID_ACL, ERROR_INVALID_ACL,
       ERROR_INVALID_ACL},
      {"setuid", security(SecurityRecord(0, 0, 04755)), ERROR_PRIVILEGE_NOT_HELD, ERROR_PRIVILEGE_NOT_HELD,
       ERROR_PRIVILEGE_NOT_HELD},
      {"an attribute", RecordBytes(BACKUP_ALTERNATE_DATA, 0, u":note:$DATA", "v"), ERROR_NOT_SUPPORTED,
       ERROR_NOT_SUPPORTED, ERROR_SUCCESS},
      {"an EA record", RecordBytes(BACKUP_EA_DATA, 0, u"", EaRecord({{"trusted.mark", "1"}})),
       ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED, ERROR_SUCCESS},
  };
  for (VolumeKind kind : {VolumeKind::kTmpfs, VolumeKind::kFat, VolumeKind::kExfat, VolumeKind::kNtfs}) {
    SCOPED_TRACE(VolumeKindName(kind));
    TestVolume volume(kind);
    if (!volume.ready()) {
      // tmpfs needs no driver of its own, so if it is not ready the test fails. For the others the
      // reason is printed and the loop goes on, because GTEST_SKIP would leave the whole test and
      // with it the remaining kinds.
      if (kind == VolumeKind::kTmpfs) FAIL() << volume.reason();
      std::cout << "[ SKIPPED  ] " << volume.reason() << "\n";
      continue;
    }
    int number = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      const DWORD expected = kind == VolumeKind::kFat     ? c.fat
                             : kind == VolumeKind::kExfat ? c.exfat
                             : kind == VolumeKind::kNtfs  ? c.ntfs
                                                          : ERROR_SUCCESS;
      // The cases of one kind share a volume, so each gets a file name of its own and starts
      // without the attributes or mode of the case before.
      const std::string name = "target" + std::to_string(number++) + ".bin";
      UniqueHandle target = OpenRestoreTarget(WindowsPathOf(volume.root() / name));
      ASSERT_TRUE(target.valid()) << GetLastError();
      const WriteResult result = WriteOnce(target.get(), c.stream);
      EXPECT_EQ(result.ok != FALSE, expected == ERROR_SUCCESS);
      // The error is compared only for a refusal, since a successful WriteOnce returns the
      // sentinel and not ERROR_SUCCESS.
      if (expected != ERROR_SUCCESS) {
        EXPECT_EQ(result.error, expected);
      }
    }
  }
}

}  // namespace
