// The pieces the operations share: the split of a source path into the
// descriptor's name and path, the descriptor's path from the data file's,
// the messages that name a result, and the growth of the non-data block.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "operations/non_data_block.h"
#include "operations/reparse_points.h"
#include "operations/result_messages.h"
#include "operations/windows_path.h"
#include "tests/support/temp_dir.h"

namespace keslet::testing {
namespace {

// One split: `full` goes in, `path` and `name` are the halves expected back, all in UTF-8. In each
// row `path` followed by `name` spells `full` again, so the split may neither drop nor add a
// character.
struct SplitCase {
  const char* what;
  const char* full;
  const char* path;
  const char* name;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SplitCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.what; }

class SplitAtLastBackslashTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitAtLastBackslashTest, KeepsTheBackslashAtTheEndOfThePath) {
  const PathParts parts = SplitAtLastBackslash(FromUtf8(GetParam().full));
  EXPECT_EQ(ToUtf8(parts.path), GetParam().path);
  EXPECT_EQ(ToUtf8(parts.name), GetParam().name);
}

// For "C:\a\b.txt" the last backslash is at index 4, so the path is the first five characters and
// the name is "b.txt". The label also becomes the test's name suffix, so it must be unique and
// free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Paths, SplitAtLastBackslashTest,
    ::testing::Values(SplitCase{"DrivePath", "C:\\a\\b.txt", "C:\\a\\", "b.txt"},
                      SplitCase{"DriveRoot", "C:\\b.txt", "C:\\", "b.txt"},
                      SplitCase{"NetworkPath", "\\\\server\\share\\x", "\\\\server\\share\\", "x"},
                      SplitCase{"TrailingBackslash", "C:\\a\\", "C:\\a\\", ""},
                      // The first character is never the separator.
                      SplitCase{"LeadingBackslashOnly", "\\name", "", "\\name"},
                      SplitCase{"NoBackslash", "name.txt", "", "name.txt"},
                      SplitCase{"Empty", "", "", ""}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(WithExtensionTest, ReplacesTheTextAfterTheLastDot) {
  // The dot in the folder "q.d" comes earlier than the one before "zrq" and has to survive.
  EXPECT_EQ(ToUtf8(WithExtension(FromUtf8("Z:\\q.d\\ZRQF_1_0.zrq"), TEXT("xml"))), "Z:\\q.d\\ZRQF_1_0.xml");
  EXPECT_EQ(ToUtf8(WithExtension(FromUtf8("Z:\\q\\ZRQF_1_0.xml"), TEXT("zrq"))), "Z:\\q\\ZRQF_1_0.zrq");
  EXPECT_EQ(ToUtf8(WithExtension(FromUtf8("a.b.c"), TEXT("xml"))), "a.b.xml");
  // With no dot there is nothing to replace, so the dot and the extension are both appended.
  EXPECT_EQ(ToUtf8(WithExtension(FromUtf8("none"), TEXT("xml"))), "none.xml");
}

TEST(ResultMessageTest, IsThePrefixAndTheCodesName) {
  // The expected names are written out as text, so renaming an enumerator does not silently change
  // the logged message.
  const std::vector<std::pair<ResultCode, const char*>> names = {
      {KESLET_ERROR_SUCCESS, "KESLET_ERROR_SUCCESS"},
      {KESLET_ERROR_SOURCE_NOT_FOUND, "KESLET_ERROR_SOURCE_NOT_FOUND"},
      {KESLET_ERROR_NOT_ENOUGH_SPACE, "KESLET_ERROR_NOT_ENOUGH_SPACE"},
      {KESLET_ERROR_DEST_PATH_TO_BIG, "KESLET_ERROR_DEST_PATH_TO_BIG"},
      {KESLET_ERROR_CANNOT_WRITE_DESTINATION, "KESLET_ERROR_CANNOT_WRITE_DESTINATION"},
      {KESLET_ERROR_CANNOT_SAVE_XML, "KESLET_ERROR_CANNOT_SAVE_XML"},
      {KESLET_ERROR_CANNOT_READ_SOURCE, "KESLET_ERROR_CANNOT_READ_SOURCE"},
      {KESLET_ERROR_XML_NO_FILE_ENTRIES, "KESLET_ERROR_XML_NO_FILE_ENTRIES"},
      {KESLET_ERROR_XML_DUPLICATE_ENTRY_NOT_FOUND, "KESLET_ERROR_XML_DUPLICATE_ENTRY_NOT_FOUND"},
      {KESLET_ERROR_CANNOT_LOAD_XML, "KESLET_ERROR_CANNOT_LOAD_XML"},
      {KESLET_ERROR_CRYPTED_MD5_MISMATCH, "KESLET_ERROR_CRYPTED_MD5_MISMATCH"},
      {KESLET_ERROR_FILE_SIZE_MISMATCH, "KESLET_ERROR_FILE_SIZE_MISMATCH"},
      {KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS, "KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS"},
      {KESLET_ERROR_ORIGINAL_MD5_MISMATCH, "KESLET_ERROR_ORIGINAL_MD5_MISMATCH"},
      {KESLET_ERROR_NEED_REBOOT, "KESLET_ERROR_NEED_REBOOT"},
      {KESLET_ERROR_NO_QUARANTINE_FOLDER, "KESLET_ERROR_NO_QUARANTINE_FOLDER"},
      {KESLET_ERROR_CANNOT_DELETE_SOURCE, "KESLET_ERROR_CANNOT_DELETE_SOURCE"},
  };
  for (const auto& [code, name] : names)
    EXPECT_EQ(ToUtf8(ResultMessage(code)), std::string("[KESLET] ") + name);
  // A value without a name of its own still gives a complete message, prefix included.
  EXPECT_EQ(ToUtf8(ResultMessage(ResultCode(1))), "[KESLET] KESLET_ERROR_UNKNOWN");
}

// Capacity 1 from 0, then doubling until the bytes fit; the contents move
// along.
// Links (name surrogates) are refused; the reparse points that hold a
// file's own data behind a filter are quarantined like any file.
TEST(ReparsePointTest, OnlyLinksAreRefused) {
  // The name surrogate bit is 0x20000000. 0xA000000C has it and 0x9000601A has not; 0x20000099 has
  // it too, so a tag nobody knows still counts as a link. AppExecLink lacks the bit and is no link
  // here, whatever its name suggests.
  const struct {
    const char* what;
    DWORD tag;
    bool link;
  } cases[] = {
      {"symbolic link", 0xA000000C, true},       {"junction, mount point", 0xA0000003, true},
      {"AppExecLink", 0x8000001B, false},        {"deduplicated file", 0x80000013, false},
      {"OneDrive placeholder", 0x9000601A, false}, {"WIM-backed file", 0x80000008, false},
      {"Windows Overlay compression", 0x80000017, false}, {"an unknown surrogate", 0x20000099, true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsLinkReparseTag(c.tag), c.link) << c.what;
}

TEST(NonDataBlockTest, GrowsByDoublingAndKeepsItsBytes) {
  NonDataBlock block;
  EXPECT_EQ(block.data(), nullptr);
  struct Step {
    size_t append;
    int32_t capacity;
  };
  // A plain vector given the same appends, against which the block is compared after each step.
  std::vector<BYTE> expected;
  // 20 bytes double the capacity 1, 2, 4, 8, 16, 32; 12 more fill it exactly and must not grow it.
  // The 33rd byte makes it 64, 133 bytes pass 128 and need 256, and an empty append changes
  // nothing.
  for (const Step& step : {Step{20, 32}, Step{12, 32}, Step{1, 64}, Step{100, 256}, Step{0, 256}}) {
    std::vector<BYTE> bytes(step.append);
    // Each byte holds its own offset in the whole block, at most 132, so a piece lost or misplaced
    // while growing shows up.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = BYTE(expected.size() + i);
    block.Append(bytes);
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(block.capacity(), step.capacity);
    // Fatal, because the comparison below reads that many bytes from the block and would run past
    // a shorter one.
    ASSERT_EQ(block.length(), int32_t(expected.size()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), block.data()));
  }
  // Release must bring back the state of a new block: no buffer, and both counts at zero.
  block.Release();
  EXPECT_EQ(block.data(), nullptr);
  EXPECT_EQ(block.capacity(), 0);
  EXPECT_EQ(block.length(), 0);
}

}  // namespace
}  // namespace keslet::testing
