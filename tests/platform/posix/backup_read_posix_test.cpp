// BackupRead on Linux files: what each stream holds, read back against
// Linux's own view of the file; files that shrink or whose attributes change
// while they are read; the right to read; contexts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/owners.h"
#include "platform/posix/faults.h"
#include "platform/posix/file_object.h"
#include "platform/posix/handles.h"
#include "platform/win32.h"
#include "tests/platform/backup_test_support.h"
#include "tests/platform/posix/backup_posix_test_support.h"
#include "tests/support/file_helpers.h"
#include "tests/support/temp_dir.h"
#include "tests/support/user_process.h"

namespace {

using keslet::UniqueHandle;
using keslet::WideString;
using namespace keslet::testing;
namespace posix = keslet::posix;
namespace faults = keslet::posix::faults;

// Wraps a bare name in the form a stream header carries, so "note" becomes ":note:$DATA".
std::u16string StreamName(const std::u16string& name) { return u":" + name + u":$DATA"; }

// The security record's fields at the offsets docs/platform.md gives them.
struct SecurityFields {
  // Members stand in the record's own order, because DecodeSecurity fills them by position; moving
  // one would silently shift the values after it.
  std::string magic;
  // All numbers are widened to 64 bits; in the record, version and reserved take two bytes each
  // and the others four.
  uint64_t version, reserved, owner, group, mode, accessSize, defaultSize;
  std::string access, defaults;
};

// Splits a record into its 28-byte fixed head and the two ACL values behind it. The head must be
// there in full: substr throws std::out_of_range when it starts past the end of the string.
SecurityFields DecodeSecurity(const std::string& record) {
  SecurityFields fields{record.substr(0, 4),
                        GetLittleEndian(record, 4, 2),
                        GetLittleEndian(record, 6, 2),
                        GetLittleEndian(record, 8, 4),
                        GetLittleEndian(record, 12, 4),
                        GetLittleEndian(record, 16, 4),
                        GetLittleEndian(record, 20, 4),
                        GetLittleEndian(record, 24, 4),
                        "",
                        ""};
  // The ACL values can only be cut out once their sizes are decoded. With the six access entries
  // of MakeRichFile the value is 4 + 6 * 8 = 52 bytes, so it fills offsets 28 to 79 and the
  // default ACL would start at 80.
  fields.access = record.substr(28, fields.accessSize);
  // With no default ACL this starts exactly at the end of the record, where substr gives an empty
  // string instead of throwing.
  fields.defaults = record.substr(28 + fields.accessSize, fields.defaultSize);
  // Substr cuts short without complaint, so this check is what notices a record that is shorter or
  // longer than its two sizes say.
  EXPECT_EQ(record.size(), 28 + fields.accessSize + fields.defaultSize);
  return fields;
}

// The EA record's entries, decoded at the documented offsets.
std::vector<std::pair<std::string, std::string>> DecodeEaRecord(const std::string& record) {
  // The head is 12 bytes: magic, version, a reserved field that must be zero, and the count of
  // entries.
  EXPECT_EQ(record.substr(0, 4), "KXAT");
  EXPECT_EQ(GetLittleEndian(record, 4, 2), 1u);
  EXPECT_EQ(GetLittleEndian(record, 6, 2), 0u);
  const uint64_t count = GetLittleEndian(record, 8, 4);
  std::vector<std::pair<std::string, std::string>> entries;
  size_t at = 12;
  // The second condition keeps the two size reads inside the record even when the count promises
  // more entries than there are bytes.
  for (uint64_t i = 0; i < count && at + 8 <= record.size(); ++i) {
    const uint64_t nameSize = GetLittleEndian(record, at, 4);
    const uint64_t valueSize = GetLittleEndian(record, at + 4, 4);
    // Names have no terminator; their size alone separates them from the value. For
    // "security.keslet" (15 bytes) with "security value" (14), the entry takes 8 + 15 + 14 = 37
    // bytes, so the next one starts at 12 + 37 = 49.
    entries.emplace_back(record.substr(at + 8, nameSize),
                         record.substr(at + 8 + nameSize, valueSize));
    at += 8 + nameSize + valueSize;
  }
  EXPECT_EQ(at, record.size()) << "the record ends after its last entry";
  return entries;
}

// The ACL entries (tag, permissions, id) of a raw value.
std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> AclEntries(const std::string& value) {
  // The value is a four-byte version followed by entries of eight bytes: two of tag, two of
  // permissions, four of id.
  EXPECT_EQ(GetLittleEndian(value, 0, 4), 2u) << "the kernel's ACL value version";
  std::vector<std::tuple<uint64_t, uint64_t, uint64_t>> entries;
  for (size_t at = 4; at + 8 <= value.size(); at += 8) {
    entries.emplace_back(GetLittleEndian(value, at, 2), GetLittleEndian(value, at + 2, 2),
                         GetLittleEndian(value, at + 4, 4));
  }
  return entries;
}

// Reads a file made by MakeRichFile with security included, and checks every record by its place
// in the walk, so a change in the order of streams fails here even if the contents stay right.
TEST(BackupReadPosix, EveryKindOfStreamInItsOrder) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for trusted.* attributes and chown";
  TempDir dir;
  const std::filesystem::path path = dir.native("rich.bin");
  MakeRichFile(path, "the data");
  UniqueHandle source = OpenBackupSource(dir.windows("rich.bin"));
  ASSERT_TRUE(source.valid());

  const std::vector<StreamRecord> records = ParseRecords(ReadBackup(source.get(), TRUE).bytes);
  // One security record, one of data, four for the user.* attributes and one for the remaining
  // attributes. This must be an ASSERT, since the lines below index up to records[6].
  ASSERT_EQ(records.size(), 7u);

  EXPECT_EQ(records[0].id, static_cast<DWORD>(BACKUP_SECURITY_DATA));
  EXPECT_EQ(records[0].attributes, static_cast<DWORD>(STREAM_CONTAINS_SECURITY));
  EXPECT_EQ(records[0].name, u"");
  const SecurityFields security = DecodeSecurity(records[0].contents);
  EXPECT_EQ(security.magic, "KSEC");
  EXPECT_EQ(security.version, 1u);
  EXPECT_EQ(security.reserved, 0u);
  EXPECT_EQ(security.owner, kOtherUid);
  EXPECT_EQ(security.group, kOtherGid);
  // The special bits travel with the permissions: 07000 for setuid, setgid and sticky, plus 0754.
  EXPECT_EQ(security.mode, 07754u);
  // GetXattr gives an optional, and an empty optional equals no string, so a missing attribute
  // fails this comparison even if the record's ACL were empty too.
  EXPECT_EQ(security.access, GetXattr(path, "system.posix_acl_access"));
  // Linux keeps default ACLs on directories only, so a regular file has none to record.
  EXPECT_EQ(security.defaultSize, 0u);
  // The final chmod in MakeRichFile changes the mask entry, not the named ones, so those still
  // show the permissions they were given: 6 for rw- and 4 for r--.
  const auto acl = AclEntries(security.access);
  EXPECT_NE(
      std::find(acl.begin(), acl.end(), std::tuple<uint64_t, uint64_t, uint64_t>{2, 6, 65534}),
      acl.end())
      << "the named user entry";
  EXPECT_NE(
      std::find(acl.begin(), acl.end(), std::tuple<uint64_t, uint64_t, uint64_t>{8, 4, 65534}),
      acl.end())
      << "the named group entry";

  EXPECT_EQ(records[1].id, static_cast<DWORD>(BACKUP_DATA));
  EXPECT_EQ(records[1].attributes, static_cast<DWORD>(STREAM_NORMAL_ATTRIBUTE));
  EXPECT_EQ(records[1].name, u"");
  EXPECT_EQ(records[1].contents, "the data");

  // Every user.* attribute is a stream, in the byte order of the names; a
  // colon and a byte that is not UTF-8 stand in the private-use range.
  const std::pair<std::u16string, std::string> streams[] = {
      {u"a", std::string("first\0value", 11)},
      {u"a\uF03Ab", "a colon, which no stream name holds as it is"},
      {u"b", "second"},
      {u"\uF0FF", "a byte that is not UTF-8"},
  };
  // MakeRichFile sets "user.b" before "user.a", so this order comes from sorting and not from
  // creation. "a" precedes "a:b" as its prefix, and the byte 0xFF comes last. Replaced bytes
  // become 0xF000 plus the byte: ':' (0x3A) is U+F03A.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(records[2 + i].id, static_cast<DWORD>(BACKUP_ALTERNATE_DATA));
    EXPECT_EQ(records[2 + i].attributes, static_cast<DWORD>(STREAM_NORMAL_ATTRIBUTE));
    EXPECT_EQ(records[2 + i].name, StreamName(streams[i].first));
    // The first value holds a zero byte in the middle, so this also shows that values are carried
    // by length and not as C strings.
    EXPECT_EQ(records[2 + i].contents, streams[i].second);
  }

  EXPECT_EQ(records[6].id, static_cast<DWORD>(BACKUP_EA_DATA));
  EXPECT_EQ(records[6].attributes, static_cast<DWORD>(STREAM_NORMAL_ATTRIBUTE));
  EXPECT_EQ(records[6].name, u"");
  // The file has an access ACL attribute as well, but that belongs to the security record; listing
  // it here too would break this exact comparison.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"security.keslet", "security value"},
      {"trusted.keslet", "trusted value"},
  };
  EXPECT_EQ(DecodeEaRecord(records[6].contents), expected);
}

TEST(BackupReadPosix, WithoutSecurityNeitherTheRecordNorTheAclsAreRead) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root for trusted.* attributes and chown";
  TempDir dir;
  MakeRichFile(dir.native("rich.bin"), "the data");
  UniqueHandle source = OpenBackupSource(dir.windows("rich.bin"));
  ASSERT_TRUE(source.valid());

  const std::string stream = ReadBackup(source.get(), FALSE).bytes;
  const std::vector<StreamRecord> records = ParseRecords(stream);
  // The seven records of the full walk less the security record, which leaves the data first and
  // the other attributes last.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].id, static_cast<DWORD>(BACKUP_DATA));
  EXPECT_EQ(records[5].id, static_cast<DWORD>(BACKUP_EA_DATA));
  // Searches the raw bytes of the whole walk, because an ACL that slipped in among the extended
  // attributes would carry its name, such as system.posix_acl_access, in plain text.
  EXPECT_EQ(stream.find("posix_acl"), std::string::npos);
}

TEST(BackupReadPosix, ADirectoryHasNoDataAndKeepsItsDefaultAcl) {
  TempDir dir;
  const std::filesystem::path path = dir.native("folder");
  ASSERT_TRUE(std::filesystem::create_directory(path));
  // Doubles as the probe for ACL support, which is why a failure skips the test here, while the
  // access ACL set next must succeed.
  if (!SetAcl(path, ACL_TYPE_DEFAULT, "u::rwx,u:65534:rwx,g::r-x,m::rwx,o::---")) {
    GTEST_SKIP() << "the file system has no POSIX ACLs";
  }
  ASSERT_TRUE(SetAcl(path, ACL_TYPE_ACCESS, "u::rwx,g::r-x,g:65534:rwx,m::rwx,o::r-x"));
  ASSERT_TRUE(SetXattr(path, "user.note", "on a folder"));
  UniqueHandle folder = OpenBackupSource(dir.windows("folder"));
  ASSERT_TRUE(folder.valid()) << GetLastError();

  const std::vector<StreamRecord> records = ParseRecords(ReadBackup(folder.get(), TRUE).bytes);
  // The security record and the one user.* attribute; no data record stands between them, not even
  // an empty one.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id, static_cast<DWORD>(BACKUP_SECURITY_DATA));
  const SecurityFields security = DecodeSecurity(records[0].contents);
  EXPECT_EQ(security.access, GetXattr(path, "system.posix_acl_access"));
  EXPECT_EQ(security.defaults, GetXattr(path, "system.posix_acl_default"));
  // The mask drops the file type bits that st_mode also holds. The expected mode is read from the
  // file because setting the access ACL changes it: the group bits now show the ACL's mask.
  EXPECT_EQ(security.mode, StatOf(path).st_mode & 07777);
  EXPECT_EQ(records[1].id, static_cast<DWORD>(BACKUP_ALTERNATE_DATA));
  EXPECT_EQ(records[1].name, StreamName(u"note"));
  EXPECT_EQ(records[1].contents, "on a folder");
}

TEST(BackupReadPosix, DataOfAnySizeIsOneRecordInChunks) {
  // 65536 - 20 is the size at which the data and its 20-byte header together make exactly 65536
  // bytes; 0 checks that an empty file still has its data record.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65536 - 20}, size_t{65537}, size_t{300000}}) {
    SCOPED_TRACE(size);
    TempDir dir;
    const std::string contents = PatternBytes(size, static_cast<unsigned>(size));
    WriteWholeFile(dir.native("data.bin"), contents);
    UniqueHandle source = OpenBackupSource(dir.windows("data.bin"));
    ASSERT_TRUE(source.valid());
    const BackupWalk walk = ReadBackup(source.get(), FALSE);
    const std::vector<StreamRecord> records = ParseRecords(walk.bytes);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].id, static_cast<DWORD>(BACKUP_DATA));
    EXPECT_EQ(records[0].contents, contents);
    // The header comes in a call of its own, then the data size divided by kChunk, rounded up. An
    // empty file takes 1 + 0 calls, a file of one byte 1 + 1.
    EXPECT_EQ(walk.delivered.size(), 1 + (size + kChunk - 1) / kChunk) << "header, then chunks";
  }
}

// A file cut from another descriptor while it is read: the walk fails and
// keeps failing, however much of it had been delivered.
TEST(BackupReadPosix, AFileThatShrinksWhileItIsReadFailsTheWalk) {
  // Each length is below the 200000 bytes the file starts with, so the data always ends before the
  // size its header announced.
  for (off_t cutTo : {off_t{0}, off_t{1000}, off_t{65536}, off_t{100000}}) {
    SCOPED_TRACE(cutTo);
    TempDir dir;
    WriteWholeFile(dir.native("data.bin"), PatternBytes(200000));
    UniqueHandle source = OpenBackupSource(dir.windows("data.bin"));
    ASSERT_TRUE(source.valid());
    std::vector<BYTE> buffer(kChunk);
    LPVOID context = nullptr;
    DWORD got = 0;
    // Twenty bytes take exactly the header, which fixes the promised size before the file is cut;
    // the next call then delivers data alone.
    ASSERT_TRUE(BackupRead(source.get(), buffer.data(), 20, &got, FALSE, FALSE, &context));
    ASSERT_TRUE(BackupRead(source.get(), buffer.data(), kChunk, &got, FALSE, FALSE, &context));
    ASSERT_EQ(got, kChunk);

    ASSERT_EQ(truncate(dir.native("data.bin").c_str(), cutTo), 0);
    for (int call = 0; call < 3; ++call) {
      // A value the call would not produce itself, so the zero checked below must have been
      // written by the failing call.
      got = 77;
      SetLastError(0xdeadbeef);
      EXPECT_FALSE(BackupRead(source.get(), buffer.data(), kChunk, &got, FALSE, FALSE, &context));
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_HANDLE_EOF));
      EXPECT_EQ(got, 0u);
    }
    // A walk that has failed still holds its context, and ending it must succeed.
    EXPECT_TRUE(BackupRead(source.get(), nullptr, 0, &got, TRUE, FALSE, &context));
  }
}

// The value flips between two sizes while it is read, so that some reads
// find it grown between the size query and the read; every walk must still
// deliver one of the two values whole.
TEST(BackupReadPosix, AnAttributeThatGrowsWhileItIsReadIsReadWhole) {
  TempDir dir;
  const std::filesystem::path path = dir.native("flipping.bin");
  WriteWholeFile(path, "x");
  const std::string small(10, 's');
  const std::string large(3000, 'L');
  if (!SetXattr(path, "user.flip", small))
    GTEST_SKIP() << "the file system has no user.* attributes";
  UniqueHandle source = OpenBackupSource(dir.windows("flipping.bin"));
  ASSERT_TRUE(source.valid());

  // The thread reads this flag and the strings by reference, so it has to be joined before they go
  // out of scope.
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (bool big = true; !stop; big = !big) SetXattr(path, "user.flip", big ? large : small);
  });
  int wrong = 0;
  // Nothing between the start of the thread and its join may return early, as a failed ASSERT
  // would: destroying a joinable std::thread ends the process. Mismatches are therefore counted
  // here and checked after the join.
  for (int walk = 0; walk < 2000 && wrong == 0; ++walk) {
    const std::vector<StreamRecord> records = ParseRecords(ReadBackup(source.get(), FALSE).bytes);
    // The count is tested first so that records[1], the attribute after the data record, exists
    // when it is compared.
    if (records.size() != 2 || (records[1].contents != small && records[1].contents != large)) {
      ++wrong;
    }
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(wrong, 0);
}

// BackupRead reads through the handle: what it was opened with decides,
// not what the calling thread could open now.
TEST(BackupReadPosix, TheRightToReadFollowsTheHandle) {
  TempDir dir;
  WriteWholeFile(dir.native("private.bin"), "secret");
  ASSERT_EQ(chmod(dir.native("private.bin").c_str(), 0600), 0);
  struct Case {
    const char* name;
    DWORD access;
    BOOL withSecurity;
    bool reads;
  } const cases[] = {
      {"read access", GENERIC_READ, TRUE, true},
      {"data without READ_CONTROL, no security", FILE_READ_DATA, FALSE, true},
      {"data without READ_CONTROL, with security", FILE_READ_DATA, TRUE, false},
      {"attributes only", FILE_READ_ATTRIBUTES, FALSE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened on the test's own thread, before any identity changes, so the handle's access is the
    // only thing that differs between the cases.
    UniqueHandle file = OpenFile(dir.windows("private.bin"), c.access, FILE_SHARE_READ,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_TRUE(file.valid());
    // On a thread whose file access is nobody's, who could not open the file.
    std::thread([&] {
      // The file-system ids belong to the calling thread alone, so they vanish with it and the
      // rest of the test keeps its identity. The user id may go first, because losing the root
      // file-system id does not take away CAP_SETGID. Without root both calls change nothing.
      syscall(SYS_setfsuid, kNobodyUid);
      syscall(SYS_setfsgid, kNobodyGid);
      BYTE buffer[64];
      DWORD got = 0;
      LPVOID context = nullptr;
      // The last error is kept per thread, so it has to be set and read inside this one.
      SetLastError(0xdeadbeef);
      EXPECT_EQ(BackupRead(file.get(), buffer, sizeof buffer, &got, FALSE, c.withSecurity,
                           &context) != FALSE,
                c.reads);
      if (!c.reads) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
      }
      BackupRead(file.get(), nullptr, 0, &got, TRUE, FALSE, &context);
    }).join();
  }
}

// Follows one walk on each of two handles: a read on one and a write on the other. Wrong uses are
// tried in the middle of the read, which must then go on where it stopped; afterwards one walk
// ends by abort and the other by closing its handle.
TEST(BackupReadPosix, AContextIsTheHandlesAndGoesWithAbortOrClose) {
  TempDir dir;
  WriteWholeFile(dir.native("a.bin"), "aaaa");
  WriteWholeFile(dir.native("b.bin"), "bbbb");
  UniqueHandle a = OpenBackupSource(dir.windows("a.bin"));
  UniqueHandle b = OpenBackupSource(dir.windows("b.bin"));
  ASSERT_TRUE(a.valid() && b.valid());
  auto objectOf = [](HANDLE handle) { return posix::LookupHandle<posix::FileObject>(handle); };
  BYTE buffer[64];
  DWORD got = 0;
  LPVOID contextA = nullptr;
  // Only the header is delivered, although the buffer has room for the four data bytes as well;
  // they are left for the call after the misuses.
  ASSERT_TRUE(BackupRead(a.get(), buffer, sizeof buffer, &got, FALSE, FALSE, &contextA));
  // The walk's state hangs on the file object behind the handle, which is how the test can see it
  // appear here and go after the abort.
  ASSERT_NE(objectOf(a.get())->backupState(), nullptr);

  LPVOID contextB = nullptr;
  // Writing zero bytes is enough to create a write context, even on a handle opened for reading.
  ASSERT_TRUE(BackupWrite(b.get(), buffer, 0, &got, FALSE, FALSE, &contextB)) << GetLastError();
  LPVOID madeUp = reinterpret_cast<LPVOID>(0x1234);
  // A typed variable holding null, passed in place of the address of a context.
  LPVOID* noContext = nullptr;
  struct Misuse {
    const char* name;
    std::function<BOOL()> call;
    // Bad parameters, an unusable buffer and a bad handle each have their own error, so the order
    // in which BackupRead checks them matters when a call has more than one fault.
    DWORD error;
  } const misuses[] = {
      {"another handle's context",
       [&] { return BackupRead(b.get(), buffer, 64, &got, FALSE, FALSE, &contextA); },
       ERROR_INVALID_PARAMETER},
      {"a made-up context",
       [&] { return BackupRead(a.get(), buffer, 64, &got, FALSE, FALSE, &madeUp); },
       ERROR_INVALID_PARAMETER},
      {"a write context",
       [&] { return BackupRead(b.get(), buffer, 64, &got, FALSE, FALSE, &contextB); },
       ERROR_INVALID_PARAMETER},
      {"no context pointer",
       [&] { return BackupRead(a.get(), buffer, 64, &got, FALSE, FALSE, noContext); },
       ERROR_INVALID_PARAMETER},
      {"no count pointer",
       [&] { return BackupRead(a.get(), buffer, 64, nullptr, FALSE, FALSE, &contextA); },
       ERROR_INVALID_PARAMETER},
      {"no buffer", [&] { return BackupRead(a.get(), nullptr, 64, &got, FALSE, FALSE, &contextA); },
       ERROR_NOACCESS},
      {"a closed handle",
       [&] {
         return BackupRead(reinterpret_cast<HANDLE>(0x7ff0), buffer, 64, &got, FALSE, FALSE,
                           &contextA);
       },
       ERROR_INVALID_HANDLE},
  };
  for (const Misuse& misuse : misuses) {
    SCOPED_TRACE(misuse.name);
    SetLastError(0xdeadbeef);
    EXPECT_FALSE(misuse.call());
    EXPECT_EQ(GetLastError(), misuse.error);
  }
  // None of them disturbed the walk.
  ASSERT_TRUE(BackupRead(a.get(), buffer, sizeof buffer, &got, FALSE, FALSE, &contextA));
  // The data follows the header read at the start, so no misuse moved the position or dropped the
  // state.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "aaaa");

  EXPECT_TRUE(BackupRead(a.get(), nullptr, 0, &got, TRUE, FALSE, &contextA));
  // The abort also clears the caller's pointer, so the old context cannot be passed again by
  // accident.
  EXPECT_EQ(contextA, nullptr);
  EXPECT_EQ(objectOf(a.get())->backupState(), nullptr);
  // Closing a handle whose walk was never aborted releases it too; the
  // sanitizer run would see a leak.
  const size_t handles = posix::OpenHandleCount();
  // The write walk on this handle is still open, and contextB keeps its old value after the close.
  b.reset();
  EXPECT_EQ(posix::OpenHandleCount(), handles - 1);
  EXPECT_TRUE(
      BackupWrite(reinterpret_cast<HANDLE>(0x7ff0), nullptr, 0, &got, TRUE, FALSE, &contextB))
      << "an abort after the close has nothing left to release";
}

TEST(BackupReadPosix, AnArrangedFailureChangesNothing) {
  TempDir dir;
  WriteWholeFile(dir.native("data.bin"), "data");
  UniqueHandle source = OpenBackupSource(dir.windows("data.bin"));
  ASSERT_TRUE(source.valid());
  faults::ScopedFaults arranged;
  BYTE buffer[64];
  DWORD got = 0;
  LPVOID context = nullptr;
  // Takes the header first, so that the arranged failure falls in the middle of a walk and not at
  // its start.
  ASSERT_TRUE(BackupRead(source.get(), buffer, 20, &got, FALSE, FALSE, &context));
  // The arrangement covers one call: the next BackupRead fails with this error and the one after
  // it goes through.
  faults::FailCall("BackupRead", ERROR_NOT_ENOUGH_MEMORY);
  got = 77;
  EXPECT_FALSE(BackupRead(source.get(), buffer, sizeof buffer, &got, FALSE, FALSE, &context));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_EQ(got, 0u);
  // Repeating the same call with the same context delivers the data in full, which shows that the
  // failure neither consumed bytes nor ended the walk.
  ASSERT_TRUE(BackupRead(source.get(), buffer, sizeof buffer, &got, FALSE, FALSE, &context));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "data");
  EXPECT_TRUE(BackupRead(source.get(), nullptr, 0, &got, TRUE, FALSE, &context));
}

}  // namespace
