// Which record a restore takes, and what becomes of the entry afterwards:
// deleted with its data file, rewritten without the record, or kept.
#include <filesystem>
#include <string>

#include "tests/frame/frame_test_support.h"
#include "tests/support/restore_test.h"

namespace keslet::testing {
namespace {

// Restores single records out of quarantine entries and checks both sides of the result: the file
// that appears in the test's directory, and what is left of the descriptor and data file. Entries
// come from Quarantine or from WriteEntry, which is given a HandmadeEntry whose records share one
// data stream. A test picks its record through the name or path of the QuarantinedFile, calls
// Restore, and loads the descriptor again to see which records remain. Cases that must leave the
// entry alone compare snapshots from before and after.
std::string Text(const NullableWideText& text) { return text ? ToUtf8(*text) : "(null)"; }

class RestoreEntryTest : public RestoreTest {
 protected:
  // One data file shared by the records a, b and c in the test's directory.
  QuarantinedFile ThreeRecords(const std::string& selected) {
    HandmadeEntry handmade;
    handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", "shared contents"}};
    handmade.records = {RecordOf("a"), RecordOf("b"), RecordOf("c")};
    QuarantinedFile file = WriteEntry("three", handmade);
    // The entry holds all three records whichever one is selected; only the returned name differs,
    // so ThreeRecords("b") asks for the middle one.
    file.name = FromUtf8(selected);
    return file;
  }

  std::vector<std::string> RecordNames(const QuarantinedFile& file) const {
    QuarantineEntry entry;
    // ASSERT_TRUE returns without a value and cannot stand in a function that returns one, so a
    // failed load is only recorded here and the caller goes on to compare the names.
    EXPECT_TRUE(entry.LoadDescriptor(file.descriptor.c_str()));
    std::vector<std::string> names;
    for (const OriginalFileRecord& record : entry.files()) names.push_back(Text(record.name));
    return names;
  }
};

TEST_F(RestoreEntryTest, TheOnlyRecordTakesTheEntryWithIt) {
  const QuarantinedFile file = Quarantine("only.txt", "the only file");
  ASSERT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
  EXPECT_FALSE(std::filesystem::exists(file.files.descriptor));
  EXPECT_FALSE(std::filesystem::exists(file.files.dataFile));
}

TEST_F(RestoreEntryTest, OneOfThreeRecordsLeavesTheOtherTwoInTheirOrder) {
  const QuarantinedFile file = ThreeRecords("b");
  // Read before the restore: a and c still depend on this data file, so its bytes must survive the
  // rewriting of the descriptor.
  const std::string dataFile = ReadWholeFile(file.files.dataFile);
  ASSERT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(m_dir.native("b")), "shared contents");
  EXPECT_EQ(RecordNames(file), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(ReadWholeFile(file.files.dataFile), dataFile);
  EXPECT_EQ(Logged(), RestoreLines(file.path, {"[KESLET] KESLET_ERROR_SUCCESS"}));

  // The rewritten entry restores its other files.
  QuarantinedFile next = file;
  // The original still names b, which the entry no longer holds. Taking c as well leaves only a.
  next.name = TEXT("c");
  ASSERT_EQ(Restore(next), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(RecordNames(file), (std::vector<std::string>{"a"}));
}

TEST_F(RestoreEntryTest, AKeptEntryStaysAsItWasAndRestoresOnlyOnceWithoutOverwriting) {
  const QuarantinedFile file = Quarantine("kept.txt", "keep me");
  const EntrySnapshot before = SnapshotOf(file.files);
  // Null gives no other directory and true keeps the entry. The overwrite argument stays at its
  // default, under which an existing target is not replaced.
  ASSERT_EQ(Restore(file, nullptr, true), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(SnapshotOf(file.files), before);
  EXPECT_EQ(ReadWholeFile(m_dir.native("kept.txt")), "keep me");

  // Contents that differ from the quarantined ones make an overwrite visible: a second restore
  // that wrote the file would bring back "keep me".
  WriteWholeFile(m_dir.native("kept.txt"), "changed since");
  m_output.Clear();
  EXPECT_EQ(Restore(file, nullptr, true), KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS);
  EXPECT_EQ(Logged(), RestoreLines(file.path, {"[KESLET] KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS"}));
  EXPECT_EQ(ReadWholeFile(m_dir.native("kept.txt")), "changed since");
  EXPECT_EQ(SnapshotOf(file.files), before);
}

TEST_F(RestoreEntryTest, ANameThatDiffersInCaseIsNotFound) {
  const QuarantinedFile file = Quarantine("Report.doc", "case matters");
  const EntrySnapshot before = SnapshotOf(file.files);
  QuarantinedFile other = file;
  other.name = TEXT("report.doc");
  EXPECT_EQ(Restore(other), KESLET_ERROR_XML_DUPLICATE_ENTRY_NOT_FOUND);
  // Lines, not RestoreLines: the search for the record fails before the directory is logged, so
  // the error stands alone.
  EXPECT_EQ(Logged(), Lines({"[KESLET] KESLET_ERROR_XML_DUPLICATE_ENTRY_NOT_FOUND"}));
  EXPECT_EQ(SnapshotOf(file.files), before);
  EXPECT_FALSE(std::filesystem::exists(m_dir.native("report.doc")));
}

TEST_F(RestoreEntryTest, ThePathSelectsAmongRecordsOfTheSameName) {
  // Both directories have to exist beforehand, because a restore does not make a missing one.
  std::filesystem::create_directory(m_dir.native("first"));
  std::filesystem::create_directory(m_dir.native("second"));
  HandmadeEntry handmade;
  handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", "same name"}};
  handmade.records = {RecordOf("x.txt", "first"), RecordOf("x.txt", "second")};
  QuarantinedFile file = WriteEntry("paths", handmade);
  // Both records are named x.txt, so only the path can decide. Choosing the second one shows that
  // the search does not stop at the first matching name.
  file.path = *handmade.records[1].path;

  ASSERT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(m_dir.native("second/x.txt")), "same name");
  EXPECT_FALSE(std::filesystem::exists(m_dir.native("first/x.txt")));
  QuarantineEntry entry;
  ASSERT_TRUE(entry.LoadDescriptor(file.descriptor.c_str()));
  ASSERT_EQ(entry.FileCount(), 1);
  EXPECT_EQ(entry.files()[0].path, handmade.records[0].path);
}

TEST_F(RestoreEntryTest, OfTwoIdenticalRecordsTheFirstIsRestoredAndRemoved) {
  HandmadeEntry handmade;
  handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", "twice"}};
  handmade.records = {RecordOf("twin.txt"), RecordOf("twin.txt")};
  // Alike in name and path; told apart by their write times.
  handmade.records[1].lwt += 10000000;
  const QuarantinedFile file = WriteEntry("twins", handmade);

  ASSERT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  ASSERT_TRUE(GetFileAttributesExW(m_dir.windows("twin.txt").c_str(), GetFileExInfoStandard, &data));
  // The two halves are joined into one count of 100-ns units. The other twin's time is 10000000
  // units, or one second, later, so equality shows which was restored.
  EXPECT_EQ((LONGLONG(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime,
            handmade.records[0].lwt);
  QuarantineEntry entry;
  ASSERT_TRUE(entry.LoadDescriptor(file.descriptor.c_str()));
  ASSERT_EQ(entry.FileCount(), 1);
  EXPECT_EQ(entry.files()[0].lwt, handmade.records[1].lwt);
}

TEST_F(RestoreEntryTest, AnEntryOfFiveThousandRecordsGivesUpOne) {
  HandmadeEntry handmade;
  handmade.dataStreams = {StreamSpec{BACKUP_DATA, u"", "one of many"}};
  for (int i = 0; i < 5000; ++i) handmade.records.push_back(RecordOf("f" + std::to_string(i)));
  QuarantinedFile file = WriteEntry("many", handmade);
  file.name = TEXT("f4321");

  ASSERT_EQ(Restore(file), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(m_dir.native("f4321")), "one of many");
  const std::vector<std::string> names = RecordNames(file);
  // Has to be an ASSERT, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(names.size(), 4999u);
  EXPECT_EQ(names[4320], "f4320");
  // Record i is named f followed by i, so f4321 stood at index 4321. Its removal leaves f4320 in
  // place and moves f4322 down by one.
  EXPECT_EQ(names[4321], "f4322");
}

}  // namespace
}  // namespace keslet::testing
