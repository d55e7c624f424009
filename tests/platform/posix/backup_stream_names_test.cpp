// Every user.* attribute is an alternate stream, whatever its name holds,
// and the stream's name maps back to exactly the attribute's bytes; the EA
// record of an earlier quarantine, which held the names that had no stream
// name then, still sets them.
#include "platform/posix/backup_stream_names.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/win32.h"
#include "tests/platform/backup_test_support.h"
#include "tests/platform/posix/backup_posix_test_support.h"
#include "tests/support/case_names.h"
#include "tests/support/temp_dir.h"

namespace {

using keslet::UniqueHandle;
using keslet::posix::AttributeOfStreamName;
using keslet::posix::StreamNameOfAttribute;
using namespace keslet::testing;

struct NameCase {
  const char* what;
  std::string attribute;
  std::u16string stream;  // between ":" and ":$DATA"
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to print the parameter,
// so a failing case shows its description instead of the raw contents of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class StreamNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(StreamNameTest, MapsBothWaysExactly) {
  const NameCase& c = GetParam();
  // The same full name is the expected result in one direction and the input in the other, so a
  // case fails if either mapping loses or changes a byte.
  const std::u16string stream = u":" + c.stream + u":$DATA";
  EXPECT_EQ(StreamNameOfAttribute(c.attribute), stream);
  EXPECT_EQ(AttributeOfStreamName(stream), c.attribute);
}

// A colon, or a byte that is not valid UTF-8, becomes U+F000 plus the byte: 0x3A gives U+F03A and
// 0xE9 gives U+F0E9. A genuine U+F03A in a name would then read back as a colon, so its own UTF-8
// bytes EF 80 BA are mapped one by one to U+F0EF U+F080 U+F0BA. U+F03F stands for no mapped byte,
// since a question mark is kept as it is, and so passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Names, StreamNameTest,
    ::testing::Values(
        NameCase{"plain", "user.note", u"note"},
        NameCase{"other characters Windows keeps out of file names", "user.a*b?c<d>|\"", u"a*b?c<d>|\""},
        NameCase{"a colon", "user.c:001", u"c\uF03A001"},
        NameCase{"only colons", "user.::", u"\uF03A\uF03A"},
        NameCase{"UTF-8", "user.caf\xc3\xa9", u"caf\u00E9"},
        NameCase{"a byte that is not UTF-8", "user.caf\xe9", u"caf\uF0E9"},
        NameCase{"a cut sequence", "user.a\xe2\x82", u"a\uF0E2\uF082"},
        NameCase{"the private-use form of a colon itself", "user.\xef\x80\xba", u"\uF0EF\uF080\uF0BA"},
        NameCase{"the private-use form of a byte itself", "user.\xef\x83\xbf", u"\uF0EF\uF083\uF0BF"},
        NameCase{"another private-use character", "user.\xef\x80\xbf", u"\uF03F"}),
    [](const auto& info) { return CaseName(info.param.what); });

TEST(StreamNames, OnlyUserAttributesWithANameAreStreams) {
  EXPECT_EQ(StreamNameOfAttribute("user."), std::nullopt);
  EXPECT_EQ(StreamNameOfAttribute("security.selinux"), std::nullopt);
  EXPECT_EQ(StreamNameOfAttribute("trusted.x"), std::nullopt);
  EXPECT_EQ(AttributeOfStreamName(u":a:b:$DATA"), std::nullopt) << "a plain colon ends a name";
  EXPECT_EQ(AttributeOfStreamName(u"::$DATA"), std::nullopt);
  // The limit is on the attribute's whole name: "user." is 5 bytes, so 250 characters reach the
  // 255 bytes Linux allows, and 251 would need 256.
  EXPECT_EQ(AttributeOfStreamName(u":" + std::u16string(250, u'n') + u":$DATA"), "user." + std::string(250, 'n'));
  EXPECT_EQ(AttributeOfStreamName(u":" + std::u16string(251, u'n') + u":$DATA"), std::nullopt);
}

// An entry quarantined before every user.* attribute was a stream kept
// those without a stream name in its EA record: its restore sets them.
TEST(StreamNames, AnEarlierEaRecordStillSetsTheUserAttributesItHolds) {
  TempDir dir;
  UniqueHandle target = OpenRestoreTarget(dir.windows("old.bin"), GENERIC_WRITE);
  ASSERT_TRUE(target.valid());
  std::string record = "KXAT";
  PutLittleEndian(record, 1, 2);
  PutLittleEndian(record, 0, 2);
  // The entry count has to agree with the two names in the loop below. The fields before it are a
  // two-byte version, 1, and a two-byte zero.
  PutLittleEndian(record, 2, 4);
  for (const std::string& name : {std::string("user.a:b"), std::string("user.\xff")}) {
    PutLittleEndian(record, name.size(), 4);
    PutLittleEndian(record, 5, 4);
    record += name + "value";
  }
  std::string stream = RecordBytes(BACKUP_EA_DATA, 0, u"", record);
  LPVOID context = nullptr;
  DWORD written = 0;
  ASSERT_TRUE(BackupWrite(target.get(), reinterpret_cast<LPBYTE>(stream.data()), static_cast<DWORD>(stream.size()),
                          &written, FALSE, FALSE, &context))
      << GetLastError();
  // The call with the abort flag set ends the write and releases what the context holds; the
  // attributes are then read while the handle is still open.
  BackupWrite(target.get(), nullptr, 0, &written, TRUE, FALSE, &context);
  EXPECT_EQ(GetXattr(dir.native("old.bin"), "user.a:b"), "value");
  EXPECT_EQ(GetXattr(dir.native("old.bin"), "user.\xff"), "value");
}

}  // namespace
