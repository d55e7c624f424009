// The target: an existing file is kept or replaced as the caller says, a
// missing directory is not made, and each fallback of the creation is logged
// in its order.
#include <filesystem>
#include <string>

#include "tests/frame/frame_test_support.h"
#include "tests/support/file_helpers.h"
#include "tests/support/restore_test.h"

namespace keslet::testing {
namespace {

// Pins down how a restore treats its target by the result code, the exact order of the logged
// lines, and the state of target and entry afterwards. The constants hold the lines of the
// fallbacks: the first failure, the attempt to impersonate a user, the attempt without security
// streams, and giving up. Only the missing directory goes through the whole chain; both tests with
// an existing target expect none of these lines.
const std::string kFirstFallback =
    "[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION adica mai incerc cu alte smecherii";
const std::string kTryingUser = "[KESLET] trying to impersonate user";
const std::string kNoUser[] = {"[KESLET]: StartImpersonatingUser",
                               "[KESLET]: StartImpersonatingUser : invalid pid 0"};
const std::string kWithoutSecurity =
    "[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION c'est du naspa: nu voi putea face restore la "
    "security streams";
const std::string kNotAtAll = "[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION adica nu-l pot scrie deloc";

TEST_F(RestoreTest, AnExistingTargetStaysWhenNotToBeOverwritten) {
  const QuarantinedFile file = Quarantine("exists.txt", "from the quarantine");
  const WideString target = m_dir.windows("exists.txt");
  // Made after Quarantine, which has taken the original away from this same path.
  MakeFile(target, "already here");
  ReadOnlyCleanup cleanup(target);
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));
  // Read back instead of assumed, so that the later comparison uses what the system reports for
  // the file.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  const EntrySnapshot before = SnapshotOf(file.files);

  EXPECT_EQ(Restore(file), KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS);
  // Right after the first attempt: no impersonation.
  EXPECT_EQ(Logged(), RestoreLines(file.path, {"[KESLET] KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS"}));
  EXPECT_EQ(ReadWholeFile(m_dir.native("exists.txt")), "already here");
  EXPECT_EQ(GetFileAttributesW(target.c_str()), attributes);
  EXPECT_EQ(SnapshotOf(file.files), before);
}

TEST_F(RestoreTest, AReadOnlyTargetIsReplacedAndEndsWithTheRecordedAttributes) {
  HandmadeEntry handmade;
  handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", "from the quarantine"}};
  handmade.records = {RecordOf("replace.txt")};
  const QuarantinedFile file = WriteEntry("replace", handmade);
  const WideString target = m_dir.windows("replace.txt");
  // At 43 bytes against 19, the old contents would leave a tail behind if the target were not
  // truncated.
  MakeFile(target, "an older file, longer than the restored one");
  ReadOnlyCleanup cleanup(target);
  ASSERT_TRUE(SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY));

  ASSERT_EQ(Restore(file, nullptr, false, true), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(m_dir.native("replace.txt")), "from the quarantine");
  // Equality and not a bit test: the read-only attribute of the replaced file must not survive
  // beside the recorded one.
  EXPECT_EQ(GetFileAttributesW(target.c_str()), DWORD(FILE_ATTRIBUTE_ARCHIVE));
  EXPECT_EQ(Logged(), RestoreLines(file.path, {"[KESLET] KESLET_ERROR_SUCCESS"}));
}

// A recorded name that is no file name in the destination (a descriptor
// anyone who could write the quarantine folder could have made) is refused
// by the library itself, before anything is written, with a message; names
// of dots and spaces are names like any other and come back.
TEST_F(RestoreTest, ARecordedNameThatLeadsElsewhereIsRefused) {
  std::filesystem::create_directory(m_dir.native("out"));
  for (const char* name : {"..\\escaped.txt", "../escaped.txt", "sub\\x.txt", "C:x.txt", "x.txt:stream",
                           "..", "."}) {
    SCOPED_TRACE(name);
    HandmadeEntry handmade;
    handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", "planted"}};
    handmade.records = {RecordOf(name, "out")};
    const QuarantinedFile file = WriteEntry("hostile", handmade);
    const EntrySnapshot before = SnapshotOf(file.files);
    m_output.Clear();
    EXPECT_EQ(Restore(file), KESLET_ERROR_CANNOT_WRITE_DESTINATION);
    EXPECT_EQ(Logged(), Lines({"[KESLET] KESLET_ERROR_CANNOT_WRITE_DESTINATION: the recorded name is no file name"}));
    EXPECT_EQ(SnapshotOf(file.files), before);
    EXPECT_FALSE(std::filesystem::exists(m_dir.native("escaped.txt")));
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.native("out")));
  }
}

TEST_F(RestoreTest, AMissingDirectoryIsNotMade) {
  const QuarantinedFile file = Quarantine("lost.txt", "nowhere to go");
  const WideString missing = m_dir.windows("missing");
  const EntrySnapshot before = SnapshotOf(file.files);

  EXPECT_EQ(Restore(file, missing.c_str()), KESLET_ERROR_CANNOT_WRITE_DESTINATION);
  // The log names the missing directory, not the recorded one, and the comparison covers the order
  // of the fallbacks as well as their text.
  EXPECT_EQ(Logged(), RestoreLines(missing, {kFirstFallback, kTryingUser, kNoUser[0], kNoUser[1],
                                             kWithoutSecurity, kNotAtAll}));
  EXPECT_FALSE(std::filesystem::exists(m_dir.native("missing")));
  EXPECT_EQ(SnapshotOf(file.files), before);
}

}  // namespace
}  // namespace keslet::testing
