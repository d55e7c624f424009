// The entry a quarantine leaves: its data file and descriptor read back with
// the store's own reader, every field as the source had it, the data file's
// records recomputed to both digest lists.
#include <ctime>
#include <filesystem>
#include <string>

#include "frame/module_state.h"
#include "operations/quarantine.h"
#include "tests/frame/frame_test_support.h"
#include "tests/support/file_helpers.h"
#include "tests/support/operation_test.h"

namespace keslet::testing {
namespace {

constexpr int kDeleteSource = 0x1;
// With this bit set the entry's dflags field is 2, and without it 4; the cases of
// QuarantineFlagsTest below hold both values.
constexpr int kEntryFlagsTwo = 0x40;

// A field the descriptor does not hold reads as "(null)", so a comparison fails with readable text
// instead of dereferencing an empty value.
std::string Text(const NullableWideText& text) { return text ? ToUtf8(*text) : "(null)"; }
// Reads a fixed-size field only up to its first null character, so whatever lies behind the
// terminator plays no part in a comparison.
template <size_t N>
std::string Text(const std::array<WCHAR, N>& text) { return ToUtf8(WideString(text.data())); }

// The `what` of a case becomes the end of its test's name, so it must be unique within the suite
// and made of letters, digits and underscores.
struct SizeCase {
  const char* what;
  size_t size;
};
// GoogleTest finds this by argument-dependent lookup and prints the case by its name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.what; }

class QuarantineEntrySizeTest : public OperationTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(QuarantineEntrySizeTest, HoldsTheDataStreamAsOneRecordWithBothDigests) {
  const std::string contents = PatternBytes(GetParam().size);
  const WideString source = MakeSource("report.doc", contents);
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("EICAR-Test"), kDeleteSource), KESLET_ERROR_SUCCESS);

  EXPECT_EQ(Logged(), QuarantineLines(source, {"[KESLET] KESLET_ERROR_SUCCESS"}));
  EXPECT_FALSE(std::filesystem::exists(m_dir.native("report.doc")));
  const EntryFiles files = OnlyEntry();
  const ReadBackDataFile data = ReadDataFile(files.dataFile);
  ASSERT_TRUE(data.complete);
  // An assertion rather than an expectation, because the next line takes the first record and must
  // not run on an empty list.
  ASSERT_EQ(data.records.size(), 1u);
  const StoredRecord& record = data.records[0];
  EXPECT_EQ(record.header.dwStreamId, DWORD(BACKUP_DATA));
  EXPECT_EQ(record.header.dwStreamNameSize, 0u);
  EXPECT_EQ(record.header.Size, LONGLONG(contents.size()));
  // Compared inside EXPECT_TRUE so that a mismatch does not print both contents, which run to a
  // megabyte in the largest case.
  EXPECT_TRUE(std::string(record.contents.begin(), record.contents.end()) == contents);

  QuarantineEntry entry;
  LoadEntry(files.descriptor, entry);
  EXPECT_EQ(Text(entry.hash), data.hash);
  EXPECT_EQ(Text(entry.qhash), data.qhash);
  // One record gives one digest of 32 hex digits in each list. A source with more streams would
  // give 32 more for each further record.
  EXPECT_EQ(data.hash.size(), 32u);
  EXPECT_EQ(data.qhash.size(), 32u);
  EXPECT_EQ(entry.size, LONGLONG(contents.size()));
  EXPECT_EQ(Text(entry.qname), files.dataFile.filename().string());
  EXPECT_EQ(files.descriptor, std::filesystem::path(files.dataFile).replace_extension(".xml"));
}

// An empty source still makes one record, with Size 0. With its 20-byte header, a source of 65536
// - 20 = 65516 bytes would just fill the first chunk of 65536, so 65517 bytes leave a single byte
// for the second one.
INSTANTIATE_TEST_SUITE_P(
    Sizes, QuarantineEntrySizeTest,
    ::testing::Values(SizeCase{"Empty", 0}, SizeCase{"Small", 1000},
                      // One content byte more than the first chunk holds after the header.
                      SizeCase{"FirstChunkAndOneByte", 65536 - 20 + 1},
                      SizeCase{"SeveralChunks", 1024 * 1024 + 12345}),
    [](const auto& info) { return std::string(info.param.what); });

// A data-only source makes the same data file on every target: these digests
// were computed without the library, from the header, the text and the
// scrambler's four constants.
TEST_F(OperationTest, ADataOnlySourceGivesTheKnownDataFile) {
  const WideString source = MakeSource("fox.txt", "The quick brown fox jumps over the lazy dog");
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Fox"), 0), KESLET_ERROR_SUCCESS);
  const EntryFiles files = OnlyEntry();
  QuarantineEntry entry;
  LoadEntry(files.descriptor, entry);
  EXPECT_EQ(Text(entry.hash), "14D6B7B8D9033CEC0C5251E29ACCC622");
  EXPECT_EQ(Text(entry.qhash), "501AF24A8C807B8F64A47E775A662194");
  const std::string stored = ReadWholeFile(files.dataFile);
  // The 20-byte stream header and the 43 characters of the text: scrambling adds no bytes.
  EXPECT_EQ(stored.size(), 20u + 43u);
  // The header is stored unscrambled and little-endian: stream id 1, attributes 0, size 0x2b = 43
  // and name size 0. The explicit length of 20 is needed because the literal contains zero bytes,
  // and the string would otherwise end after the first byte.
  EXPECT_EQ(stored.substr(0, 20), std::string("\x01\0\0\0\0\0\0\0\x2b\0\0\0\0\0\0\0\0\0\0\0", 20));
}

TEST_F(OperationTest, TheDescriptorRecordsTheSourceAsItWas) {
  const std::string contents = PatternBytes(5000);
  const WideString source = MakeSource("b.txt", contents);
  WIN32_FILE_ATTRIBUTE_DATA before = {};
  // Taken before the call, because a quarantine that keeps its source sets the source's attributes
  // to 0; read afterwards, they would no longer match what the entry recorded.
  ASSERT_TRUE(GetFileAttributesExW(source.c_str(), GetFileExInfoStandard, &before));
  // The quarantine time is in whole seconds and cannot be known exactly, so one clock reading on
  // each side of the call bounds it.
  const LONGLONG earliest = LONGLONG(time(nullptr));
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Trojan.Generic"), 0), KESLET_ERROR_SUCCESS);
  const LONGLONG latest = LONGLONG(time(nullptr));

  QuarantineEntry entry;
  LoadEntry(OnlyEntry().descriptor, entry);
  EXPECT_EQ(Text(entry.name), "b.txt");
  // The folder is stored apart from the name and ends in a backslash, so path and name joined give
  // the full path.
  EXPECT_EQ(Text(entry.path), ToUtf8(m_dir.windows()) + "\\");
  EXPECT_EQ(entry.attr, before.dwFileAttributes);
  EXPECT_EQ(entry.crt, LONGLONG(FileTimeValue(before.ftCreationTime)));
  EXPECT_EQ(entry.lwt, LONGLONG(FileTimeValue(before.ftLastWriteTime)));
  // Reading the source may move its access time on, never back.
  EXPECT_GE(entry.lat, LONGLONG(FileTimeValue(before.ftLastAccessTime)));
  EXPECT_GE(entry.dtime, earliest);
  EXPECT_LE(entry.dtime, latest);
  EXPECT_EQ(entry.size, LONGLONG(contents.size()));
  EXPECT_EQ(Text(entry.dvirus), "Trojan.Generic");
  EXPECT_EQ(entry.dflags, 4);
  ASSERT_TRUE(entry.sec_str.has_value());
  // The recorded length counts the terminating null, hence one more than the characters of the
  // text.
  EXPECT_EQ(entry.sec_str_len(), LONG(entry.sec_str->size() + 1));
}

// The entry records the path Windows resolves a source's path to, whole and
// with backslashes: a source named relative to the working directory, or
// with forward slashes, comes back where it was.
TEST_F(OperationTest, TheEntryRecordsTheFullPathOfTheSource) {
  MakeSource("relative.bin", "named from its folder");
  MakeSource("slashed.bin", "named with slashes");
  WideString slashed = m_dir.windows("slashed.bin");
  // Turns a path such as C:\dir\slashed.bin into C:/dir/slashed.bin; the entry must still record
  // it with backslashes.
  for (WCHAR& c : slashed) {
    if (c == WCHAR('\\')) c = WCHAR('/');
  }
  {
    // The object lives only for this block: the bare file name needs the test folder as working
    // directory, while the slashed path below is absolute and does not.
    ScopedWorkingDirectory here(m_dir.native());
    ASSERT_EQ(KesletCopyAndCrypt(TEXT("relative.bin"), TEXT("R"), kDeleteSource), KESLET_ERROR_SUCCESS);
  }
  ASSERT_EQ(KesletCopyAndCrypt(slashed.c_str(), TEXT("S"), kDeleteSource), KESLET_ERROR_SUCCESS);
  for (const char* name : {"relative.bin", "slashed.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(std::filesystem::exists(m_dir.native(name)));
    // Without this flag the loop would pass without checking anything if no descriptor carried the
    // name.
    bool found = false;
    // The folder is listed once, before the first pass, so what the restore does to the entry's
    // files cannot disturb the iteration.
    for (const std::string& file : QuarantineContents()) {
      if (std::filesystem::path(file).extension() != ".xml") continue;
      QuarantineEntry entry;
      ASSERT_TRUE(entry.LoadDescriptor(WindowsPathOf(QuarantineFolder() / file).c_str()));
      entry.SelectFile(0);
      // Entry files are named from the session and a number, not from the source, so the entry can
      // only be recognised by the name it records.
      if (Text(entry.name) != name) continue;
      found = true;
      EXPECT_EQ(Text(entry.path), ToUtf8(m_dir.windows()) + "\\");
      const WideString descriptor = WindowsPathOf(QuarantineFolder() / file);
      // The name and path given are the entry's own and the destination is null, so the file goes
      // back to the recorded folder. A wrongly resolved path would show here as a file missing
      // from its old place.
      EXPECT_EQ(KesletDecryptAndRestore(descriptor.c_str(), entry.name->c_str(), entry.path->c_str(),
                                        nullptr, FALSE, FALSE),
                KESLET_ERROR_SUCCESS);
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(std::filesystem::exists(m_dir.native(name))) << "restored where it was";
  }
}

struct FlagsCase {
  const char* what;
  int flags;
  LONG dflags;
  bool sourceDeleted;
};
void PrintTo(const FlagsCase& c, std::ostream* os) { *os << c.what; }

class QuarantineFlagsTest : public OperationTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(QuarantineFlagsTest, ChooseTheEntryFlagsAndWhetherTheSourceGoes) {
  const FlagsCase& c = GetParam();
  const WideString source = MakeSource("flags.bin", "contents");
  // Declared before the attribute is set, so that it is already in place if a later assertion
  // leaves the test early.
  ReadOnlyCleanup cleanup(source);
  ASSERT_TRUE(SetFileAttributesW(source.c_str(), FILE_ATTRIBUTE_READONLY));
  // Read back rather than assumed, since the file may carry other attributes beside read-only and
  // the entry must record the whole value.
  const DWORD attributes = GetFileAttributesW(source.c_str());
  ASSERT_NE(attributes & FILE_ATTRIBUTE_READONLY, 0u);
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("Flags"), c.flags), KESLET_ERROR_SUCCESS);

  QuarantineEntry entry;
  LoadEntry(OnlyEntry().descriptor, entry);
  EXPECT_EQ(entry.dflags, c.dflags);
  EXPECT_EQ(entry.attr, attributes);
  if (c.sourceDeleted) {
    EXPECT_EQ(GetFileAttributesW(source.c_str()), INVALID_FILE_ATTRIBUTES);
  } else {
    EXPECT_EQ(ReadWholeFile(m_dir.native("flags.bin")), "contents");
    // Its attributes were set to 0: it is no longer read-only.
    EXPECT_EQ(GetFileAttributesW(source.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  }
}

// The last case sets every bit but 0x1 and 0x40, that is ~0x41, and must behave exactly like flags
// 0: dflags 4 and the source kept.
INSTANTIATE_TEST_SUITE_P(
    Flags, QuarantineFlagsTest,
    ::testing::Values(FlagsCase{"None", 0, 4, false}, FlagsCase{"DeleteSource", kDeleteSource, 4, true},
                      FlagsCase{"EntryFlagsTwo", kEntryFlagsTwo, 2, false},
                      FlagsCase{"Both", kDeleteSource | kEntryFlagsTwo, 2, true},
                      // No other bit is examined.
                      FlagsCase{"OtherBits", ~(kDeleteSource | kEntryFlagsTwo), 4, false}),
    [](const auto& info) { return std::string(info.param.what); });

struct DetectionNameCase {
  const char* what;
  size_t length;
  size_t stored;
};
void PrintTo(const DetectionNameCase& c, std::ostream* os) { *os << c.what; }

class DetectionNameTest : public OperationTest,
                          public ::testing::WithParamInterface<DetectionNameCase> {};

// A longer name is cut without failing the call: 50 characters are stored as the first 49, and so
// are 300.
TEST_P(DetectionNameTest, IsStoredUpToFortyNineCharacters) {
  const WideString name(GetParam().length, WCHAR('v'));
  const WideString source = MakeSource("named.bin", "x");
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), name.c_str(), 0), KESLET_ERROR_SUCCESS);
  QuarantineEntry entry;
  LoadEntry(OnlyEntry().descriptor, entry);
  EXPECT_EQ(Text(entry.dvirus), std::string(GetParam().stored, 'v'));
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, DetectionNameTest,
    ::testing::Values(DetectionNameCase{"Empty", 0, 0}, DetectionNameCase{"FortyNine", 49, 49},
                      DetectionNameCase{"Fifty", 50, 49}, DetectionNameCase{"Long", 300, 49}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(OperationTest, DataFilesAreNamedFromTheSessionAndTheCounter) {
  const WideString first = MakeSource("one.bin", "1");
  const WideString second = MakeSource("two.bin", "2");
  ASSERT_EQ(KesletCopyAndCrypt(first.c_str(), TEXT("A"), 0), KESLET_ERROR_SUCCESS);
  ASSERT_EQ(KesletCopyAndCrypt(second.c_str(), TEXT("B"), 0), KESLET_ERROR_SUCCESS);
  const std::string prefix = ToUtf8(SessionPrefix);
  // Both files of an entry share one number, counted from 0, and the exact list also shows that
  // nothing else is left in the folder.
  EXPECT_EQ(QuarantineContents(),
            (std::vector<std::string>{prefix + "_0.xml", prefix + "_0.zrq", prefix + "_1.xml",
                                      prefix + "_1.zrq"}));
  // The counter holds the next number to be used, so after _0 and _1 it stands at 2.
  EXPECT_EQ(EntryCounter, 2u);
}

TEST_F(OperationTest, ATakenDataFileNameSpendsTheNextNumberToo) {
  const std::string prefix = ToUtf8(SessionPrefix);
  // Only the data file's name is taken here. The quarantine must move on to _1 for both of its
  // files, neither overwriting _0.zrq nor putting a descriptor beside it.
  WriteWholeFile(QuarantineFolder() / (prefix + "_0.zrq"), "left from an earlier run");
  const WideString source = MakeSource("collide.bin", "data");
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("C"), 0), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(EntryCounter, 2u);
  EXPECT_EQ(ReadWholeFile(QuarantineFolder() / (prefix + "_0.zrq")), "left from an earlier run");
  EXPECT_TRUE(std::filesystem::exists(QuarantineFolder() / (prefix + "_1.xml")));
  EXPECT_TRUE(std::filesystem::exists(QuarantineFolder() / (prefix + "_1.zrq")));
}

// The export does not say which entry it made; the library's own callers
// (the command-line program) hear it from an observer: the data file, as
// soon as it exists, under the name the quarantine took. A quarantine that
// fails afterwards has deleted it again; one that fails earlier tells nothing.
class DataFileWatch final : public QuarantineObserver {
 public:
  // Keeps a copy of each path in the order of the calls, so a test can check how often it was told
  // as well as what.
  void DataFileCreated(const WideString& path) noexcept override { paths.push_back(path); }
  std::vector<WideString> paths;
};

TEST_F(OperationTest, AnObserverHearsTheDataFileOfTheEntry) {
  const std::string prefix = ToUtf8(SessionPrefix);
  // Builds the full Windows path the observer should hear: the quarantine folder, a backslash,
  // then the session prefix with the number.
  auto dataFile = [&](int number) {
    return WideString(keslet::QuarantineFolderPath) + TEXT("\\") +
           FromUtf8(prefix + "_" + std::to_string(number) + ".zrq");
  };
  // With number 0 taken, the one path reported must be that of _1: the name that could not be used
  // is not announced.
  WriteWholeFile(QuarantineFolder() / (prefix + "_0.zrq"), "left from an earlier run");
  const WideString source = MakeSource("watched.bin", "data");
  DataFileWatch watch;
  ASSERT_EQ(QuarantineFile(source.c_str(), TEXT("W"), 0, &watch), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(watch.paths, std::vector<WideString>{dataFile(1)});

  // The counter now stands at 2, so a directory of this name blocks the next descriptor after its
  // data file exists. The observer has heard of _2.zrq by then, and the failure deletes it. The
  // same source serves again because flags 0 kept it.
  std::filesystem::create_directory(QuarantineFolder() / (prefix + "_2.xml"));
  watch.paths.clear();
  EXPECT_EQ(QuarantineFile(source.c_str(), TEXT("W"), 0, &watch), KESLET_ERROR_CANNOT_SAVE_XML);
  EXPECT_EQ(watch.paths, std::vector<WideString>{dataFile(2)});
  EXPECT_FALSE(std::filesystem::exists(QuarantineFolder() / (prefix + "_2.zrq")));

  // Emptied before each call so that the check sees only what that call reported; a missing source
  // fails before any data file is made.
  watch.paths.clear();
  EXPECT_EQ(QuarantineFile(m_dir.windows("missing.bin").c_str(), TEXT("W"), 0, &watch),
            KESLET_ERROR_SOURCE_NOT_FOUND);
  EXPECT_TRUE(watch.paths.empty());
}

TEST_F(OperationTest, AQuarantineLeavesNoHandleOpen) {
  // 70000 bytes are more than one chunk of 65536, so the count covers a walk of several reads, and
  // the flag adds the deletion of the source.
  const WideString source = MakeSource("handles.bin", PatternBytes(70000));
  const size_t before = OpenHandles();
  ASSERT_EQ(KesletCopyAndCrypt(source.c_str(), TEXT("H"), kDeleteSource), KESLET_ERROR_SUCCESS);
  EXPECT_EQ(OpenHandles(), before);
}

}  // namespace
}  // namespace keslet::testing
