// Sources with more than a data stream: user.* attributes become alternate
// data streams in the data file; the security record (owner, group, mode and
// ACLs) goes into the non-data block, stored as Base64 in sec_str.
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "platform/byte_order.h"
#include "store/base64.h"
#include "tests/support/linux_conditions.h"
#include "tests/support/operation_test.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

// The non-data block of an entry, decoded from its sec_str and split into
// its stream records.
std::vector<StoredRecord> NonDataRecords(const QuarantineEntry& entry) {
  std::vector<StoredRecord> records;
  // An entry without a sec_str, or with an empty one, gives no records rather than a failure.
  if (!entry.sec_str || entry.sec_str->empty()) return records;
  // Base64 turns four characters into at most three bytes, so a buffer of the text's length is
  // ample: 400 characters give at most 300 bytes. The resize below cuts it to what was decoded.
  Bytes block(entry.sec_str->size() + 1);
  CBase64 codec;
  const int length = codec.Decode(entry.sec_str->c_str(), int(entry.sec_str->size()), block.data());
  block.resize(size_t(length));
  // Each round needs a whole header at `at`; a shorter tail ends the loop and is not reported.
  for (size_t at = 0; at + kStreamHeaderSize <= block.size();) {
    StoredRecord record;
    record.header = StreamHeader::Parse(std::span<const BYTE, kStreamHeaderSize>(&block[at], kStreamHeaderSize));
    // dwStreamNameSize counts bytes, not UTF-16 units, so it is added to the header size as it
    // stands. The contents start right behind the name.
    const size_t clear = kStreamHeaderSize + record.header.dwStreamNameSize;
    record.headerAndName.assign(block.begin() + at, block.begin() + at + clear);
    record.contents.assign(block.begin() + at + clear, block.begin() + at + clear + size_t(record.header.Size));
    // Advanced before the record is moved into the vector, because the step is taken from its
    // header.
    at += clear + size_t(record.header.Size);
    records.push_back(std::move(record));
  }
  return records;
}

// The entries of a raw ACL value (a version word 2, then tag, permissions
// and id of each entry), as "tag:perm:id" texts in a set.
std::set<std::string> AclEntries(const Bytes& value) {
  // The set makes the order of entries irrelevant to a comparison. For example, the bytes 02 00 04
  // 00 FE FF 00 00 become "2:4:65534", read access for user 65534.
  std::set<std::string> entries;
  if (value.size() < 4 || LoadLittleEndian32(value.data()) != 2) return {"malformed"};
  for (size_t at = 4; at + 8 <= value.size(); at += 8) {
    entries.insert(std::to_string(LoadLittleEndian16(&value[at])) + ":" +
                   std::to_string(LoadLittleEndian16(&value[at + 2])) + ":" +
                   std::to_string(LoadLittleEndian32(&value[at + 4])));
  }
  return entries;
}

Bytes RawXattr(const std::filesystem::path& path, const char* name) {
  Bytes value(4096);
  const ssize_t size = getxattr(path.c_str(), name, value.data(), value.size());
  // A missing attribute, or one longer than the 4096 bytes offered, makes getxattr return -1 and
  // gives an empty value.
  value.resize(size < 0 ? 0 : size_t(size));
  return value;
}

TEST_F(OperationTest, UserAttributesBecomeAlternateDataStreamsOrderedByDigest) {
  const WideString source = MakeSource("streams.bin", PatternBytes(3000));
  const std::filesystem::path native = m_dir.native("streams.bin");
  // The lengths 11 and 12 leave out the terminating zero, which would otherwise become part of the
  // stream's contents.
  ASSERT_EQ(setxattr(native.c_str(), "user.alpha", "first value", 11, 0), 0);
  ASSERT_EQ(setxattr(native.c_str(), "user.beta", "second value", 12, 0), 0);
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Streams"), 1), KESLET_ERROR_SUCCESS);

  const EntryFiles files = OnlyEntry();
  const ReadBackDataFile data = ReadDataFile(files.dataFile);
  ASSERT_TRUE(data.complete);
  ASSERT_EQ(data.records.size(), 3u);
  EXPECT_EQ(data.records[0].header.dwStreamId, DWORD(BACKUP_DATA));
  EXPECT_EQ(data.records[0].contents.size(), 3000u);
  // The unnamed stream is expected first, but the order of the attributes is the file system's
  // affair, so the two alternate streams are compared as a set.
  std::set<std::string> streams;
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(data.records[i].header.dwStreamId, DWORD(BACKUP_ALTERNATE_DATA));
    streams.insert(StreamName(data.records[i]) + "=" +
                   std::string(data.records[i].contents.begin(), data.records[i].contents.end()));
  }
  EXPECT_EQ(streams, (std::set<std::string>{":alpha:$DATA=first value", ":beta:$DATA=second value"}));

  QuarantineEntry entry;
  LoadEntry(files.descriptor, entry);
  for (const NullableWideText* text : {&entry.hash, &entry.qhash}) {
    const std::string joined = ToUtf8(**text);
    // Three records with an MD5 digest of 32 hex digits each make 96 characters. The digests are
    // sorted as text, so a digest's place does not tell which stream it belongs to.
    ASSERT_EQ(joined.size(), 96u);
    EXPECT_LE(joined.substr(0, 32), joined.substr(32, 32));
    EXPECT_LE(joined.substr(32, 32), joined.substr(64, 32));
  }
  EXPECT_EQ(ToUtf8(*entry.hash), data.hash);
  EXPECT_EQ(ToUtf8(*entry.qhash), data.qhash);
}

TEST_F(OperationTest, TheSecurityRecordKeepsOwnerGroupModeAndAccessList) {
  const WideString source = MakeSource("secured.bin", "secured");
  const std::filesystem::path native = m_dir.native("secured.bin");
  // Giving a file to another owner takes CAP_CHOWN; without it the test fails here instead of
  // skipping.
  ASSERT_EQ(chown(native.c_str(), kNobodyUid, kNobodyGid), 0);
  // Six entries: a named user or group makes the mask `m` compulsory. With an access list the
  // group bits of the mode show the mask, not `g::r--`, so st_mode & 07777 is 0660 here.
  acl_t acl = acl_from_text("u::rw-,u:65534:r--,g::r--,g:65534:rw-,m::rw-,o::---");
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl_set_file(native.c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);
  // The list and the mode are read back from the file system, so the record is compared with what
  // Linux really keeps, not with the text above.
  const Bytes rawAcl = RawXattr(native, "system.posix_acl_access");
  ASSERT_FALSE(rawAcl.empty());
  struct stat status = {};
  ASSERT_EQ(stat(native.c_str(), &status), 0);
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Secured"), 0), KESLET_ERROR_SUCCESS);

  const EntryFiles files = OnlyEntry();
  // The security record must not turn up in the data file, which holds the unnamed stream alone.
  EXPECT_EQ(ReadDataFile(files.dataFile).records.size(), 1u);
  QuarantineEntry entry;
  LoadEntry(files.descriptor, entry);
  ASSERT_TRUE(entry.sec_str.has_value());
  EXPECT_EQ(entry.sec_str->substr(entry.sec_str->size() - 2), "\r\n");
  const std::vector<StoredRecord> nonData = NonDataRecords(entry);
  ASSERT_EQ(nonData.size(), 1u);
  EXPECT_EQ(nonData[0].header.dwStreamId, DWORD(BACKUP_SECURITY_DATA));
  EXPECT_EQ(nonData[0].header.dwStreamAttributes, DWORD(STREAM_CONTAINS_SECURITY));

  // The security record as docs/platform.md lays it out.
  const Bytes& record = nonData[0].contents;
  // The fixed part is 28 bytes, and the reads below reach its last one, so a shorter record has to
  // stop the test first.
  ASSERT_GE(record.size(), 28u);
  EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "KSEC");
  EXPECT_EQ(LoadLittleEndian16(&record[4]), 1);
  EXPECT_EQ(LoadLittleEndian32(&record[8]), kNobodyUid);
  EXPECT_EQ(LoadLittleEndian32(&record[12]), kNobodyGid);
  EXPECT_EQ(LoadLittleEndian32(&record[16]), status.st_mode & 07777);
  const uint32_t accessLength = LoadLittleEndian32(&record[20]);
  EXPECT_EQ(LoadLittleEndian32(&record[24]), 0u);
  // The access list follows the fixed part and nothing follows the list. Six entries take 4 + 6 *
  // 8 = 52 bytes, which makes a record of 80.
  ASSERT_EQ(record.size(), 28u + accessLength);
  EXPECT_EQ(AclEntries(Bytes(record.begin() + 28, record.end())), AclEntries(rawAcl));
  // Two unreadable lists would both come out as {"malformed"} and compare equal; the count of six
  // rules that out.
  EXPECT_EQ(AclEntries(rawAcl).size(), 6u);
}

}  // namespace
}  // namespace keslet::testing
