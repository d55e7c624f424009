/*
 * Pins down the exact bytes that SaveDescriptor writes and what a save does to the folder around
 * them. Saved writes an entry to a folder of its own and returns the file's bytes, which the first
 * tests compare with text spelled out in full: byte-order mark, declaration, then one signature
 * element without line breaks. The later tests keep their own folder to see how an existing file
 * is replaced, which names remain afterwards and when a save fails.
 */
#include "store/quarantine_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/store/entry_samples.h"
#include "tests/support/temp_dir.h"

namespace keslet {
namespace {

using testing::FirstTemporaryName;
using testing::FromUtf8;
using testing::MakeRecord;
using testing::NamesIn;
using testing::ReadWholeFile;
using testing::ReportDocInfo;
using testing::SetFixedText;
using testing::TempDir;
using testing::WriteWholeFile;

const std::string kBom = "\xEF\xBB\xBF";
const std::string kDeclaration = "<?xml version=\"1.0\" ?>";

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot stand in a
// function that returns a string. After a failed save the test is marked as failed and the read is
// still tried.
std::string Saved(const QuarantineEntry& entry) {
  TempDir dir;
  EXPECT_TRUE(entry.SaveDescriptor(dir.windows("entry.xml").c_str()));
  return ReadWholeFile(dir.native("entry.xml"));
}

TEST(DescriptorWriterTest, WritesTheReportDocExampleByteForByte) {
  QuarantineEntry entry;
  ASSERT_TRUE(entry.AssignSingleFile(ReportDocInfo()));
  // The CR LF that ends the security text must appear as &#x0D;&#x0A;. Raw line breaks in an
  // attribute would be read back as spaces.
  EXPECT_EQ(Saved(entry),
            kBom + kDeclaration +
                "<signature>"
                "<original size=\"100\" hash=\"B242AD9BBA43697169E03A8206792D83\">"
                "<file sec_str=\"AwAAAAAAAAAUAAAAAAAAAAAAAAABAASAFAAAAAAAAAAAAAAAFAAAAA==&#x0D;&#x0A;\""
                " name=\"report.doc\" path=\"C:\\Data\\\" attr=\"32\" crt=\"133444736000000000\""
                " lat=\"133444736010000000\" lwt=\"133444736020000000\" dtime=\"1700000000\" />"
                "</original>"
                "<quar qname=\"ZRQF_1700000000_0.zrq\" qhash=\"8838375FA592B22E1AF94AA87E84CF42\" />"
                "<data dvirus=\"EICAR-Test-File\" dflags=\"4\" />"
                "</signature>");
}

TEST(DescriptorWriterTest, EscapesMarkupQuotesAndControlCharactersAndWritesUtf8) {
  QuarantineEntry entry;
  std::string controls;
  std::string escapedControls;
  for (int c = 1; c <= 31; ++c) {
    controls += char(c);
    char escaped[8];
    // Two uppercase hex digits, so 10 becomes &#x0A;. That is six characters and a NUL, which fits
    // the eight bytes.
    snprintf(escaped, sizeof escaped, "&#x%02X;", c);
    escapedControls += escaped;
  }
  // "&#x" in a value is escaped like every other "&", so it reads back as written.
  entry.AppendFile(MakeRecord("a&b<c>d'e\"f.doc", controls + "&#x41;"));
  entry.AppendFile(MakeRecord("it's \xC3\x84rger \xE2\x82\xAC \xF0\x9F\x98\x80.doc", "C:\\\xE6\x97\xA5\\"));
  entry.size = -1;
  // An empty digest is written as hash="", while a null one leaves the attribute out, as the next
  // test shows.
  entry.hash = FromUtf8("");
  SetFixedText(entry.qname, "q\"uote");
  entry.qhash = FromUtf8("<>");
  SetFixedText(entry.dvirus, "a'b");
  entry.dflags = -2147483647 - 1;

  // The tail that both records share, from the fixed values in MakeRecord; 32 is
  // FILE_ATTRIBUTE_ARCHIVE.
  const std::string record =
      " attr=\"32\" crt=\"133444736000000000\" lat=\"133444736010000000\""
      " lwt=\"133444736020000000\" dtime=\"1700000000\" />";
  // Both kinds of quote are escaped whichever one encloses the value. The switch to apostrophes is
  // therefore not needed for well-formed XML, but it is part of the expected bytes.
  EXPECT_EQ(Saved(entry),
            kBom + kDeclaration + "<signature><original size=\"-1\" hash=\"\">" +
                // A double quote in the value switches to apostrophes.
                "<file sec_str=\"\" name='a&amp;b&lt;c&gt;d&apos;e&quot;f.doc' path=\"" +
                escapedControls + "&amp;#x41;\"" + record +
                "<file sec_str=\"\" name=\"it&apos;s \xC3\x84rger \xE2\x82\xAC \xF0\x9F\x98\x80.doc\""
                " path=\"C:\\\xE6\x97\xA5\\\"" + record +
                "</original><quar qname='q&quot;uote' qhash=\"&lt;&gt;\" />"
                "<data dvirus=\"a&apos;b\" dflags=\"-2147483648\" /></signature>");
}

TEST(DescriptorWriterTest, AnEntryWithoutRecordsOrDigestsLeavesThemOut) {
  QuarantineEntry entry;
  entry.size = 9223372036854775807;
  // The digests are null and vanish, whereas qname and dvirus are fixed arrays that cannot be
  // null, so they appear as empty attributes.
  EXPECT_EQ(Saved(entry), kBom + kDeclaration +
                              "<signature><original size=\"9223372036854775807\" />"
                              "<quar qname=\"\" /><data dvirus=\"\" dflags=\"0\" /></signature>");
}

TEST(DescriptorWriterTest, ReplacesAnExistingFileAndFailsWithoutTouchingOneWhenTooLarge) {
  TempDir dir;
  const WideString path = dir.windows("entry.xml");
  // Much longer than the descriptor that replaces it, so any old content left after the new end
  // would show up in the check of the last 12 characters, the length of the closing tag.
  WriteWholeFile(dir.native("entry.xml"), std::string(100000, 'x'));
  QuarantineEntry entry;
  ASSERT_TRUE(entry.AssignSingleFile(ReportDocInfo()));
  ASSERT_TRUE(entry.SaveDescriptor(path.c_str()));
  const std::string written = ReadWholeFile(dir.native("entry.xml"));
  EXPECT_EQ(written.substr(0, 3), kBom);
  EXPECT_EQ(written.substr(written.size() - 12), "</signature>");

  // Larger than the reader accepts: refused before the file is opened.
  OriginalFileRecord huge = entry.files()[0];
  huge.sec_str = std::string(5 * 1024 * 1024, 'A');
  entry.AppendFile(huge);
  EXPECT_FALSE(entry.SaveDescriptor(path.c_str()));
  // Comparing with the bytes of the earlier save shows that the refused one left them as they
  // were.
  EXPECT_EQ(ReadWholeFile(dir.native("entry.xml")), written);
}

TEST(DescriptorWriterTest, LeavesOnlyTheDescriptorBehind) {
  TempDir dir;
  QuarantineEntry entry;
  ASSERT_TRUE(entry.AssignSingleFile(ReportDocInfo()));
  ASSERT_TRUE(entry.SaveDescriptor(dir.windows("entry.xml").c_str()));
  ASSERT_TRUE(entry.SaveDescriptor(dir.windows("entry.xml").c_str())) << "and again over it";
  // The whole folder is listed, so a temporary file left by either save would appear as an extra
  // name.
  EXPECT_EQ(NamesIn(dir.native()), std::set<std::string>{"entry.xml"});

  // A folder at the name cannot be replaced: the save fails and takes its
  // temporary file away again.
  std::filesystem::create_directory(dir.native("folder.xml"));
  EXPECT_FALSE(entry.SaveDescriptor(dir.windows("folder.xml").c_str()));
  EXPECT_EQ(NamesIn(dir.native()), (std::set<std::string>{"entry.xml", "folder.xml"}));
  EXPECT_TRUE(std::filesystem::is_directory(dir.native("folder.xml")));
}

TEST(DescriptorWriterTest, ATemporaryNameThatIsTakenIsPassedOver) {
  TempDir dir;
  // The name carries the calling thread's id in hex, so it has to be built on the thread that
  // saves. Thread 4660 would give entry.xml.saving-00001234.
  const std::string leftover = FirstTemporaryName("entry.xml");
  WriteWholeFile(dir.native(leftover), "left by a crash");
  QuarantineEntry entry;
  ASSERT_TRUE(entry.AssignSingleFile(ReportDocInfo()));
  ASSERT_TRUE(entry.SaveDescriptor(dir.windows("entry.xml").c_str()));
  EXPECT_EQ(ReadWholeFile(dir.native(leftover)), "left by a crash");
  EXPECT_EQ(NamesIn(dir.native()), (std::set<std::string>{"entry.xml", leftover}));
  // Saved writes the same entry to a folder without a leftover, so equal bytes show that passing
  // over the taken name does not change the content.
  EXPECT_EQ(ReadWholeFile(dir.native("entry.xml")), Saved(entry));
}

TEST(DescriptorWriterTest, FailsForANullPathOrAFolderThatIsMissing) {
  TempDir dir;
  QuarantineEntry entry;
  EXPECT_FALSE(entry.SaveDescriptor(nullptr));
  // A save does not create the folder it is asked to write into.
  EXPECT_FALSE(entry.SaveDescriptor(dir.windows("missing\\entry.xml").c_str()));
}

}  // namespace
}  // namespace keslet
