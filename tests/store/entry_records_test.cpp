#include "store/quarantine_entry.h"

#include <gtest/gtest.h>

#include "tests/store/entry_samples.h"

namespace keslet {
namespace {

using testing::ExpectSameEntryFields;
using testing::ExpectSameFileFields;
using testing::FromUtf8;
using testing::MakeRecord;
using testing::ReportDocInfo;

// An entry with three records: a.doc, b.doc and a second a.doc in C:\X\.
void FillThree(QuarantineEntry& entry) {
  entry.AppendFile(MakeRecord("a.doc", "C:\\X\\", "QQ==\r\n"));
  entry.AppendFile(MakeRecord("b.doc", "C:\\X\\", "Qg==\r\n"));
  OriginalFileRecord second = MakeRecord("a.doc", "C:\\X\\", "Qw==\r\n");
  second.attr = 7;
  entry.AppendFile(second);
}

TEST(EntryRecordsTest, DefaultsAreNullTextsZeroNumbersAndNoSelection) {
  QuarantineEntry entry;
  EXPECT_FALSE(entry.name || entry.path || entry.sec_str || entry.hash || entry.qhash);
  EXPECT_EQ(entry.sec_str_len(), 0);
  EXPECT_EQ(entry.qname[0], WCHAR(0));
  EXPECT_EQ(entry.selected_file(), -1);
  EXPECT_EQ(entry.FileCount(), 0);

  OriginalFileRecord empty;
  empty.sec_str = std::string();
  EXPECT_EQ(empty.sec_str_len(), 1);  // the NUL alone
}

TEST(EntryRecordsTest, AssignSingleFileHoldsTheInfoAndOneSelectedRecord) {
  QuarantineEntry entry;
  FillThree(entry);
  const EntryInfo info = ReportDocInfo();
  EXPECT_TRUE(entry.AssignSingleFile(info));
  ASSERT_EQ(entry.FileCount(), 1);
  EXPECT_EQ(entry.selected_file(), 0);
  ExpectSameFileFields(entry.files()[0], info);
  ExpectSameFileFields(entry, info);
  ExpectSameEntryFields(entry, info);

  // The entry's texts are its own.
  entry.name->assign(FromUtf8("changed"));
  EXPECT_EQ(*entry.files()[0].name, FromUtf8("report.doc"));

  // The entry assigned to itself keeps its values and one record of them.
  EXPECT_TRUE(entry.AssignSingleFile(entry));
  ASSERT_EQ(entry.FileCount(), 1);
  EXPECT_EQ(*entry.files()[0].name, FromUtf8("changed"));
}

TEST(EntryRecordsTest, AssignmentFromAnEntryInfoLeavesTheRecordsAndTheSelection) {
  QuarantineEntry entry;
  FillThree(entry);
  entry.SelectFile(1);
  entry = ReportDocInfo();
  EXPECT_EQ(entry.FileCount(), 3);
  EXPECT_EQ(entry.selected_file(), 1);
  EXPECT_EQ(*entry.name, FromUtf8("report.doc"));
}

TEST(EntryRecordsTest, SelectFileCopiesOnlyTheFileFieldsOfANewPosition) {
  QuarantineEntry entry;
  entry = ReportDocInfo();
  FillThree(entry);

  EntryInfo& view = entry.SelectFile(2);
  EXPECT_EQ(&view, static_cast<EntryInfo*>(&entry));
  EXPECT_EQ(entry.selected_file(), 2);
  ExpectSameFileFields(entry, entry.files()[2]);
  EXPECT_EQ(*entry.hash, FromUtf8("B242AD9BBA43697169E03A8206792D83"));  // entry fields untouched

  // The selected position again copies nothing, and neither does one past the end.
  entry.attr = 99;
  entry.SelectFile(2);
  EXPECT_EQ(entry.attr, 99u);
  entry.SelectFile(3);
  EXPECT_EQ(entry.attr, 99u);
  EXPECT_EQ(entry.selected_file(), 2);

  entry.SelectFile(0);
  ExpectSameFileFields(entry, entry.files()[0]);
}

TEST(EntryRecordsTest, RemoveFileErasesTheFirstExactMatchOnly) {
  QuarantineEntry entry;
  FillThree(entry);
  EntryInfo wanted;
  static_cast<OriginalFileRecord&>(wanted) = MakeRecord("a.doc", "C:\\X\\");

  EntryInfo otherCase = wanted;
  otherCase.name = FromUtf8("A.doc");
  EntryInfo otherPath = wanted;
  otherPath.path = FromUtf8("C:\\X");
  EXPECT_FALSE(entry.RemoveFile(otherCase));
  EXPECT_FALSE(entry.RemoveFile(otherPath));
  ASSERT_EQ(entry.FileCount(), 3);

  ASSERT_TRUE(entry.RemoveFile(wanted));
  ASSERT_EQ(entry.FileCount(), 2);
  EXPECT_EQ(*entry.files()[0].name, FromUtf8("b.doc"));
  EXPECT_EQ(entry.files()[1].attr, 7u);  // the second a.doc stays

  ASSERT_TRUE(entry.RemoveFile(wanted));
  EXPECT_FALSE(entry.RemoveFile(wanted));
  EXPECT_EQ(entry.FileCount(), 1);
}

TEST(EntryRecordsTest, RemoveFileKeepsTheSelectionOnTheSameRecord) {
  QuarantineEntry entry;
  FillThree(entry);
  entry.SelectFile(1);  // b.doc
  EntryInfo first;
  static_cast<OriginalFileRecord&>(first) = MakeRecord("a.doc", "C:\\X\\");
  ASSERT_TRUE(entry.RemoveFile(first));
  EXPECT_EQ(entry.selected_file(), 0);
  EXPECT_EQ(*entry.name, FromUtf8("b.doc"));  // the file fields stay as they were

  // With the selected record gone nothing is selected, so selecting position 0
  // (now the second a.doc) really copies it.
  EntryInfo b;
  static_cast<OriginalFileRecord&>(b) = MakeRecord("b.doc", "C:\\X\\");
  ASSERT_TRUE(entry.RemoveFile(b));
  EXPECT_EQ(entry.selected_file(), -1);
  entry.SelectFile(0);
  EXPECT_EQ(entry.attr, 7u);
}

}  // namespace
}  // namespace keslet
