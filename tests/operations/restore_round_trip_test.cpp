// Files that went through the quarantine come back: the same bytes, into the
// recorded directory or another one, with the recorded times and attributes,
// logged with two lines, leaving no handle open.
#include <filesystem>
#include <string>

#include "tests/frame/frame_test_support.h"
#include "tests/support/file_helpers.h"
#include "tests/support/restore_test.h"

namespace keslet::testing {
namespace {

// Sends files through quarantine and restore and compares what comes back, with one parameterized
// suite each for the size of the contents, the destination and the recorded attributes. A case's
// what field is both its text in failure messages, through PrintTo, and its test name, through the
// lambda at the instantiation. It must therefore be unique within its suite and consist of
// letters, digits or underscores. A last test counts open handles around one restore.
struct SizeCase {
  const char* what;
  size_t size;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SizeCase. Without it a case would be printed as raw bytes.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class RestoreSizeTest : public RestoreTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RestoreSizeTest, GivesBackTheSameBytesAndRemovesTheEntry) {
  const std::string contents = PatternBytes(GetParam().size, 7);
  const QuarantinedFile file = Quarantine("report.doc", contents);
  // The original must be gone first, or its own bytes could pass for restored ones.
  ASSERT_FALSE(std::filesystem::exists(m_dir.native("report.doc")));

  ASSERT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
  // A plain comparison inside EXPECT_TRUE keeps up to a megabyte of bytes out of the failure
  // message.
  EXPECT_TRUE(ReadWholeFile(m_dir.native("report.doc")) == contents);
  EXPECT_EQ(Logged(), RestoreLines(file.path, {"[KESLET] KESLET_ERROR_SUCCESS"}));
  EXPECT_EQ(QuarantineContents(), std::vector<std::string>{});
}

// With the 20-byte header, 65516 bytes of contents fill 65536 exactly and 65517 leave one byte for
// a second chunk. The largest case makes 16 full chunks and 12365 bytes more.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RestoreSizeTest,
    ::testing::Values(SizeCase{"Empty", 0}, SizeCase{"Small", 1000},
                      // The first chunk full with the header, and one byte more.
                      SizeCase{"FirstChunkExactly", 65536 - 20}, SizeCase{"FirstChunkAndOneByte", 65536 - 20 + 1},
                      SizeCase{"SeveralChunks", 1024 * 1024 + 12345}),
    [](const auto& info) { return std::string(info.param.what); });

// The destination chooses the argument and landsIn the place expected. Null and "" both end in
// ".", the directory recorded with the file.
struct DestinationCase {
  const char* what;
  const char* destination;  // below the test's directory; null: none given
  bool trailingBackslash;
  const char* landsIn;      // below the test's directory
};
void PrintTo(const DestinationCase& c, std::ostream* os) { *os << c.what; }

class RestoreDestinationTest : public RestoreTest, public ::testing::WithParamInterface<DestinationCase> {};

TEST_P(RestoreDestinationTest, PutsTheFileIntoTheDirectoryGiven) {
  const DestinationCase& c = GetParam();
  std::filesystem::create_directory(m_dir.native("out"));
  const QuarantinedFile file = Quarantine("a.txt", "restored here");
  WideString destination;
  if (c.destination != nullptr) {
    // An empty destination stays an empty string and still reaches Restore as a non-null pointer,
    // which keeps that case distinct from giving none.
    destination = c.destination[0] == 0 ? WideString() : m_dir.windows(c.destination);
    if (c.trailingBackslash) destination += TEXT("\\");
  }

  ASSERT_EQ(Restore(file, c.destination != nullptr ? destination.c_str() : nullptr), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(m_dir.native(std::string(c.landsIn) + "/a.txt")), "restored here");
  // The directory is logged as given, before its backslash is added.
  const WideString logged = c.destination != nullptr && c.destination[0] != 0 ? destination : file.path;
  EXPECT_EQ(Logged(), RestoreLines(logged, {"[KESLET] KESLET_ERROR_SUCCESS"}));
}

INSTANTIATE_TEST_SUITE_P(
    Directories, RestoreDestinationTest,
    ::testing::Values(DestinationCase{"Recorded", nullptr, false, "."},
                      DestinationCase{"OtherWithBackslash", "out", true, "out"},
                      DestinationCase{"OtherWithoutBackslash", "out", false, "out"},
                      // No directory at all would be the host's working directory.
                      DestinationCase{"EmptyIsTheRecordedOne", "", false, "."}),
    [](const auto& info) { return std::string(info.param.what); });

struct AttributesCase {
  const char* what;
  DWORD attributes;
};
void PrintTo(const AttributesCase& c, std::ostream* os) { *os << c.what; }

class RestoreFileFieldsTest : public RestoreTest, public ::testing::WithParamInterface<AttributesCase> {};

TEST_P(RestoreFileFieldsTest, EndWithTheRecordedTimesAndAttributes) {
  HandmadeEntry handmade;
  handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", PatternBytes(3000)}};
  handmade.records = {RecordOf("fields.bin")};
  handmade.records[0].attr = GetParam().attributes;
  const QuarantinedFile file = WriteEntry("fields", handmade);
  const WideString target = m_dir.windows("fields.bin");
  // Set up before the restore so that it also runs when an ASSERT returns early. The ReadOnly case
  // leaves a file that Windows will not delete while the attribute is set.
  ReadOnlyCleanup cleanup(target);

  ASSERT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  ASSERT_TRUE(GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &data));
  EXPECT_EQ(data.dwFileAttributes, GetParam().attributes);
  // To the 100-ns unit the entry holds.
  EXPECT_EQ(FileTimeValue(data.ftLastAccessTime), ULONGLONG(handmade.records[0].lat));
  EXPECT_EQ(FileTimeValue(data.ftLastWriteTime), ULONGLONG(handmade.records[0].lwt));
  // The high half is widened before the shift, because shifting a 32-bit DWORD by 32 is undefined.
  EXPECT_EQ((ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow, 3000u);
}

INSTANTIATE_TEST_SUITE_P(
    Attributes, RestoreFileFieldsTest,
    ::testing::Values(AttributesCase{"Archive", FILE_ATTRIBUTE_ARCHIVE},
                      AttributesCase{"ReadOnly", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(RestoreTest, ARestoreLeavesNoHandleOpen) {
  const QuarantinedFile file = Quarantine("handles.bin", PatternBytes(70000));
  // Counted after the quarantine step, so that only handles left by the restore make a difference.
  const size_t before = OpenHandles();
  ASSERT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(OpenHandles(), before);
}

}  // namespace
}  // namespace keslet::testing
