/*
 * Saves quarantine entries as XML descriptors in a temporary folder and loads them back, checking
 * that records and entry fields survive. ExpectRoundTrip carries most cases: it saves, loads into
 * a fresh entry, compares through ExpectSameRecords, then loads the same bytes once more without
 * their byte-order mark. The last three tests cover a load that is refused, a character that comes
 * back changed, and an entry that is edited after loading and saved over its own file.
 */
#include "store/quarantine_entry.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/store/entry_samples.h"
#include "tests/support/temp_dir.h"

namespace keslet {
namespace {

using testing::ExpectSameEntryFields;
using testing::ExpectSameFileFields;
using testing::FromUtf8;
using testing::MakeRecord;
using testing::ReadWholeFile;
using testing::ReportDocInfo;
using testing::SetFixedText;
using testing::TempDir;
using testing::WriteWholeFile;

// The count is asserted first because the loop indexes both lists by the expected size. A failed
// ASSERT leaves only this function, so the caller still runs on. The selection is not compared.
void ExpectSameRecords(const QuarantineEntry& actual, const QuarantineEntry& expected) {
  ASSERT_EQ(actual.FileCount(), expected.FileCount());
  for (size_t i = 0; i < expected.files().size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    ExpectSameFileFields(actual.files()[i], expected.files()[i]);
  }
  ExpectSameEntryFields(actual, expected);
}

void ExpectRoundTrip(const QuarantineEntry& entry) {
  TempDir dir;
  const WideString path = dir.windows("ZRQF_1_0.xml");
  ASSERT_TRUE(entry.SaveDescriptor(path.c_str()));
  QuarantineEntry loaded;
  ASSERT_TRUE(loaded.LoadDescriptor(path.c_str()));
  ExpectSameRecords(loaded, entry);

  // Read without the byte-order mark, the same.
  const std::string bytes = ReadWholeFile(dir.native("ZRQF_1_0.xml"));
  // The mark takes three bytes, EF BB BF, so the rest starts at the XML declaration.
  WriteWholeFile(dir.native("ZRQF_1_0.xml"), bytes.substr(3));
  QuarantineEntry withoutBom;
  ASSERT_TRUE(withoutBom.LoadDescriptor(path.c_str()));
  ExpectSameRecords(withoutBom, entry);
}

TEST(DescriptorRoundTripTest, AnEntryWithoutRecords) {
  QuarantineEntry entry;
  // Empty digests, not null ones: a null digest is left out of the file, and a file without qhash
  // is refused on load.
  entry.hash = FromUtf8("");
  entry.qhash = FromUtf8("");
  SetFixedText(entry.qname, "ZRQF_1_0.zrq");
  ExpectRoundTrip(entry);
}

TEST(DescriptorRoundTripTest, TheQuarantinesSingleRecord) {
  QuarantineEntry entry;
  ASSERT_TRUE(entry.AssignSingleFile(ReportDocInfo()));
  ExpectRoundTrip(entry);
}

TEST(DescriptorRoundTripTest, ThreeRecordsWithEveryKindOfText) {
  QuarantineEntry entry;
  // Assigning an EntryInfo sets the entry's own fields but adds no record, so the three records
  // are the ones appended below.
  entry = ReportDocInfo();
  std::string everyControl;
  // Starts at 1 because XML cannot express character 0, not even as a reference. Tab, CR and LF
  // are among the rest; written raw in an attribute, an XML parser would turn them into spaces.
  for (int c = 1; c < 32; ++c) everyControl += char(c);
  // The literal text &#x41; has to come back as these six characters and not as the letter A.
  entry.AppendFile(MakeRecord("a&b<c>d'e\"f.doc", "C:\\&#x41;\\" + everyControl, ""));
  OriginalFileRecord second = MakeRecord("\xC3\x84rger \xE2\x82\xAC \xF0\x9F\x98\x80.doc",
                                         "C:\\\xE6\x97\xA5\\", "QUJD\r\nREVG\r\n");
  second.attr = 0xFFFFFFFF;
  second.crt = -1;
  second.lat = 9223372036854775807;
  // The smallest 64-bit value is written as a subtraction because 9223372036854775808 does not fit
  // a signed 64-bit literal before the minus applies.
  second.lwt = -9223372036854775807 - 1;
  second.dtime = 0;
  entry.AppendFile(second);
  entry.AppendFile(MakeRecord("", "", "Zg==\r\n"));
  entry.size = -9223372036854775807 - 1;
  entry.dflags = 2147483647;
  // SetFixedText zeroes the array and then copies the whole text, so a text must fit its array.
  SetFixedText(entry.dvirus, std::string(49, 'v'));
  SetFixedText(entry.qname, std::string(259, 'q'));
  ExpectRoundTrip(entry);
}

TEST(DescriptorRoundTripTest, LargeEntriesWithinTheReadersBounds) {
  QuarantineEntry many;
  many = ReportDocInfo();
  for (int i = 0; i < 1200; ++i) {
    // Each record holds four '=' inside its values, one in the name, one in the path and two in
    // the Base64 text, besides one for each of its eight attributes. That makes 14,400 over the
    // 1200 records.
    many.AppendFile(MakeRecord("file=" + std::to_string(i), "C:\\a=b\\", "QUJD\r\nRA==\r\n"));
  }
  ExpectRoundTrip(many);

  // The Base64 text of about 2.6 MiB of non-data streams.
  QuarantineEntry large;
  EntryInfo info = ReportDocInfo();
  // This stays below the size at which a save is refused; the writer's test sees that happen with
  // 5 MiB of such text.
  info.sec_str = std::string(3500000, 'A') + "\r\n";
  ASSERT_TRUE(large.AssignSingleFile(info));
  ExpectRoundTrip(large);
}

// The reader's bounds guard against what is costly to parse, not against
// what the writer produces: many records, and values full of '='.
TEST(DescriptorRoundTripTest, ReadsWhateverTheWriterWrites) {
  QuarantineEntry many;
  ASSERT_TRUE(many.AssignSingleFile(ReportDocInfo()));
  // Counts from 1 because AssignSingleFile has already made the first record, giving 5000 in all.
  for (int i = 1; i < 5000; ++i) {
    many.AppendFile(MakeRecord("file" + std::to_string(i) + ".doc", "C:\\Data\\", "QUJD\r\n"));
  }
  ExpectRoundTrip(many);

  EntryInfo info = ReportDocInfo();
  info.path = FromUtf8("C:\\" + std::string(20000, '=') + "\\");
  QuarantineEntry equals;
  ASSERT_TRUE(equals.AssignSingleFile(info));
  ExpectRoundTrip(equals);
}

TEST(DescriptorRoundTripTest, NullDigestsAreLeftOutAndTheFileIsThenRefused) {
  TempDir dir;
  const WideString path = dir.windows("entry.xml");
  QuarantineEntry entry;
  ASSERT_TRUE(entry.AssignSingleFile(ReportDocInfo()));
  entry.qhash.reset();
  ASSERT_TRUE(entry.SaveDescriptor(path.c_str()));
  EXPECT_EQ(ReadWholeFile(dir.native("entry.xml")).find("qhash"), std::string::npos);
  QuarantineEntry loaded;
  EXPECT_FALSE(loaded.LoadDescriptor(path.c_str()));
}

TEST(DescriptorRoundTripTest, AnUnpairedSurrogateReadsBackAsTheReplacementCharacter) {
  EntryInfo info = ReportDocInfo();
  WideString name = FromUtf8("a.doc");
  // A high surrogate followed by '.' has no UTF-8 form, so it is put in as a code unit after the
  // conversion. The file already holds U+FFFD in its place, as the search for EF BF BD shows.
  name.insert(name.begin() + 1, WCHAR(0xD800));
  info.name = name;
  QuarantineEntry entry;
  ASSERT_TRUE(entry.AssignSingleFile(info));

  TempDir dir;
  const WideString path = dir.windows("entry.xml");
  ASSERT_TRUE(entry.SaveDescriptor(path.c_str()));
  EXPECT_NE(ReadWholeFile(dir.native("entry.xml")).find("name=\"a\xEF\xBF\xBD.doc\""), std::string::npos);
  QuarantineEntry loaded;
  ASSERT_TRUE(loaded.LoadDescriptor(path.c_str()));
  EXPECT_EQ(*loaded.files()[0].name, FromUtf8("a\xEF\xBF\xBD.doc"));
}

TEST(DescriptorRoundTripTest, RemovingARecordAndSavingAgainKeepsTheOthers) {
  TempDir dir;
  const WideString path = dir.windows("entry.xml");
  QuarantineEntry entry;
  ASSERT_TRUE(entry.AssignSingleFile(ReportDocInfo()));
  entry.AppendFile(MakeRecord("other.doc", "C:\\Data\\"));
  entry.AppendFile(entry.files()[0]);  // the same name and path twice
  ASSERT_TRUE(entry.SaveDescriptor(path.c_str()));

  QuarantineEntry loaded;
  ASSERT_TRUE(loaded.LoadDescriptor(path.c_str()));
  // Takes a copy, since SelectFile returns a reference to the entry's own fields and not to a
  // separate object.
  EntryInfo restored = loaded.SelectFile(0);
  // Only the first match goes. The duplicate moves from position 2 to 1, which is why other.doc
  // comes first in the reloaded entry and report.doc is still there.
  ASSERT_TRUE(loaded.RemoveFile(restored));
  ASSERT_TRUE(loaded.SaveDescriptor(path.c_str()));

  QuarantineEntry again;
  ASSERT_TRUE(again.LoadDescriptor(path.c_str()));
  ASSERT_EQ(again.FileCount(), 2);
  EXPECT_EQ(*again.files()[0].name, FromUtf8("other.doc"));
  EXPECT_EQ(*again.files()[1].name, FromUtf8("report.doc"));
  EXPECT_EQ(again.SelectFile(1).sec_str, restored.sec_str);
}

}  // namespace
}  // namespace keslet
