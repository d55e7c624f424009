/*
 * Feeds descriptor files to QuarantineEntry::LoadDescriptor and checks what it accepts, what it
 * refuses and what it leaves in the entry. Nearly all inputs are made from one valid descriptor by
 * replacing a piece of it, so a case differs from a readable file in just the point it tests.
 * Loads writes the bytes to a file of its own and loads that into the caller's entry, which may
 * still hold the result of an earlier load. Later tests put the limits on nesting, attributes and
 * file size under load.
 */
#include "store/quarantine_entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "store/descriptor_format.h"
#include "tests/support/temp_dir.h"

namespace keslet {
namespace {

using testing::FromUtf8;
using testing::TempDir;
using testing::WriteWholeFile;

// A descriptor as another writer might produce it, without the byte-order mark.
const std::string kValid =
    "<?xml version=\"1.0\" ?><signature>"
    "<original size=\"100\" hash=\"H\">"
    "<file sec_str=\"QUJD&#x0D;&#x0A;\" name=\"report.doc\" path=\"C:\\Data\\\" attr=\"32\""
    " crt=\"1\" lat=\"2\" lwt=\"3\" dtime=\"4\" />"
    "</original>"
    "<quar qname=\"Q.zrq\" qhash=\"QH\" />"
    "<data dvirus=\"V\" dflags=\"4\" />"
    "</signature>";

// Replaces the first occurrence and no other, so `from` has to be long enough to hit the intended
// place. A piece that is not found fails the test: the text would stay valid, and the case would
// no longer test what it says.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // std::string::replace throws when given npos, so the text is returned unchanged after the
  // failure is noted.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string Without(const std::string& piece) { return Replaced(kValid, piece, ""); }

// The entry comes from the caller and is not cleared here, which lets a test load twice into the
// same one.
bool Loads(const std::string& bytes, QuarantineEntry& entry) {
  TempDir dir;
  WriteWholeFile(dir.native("entry.xml"), bytes);
  return entry.LoadDescriptor(dir.windows("entry.xml").c_str());
}

TEST(DescriptorReaderTest, ReadsTheRecordsAndTheEntryFields) {
  QuarantineEntry entry;
  ASSERT_TRUE(Loads(kValid, entry));
  EXPECT_EQ(entry.size, 100);
  EXPECT_EQ(*entry.hash, FromUtf8("H"));
  EXPECT_EQ(WideString(entry.qname.data()), FromUtf8("Q.zrq"));
  EXPECT_EQ(*entry.qhash, FromUtf8("QH"));
  EXPECT_EQ(WideString(entry.dvirus.data()), FromUtf8("V"));
  EXPECT_EQ(entry.dflags, 4);
  ASSERT_EQ(entry.FileCount(), 1);
  const OriginalFileRecord& record = entry.files()[0];
  EXPECT_EQ(*record.sec_str, "QUJD\r\n");
  // The escaped CR and LF survive, giving 6 characters; the length counts the terminating NUL as
  // well, hence 7.
  EXPECT_EQ(record.sec_str_len(), 7);
  EXPECT_EQ(*record.name, FromUtf8("report.doc"));
  EXPECT_EQ(*record.path, FromUtf8("C:\\Data\\"));
  EXPECT_EQ(record.attr, 32u);
  EXPECT_EQ(record.crt, 1);
  EXPECT_EQ(record.lat, 2);
  EXPECT_EQ(record.lwt, 3);
  EXPECT_EQ(record.dtime, 4);
  // Nothing is selected: the file fields are the caller's to fill.
  EXPECT_EQ(entry.selected_file(), -1);
  EXPECT_FALSE(entry.name);
}

// A character outside Base64 can only be in a sec_str that another hand
// wrote. Each code unit keeps its low 8 bits, so U+0100 and the second half of
// U+1F600 become NUL bytes that the length counts; written again, the text
// ends at its first NUL.
TEST(DescriptorReaderTest, NarrowsSecStrToTheLowByteOfEachCodeUnit) {
  QuarantineEntry entry;
  ASSERT_TRUE(Loads(Replaced(kValid, "QUJD&#x0D;", "QUJD\xC4\x80RE\xF0\x9F\x98\x80\xC3\xA9&#x0D;"), entry));
  ASSERT_EQ(entry.FileCount(), 1);
  // U+1F600 is the pair D83D DE00 in UTF-16, so it leaves 3D and 00; U+00E9 fits a byte and stays
  // E9. The explicit length 12 keeps the literal from ending at its first NUL, and sec_str_len
  // adds one for the terminator.
  EXPECT_EQ(*entry.files()[0].sec_str, std::string("QUJD\0RE\x3D\0\xE9\r\n", 12));
  EXPECT_EQ(entry.files()[0].sec_str_len(), 13);

  TempDir dir;
  ASSERT_TRUE(entry.SaveDescriptor(dir.windows("again.xml").c_str()));
  QuarantineEntry again;
  ASSERT_TRUE(again.LoadDescriptor(dir.windows("again.xml").c_str()));
  EXPECT_EQ(*again.files()[0].sec_str, "QUJD");
}

struct AcceptedCase {
  const char* what;
  std::string bytes;
  LONGLONG size;
  LONGLONG files;
};

TEST(DescriptorReaderTest, AcceptsWhatEveryWriterMayProduce) {
  // 256 blanks and the three digits of "100" make a value of 259 characters, the longest number
  // that is read. One more blank, 260 characters, is among the refused cases of the next test.
  const std::string spaces259(256, ' ');
  // Reverses the order of elements and attributes, uses single quotes and mixes three kinds of
  // line end: the reader must look things up by name, not by position.
  const std::string pretty =
      "<?xml version='1.0' encoding='UTF-8'?>\r\n<signature>\r\n  <data dflags='4' dvirus='V'/>\r"
      "  <quar qhash='QH' qname='Q.zrq'/>\n  <original hash='H' size='7'>\r\n"
      "    <file dtime='4' lwt='3' lat='2' crt='1' attr='32' path='C:\\' name='a' sec_str=''/>\r\n"
      "  </original>\r\n</signature>\r\n";
  // Numbers are read from their start: leading blanks are skipped and text after the digits is
  // ignored, so "100 bytes" is 100. Records are the file elements directly below original. The one
  // inside group has no attributes at all and would make the load fail if it were read as a
  // record. An original without records is valid and gives a count of 0.
  const AcceptedCase cases[] = {
      {"without byte-order mark", kValid, 100, 1},
      {"with byte-order mark", "\xEF\xBB\xBF" + kValid, 100, 1},
      {"pretty, reordered, CR LF and lone CR", pretty, 7, 1},
      {"no declaration", Without("<?xml version=\"1.0\" ?>"), 100, 1},
      {"extra attributes",
       Replaced(Replaced(kValid, "<file ", "<file x=\"1\" "), "<quar ", "<quar y='2' "), 100, 1},
      {"extra elements between records",
       Replaced(kValid, "</original>",
                "<other name=\"x\"/><file sec_str=\"\" name=\"b\" path=\"p\" attr=\"1\" crt=\"1\""
                " lat=\"1\" lwt=\"1\" dtime=\"1\"><inner/></file>text</original><extra/>"),
       100, 2},
      {"a file element below another one is no record",
       Replaced(kValid, "</original>", "<group><file/></group></original>"), 100, 1},
      {"leading blanks", Replaced(kValid, "size=\"100\"", "size=\" \t 100\""), 100, 1},
      {"text after the digits", Replaced(kValid, "size=\"100\"", "size=\"100 bytes\""), 100, 1},
      {"number of 259 characters", Replaced(kValid, "size=\"100\"", "size=\"" + spaces259 + "100\""),
       100, 1},
      {"negative number", Replaced(kValid, "size=\"100\"", "size=\"-5\""), -5, 1},
      {"qname of 259", Replaced(kValid, "Q.zrq", std::string(259, 'q')), 100, 1},
      {"dvirus of 49", Replaced(kValid, "dvirus=\"V\"", "dvirus=\"" + std::string(49, 'v') + "\""),
       100, 1},
      {"dflags with blanks and text", Replaced(kValid, "dflags=\"4\"", "dflags=\" 4x\""), 100, 1},
      {"no records", Replaced(kValid, kValid.substr(kValid.find("<file"), kValid.find("</original>") -
                                                                                kValid.find("<file")),
                              ""),
       100, 0},
  };
  for (const AcceptedCase& c : cases) {
    QuarantineEntry entry;
    EXPECT_TRUE(Loads(c.bytes, entry)) << c.what;
    EXPECT_EQ(entry.size, c.size) << c.what;
    EXPECT_EQ(entry.FileCount(), c.files) << c.what;
  }
}

TEST(DescriptorReaderTest, RefusesMissingOrBadValuesAndBrokenXml) {
  struct Case {
    std::string what;
    std::string bytes;
  };
  // The sizes here are one above the accepted ones: 260 characters for a number or qname, 50 for
  // dvirus. The unclosed element is the valid text without its very last character.
  std::vector<Case> cases = {
      {"empty file", ""},
      {"byte-order mark only", "\xEF\xBB\xBF"},
      {"blanks only", " \r\n"},
      {"junk", "not xml at all"},
      {"unclosed element", kValid.substr(0, kValid.size() - 1)},
      {"mismatched end tag", Replaced(kValid, "</original>", "</originals>")},
      {"no signature", Replaced(Replaced(kValid, "<signature>", "<sig>"), "</signature>", "</sig>")},
      {"no original", Replaced(Replaced(kValid, "<original ", "<orig "), "</original>", "</orig>")},
      {"no quar", Replaced(kValid, "<quar ", "<qua ")},
      {"no data", Replaced(kValid, "<data ", "<dat ")},
      {"number of 260 characters",
       Replaced(kValid, "size=\"100\"", "size=\"" + std::string(257, ' ') + "100\"")},
      {"qname of 260", Replaced(kValid, "Q.zrq", std::string(260, 'q'))},
      {"dvirus of 50", Replaced(kValid, "dvirus=\"V\"", "dvirus=\"" + std::string(50, 'v') + "\"")},
      {"dflags not an integer", Replaced(kValid, "dflags=\"4\"", "dflags=\"four\"")},
      {"dflags empty", Replaced(kValid, "dflags=\"4\"", "dflags=\"\"")},
  };
  // All fourteen attributes are required. Missing is not the same as empty: sec_str='' is accepted
  // above, but a record without sec_str is refused.
  for (const char* attribute : {"size=\"100\" ", "hash=\"H\"", "sec_str=\"QUJD&#x0D;&#x0A;\" ",
                                "name=\"report.doc\" ", "path=\"C:\\Data\\\" ", "attr=\"32\"",
                                "crt=\"1\" ", "lat=\"2\" ", "lwt=\"3\" ", "dtime=\"4\" ",
                                "qname=\"Q.zrq\" ", "qhash=\"QH\" ", "dvirus=\"V\" ", "dflags=\"4\" "}) {
    cases.push_back({std::string("missing ") + attribute, Without(attribute)});
  }
  for (const char* number : {"size=\"100\"", "attr=\"32\"", "crt=\"1\"", "lat=\"2\"", "lwt=\"3\"",
                             "dtime=\"4\""}) {
    // Takes the part before the equals sign, so size="100" gives the name size and the two
    // variants size="x1" and size="  ".
    std::string name(number, std::string_view(number).find('='));
    // Text may follow the digits but not precede them, and blanks alone are no number. Such a
    // value must be refused and not read as 0.
    cases.push_back({"no digits in " + name, Replaced(kValid, number, name + "=\"x1\"")});
    cases.push_back({"blank " + name, Replaced(kValid, number, name + "=\"  \"")});
  }
  for (const Case& c : cases) {
    QuarantineEntry entry;
    EXPECT_FALSE(Loads(c.bytes, entry)) << c.what;
  }
}

TEST(DescriptorReaderTest, RefusesTextThatIsNotUtf8) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  // The sequences are wrong in different ways: E2 82 lacks its third byte, C0 AE is a two-byte
  // spelling of the full stop 2E, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be
  // U+110000, the first value past the Unicode range.
  const Case cases[] = {
      // The parser would step over the terminating NUL with this lead byte.
      {"a lead byte at the very end", "<?xml version=\"\xEF"},
      {"a lead byte at the end of a valid descriptor", kValid + "\xF0"},
      {"a sequence cut short inside a value", Replaced(kValid, "report.doc", "report\xE2\x82.doc")},
      {"a stray continuation byte", Replaced(kValid, "report.doc", "report\x80.doc")},
      {"a byte that never occurs", Replaced(kValid, "report.doc", "report\xFF.doc")},
      {"an overlong form", Replaced(kValid, "report.doc", "report\xC0\xAE.doc")},
      {"an encoded surrogate", Replaced(kValid, "report.doc", "report\xED\xA0\x80.doc")},
      {"beyond U+10FFFF", Replaced(kValid, "report.doc", "report\xF4\x90\x80\x80.doc")},
  };
  for (const Case& c : cases) {
    QuarantineEntry entry;
    EXPECT_FALSE(Loads(c.bytes, entry)) << c.what;
  }
  QuarantineEntry entry;
  // The counterpart: well-formed sequences of two and four bytes are accepted and arrive
  // unchanged, so the check does not simply refuse everything outside ASCII.
  ASSERT_TRUE(Loads(Replaced(kValid, "report.doc", "r\xC3\xA9port \xF0\x9F\x98\x80.doc"), entry));
  EXPECT_EQ(*entry.files()[0].name, FromUtf8("r\xC3\xA9port \xF0\x9F\x98\x80.doc"));
}

TEST(DescriptorReaderTest, BoundsNestingAndAttributesPerElementAtTheirLimits) {
  // The record itself is 3 deep; elements inside it add to that.
  auto nestedInRecord = [](size_t depth) {
    std::string inner;
    // signature, original and file are levels 1 to 3, so a depth of 5 adds two nested x elements.
    for (size_t i = 3; i < depth; ++i) inner = "<x>" + inner + "</x>";
    return Replaced(kValid, "dtime=\"4\" />", "dtime=\"4\">" + inner + "</file>");
  };
  auto extraAttributes = [](size_t count) {
    std::string attributes;
    // quar already has qname and qhash, so counting starts at 2: a count of 4 adds x2 and x3. The
    // names differ from each other because a repeated attribute would be an error of its own and
    // hide the limit.
    for (size_t i = 2; i < count; ++i) attributes += " x" + std::to_string(i) + "='1'";
    return Replaced(kValid, "<quar ", "<quar" + attributes + " ");
  };
  QuarantineEntry entry;
  // The limit itself is still allowed and one more is refused, for both bounds.
  EXPECT_TRUE(Loads(nestedInRecord(descriptor_format::kMaxNestingDepth), entry));
  EXPECT_FALSE(Loads(nestedInRecord(descriptor_format::kMaxNestingDepth + 1), entry));
  EXPECT_TRUE(Loads(extraAttributes(descriptor_format::kMaxAttributesPerElement), entry));
  EXPECT_FALSE(Loads(extraAttributes(descriptor_format::kMaxAttributesPerElement + 1), entry));
}

TEST(DescriptorReaderTest, StartsFromNoRecordsAndReadsAsFarAsItCan) {
  QuarantineEntry entry;
  ASSERT_TRUE(Loads(kValid, entry));
  // Leaves a record and a selection behind, so that the next load has something to clear.
  entry.SelectFile(0);
  // The first record is complete, the second lacks dtime.
  std::string broken = Replaced(kValid, "</original>",
                                "<file sec_str=\"\" name=\"b\" path=\"p\" attr=\"1\" crt=\"1\" lat=\"1\""
                                " lwt=\"1\" /></original>");
  // A load that returns false still changes the entry. The new size 5 replaces 100, the count is 1
  // because the old record is dropped and the incomplete one is not kept, and the selection is
  // gone. Callers cannot count on their former contents after a failure.
  EXPECT_FALSE(Loads(Replaced(broken, "size=\"100\"", "size=\"5\""), entry));
  EXPECT_EQ(entry.size, 5);
  EXPECT_EQ(entry.FileCount(), 1);
  EXPECT_EQ(entry.selected_file(), -1);
}

TEST(DescriptorReaderTest, ReadsLineEndsSplitAcrossReadChunks) {
  // A CR LF pair that straddles the 64 KiB read buffer is one line end; a
  // literal CR inside a value becomes LF, an escaped one stays CR.
  std::string text = Replaced(kValid, "<signature>", "<signature>\r\n");
  // Puts the CR at offset 65535, the last byte of the first 64 KiB, and the LF at 65536. If the
  // pair stood at offset p, padding of 65536 - p - 1 blanks moves it there. The valid text has its
  // other line ends escaped, so the search finds the inserted pair.
  std::string padding(65536 - text.find("\r\n") - 1, ' ');
  text = Replaced(text, "<signature>", "<signature>" + padding);
  // This edit lies behind the pair and does not move it, which the assertion below confirms.
  text = Replaced(text, "hash=\"H\"", "hash=\"a\rb\r\nc&#x0D;\"");
  ASSERT_EQ(text.substr(65535, 2), "\r\n");
  QuarantineEntry entry;
  ASSERT_TRUE(Loads(text, entry));
  EXPECT_EQ(*entry.hash, FromUtf8("a\nb\nc\r"));
}

TEST(DescriptorReaderTest, RefusesHostileFilesInBoundedTimeAndMemory) {
  TempDir dir;
  QuarantineEntry entry;
  // 100 MB of zeros: refused after the first few megabytes.
  std::filesystem::path junk = dir.native("junk.xml");
  // Creates the file empty and then extends it, so the test never holds the 100 MB in memory
  // itself.
  WriteWholeFile(junk, "");
  std::filesystem::resize_file(junk, 100u * 1000 * 1000);
  EXPECT_FALSE(entry.LoadDescriptor(dir.windows("junk.xml").c_str()));

  // Nesting deep enough to overflow any stack if it were parsed.
  std::string nested;
  for (int i = 0; i < 200000; ++i) nested += "<a>";
  EXPECT_FALSE(Loads(nested, entry));
  // So many attributes in one element that TinyXML's duplicate check would
  // take minutes.
  std::string attributes;
  // All names differ, so a duplicate check that compares each name with those before it never
  // stops early: 300000 names would need about 45 billion comparisons. The load has to be refused
  // before the parser sees them.
  for (int i = 0; i < 300000; ++i) attributes += " a" + std::to_string(i) + "=''";
  EXPECT_FALSE(Loads(Replaced(kValid, "<quar ", "<quar" + attributes + " "), entry));
  // The same nesting with each level's end tag hidden where the parser sees
  // no tag: in a value, in a comment, inside an entity.
  for (const std::string level : {"<a v='</a>'>", "<a><!--</a>-->", "<a>&#x</a>x41;"}) {
    std::string hidden;
    // A depth count that took every </a> in the raw text for an end tag would go up and down by
    // one at each level and stay near 0, while the parser would go 200000 levels deep.
    for (int i = 0; i < 200000; ++i) hidden += level;
    EXPECT_FALSE(Loads(hidden, entry)) << level;
  }
  // Shallow but with many records written with end tags is still read.
  std::string records;
  // These records are siblings, so the depth never passes 3 however many there are. With the one
  // already in the valid text they make 101.
  for (int i = 0; i < 100; ++i) {
    records += "<file sec_str=\"\" name=\"n\" path=\"p\" attr=\"1\" crt=\"1\" lat=\"1\" lwt=\"1\""
               " dtime=\"1\"></file>";
  }
  ASSERT_TRUE(Loads(Replaced(kValid, "</original>", records + "</original>"), entry));
  EXPECT_EQ(entry.FileCount(), 101);

  // A missing file and a null path are reported as plain failures, like unreadable contents.
  EXPECT_FALSE(entry.LoadDescriptor(dir.windows("missing.xml").c_str()));
  EXPECT_FALSE(entry.LoadDescriptor(nullptr));
}

}  // namespace
}  // namespace keslet
