// The security record, the EA record and raw ACL values: fixed bytes that
// quarantine entries keep (so no change may alter them), and every damaged
// form refused.
#include "platform/posix/backup_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace records = keslet::posix::backup_records;

// Copies by iterator, so NUL bytes inside the text are kept.
std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The same six entries as kAclBytes, in the same order. The named user and the named group carry
// an id; the other four carry the undefined id, which is stored as four ff bytes.
const std::vector<records::AclEntry> kAcl = {
    {records::kAclUserObj, 7, records::kAclUndefinedId},
    {records::kAclUser, 6, 65534},
    {records::kAclGroupObj, 5, records::kAclUndefinedId},
    {records::kAclGroup, 4, 100},
    {records::kAclMask, 7, records::kAclUndefinedId},
    {records::kAclOther, 4, records::kAclUndefinedId},
};

// Each piece is given its length because the bytes contain NULs. Numbers are little-endian, so id
// 65534 (0xfffe) is fe ff 00 00. The whole is 4 + 6 * 8 = 52 bytes, the length that kSecurityBytes
// states.
const std::string kAclBytes = std::string("\x02\x00\x00\x00", 4) +
                              std::string("\x01\x00\x07\x00\xff\xff\xff\xff", 8) +
                              std::string("\x02\x00\x06\x00\xfe\xff\x00\x00", 8) +
                              std::string("\x04\x00\x05\x00\xff\xff\xff\xff", 8) +
                              std::string("\x08\x00\x04\x00\x64\x00\x00\x00", 8) +
                              std::string("\x10\x00\x07\x00\xff\xff\xff\xff", 8) +
                              std::string("\x20\x00\x04\x00\xff\xff\xff\xff", 8);

// 28 bytes of header and 52 of ACL make 80. The default ACL has length zero, so nothing follows
// the access ACL.
const std::string kSecurityBytes = std::string("KSEC\x01\x00\x00\x00", 8) +
                                   std::string("\xe8\x03\x00\x00", 4) +  // uid 1000
                                   std::string("\x64\x00\x00\x00", 4) +  // gid 100
                                   std::string("\xed\x0f\x00\x00", 4) +  // mode 07755
                                   std::string("\x34\x00\x00\x00", 4) +  // 52 bytes of access ACL
                                   std::string("\x00\x00\x00\x00", 4) + kAclBytes;

// Name and value touch: lengths 16 and 3 split "security.selinuxctx" into security.selinux and
// ctx. The second entry has an empty value, which is valid. In all 12 + 27 + 14 = 53 bytes.
const std::string kEaBytes = std::string("KXAT\x01\x00\x00\x00\x02\x00\x00\x00", 12) +
                             std::string("\x10\x00\x00\x00\x03\x00\x00\x00", 8) +
                             "security.selinuxctx" +
                             std::string("\x06\x00\x00\x00\x00\x00\x00\x00", 8) + "user.\xff";

// Building and parsing are each compared with the fixed bytes. A mere round trip would still pass
// if both sides changed their layout in the same way, and stored entries would become unreadable.
TEST(BackupRecords, TheStoredBytesNeverChange) {
  EXPECT_EQ(records::BuildAclValue(kAcl), Bytes(kAclBytes));
  EXPECT_EQ(records::ParseAclValue(Bytes(kAclBytes)), kAcl);

  const records::SecurityRecord security{1000, 100, 07755, Bytes(kAclBytes), {}};
  EXPECT_EQ(records::BuildSecurityRecord(security), Bytes(kSecurityBytes));
  EXPECT_EQ(records::ParseSecurityRecord(Bytes(kSecurityBytes)), security);

  const std::vector<records::ExtendedAttribute> attributes = {{"security.selinux", Bytes("ctx")},
                                                              {"user.\xff", {}}};
  EXPECT_EQ(records::BuildEaRecord(attributes), Bytes(kEaBytes));
  EXPECT_EQ(records::ParseEaRecord(Bytes(kEaBytes)), attributes);
}

TEST(BackupRecords, EveryCutRecordIsRefused) {
  for (size_t size = 0; size < kSecurityBytes.size(); ++size) {
    EXPECT_FALSE(records::ParseSecurityRecord(Bytes(kSecurityBytes.substr(0, size)))) << size;
  }
  // Among these cuts is the one at 39 bytes, exactly after the first entry. What is left looks
  // well formed, and it is the count of 2 that gives it away.
  for (size_t size = 0; size < kEaBytes.size(); ++size) {
    EXPECT_FALSE(records::ParseEaRecord(Bytes(kEaBytes.substr(0, size)))) << size;
  }
  for (size_t size = 0; size < kAclBytes.size(); ++size) {
    // A version word followed by whole entries is a (shorter) value.
    if (size >= 4 && (size - 4) % 8 == 0) continue;
    EXPECT_FALSE(records::ParseAclValue(Bytes(kAclBytes.substr(0, size)))) << size;
  }
}

TEST(BackupRecords, DamagedRecordsAreRefused) {
  // Overwrites bytes in place, so the length stays right and the changed field is the one thing
  // wrong. A NUL has to be passed as std::string("\x00", 1), because the bare literal would
  // convert to an empty string and change nothing.
  auto changed = [](std::string bytes, size_t at, const std::string& with) {
    return Bytes(bytes.replace(at, with.size(), with));
  };
  // The offsets follow the layouts above. Byte 17 is the second byte of the mode, so 0x80 there
  // turns 0x0fed into 0x80ed, which has the regular file bit 0100000. A 1 at byte 24 claims one
  // byte of default ACL, so the record would need 81 bytes and has 80.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool security;  // else an EA record
  } const cases[] = {
      {"security: another signature", changed(kSecurityBytes, 0, "KSED"), true},
      {"security: a later version", changed(kSecurityBytes, 4, "\x02"), true},
      {"security: reserved bits", changed(kSecurityBytes, 6, "\x01"), true},
      {"security: a file type in the mode", changed(kSecurityBytes, 17, "\x80"), true},
      {"security: a byte too many", Bytes(kSecurityBytes + "x"), true},
      {"security: an ACL of another version", changed(kSecurityBytes, 28, "\x01"), true},
      {"security: lengths past the end", changed(kSecurityBytes, 24, "\x01"), true},
      {"EA: another signature", changed(kEaBytes, 0, "KXAU"), false},
      {"EA: a later version", changed(kEaBytes, 4, "\x02"), false},
      {"EA: reserved bits", changed(kEaBytes, 7, "\x80"), false},
      {"EA: more entries than bytes", changed(kEaBytes, 8, std::string("\xff\xff\xff\x7f", 4)),
       false},
      {"EA: fewer entries than bytes", changed(kEaBytes, 8, "\x01"), false},
      {"EA: an empty name", changed(kEaBytes, 12, std::string("\x00", 1)), false},
      {"EA: a NUL in a name", changed(kEaBytes, 20, std::string("\x00", 1)), false},
      {"EA: a name longer than Linux allows",
       Bytes(
           std::string("KXAT\x01\x00\x00\x00\x01\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 20) +
           std::string(256, 'n')),
       false},
      {"EA: a value longer than Linux allows",
       Bytes(
           std::string("KXAT\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x01\x00\x01\x00", 20) +
           std::string(65537 + 1, 'v')),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.security) {
      EXPECT_FALSE(records::ParseSecurityRecord(c.bytes));
    } else {
      EXPECT_FALSE(records::ParseEaRecord(c.bytes));
    }
  }
}

}  // namespace
